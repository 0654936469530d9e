// Glass lookup by name: the page's custom glasses first, then the glass
// catalogue on disk, then the five built-in glasses. An unresolved name is not
// an error: callers treat it as air.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "guarded.hpp"
#include "prismor/catalog.hpp"
#include "prismor/sellmeier.hpp"

namespace app_lib {

std::optional<prismor::SellmeierCoeffs> lookup_glass(std::string_view name);

// Stores the coefficients under the upper-cased name, replacing an earlier
// entry. Refuses (stores nothing, answers why) a coefficient that is not a
// finite number, or a registry whose lock is marked broken. A term with
// b = 0 is stored with c = 0, so that it adds nothing at every wavelength
// (b = 0 with c = lambda^2 would be 0/0).
std::optional<std::string> register_custom_glass(std::string_view name, double b1, double b2, double b3,
                                                 double c1, double c2, double c3);

// The catalogue directory, settable once, before the catalogue is first used;
// without it the catalogue reads the glass directory fixed at build time.
void set_catalog_db_path(std::filesystem::path path);

// The directory built in as the fallback glass database.
std::filesystem::path fallback_catalog_dir();

// The process-wide custom-glass registry (CUSTOM_GLASSES): upper-cased name
// to coefficients, created on first use, only added to.
using CustomGlasses = prismor::StringMap<prismor::SellmeierCoeffs>;
Guarded<CustomGlasses>& custom_glasses();

// The process-wide glass catalogue (GLASS_CATALOG), created on first use
// from the catalogue directory.
Guarded<prismor::GlassCatalog>& glass_catalog();

}  // namespace app_lib
