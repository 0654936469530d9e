// Coating commands: the material list, one material's n,k table, and the
// reflectance/transmittance spectrum of a layer stack.
#include <algorithm>

#include "bridge/commands.hpp"
#include "prismor/coating.hpp"

namespace app_lib {

struct MaterialNkData {
    std::string name;
    std::vector<double> wl;  // nm
    std::vector<double> n;
    std::vector<double> k;
};
JSON_RECORD(MaterialNkData, name, wl, n, k)

struct CoatingSpectrumData {
    std::vector<double> wl;  // nm
    std::vector<double> r;
    std::vector<double> t;
};
JSON_RECORD(CoatingSpectrumData, wl, r, t)

}  // namespace app_lib

namespace app_lib::json {
template <>
struct RecordTraits<prismor::JsCoatingLayer> {
    static const RecordSpec<prismor::JsCoatingLayer>& spec() {
        static const RecordSpec<prismor::JsCoatingLayer> s{
            "JsCoatingLayer",
            {field("material", &prismor::JsCoatingLayer::material, Presence::Required),
             field("thickness_nm", &prismor::JsCoatingLayer::thickness_nm, Presence::Required)}};
        return s;
    }
};
}  // namespace app_lib::json

namespace app_lib::commands {

Reply list_coating_materials(const json::Args&, AppHandle&) {
    return Reply::value(json::Json(prismor::list_materials()));
}

Reply get_coating_material_nk(const json::Args& args, AppHandle&) {
    const std::string name = args.req<std::string>("name");

    auto loaded = prismor::CoatingMaterial::load(name);
    if (auto* e = std::get_if<std::string>(&loaded)) return Reply::error(*e);
    const prismor::CoatingMaterial& m = std::get<prismor::CoatingMaterial>(loaded);
    // Long tables come back thinned to a few hundred points.
    const std::size_t step = std::max<std::size_t>(m.wl.size() / 200, 1);
    MaterialNkData out{name, {}, {}, {}};
    for (std::size_t i = 0; i < m.wl.size(); i += step) {
        out.wl.push_back(m.wl[i] * 1000.0);
        out.n.push_back(m.n[i]);
        out.k.push_back(m.k[i]);
    }
    return reply_value(out);
}

Reply compute_coating_tmm(const json::Args& args, AppHandle&) {
    const auto layers = args.req<std::vector<prismor::JsCoatingLayer>>("layers");
    const double wl_min = args.req<double>("wlMinNm");
    const double wl_max = args.req<double>("wlMaxNm");
    const std::uint64_t n_points = args.count("nPoints");
    const double n_substrate = args.req<double>("nSubstrate");

    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(n_points, 10, 500));
    CoatingSpectrumData out;
    out.wl.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.wl[i] = wl_min + (wl_max - wl_min) * static_cast<double>(i) / static_cast<double>(n - 1);
    }
    auto spectrum = prismor::compute_rt_spectrum(layers, out.wl, n_substrate);
    if (auto* e = std::get_if<std::string>(&spectrum)) return Reply::error(*e);
    out.r = std::move(std::get<prismor::RtSpectrum>(spectrum).r);
    out.t = std::move(std::get<prismor::RtSpectrum>(spectrum).t);
    return reply_value(out);
}

}  // namespace app_lib::commands
