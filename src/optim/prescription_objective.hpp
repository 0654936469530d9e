// A prescription as an optimizer's objective: the variables' vector is
// written into a copy of the rows, whose merit (and residual vector) the
// operands give.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "js_surface.hpp"
#include "optim/objective.hpp"
#include "optim/operands.hpp"
#include "optim/variables.hpp"

namespace app_lib::optim {

// What an optimization run works on; the referenced data outlive the run.
struct OptimizationProblem {
    const std::vector<JsSurface>& rows;
    const std::vector<JsOptVar>& variables;
    std::span<const double> fields;       // field angles, degrees
    const std::vector<JsOperand>& operands;
    double wavelength_um;
};

class PrescriptionObjective : public Objective {
public:
    explicit PrescriptionObjective(const OptimizationProblem& problem);

    double merit(std::span<const double> x) const override;
    void residuals(std::span<const double> x, std::vector<double>& out) const override;
    double merit_with_residuals(std::span<const double> x, std::vector<double>& out) const override;

    const OptimizationProblem& problem() const { return problem_; }

private:
    OptimizationProblem problem_;
    MeritBundles bundles_;  // fixed for the run: no variable changes "sd" or "isSto"
    std::uint64_t id_;      // tells this objective's rows in a thread's scratch from another's
};

}  // namespace app_lib::optim
