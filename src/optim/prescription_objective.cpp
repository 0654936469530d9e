#include "optim/prescription_objective.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

namespace app_lib::optim {

namespace {

// Each thread keeps one evaluation's storage from call to call. A call that
// finds it taken (a nested evaluation on the same thread, as when a waiting
// thread picks up another task) works on storage of its own.
struct ThreadScratch {
    MeritScratch scratch;
    bool in_use = false;
    // Whose rows scratch.rows holds, with how many variables written: the
    // same objective writing the same variables again needs no fresh copy,
    // since every variable overwrites all it touches.
    std::uint64_t rows_owner = 0;
    std::size_t rows_written = 0;
};

class ScratchLease {
public:
    ScratchLease() : shared_(thread_scratch()) {
        if (shared_.in_use) own_.emplace();
        else shared_.in_use = true;
    }
    ~ScratchLease() {
        if (!own_) shared_.in_use = false;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    MeritScratch& get() { return own_ ? *own_ : shared_.scratch; }

    // The scratch rows holding the problem's rows with x written.
    const std::vector<JsSurface>& rows_with(const OptimizationProblem& problem, std::uint64_t owner,
                                            std::span<const double> x) {
        std::vector<JsSurface>& rows = get().rows;
        const std::size_t written = std::min(problem.variables.size(), x.size());
        if (own_ || shared_.rows_owner != owner || shared_.rows_written != written) {
            rows = problem.rows;  // assigned in place: the rows' storage is kept
            if (!own_) {
                shared_.rows_owner = owner;
                shared_.rows_written = written;
            }
        }
        apply_variables(rows, problem.variables, x);
        return rows;
    }

private:
    static ThreadScratch& thread_scratch() {
        thread_local ThreadScratch s;
        return s;
    }

    ThreadScratch& shared_;
    std::optional<MeritScratch> own_;
};

std::uint64_t next_objective_id() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

PrescriptionObjective::PrescriptionObjective(const OptimizationProblem& problem)
    : problem_(problem),
      bundles_(make_merit_bundles(problem.rows, problem.fields, problem.wavelength_um)),
      id_(next_objective_id()) {}

double PrescriptionObjective::merit(std::span<const double> x) const {
    ScratchLease lease;
    const std::vector<JsSurface>& rows = lease.rows_with(problem_, id_, x);
    return MeritEvaluation(rows, problem_.fields, problem_.wavelength_um, &bundles_, &lease.get())
        .merit(problem_.operands);
}

void PrescriptionObjective::residuals(std::span<const double> x, std::vector<double>& out) const {
    ScratchLease lease;
    const std::vector<JsSurface>& rows = lease.rows_with(problem_, id_, x);
    MeritEvaluation(rows, problem_.fields, problem_.wavelength_um, &bundles_, &lease.get())
        .residuals(problem_.operands, out);
}

double PrescriptionObjective::merit_with_residuals(std::span<const double> x, std::vector<double>& out) const {
    ScratchLease lease;
    const std::vector<JsSurface>& rows = lease.rows_with(problem_, id_, x);
    MeritEvaluation eval(rows, problem_.fields, problem_.wavelength_um, &bundles_, &lease.get());
    eval.residuals(problem_.operands, out);
    return eval.merit(problem_.operands);
}

}  // namespace app_lib::optim
