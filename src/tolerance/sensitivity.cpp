/*
 * Ranks each active tolerance spec by how far the merit moves when that spec alone is applied at
 * +delta and at -delta. The worst changes are then summed into linear and root-sum-square budgets.
 * Rows are evaluated in parallel into preallocated slots, sorted most harmful first, then
 * totalled. The command wrapper only parses arguments and returns the result.
 */
#include "tolerance/sensitivity.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_for.h>

#include "bridge/commands.hpp"

namespace app_lib {

SensitivityResult run_sensitivity(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                                  const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                  const std::vector<JsTolSpec>& specs, TolOptions options) {
    SensitivityResult out;
    out.nominal_merit = tol_merit(rows, fields, wavelengths, primary_idx, {}, options);

    std::vector<const JsTolSpec*> active;
    for (const JsTolSpec& s : specs) {
        if (tol_spec_active(s)) active.push_back(&s);
    }
    // The rows are sized before the parallel loop so each iteration writes only its own slot by
    // index.
    out.rows.resize(active.size());
    // Each row's two merits are independent of every other row's.
    tbb::parallel_for(std::size_t{0}, active.size(), [&](std::size_t i) {
        const JsTolSpec& s = *active[i];
        SensitivityRow& r = out.rows[i];
        if (s.name.empty()) {
            // Unnamed specs get a label from the one-based surface number: surface_idx 2 gives "S3
            // " followed by param.
            r.name = "S";
            r.name += std::to_string(s.surface_idx + 1);
            r.name += ' ';
            r.name += s.param;
        } else {
            r.name = s.name;
        }
        r.surface_idx = s.surface_idx;
        r.param = s.param;
        r.delta = s.delta;
        r.merit_nominal = out.nominal_merit;
        // Each side perturbs a single spec, so a row measures that spec's effect in isolation,
        // without interactions.
        r.merit_plus = tol_merit(rows, fields, wavelengths, primary_idx, {{s.param, s.surface_idx, s.delta}}, options);
        r.merit_minus = tol_merit(rows, fields, wavelengths, primary_idx, {{s.param, s.surface_idx, -s.delta}}, options);
        r.delta_merit_plus = r.merit_plus - out.nominal_merit;
        r.delta_merit_minus = r.merit_minus - out.nominal_merit;
        // The larger change; a side that is not a number is ignored.
        const double a = std::abs(r.delta_merit_plus), b = std::abs(r.delta_merit_minus);
        // If both sides are NaN, worst_case is NaN.
        r.worst_case = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
        // This is the change in merit per unit of tolerance.
        r.sensitivity = r.worst_case / s.delta;
    });
    // Most harmful first; a comparison with NaN counts as equal.
    // A stable insertion sort stays well defined with such a comparison.
    for (std::size_t i = 1; i < out.rows.size(); ++i) {
        // Sorts descending by worst_case, so values 1, 3, 2 end as 3, 2, 1.
        for (std::size_t j = i; j > 0 && out.rows[j].worst_case > out.rows[j - 1].worst_case; --j) {
            std::swap(out.rows[j], out.rows[j - 1]);
        }
    }
    double sum = 0, sum2 = 0;
    for (const SensitivityRow& r : out.rows) {
        sum += r.worst_case;
        sum2 += r.worst_case * r.worst_case;
    }
    // Worst-case changes of 3 and 4 give an rss budget of 5 and a linear budget of 7; any NaN
    // worst_case makes both budgets NaN.
    out.rss_budget = std::sqrt(sum2);
    out.linear_budget = sum;
    return out;
}

namespace commands {

// Unlike the Monte Carlo command, this one emits no progress events and ignores the app handle.
Reply run_sensitivity(const json::Args& args, AppHandle&) {
    const auto surfaces = args.req<std::vector<JsSurface>>("surfaces");
    const auto fields = args.req<std::vector<double>>("fields");
    const auto wavelengths = args.req<std::vector<double>>("wavelengths");
    const std::uint64_t primary = args.count("primaryWlIdx");
    const auto specs = args.req<std::vector<JsTolSpec>>("specs");
    const bool polychromatic = args.flag("polychromatic");
    const bool compensator = args.flag("focusCompensator");

    return reply_value(app_lib::run_sensitivity(surfaces, fields, wavelengths, primary, specs,
                                                TolOptions{polychromatic, compensator}));
}

}  // namespace commands
}  // namespace app_lib
