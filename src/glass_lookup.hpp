// Glass lookup by name: the page's custom glasses first, then the glass
// catalogue on disk, then the five built-in glasses. An unresolved name is not
// an error: callers treat it as air.
#pragma once

#include <optional>
#include <string_view>

#include "prismor/sellmeier.hpp"

namespace app_lib {

std::optional<prismor::SellmeierCoeffs> lookup_glass(std::string_view name);

void register_custom_glass(std::string_view name, double b1, double b2, double b3, double c1,
                           double c2, double c3);

}  // namespace app_lib
