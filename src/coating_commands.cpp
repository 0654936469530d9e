// Coating commands: the material list, one material's n,k table, and the
// reflectance/transmittance spectrum of a layer stack.
#include <algorithm>
#include <cmath>
#include <string>

#include "bridge/commands.hpp"
#include "prismor/coating.hpp"

namespace app_lib {

struct MaterialNkData {
    std::string name;
    std::vector<double> wl;  // nm
    std::vector<double> n;
    std::vector<double> k;
};
// Keys are written in the order listed here: name, wl, n, k.
JSON_RECORD(MaterialNkData, name, wl, n, k)

struct CoatingSpectrumData {
    std::vector<double> wl;  // nm
    std::vector<double> r;
    std::vector<double> t;
};
JSON_RECORD(CoatingSpectrumData, wl, r, t)

}  // namespace app_lib

namespace app_lib::json {
// Both fields are required, so a layer is either {"material": ..., "thickness_nm": ...} or the
// two-element array [material, thickness]; a missing one fails with "missing field".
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
    // The reply is whatever JSON the library's material list converts to.
    return Reply::value(json::Json(prismor::list_materials()));
}

Reply get_coating_material_nk(const json::Args& args, AppHandle&) {
    const std::string name = args.req<std::string>("name");

    // load yields either the material or an error text; the text becomes the reply error as it
    // stands.
    auto loaded = prismor::CoatingMaterial::load(name);
    if (auto* e = std::get_if<std::string>(&loaded)) return Reply::error(*e);
    const prismor::CoatingMaterial& m = std::get<prismor::CoatingMaterial>(loaded);
    // Long tables come back thinned to a few hundred points.
    const std::size_t step = std::max<std::size_t>(m.wl.size() / 200, 1);
    MaterialNkData out{name, {}, {}, {}};
    for (std::size_t i = 0; i < m.wl.size(); i += step) {
        // The table's wavelengths are scaled by 1000 into the reply's nanometres.
        out.wl.push_back(m.wl[i] * 1000.0);
        out.n.push_back(m.n[i]);
        out.k.push_back(m.k[i]);
    }
    return reply_value(out);
}

namespace {

// A value the spectrum has no meaning for: refused as its argument.
[[noreturn]] void refuse(std::string_view key, std::string reason) {
    // The router catches ArgError and answers its "invalid args" text naming this key, just as for
    // a decode failure.
    throw json::ArgError{std::string(key), std::move(reason)};
}

std::string number_text(double x) {
    // Uses the decoders' wording, such as "floating point `6.5`", so refusals read like decode
    // errors.
    return json::describe(json::Json(x));
}

std::string plain_number(double x) {
    // Written as dump writes it, the shortest round-trip form, e.g. 400 rather than 400.0.
    return json::dump(json::Json(x));
}

}  // namespace

// Thicknesses must be finite and >= 0, the wavelength range positive and
// increasing, the substrate index finite and > 0.
Reply compute_coating_tmm(const json::Args& args, AppHandle&) {
    // Each layer is checked before any wavelength is read, so a bad layer is reported first; the
    // index in the message counts from 0.
    const auto layers = args.req<std::vector<prismor::JsCoatingLayer>>("layers");
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const double d = layers[i].thickness_nm;
        // The negated form also rejects NaN, which fails every comparison.
        if (!(std::isfinite(d) && d >= 0.0)) {
            refuse("layers", "invalid value: " + number_text(d) + " at layer " + std::to_string(i) +
                                 ", expected a thickness_nm >= 0");
        }
    }
    const double wl_min = args.req<double>("wlMinNm");
    if (!(std::isfinite(wl_min) && wl_min > 0.0)) {
        refuse("wlMinNm", "invalid value: " + number_text(wl_min) + ", expected a finite wavelength > 0");
    }
    const double wl_max = args.req<double>("wlMaxNm");
    // wl_max equal to wl_min is refused, which keeps the grid step below non-zero.
    if (!(std::isfinite(wl_max) && wl_max > wl_min)) {
        refuse("wlMaxNm", "invalid value: " + number_text(wl_max) +
                              ", expected a finite wavelength above wlMinNm " + plain_number(wl_min));
    }
    const std::uint64_t n_points = args.count("nPoints");
    const double n_substrate = args.req<double>("nSubstrate");
    if (!(std::isfinite(n_substrate) && n_substrate > 0.0)) {
        refuse("nSubstrate", "invalid value: " + number_text(n_substrate) + ", expected a finite index > 0");
    }

    // Any count is accepted and then clamped: 4 becomes 10 and 10000 becomes 500, so n - 1 is at
    // least 9.
    const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(n_points, 10, 500));
    CoatingSpectrumData out;
    out.wl.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Both ends are hit exactly: for 400 to 700 nm and n = 10, i = 0 gives 400, i = 9 gives
        // 400 + 300·9/9 = 700, steps of 33.33.
        out.wl[i] = wl_min + (wl_max - wl_min) * static_cast<double>(i) / static_cast<double>(n - 1);
    }
    auto spectrum = prismor::compute_rt_spectrum(layers, out.wl, n_substrate);
    // The spectrum's error text passes through as the reply error; otherwise its r and t are moved
    // into the reply beside the grid.
    if (auto* e = std::get_if<std::string>(&spectrum)) return Reply::error(*e);
    out.r = std::move(std::get<prismor::RtSpectrum>(spectrum).r);
    out.t = std::move(std::get<prismor::RtSpectrum>(spectrum).t);
    return reply_value(out);
}

}  // namespace app_lib::commands
