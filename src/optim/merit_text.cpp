/*
 * Formats merit values for the optimizer's messages. snprintf's "%.4e" text is kept up to the 'e',
 * and the exponent after it is read back as an integer so that its plus sign and leading zeros
 * drop out.
 */
#include "optim/merit_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace app_lib::optim {

std::string merit_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4e", v);
    std::string s(buf);
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    // atoi reads "-02" as -2 and "+01" as 1, so 0.0123 comes out as "1.2300e-2" and 12.5 as
    // "1.2500e1".
    const int exponent = std::atoi(s.c_str() + e + 1);
    return s.substr(0, e + 1) + std::to_string(exponent);
}

std::string merit_change_message(const std::string& label, double initial, double final,
                                 const std::string& note) {
    std::string text = label + ": " + merit_text(initial) + " \u2192 " + merit_text(final) + " mm RMS";
    if (!note.empty()) text += " (" + note + ")";
    return text;
}

}  // namespace app_lib::optim
