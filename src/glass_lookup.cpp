/*
 * Resolves a glass name to Sellmeier coefficients by trying three sources in turn: the
 * custom-glass registry, the glass catalogue on disk, then a fixed table of five glasses. Registry
 * and catalogue are function-local statics behind Guarded locks. The catalogue reads its directory
 * once, at first use, from the path given to set_catalog_db_path or else the build-time fallback.
 * An exception inside a source is swallowed, so lookup_glass answers either a value or nullopt.
 */
#include "glass_lookup.hpp"

#include <cmath>
#include <mutex>
#include <utility>
#include <string>

#include "prismor/glass.hpp"

namespace app_lib {

namespace {

struct CatalogDbPath {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

CatalogDbPath& catalog_db_path() {
    static CatalogDbPath store;
    return store;
}

// Only a is folded to lower case, so b must already be lower-case ASCII; a length mismatch fails
// before any character is compared.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// The five glasses every build knows, matched by the upper-cased name with
// spaces and hyphens removed.
std::optional<prismor::SellmeierCoeffs> builtin_glass(std::string_view compact) {
    // Takes the terms as b1, b2, b3, c1, c2, c3 but passes them to Glass::sellmeier paired term by
    // term as (b, c); to_sellmeier then gives back the plain coefficient set.
    auto make = [](const char* name, double b1, double b2, double b3, double c1, double c2, double c3) {
        return prismor::Glass::sellmeier(name, b1, c1, b2, c2, b3, c3).to_sellmeier();
    };
    if (compact == "F2") {
        return make("F2", 1.34533359, 0.209073176, 0.937357162, 0.00997743871, 0.0470450767, 111.886764);
    }
    if (compact == "NBK7" || compact == "BK7") {
        return make("N-BK7", 1.03961212, 0.231792344, 1.01046945, 0.00600069867, 0.0200179144, 103.560653);
    }
    if (compact == "SF2") {
        return make("SF2", 1.47343127, 0.163681849, 1.36920899, 0.0109019098, 0.0585683687, 127.404933);
    }
    if (compact == "SF11") {
        return make("SF11", 1.73759695, 0.313747346, 1.89878101, 0.013188707, 0.0623068142, 155.23629);
    }
    if (compact == "SK16" || compact == "NSK16") {
        return make("SK16", 1.34317774, 0.241144399, 0.994317969, 0.00704687339, 0.0229005, 92.7508526);
    }
    return std::nullopt;
}

}  // namespace

// Only the first call stores a path and later calls are ignored. A call made after glass_catalog
// has built the catalogue also has no effect, because the path is read just once.
void set_catalog_db_path(std::filesystem::path path) {
    CatalogDbPath& store = catalog_db_path();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.path) store.path = std::move(path);
}

std::filesystem::path fallback_catalog_dir() { return BRINDASO_DATABASE_DIR "/glass"; }

Guarded<CustomGlasses>& custom_glasses() {
    static Guarded<CustomGlasses> registry;
    return registry;
}

Guarded<prismor::GlassCatalog>& glass_catalog() {
    static Guarded<prismor::GlassCatalog> catalog([] {
        CatalogDbPath& store = catalog_db_path();
        std::lock_guard<std::mutex> lock(store.mutex);
        return store.path ? *store.path : fallback_catalog_dir();
    }());
    return catalog;
}

std::optional<prismor::SellmeierCoeffs> lookup_glass(std::string_view name) {
    // Empty, "air" and "mirror" in any letter case are not glasses: they answer nullopt without
    // taking either lock.
    if (name.empty() || equals_ascii_ignoring_case(name, "air") ||
        equals_ascii_ignoring_case(name, "mirror")) {
        return std::nullopt;
    }
    const std::string upper = prismor::upper_case(name);

    // A source that fails while held is marked broken by its lock and
    // skipped from then on; the lookup itself never fails.
    try {
        auto custom = custom_glasses().with([&](CustomGlasses& glasses) -> std::optional<prismor::SellmeierCoeffs> {
            auto it = glasses.find(upper);
            if (it == glasses.end()) return std::nullopt;
            return it->second;
        });
        // custom is empty when the registry is broken, and holds nullopt when the name is absent;
        // only a found entry returns here.
        if (custom && *custom) return **custom;
    } catch (...) {
    }

    // Example: "n-bk7" is upper-cased to "N-BK7" and looked up in the catalogue with its spaces
    // removed. Only afterwards is the hyphen stripped, giving "NBK7", which matches the built-in
    // table.
    std::string key = upper;
    std::erase(key, ' ');
    try {
        auto found = glass_catalog().with([&](prismor::GlassCatalog& catalog) {
            return catalog.sellmeier_by_key(key, name);
        });
        if (found && *found) return *found->value;
    } catch (...) {
    }

    std::erase(key, '-');
    return builtin_glass(key);
}

std::optional<std::string> register_custom_glass(std::string_view name, double b1, double b2, double b3,
                                                 double c1, double c2, double c3) {
    const std::pair<const char*, double> terms[] = {{"B1", b1}, {"B2", b2}, {"B3", b3},
                                                    {"C1", c1}, {"C2", c2}, {"C3", c3}};
    for (const auto& [label, value] : terms) {
        if (!std::isfinite(value)) {
            return "Custom glass " + std::string(name) + ": " + label + " is not a finite number";
        }
    }
    prismor::SellmeierCoeffs coeffs{b1, b2, b3, c1, c2, c3};
    if (coeffs.b1 == 0.0) coeffs.c1 = 0.0;
    if (coeffs.b2 == 0.0) coeffs.c2 = 0.0;
    if (coeffs.b3 == 0.0) coeffs.c3 = 0.0;
    std::string key = prismor::upper_case(name);
    try {
        const bool stored = custom_glasses().with([&](CustomGlasses& glasses) {
            // key is moved into the registry. A broken registry skips the lambda, so stored comes
            // back false and the error message below is returned.
            glasses.insert_or_assign(std::move(key), coeffs);
        });
        if (stored) return std::nullopt;
    } catch (...) {
    }
    return "The custom-glass registry is unavailable: an earlier operation failed";
}

}  // namespace app_lib
