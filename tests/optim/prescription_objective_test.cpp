#include "optim/prescription_objective.hpp"

#include <oneapi/tbb/parallel_for.h>

#include <gtest/gtest.h>

#include "lens_fixtures.hpp"
#include "optim/spot_merit.hpp"
#include "prismor/pupil.hpp"
#include "prismor/trace.hpp"
#include "system_builder.hpp"

namespace app_lib {
namespace {

using optim::testing::cooke_radii_and_air_gaps;
using optim::testing::cooke_triplet;
using optim::testing::kCookeFields;
using optim::testing::kPrimaryWavelength;

JsOperand spot_operand(const char* kind, std::optional<std::uint64_t> field = std::nullopt,
                       std::uint32_t power = 2, const char* direction = "both") {
    JsOperand op;
    op.kind = kind;
    op.field_idx = field;
    op.power = power;
    op.direction = direction;
    return op;
}

// Operands that share traces: rms_spot over all fields and over one, both
// pupil rules through geo_spot, and a paraxial one.
std::vector<JsOperand> mixed_operands() {
    JsOperand efl;
    efl.kind = "efl";
    efl.target = 50.0;
    return {spot_operand("rms_spot"), spot_operand("rms_spot", 1, 4), spot_operand("geo_spot"),
            spot_operand("geo_spot", 1, 2, "max"), efl};
}

struct Case {
    const char* name;
    std::vector<JsSurface> rows;
    std::vector<JsOptVar> variables;
    std::vector<double> fields;
    std::vector<JsOperand> operands;
};

std::vector<Case> cases() {
    std::vector<JsSurface> no_stop = cooke_triplet();
    no_stop[3].is_sto = false;  // the pupil rules now differ: row 0's sd and 1.0
    const std::vector<JsSurface> singlet = optim::testing::singlet(60.0);
    const std::vector<JsOptVar> singlet_vars{{0, "radius", 20.0, 200.0},
                                             {1, "thickness", 50.0, 150.0},
                                             {0, "conic", -1.0, 1.0},
                                             {1, "asphere_2", -1e-7, 1e-7}};
    return {
        {"triplet", cooke_triplet(), cooke_radii_and_air_gaps(), kCookeFields, mixed_operands()},
        {"triplet without stop row", no_stop, cooke_radii_and_air_gaps(), kCookeFields, mixed_operands()},
        {"triplet, no operands", cooke_triplet(), cooke_radii_and_air_gaps(), kCookeFields, {}},
        {"singlet, two fields", singlet, singlet_vars, {0.0, 3.0}, mixed_operands()},
    };
}

// Points of a run: the start, every value changed, the front radius at its
// lower bound (rays lost at the image), the front surface made flat, and
// the start again.
std::vector<std::vector<double>> points(const Case& c) {
    const std::vector<double> x0 = read_variable_values(c.rows, c.variables);
    std::vector<std::vector<double>> out{x0};
    std::vector<double> x = x0;
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = x[i] * 1.03 + 1e-8 * static_cast<double>(i);
    out.push_back(x);
    x = x0;
    x[0] = c.variables[0].min;
    out.push_back(x);
    x[0] = kFlatRadius;
    out.push_back(x);
    out.push_back(x0);
    return out;
}

// The storage an objective keeps per thread must never leak one
// evaluation into the next: every merit and residual vector equals a fresh
// evaluation of the rows as opt_apply writes them, bit for bit, whether one
// objective runs through its points or the problems (row counts, field
// counts, pupil rules) take turns on one thread.
TEST(PrescriptionObjective, ReusedStorageGivesTheFreshEvaluation) {
    const std::vector<Case> all = cases();
    std::vector<optim::OptimizationProblem> problems;
    for (const Case& c : all) problems.push_back({c.rows, c.variables, c.fields, c.operands, kPrimaryWavelength});
    std::vector<optim::PrescriptionObjective> objectives;
    for (const auto& p : problems) objectives.emplace_back(p);

    auto check = [&](std::size_t i, std::size_t step) {
        const Case& c = all[i];
        SCOPED_TRACE(std::string(c.name) + ", point " + std::to_string(step));
        const std::vector<double> x = points(c)[step];
        const std::vector<JsSurface> rows = opt_apply(c.rows, c.variables, x);
        EXPECT_EQ(objectives[i].merit(x), opt_merit(rows, c.fields, c.operands, kPrimaryWavelength));
        std::vector<double> reused, fresh;
        objectives[i].residuals(x, reused);
        MeritEvaluation(rows, c.fields, kPrimaryWavelength).residuals(c.operands, fresh);
        EXPECT_EQ(reused, fresh);
        // Both from one evaluation, as a least-squares step takes them.
        std::vector<double> shared;
        EXPECT_EQ(objectives[i].merit_with_residuals(x, shared), objectives[i].merit(x));
        EXPECT_EQ(shared, fresh);
    };
    const std::size_t steps = points(all[0]).size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t step = 0; step < steps; ++step) check(i, step);
    }
    for (std::size_t step = 0; step < steps; ++step) {
        for (std::size_t i = 0; i < all.size(); ++i) check(i, step);
    }
}

// Differential evolution evaluates from several threads at once: each
// thread's evaluations equal the serial ones.
TEST(PrescriptionObjective, ParallelEvaluationsEqualSerialOnes) {
    const Case c = cases()[0];
    const optim::OptimizationProblem problem{c.rows, c.variables, c.fields, c.operands, kPrimaryWavelength};
    const optim::PrescriptionObjective objective(problem);
    const std::vector<double> x0 = read_variable_values(c.rows, c.variables);
    std::vector<std::vector<double>> xs;
    for (int k = 0; k < 64; ++k) {
        std::vector<double> x = x0;
        x[static_cast<std::size_t>(k) % x.size()] *= 1.0 + 0.002 * k;
        xs.push_back(x);
    }
    std::vector<double> serial, parallel(xs.size());
    for (const auto& x : xs) serial.push_back(objective.merit(x));
    tbb::parallel_for(std::size_t{0}, xs.size(), [&](std::size_t k) { parallel[k] = objective.merit(xs[k]); });
    EXPECT_EQ(parallel, serial);
}

// With a stop row both pupil rules take its sd and one trace serves
// rms_spot and geo_spot; without one geo_spot keeps its own 1.0 mm pupil.
TEST(PrescriptionObjective, GeoSpotTracesItsOwnPupilWithoutAStopRow) {
    for (bool with_stop : {true, false}) {
        SCOPED_TRACE(with_stop ? "stop row" : "no stop row");
        std::vector<JsSurface> rows = cooke_triplet();
        rows[3].is_sto = with_stop;
        const prismor::System system = build_system_from_surfaces(rows).system;
        const double pupil = with_stop ? rows[3].sd : 1.0;
        // The merit bundle on the lens's entrance pupil (the image of the
        // middle surface when no row is the stop).
        prismor::RayBundle bundle = optim::merit_bundle(pupil, kPrimaryWavelength, kCookeFields[2]);
        prismor::FieldLaunch::at_angle(prismor::entrance_pupil(system, 3, kPrimaryWavelength), kCookeFields[2],
                                       kPrimaryWavelength)
            .move_onto_pupil(bundle);
        const double expected = optim::geometric_spot_radius(prismor::trace_system(system, bundle).back());
        MeritEvaluation eval(rows, kCookeFields, kPrimaryWavelength);
        EXPECT_GT(eval.value(spot_operand("rms_spot", 2)), 0.0);  // traces the residual-rule bundle first
        EXPECT_EQ(eval.value(spot_operand("geo_spot", 2)), expected);
    }
}

// A field's merit bundle on the lens's entrance pupil, traced on its own.
prismor::TraceResult own_trace(const std::vector<JsSurface>& rows, double pupil, double field) {
    const prismor::System system = build_system_from_surfaces(rows).system;
    prismor::RayBundle bundle = optim::merit_bundle(pupil, kPrimaryWavelength, field);
    prismor::FieldLaunch::at_angle(prismor::entrance_pupil(system, 3, kPrimaryWavelength), field, kPrimaryWavelength)
        .move_onto_pupil(bundle);
    return prismor::trace_system(system, bundle);
}

// An evaluation traces the fields its operands use together where the lens
// allows it; every field's residuals and spot radius still equal those of
// its bundle traced alone, bit for bit, on spheres and on aspheres (whose
// Newton iteration keeps the fields apart), whichever operands ask first.
TEST(PrescriptionObjective, FieldsTracedTogetherEqualTheirOwnTraces) {
    std::vector<JsSurface> aspheric = cooke_triplet();
    aspheric[0].type = "Conic";
    aspheric[0].k = -0.3;
    aspheric[0].asphere_coeffs = {0.0, 1e-6};
    std::vector<JsSurface> no_stop = cooke_triplet();
    no_stop[3].is_sto = false;
    const std::vector<std::pair<const char*, std::vector<JsSurface>>> designs{
        {"triplet", cooke_triplet()}, {"aspheric triplet", aspheric}, {"no stop row", no_stop}};
    const std::vector<std::vector<JsOperand>> operand_lists{
        {}, mixed_operands(), {spot_operand("geo_spot", 2), spot_operand("rms_spot", 1)}};
    for (const auto& [name, rows] : designs) {
        SCOPED_TRACE(name);
        const double residual_pupil = optim::residual_pupil_radius(rows);
        const double stop_pupil = optim::stop_rule_pupil_radius(rows);
        std::vector<std::vector<double>> residuals(kCookeFields.size());
        std::vector<double> radius;
        for (std::size_t f = 0; f < kCookeFields.size(); ++f) {
            optim::append_spot_residuals(own_trace(rows, residual_pupil, kCookeFields[f]).back(), residuals[f]);
            radius.push_back(optim::geometric_spot_radius(own_trace(rows, stop_pupil, kCookeFields[f]).back()));
        }
        std::vector<double> all;
        for (const auto& r : residuals) all.insert(all.end(), r.begin(), r.end());
        EXPECT_EQ(opt_residuals(rows, kCookeFields, kPrimaryWavelength), all);

        for (const std::vector<JsOperand>& operands : operand_lists) {
            MeritEvaluation eval(rows, kCookeFields, kPrimaryWavelength);
            eval.plan(operands);
            for (std::size_t f = kCookeFields.size(); f-- > 0;) {
                SCOPED_TRACE("field " + std::to_string(f));
                EXPECT_EQ(eval.value(spot_operand("geo_spot", f)), radius[f]);
                EXPECT_EQ(eval.value(spot_operand("rms_spot", f)), optim::residual_rms(residuals[f]));
            }
        }
    }
}

}  // namespace
}  // namespace app_lib
