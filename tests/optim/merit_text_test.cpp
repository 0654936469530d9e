/*
 * Pins the text of `merit_text`: four decimals, a bare exponent with no sign padding or leading
 * zeros, and inf, -inf and NaN spelled out. It also pins the progress message built from two such
 * texts, with an optional note in parentheses.
 */
#include "optim/merit_text.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace app_lib::optim {
namespace {

TEST(MeritText, ScientificWithBareExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    // 9.99996 rounds to 10.0000, so the carry moves the value into the next decade and gives
    // "1.0000e1". Three-digit exponents print in full.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {0.0123, "1.2300e-2"}, {12.5, "1.2500e1"}, {1.0, "1.0000e0"},     {0.0, "0.0000e0"},
        {inf, "inf"},          {-inf, "-inf"},     {std::nan(""), "NaN"}, {-3.14159e-120, "-3.1416e-120"},
        {9.99996, "1.0000e1"}, {1e300, "1.0000e300"},
    };
    for (const Case& c : cases) EXPECT_EQ(merit_text(c.v), c.text) << c.v;
    EXPECT_EQ(merit_change_message("DLS", 0.0123, 1.0), "DLS: 1.2300e-2 \u2192 1.0000e0 mm RMS");
    EXPECT_EQ(merit_change_message("DE", inf, 2.0, "population raised to 4"),
              "DE: inf \u2192 2.0000e0 mm RMS (population raised to 4)");
}

}  // namespace
}  // namespace app_lib::optim
