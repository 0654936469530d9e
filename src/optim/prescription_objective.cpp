#include "optim/prescription_objective.hpp"

namespace app_lib::optim {

PrescriptionObjective::PrescriptionObjective(const OptimizationProblem& problem)
    : problem_(problem),
      bundles_(make_merit_bundles(problem.rows, problem.fields, problem.wavelength_um)) {}

double PrescriptionObjective::merit(std::span<const double> x) const {
    const std::vector<JsSurface> rows = opt_apply(problem_.rows, problem_.variables, x);
    return MeritEvaluation(rows, problem_.fields, problem_.wavelength_um, &bundles_).merit(problem_.operands);
}

void PrescriptionObjective::residuals(std::span<const double> x, std::vector<double>& out) const {
    const std::vector<JsSurface> rows = opt_apply(problem_.rows, problem_.variables, x);
    MeritEvaluation(rows, problem_.fields, problem_.wavelength_um, &bundles_).residuals(problem_.operands, out);
}

}  // namespace app_lib::optim
