/*
 * Checks zernike term values against closed forms and the term names. It also checks how
 * fit_zernike recovers eleven coefficients by least squares from a NaN-masked grid, and that it
 * returns zeros when too few samples are finite.
 */
#include "prismor/wavefront.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace app_lib::prismor;

TEST(Zernike, TermValues) {
    EXPECT_NEAR(zernike(4, 1, 0), std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(zernike(2, 1, 0), 2.0, 1e-15);
    EXPECT_NEAR(zernike(11, 0, 0.7), std::sqrt(5.0), 1e-15);
    // Indices outside the supported range, 0 and 18 here, return 0 rather than failing.
    EXPECT_EQ(zernike(0, 0.5, 0.3), 0.0);
    EXPECT_EQ(zernike(18, 0.5, 0.3), 0.0);
    const double r = 0.6, t = 0.9;
    // The closed forms carry √(2(n+1)) for non-rotational terms of radial order n: √8 for order 3,
    // √10 for 4, √12 for 5.
    EXPECT_NEAR(zernike(7, r, t), std::sqrt(8.0) * (3 * r * r * r - 2 * r) * std::sin(t), 1e-15);
    EXPECT_NEAR(zernike(10, r, t), std::sqrt(8.0) * r * r * r * std::cos(3 * t), 1e-15);
    EXPECT_NEAR(zernike(12, r, t), std::sqrt(10.0) * (4 * std::pow(r, 4) - 3 * r * r) * std::sin(2 * t), 1e-14);
    EXPECT_NEAR(zernike(17, r, t), std::sqrt(12.0) * (10 * std::pow(r, 5) - 12 * std::pow(r, 3) + 3 * r) * std::cos(t), 1e-14);
    EXPECT_EQ(zernike_names()[1], "tilt_y");
    EXPECT_EQ(zernike_names()[16], "sec_coma_x");
}

TEST(ZernikeFit, RecoversTheCoefficientsOfAnExactCombination) {
    const std::size_t n = 33;
    const std::vector<double> want{0.3, -0.2, 0.15, 0.5, -0.05, 0.12, 0.08, -0.3, 0.02, 0.04, -0.25};
    std::vector<double> xs(n), opd(n * n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < n; ++j) xs[j] = -1 + 2.0 * j / (n - 1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // The angle is atan2(y, x) with y taken from the row, so the fit recovers the signs of
            // the tilt and coma terms only if it uses the same convention.
            const double rho = std::hypot(xs[j], xs[i]);
            // One point inside the disc is also left NaN, so the fit must skip holes and not only
            // the outside.
            if (rho > 1 || (i == 3 && j == 16)) continue;
            double w = 0;
            for (unsigned t = 1; t <= 11; ++t) w += want[t - 1] * zernike(t, rho, std::atan2(xs[i], xs[j]));
            opd[i * n + j] = w;
        }
    const auto fit = fit_zernike(opd, xs, xs);
    ASSERT_EQ(fit.coefficients.size(), 11u);
    for (std::size_t t = 0; t < 11; ++t) EXPECT_NEAR(fit.coefficients[t], want[t], 1e-10) << t;
    EXPECT_EQ(fit.names.front(), "piston");
    EXPECT_EQ(fit.names.back(), "spherical");
}

TEST(ZernikeFit, FewerThanElevenSamplesGiveZeros) {
    const std::size_t n = 16;
    std::vector<double> xs(n), opd(n * n, std::numeric_limits<double>::quiet_NaN());
    for (std::size_t j = 0; j < n; ++j) xs[j] = -1 + 2.0 * j / (n - 1);
    // Ten finite samples, one fewer than the eleven unknowns, give all zeros; the eleventh sample
    // at (5,5) lets the fit run.
    for (std::size_t k = 0; k < 10; ++k) opd[(4 + k) * n + 8] = 1.0 + k;
    EXPECT_EQ(fit_zernike(opd, xs, xs).coefficients, std::vector<double>(11, 0.0));
    opd[5 * n + 5] = 2.0;
    EXPECT_NE(fit_zernike(opd, xs, xs).coefficients, std::vector<double>(11, 0.0));
}
