// The glass commands of the page: the catalogue list, a name search, one
// glass's dispersion curve, and registering a custom glass.
#include <string>
#include <vector>

#include "bridge/commands.hpp"
#include "glass_lookup.hpp"

namespace app_lib::prismor {
JSON_RECORD(GlassSummary, name, catalog, nd, vd)
}  // namespace app_lib::prismor

namespace app_lib {

namespace {

// Reported whenever glass_catalog().with yields no value, as opposed to an error for one glass.
const char* const kCatalogUnavailable =
    "The glass catalogue is unavailable: an earlier catalogue operation failed";

// The catalogue's list, rounded and sorted.
std::optional<std::vector<prismor::GlassSummary>> catalog_scan() {
    // An empty optional from with() means the catalogue could not be used; the commands report
    // that as kCatalogUnavailable.
    return glass_catalog().with([](prismor::GlassCatalog& catalog) { return catalog.scan_all(); });
}

// Every catalogue glass whose key contains the query's, unrounded; the
// glasses found enter the catalogue's cache.
std::optional<std::vector<prismor::GlassSummary>> catalog_search(std::string_view query) {
    return glass_catalog().with([&](prismor::GlassCatalog& catalog) {
        std::vector<prismor::GlassSummary> rows;
        // Keys whose glass fails to load are skipped, so there can be fewer rows than keys.
        for (const std::string& key : catalog.search(query)) {
            auto glass = catalog.get(key);
            if (!glass) continue;
            const prismor::Glass& g = *glass.value;
            // nd comes from the glass data when present and is otherwise computed at the d line;
            // vd is always computed.
            rows.push_back({g.name, g.catalog, g.nd ? *g.nd : g.refractive_index(prismor::kLineD),
                            g.compute_vd()});
        }
        return rows;
    });
}

// The index from 380 to 750 nm at 40 evenly spaced wavelengths.
std::optional<prismor::Fallible<json::Json>> dispersion_curve(std::string_view name) {
    return glass_catalog().with([&](prismor::GlassCatalog& catalog) {
        auto glass = catalog.get(name);
        // An unknown name gives an error inside the present optional, which keeps it apart from an
        // unavailable catalogue.
        if (!glass) return prismor::Fallible<json::Json>::fail(std::move(glass.error));
        json::Json curve = json::Json::array();
        for (int i = 0; i < 40; ++i) {
            // The step is 370/39, about 9.487 nm, so i = 0 gives 380 nm and i = 39 gives exactly
            // 750 nm.
            const double wavelength_nm = 380.0 + i * 370.0 / 39.0;
            // refractive_index takes micrometres, so 550 nm is passed as 0.55; each point is a
            // pair [nm, index].
            curve.push_back({wavelength_nm, glass.value->refractive_index(wavelength_nm / 1000.0)});
        }
        return prismor::Fallible<json::Json>::ok(std::move(curve));
    });
}

}  // namespace

namespace commands {

Reply glass_catalog_scan(const json::Args&, AppHandle&) {
    const auto rows = catalog_scan();
    if (!rows) return Reply::error(kCatalogUnavailable);
    return reply_value(*rows);
}

Reply glass_catalog_search(const json::Args& args, AppHandle&) {
    const std::string query = args.req<std::string>("query");
    const auto rows = catalog_search(query);
    if (!rows) return Reply::error(kCatalogUnavailable);
    return reply_value(*rows);
}

Reply glass_get_dispersion(const json::Args& args, AppHandle&) {
    const std::string name = args.req<std::string>("name");
    auto curve = dispersion_curve(name);
    if (!curve) return Reply::error(kCatalogUnavailable);
    // Two levels: the outer optional is the catalogue's availability, and the inner Fallible is
    // the lookup of the named glass.
    if (!*curve) return Reply::error(curve->error);
    return Reply::value(*curve->value);
}

Reply register_custom_glass(const json::Args& args, AppHandle&) {
    const std::string name = args.req<std::string>("name");
    const double b1 = args.req<double>("b1");
    const double b2 = args.req<double>("b2");
    const double b3 = args.req<double>("b3");
    const double c1 = args.req<double>("c1");
    const double c2 = args.req<double>("c2");
    const double c3 = args.req<double>("c3");
    // The call returns refusal text when it rejects the glass; that text becomes the error.
    if (auto refused = app_lib::register_custom_glass(name, b1, b2, b3, c1, c2, c3)) {
        return Reply::error(std::move(*refused));
    }
    // Success answers null; the glass can then be found by later lookups.
    return Reply::value(nullptr);
}

}  // namespace commands

}  // namespace app_lib
