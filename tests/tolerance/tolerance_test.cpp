/*
 * Tests the tolerance analysis on the start design. tol_merit scores a design under a list of
 * perturbations over kFields and kWls with a primary wavelength index; its TolOptions pair turns
 * on polychromatic averaging (first flag) and a focus compensator (second flag), as the evaluation
 * counts below show. tol_perturbed_system exposes the perturbed System that the merit traces.
 * run_sensitivity and run_monte_carlo build on that merit. The bridge commands reach the same code
 * through invoke with JSON arguments and progress events.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "../analysis/start_design.hpp"
#include "bridge/router.hpp"
#include "optim/chacha.hpp"
#include "prismor/surface.hpp"
#include "tolerance/monte_carlo.hpp"
#include "tolerance/sensitivity.hpp"

namespace app_lib {
namespace {

using testing::start_design;

const std::vector<double> kFields{0.0, 10.0, 20.0};
// Three wavelengths in micrometres; with primary index 1 the middle one, 0.5876, is the one scored
// in monochromatic runs and the one index tolerances are defined at.
const std::vector<double> kWls{0.4861, 0.5876, 0.6563};

// Default TolOptions leaves both flags off, so this is the monochromatic, uncompensated merit at
// 0.5876.
double merit(const std::vector<TolPerturbation>& ps, TolOptions o = {}) {
    return tol_merit(start_design(), kFields, kWls, 1, ps, o);
}

TEST(ToleranceMerit, FocusCompensatorAbsorbsAnImageGapError) {
    // The nominal must also be compensated, otherwise the comparison would include the refocus
    // gain of the unperturbed design.
    const double nominal = merit({}, {false, true});
    double worst_with = 0, worst_without = 0;
    for (double d : {0.5, -0.5}) {
        // Row 5's thickness is the gap in front of the image; moving it by 0.5 either way is what
        // the compensator must absorb (below 1e-6), while without it the merit moves by more than
        // 1e-3.
        worst_with = std::max(worst_with, std::abs(merit({{"thickness", 5, d}}, {false, true}) - nominal));
        worst_without = std::max(worst_without, std::abs(merit({{"thickness", 5, d}}) - merit({})));
    }
    EXPECT_LT(worst_with, 1e-6);
    EXPECT_GT(worst_without, 1e-3);
}

TEST(ToleranceMerit, GoldenSectionCostsFortyThreeBaseMerits) {
    const std::uint64_t before = tol_rms_spot_evaluations();
    merit({}, {false, true});
    // A compensated monochromatic merit costs exactly 43 base spot evaluations; the polychromatic
    // flag multiplies that by three, one per entry of kWls.
    EXPECT_EQ(tol_rms_spot_evaluations() - before, 43u);
    const std::uint64_t poly = tol_rms_spot_evaluations();
    merit({}, {true, true});
    EXPECT_EQ(tol_rms_spot_evaluations() - poly, 43u * 3);
}

// Each of these perturbations matches nothing it can change, so the merit must equal the nominal
// bit for bit: a flat row, an air gap, an unknown parameter name and a row index past the end.
TEST(ToleranceMerit, EdgeCases) {
    const double nominal = merit({});
    auto rows = start_design();
    // A flat row ignores a radius tolerance; an air gap an index tolerance.
    EXPECT_DOUBLE_EQ(tol_merit(rows, kFields, kWls, 1, {{"radius", 6, 1.0}}, {}), nominal);
    EXPECT_DOUBLE_EQ(merit({{"index_n", 1, 0.01}}), nominal);
    EXPECT_DOUBLE_EQ(merit({{"wobble", 1, 0.01}}), nominal);
    EXPECT_DOUBLE_EQ(merit({{"radius", 99, 0.01}}), nominal);
    // One wavelength: the polychromatic mean is that wavelength's merit.
    EXPECT_DOUBLE_EQ(tol_merit(rows, kFields, {0.55}, 0, {}, {true, false}),
                     tol_merit(rows, kFields, {0.55}, 0, {}, {}));
    // A primary index of 7 lies outside a one-wavelength list, and the result equals a run at
    // 0.5876, the wavelength used in its place.
    EXPECT_DOUBLE_EQ(tol_merit(rows, kFields, {0.55}, 7, {}, {}), tol_merit(rows, kFields, {0.5876}, 0, {}, {}));
    // No fields, or no ray through: +inf.
    EXPECT_TRUE(std::isinf(tol_merit(rows, {}, kWls, 1, {}, {})));
    // At a field of 89.9 no ray gets through, which also gives +inf.
    EXPECT_TRUE(std::isinf(tol_merit(rows, {89.9}, kWls, 1, {}, {})));
    // Without an image row the compensator changes nothing.
    auto no_image = start_design();
    // Clearing is_img on the last row leaves the compensator without a gap to move.
    no_image.back().is_img = false;
    EXPECT_DOUBLE_EQ(tol_merit(no_image, kFields, kWls, 1, {}, {false, true}),
                     tol_merit(no_image, kFields, kWls, 1, {}, {}));
}

TEST(ToleranceModel, IndexToleranceMovesTheDLineIndexExactly) {
    auto rows = start_design();
    prismor::System nominal = tol_perturbed_system(rows, {});
    prismor::System moved = tol_perturbed_system(rows, {{"index_n", 0, 0.001}});
    const double nd = nominal.props[0].medium->index(0.5876);
    // The index tolerance shifts the medium so that its index at 0.5876 is exactly nd + 0.001, to
    // within 1e-12.
    EXPECT_NEAR(moved.props[0].medium->index(0.5876), nd + 0.001, 1e-12);
}

TEST(ToleranceModel, RowsKeepTheirOwnShapeAndGetTheirPlacement) {
    auto rows = start_design();
    rows[0].type = "Conic";
    rows[0].k = -1.0;
    rows[1].thick = -2.0;
    // Row 0 becomes a conic of k = -1 and row 1 gets a negative thickness; the perturbations are a
    // radius change on row 0 and a decenter and tilt on row 2.
    prismor::System s = tol_perturbed_system(rows, {{"radius", 0, 0.5}, {"decenter_y", 2, 0.05}, {"tilt_x", 2, 1e-3}});
    prismor::System sphere = tol_perturbed_system(start_design(), {{"radius", 0, 0.5}});
    // The conic keeps its conic constant: its sag differs from the sphere's.
    EXPECT_GT(std::abs(s.shapes[0]->sag(0.0, 6.0) - sphere.shapes[0]->sag(0.0, 6.0)), 1e-4);
    // A row thickness of -2 comes out of tol_perturbed_system as 0.001.
    EXPECT_DOUBLE_EQ(s.props[1].thickness, 0.001);
    EXPECT_DOUBLE_EQ(s.props[2].decenter_y, 0.05);
    EXPECT_DOUBLE_EQ(s.props[2].tilt_x, 1e-3);
    // Placement goes only to the row named: row 0 keeps a zero decenter.
    EXPECT_DOUBLE_EQ(s.props[0].decenter_y, 0.0);
}

TEST(Sensitivity, RowsBudgetsAndOrder) {
    // Five specs: row 4's spec is disabled (last field false) and row 3's has a delta of 0, so
    // only the other three produce rows.
    std::vector<JsTolSpec> specs{
        {2, "thickness", 0.05, "", true},   {0, "radius", 0.1, "R1", true}, {1, "wobble", 0.1, "", true},
        {4, "tilt_x", 0.001, "", false},    {3, "radius", 0.0, "", true},
    };
    SensitivityResult r = run_sensitivity(start_design(), kFields, kWls, 1, specs, {});
    ASSERT_EQ(r.rows.size(), 3u);
    // Rows are ordered by worst_case, largest first; the unknown parameter with worst_case 0
    // therefore ends last.
    EXPECT_GE(r.rows[0].worst_case, r.rows[1].worst_case);
    const SensitivityRow& unknown = r.rows.back();
    // Without a name a row is called "S" plus the row index plus one and the parameter, so index 1
    // gives "S2 wobble"; a given name such as "R1" is used instead.
    EXPECT_EQ(unknown.name, "S2 wobble");
    EXPECT_EQ(unknown.worst_case, 0.0);
    EXPECT_EQ(unknown.merit_plus, r.nominal_merit);
    double lin = 0, rss = 0;
    for (const auto& row : r.rows) {
        lin += row.worst_case, rss += row.worst_case * row.worst_case;
        EXPECT_DOUBLE_EQ(row.sensitivity, row.worst_case / row.delta);
    }
    // The linear budget is the plain sum of worst cases and the RSS budget the root of the sum of
    // their squares.
    EXPECT_DOUBLE_EQ(r.linear_budget, lin);
    EXPECT_DOUBLE_EQ(r.rss_budget, std::sqrt(rss));
    bool named = false;
    for (const auto& row : r.rows) named |= row.name == "R1" || row.name == "S3 thickness";
    EXPECT_TRUE(named);

    SensitivityResult none = run_sensitivity(start_design(), kFields, kWls, 1, {}, {});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.linear_budget, 0.0);
}

TEST(Sensitivity, ThroughTheBridgeWithArraySpecs) {
    NullAppHandle app;
    std::string args = std::string(R"({"surfaces": )") + testing::start_design_json() +
                       R"(, "fields": [0, 14], "wavelengths": [0.5876], "primaryWlIdx": 0,
                          "specs": [[1, "thickness", 0.1], {"surface_idx": 0, "param": "radius", "delta": 0.2}]})";
    Reply r = invoke("run_sensitivity", args, app);
    ASSERT_TRUE(r.ok) << r.text;
    auto j = json::Json::parse(r.text);
    EXPECT_EQ(j["rows"].size(), 2u);
    Reply bad = invoke("run_sensitivity",
                       std::string(R"({"surfaces": )") + testing::start_design_json() +
                           R"(, "fields": [0], "wavelengths": [0.5876], "primaryWlIdx": 0, "specs": [[1, "x"]]})",
                       app);
    // A two-element array is refused with this exact message.
    EXPECT_EQ(bad.text, "invalid args `specs` for command `run_sensitivity`: invalid length 2, expected struct "
                        "JsTolSpec with 5 elements");
}

TEST(MonteCarlo, SamplersHaveTheirStatistics) {
    auto rng = optim::ChaCha12Rng::from_seed(42);
    const int n = 200000;
    double s = 0, s2 = 0, u = 0, u2 = 0;
    int clipped = 0;
    for (int i = 0; i < n; ++i) {
        const double r1 = rng.unit_real53(), r2 = rng.unit_real53();
        // normal_draw with limit 0.3 takes two uniform numbers; the test shows a standard
        // deviation of 0.1, a third of the limit, with values clipped onto ±0.3.
        const double v = normal_draw(0.3, r1, r2);
        ASSERT_LE(std::abs(v), 0.3);
        clipped += std::abs(v) == 0.3;
        s += v, s2 += v * v;
        const double w = rng.uniform_closed(-0.3, 0.3);
        u += w, u2 += w * w;
    }
    EXPECT_NEAR(std::sqrt(s2 / n), 0.1, 0.002);
    // Clipping at three standard deviations hits about 0.27% of draws, the two-sided normal tail
    // beyond 3 sigma.
    EXPECT_NEAR(static_cast<double>(clipped) / n, 0.0027, 0.0005);
    EXPECT_NEAR(u / n, 0.0, 0.003);
    // A uniform draw on [-0.3, 0.3] has mean 0 and variance 0.6²/12 = 0.09/3 = 0.03.
    EXPECT_NEAR(u2 / n, 0.09 / 3, 0.0005);
}

TEST(MonteCarlo, NoActiveRowsAndProgress) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    // The only spec is disabled, so every sample is the nominal design: zero spread, all 120
    // samples in the first bin.
    MonteCarloResult r = run_monte_carlo(start_design(), kFields, kWls, 1, {{0, "radius", 0.1, "", false}}, 120, {},
                                         TolDistribution::Normal,
                                         [&](std::uint64_t d, std::uint64_t t) { events.emplace_back(d, t); });
    EXPECT_EQ(r.n_samples, 120u);
    EXPECT_EQ(*r.std_dev, 0.0);
    EXPECT_EQ(r.hist_counts[0], 120u);
    // With zero spread the histogram bins still get a width, about 5e-17, rather than zero.
    EXPECT_NEAR(r.hist_bins[1] - r.hist_bins[0], 5e-17, 2e-18);
    // Progress arrives every 50 samples and once at the end: 50, 100, then 120.
    EXPECT_EQ(events, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{50, 120}, {100, 120}, {120, 120}}));

    // The requested sample count is clamped: 3 becomes 10 and 20000 becomes 5000.
    for (auto [asked, ran] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 10}, {20000, 5000}}) {
        MonteCarloResult c = run_monte_carlo(start_design(), {0.0}, {0.5876}, 0, {}, asked, {},
                                             TolDistribution::Uniform, nullptr);
        EXPECT_EQ(c.n_samples, ran);
    }
}

TEST(MonteCarlo, FailedSamplesAreCountedNotDropped) {
    // Infinite and NaN merits are counted in n_failed and left out of the statistics, so the mean
    // is that of 1 and 3.
    MonteCarloResult mixed = monte_carlo_statistics({1.0, INFINITY, 3.0, NAN}, 1.0);
    EXPECT_EQ(mixed.n_samples, 2u);
    EXPECT_EQ(mixed.n_failed, 2u);
    EXPECT_DOUBLE_EQ(*mixed.mean, 2.0);

    auto lost = start_design();
    // At field 89.9 every sample fails, so there is no mean, no histogram, and the JSON writes
    // null for the missing values.
    MonteCarloResult none = run_monte_carlo(lost, {89.9}, kWls, 1, {{0, "radius", 0.1, "", true}}, 10, {},
                                            TolDistribution::Normal, nullptr);
    EXPECT_EQ(none.n_samples, 0u);
    EXPECT_EQ(none.n_failed, 10u);
    EXPECT_FALSE(none.mean.has_value());
    EXPECT_TRUE(none.hist_bins.empty());
    const std::string text = json::dump(json::Json(none));
    EXPECT_NE(text.find(R"("nominal_merit":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("p90":null)"), std::string::npos) << text;
}

TEST(MonteCarlo, CommandSendsProgressEvents) {
    // Keeps only tol-progress payloads, appended under a lock.
    struct Recorder : AppHandle {
        std::vector<json::Json> events;
        std::mutex m;
        void emit(std::string_view name, const json::Json& payload) override {
            std::lock_guard<std::mutex> lock(m);
            if (name == "tol-progress") events.push_back(payload);
        }
        void exit(int) override {}
    } app;
    std::string args = std::string(R"({"surfaces": )") + testing::start_design_json() +
                       R"(, "fields": [0], "wavelengths": [0.5876], "primaryWlIdx": 0, "nSamples": 60,
                          "distribution": "Uniform", "specs": [[0, "radius", 0.2]]})";
    Reply r = invoke("run_monte_carlo", args, app);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(json::Json::parse(r.text)["n_samples"], 60);
    // 60 samples give two events, at 50 and at the end.
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[1], (json::Json{{"done", 60}, {"total", 60}}));
}

}  // namespace
}  // namespace app_lib
