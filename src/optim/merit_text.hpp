// How a merit value is written in the optimizer's one-line messages.
#pragma once

#include <string>

namespace app_lib::optim {

// Scientific notation with four decimals and a bare exponent: 0.0123 is
// "1.2300e-2", 12.5 is "1.2500e1", 0 is "0.0000e0"; "inf", "-inf", "NaN".
std::string merit_text(double v);

// "{label}: {initial} → {final} mm RMS", with " ({note})" appended when a
// note is given.
std::string merit_change_message(const std::string& label, double initial, double final,
                                 const std::string& note = {});

}  // namespace app_lib::optim
