// Sensitivity analysis: each active tolerance row moved by +delta and -delta
// on its own, ranked by the harm it does, with RSS and linear budgets.
#pragma once

#include "tolerance/tolerance_merit.hpp"

namespace app_lib {

struct SensitivityRow {
    std::string name;
    std::uint64_t surface_idx = 0;
    std::string param;
    double delta = 0;
    double merit_nominal = 0;
    double merit_plus = 0;
    double merit_minus = 0;
    double delta_merit_plus = 0;
    double delta_merit_minus = 0;
    double worst_case = 0;
    double sensitivity = 0;
};
JSON_RECORD(SensitivityRow, name, surface_idx, param, delta, merit_nominal, merit_plus, merit_minus,
            delta_merit_plus, delta_merit_minus, worst_case, sensitivity)

struct SensitivityResult {
    double nominal_merit = 0;
    std::vector<SensitivityRow> rows;
    double rss_budget = 0;
    double linear_budget = 0;
};
JSON_RECORD(SensitivityResult, nominal_merit, rows, rss_budget, linear_budget)

SensitivityResult run_sensitivity(const std::vector<JsSurface>& rows, const std::vector<double>& fields,
                                  const std::vector<double>& wavelengths, std::uint64_t primary_idx,
                                  const std::vector<JsTolSpec>& specs, TolOptions options);

}  // namespace app_lib
