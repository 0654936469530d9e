// The demo-data batch: every analysis of the six example designs, called
// directly, each reply written as the same compact JSON the command returns.
#include "demo/demo_data.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "analysis/chromatic.hpp"
#include "analysis/diffraction/through_focus.hpp"
#include "analysis/diffraction/wavefront_map.hpp"
#include "analysis/distortion.hpp"
#include "analysis/first_order.hpp"
#include "analysis/prescription_trace.hpp"
#include "analysis/ray_fan.hpp"
#include "analysis/seidel.hpp"
#include "analysis/setup.hpp"
#include "analysis/spot_diagram.hpp"
#include "analysis/vignetting.hpp"
#include "bridge/json_codec.hpp"

namespace app_lib {
namespace {

// NaN marks a flat surface; row then leaves radius untouched, so flat rows keep JsSurface's
// default radius.
constexpr double kFlat = std::numeric_limits<double>::quiet_NaN();

enum class Flag { none, stop, image };

// At most one of is_sto and is_img can be set, since flag holds a single value.
JsSurface row(double radius, double thick, std::string glass, double sd, Flag flag = Flag::none) {
    JsSurface s;
    if (!std::isnan(radius)) s.radius = radius;
    s.thick = thick;
    s.glass = std::move(glass);
    s.sd = sd;
    s.is_sto = flag == Flag::stop;
    s.is_img = flag == Flag::image;
    return s;
}

// Each design lists its rows, wavelengths, field values and a primary wavelength index of 1; every
// design has one stop row and ends with a flat image row of thickness 0.
std::vector<PresetDef> make_presets() {
    const Flag sto = Flag::stop;
    const Flag img = Flag::image;
    std::vector<PresetDef> p;
    p.push_back({"cooke-triplet",
                 {row(22.01359, 3.25896, "N-SK16", 7.5), row(-435.76044, 6.00755, "", 7.5),
                  row(-22.21328, 0.99997, "F2", 5.5), row(20.29192, 4.75041, "", 5.0, sto),
                  row(79.6836, 2.95208, "N-SK16", 5.5), row(-18.39533, 42.20778, "", 8.0),
                  row(kFlat, 0, "", 22.0, img)},
                 {0.48, 0.55, 0.65},
                 {0, 14, 20},
                 1});
    p.push_back({"tessar",
                 {row(1.3329, 0.2791, "N-SK15", 0.75), row(-9.9754, 0.2054, "", 0.7),
                  row(-2.0917, 0.09, "F2", 0.55), row(1.2123, 0.0709, "", 0.52),
                  row(kFlat, 0.1534, "", 0.48, sto), row(-7.5205, 0.09, "K10", 0.5),
                  row(1.301, 0.3389, "N-SK15", 0.55), row(-1.5218, 3.4025, "", 0.65),
                  row(kFlat, 0, "", 2.0, img)},
                 {0.48613, 0.58756, 0.65627},
                 {0, 10, 20.5},
                 1});
    p.push_back({"double-gauss",
                 {row(56.20238, 8.75, "N-SSK2", 15.0), row(152.2858, 0.5, "", 14.0),
                  row(37.68262, 12.5, "N-SK2", 13.0), row(kFlat, 3.8, "F5", 12.0),
                  row(24.2313, 16.36944, "", 11.0), row(kFlat, 13.74796, "", 10.0, sto),
                  row(-28.37731, 3.8, "F5", 11.0), row(kFlat, 11.0, "N-SK16", 12.0),
                  row(-37.92546, 0.5, "", 13.0), row(177.41176, 7.0, "N-SK16", 14.0),
                  row(-79.41143, 61.48754, "", 14.0), row(kFlat, 0, "", 30.0, img)},
                 {0.4861, 0.5876, 0.6563},
                 {0, 10, 14},
                 1});
    p.push_back({"petzval",
                 {row(33.6931, 10.16, "N-LAK12", 22.0), row(-68.37426, 1.524, "", 21.0),
                  row(-50.87112, 4.064, "SF4", 20.0), row(138.42746, 2.54, "", 19.0),
                  row(kFlat, 22.85746, "", 18.0, sto), row(29.77896, 7.62, "N-LAK12", 16.0),
                  row(-62.48908, 5.64134, "", 15.0), row(-21.8821, 2.032, "LF5", 14.0),
                  row(76.29906, 9.95934, "", 13.0), row(kFlat, 0, "", 8.0, img)},
                 {0.48613, 0.58756, 0.65627},
                 {0, 3.5, 7},
                 1});
    p.push_back({"triplet-telescope",
                 {row(50.098, 4.5, "N-BK7", 20.0, sto), row(-983.42, 0.1, "", 20.0),
                  row(56.671, 4.5, "N-BK7", 19.0), row(-171.15, 5.571, "", 18.0),
                  row(-97.339, 3.5, "SF1", 17.0), row(81.454, 75.132, "", 17.0),
                  row(kFlat, 0, "", 2.5, img)},
                 {0.4861, 0.5876, 0.6563},
                 {0, 0.7, 1.0},
                 1});
    p.push_back({"heliar",
                 {row(4.2103, 0.9004, "N-SK16", 1.6), row(-3.6208, 0.2999, "E-LLF6", 1.5),
                  row(29.1869, 0.7587, "", 1.3), row(-3.1715, 0.2, "E-LLF6", 1.0),
                  row(3.2083, 0.1264, "", 0.9), row(kFlat, 0.2629, "", 0.8, sto),
                  row(43.071, 0.25, "E-LLF6", 0.9), row(2.4494, 0.8308, "N-SK16", 1.0),
                  row(-3.2576, 8.5066, "", 1.2), row(kFlat, 0, "", 2.0, img)},
                 {0.48613, 0.58756, 0.65627},
                 {0, 7, 10},
                 1});
    return p;
}

// Shortest decimal form that reads back to the same double: 0, 14, 20.5.
std::string shortest(double v) {
    char buf[64];
    // to_chars with no format or precision gives the shortest text that reads back to the same
    // double: 14.0 becomes "14", 20.5 stays "20.5".
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// Writes text to path, replacing the file; on failure the path and the
// operating system's reason.
std::optional<std::string> write_text(const std::filesystem::path& path, const std::string& text) {
    // "wb" creates or truncates the file and writes bytes without newline translation.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path.string() + ": " + std::strerror(errno);
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // errno is saved straight after fwrite, before fclose can overwrite it.
    int err = ok ? 0 : errno;
    // A close failure is reported only if the write itself succeeded, so the first error is the
    // one returned.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return path.string() + ": " + std::strerror(err);
    return std::nullopt;
}

// Keeps the first failure's text, and write returns false, so a chain of writes joined with &&
// stops at the first file that fails.
class DesignWriter {
public:
    DesignWriter(std::filesystem::path dir, std::ostream& console) : dir_(std::move(dir)), console_(console) {}

    template <class Reply>
    bool write(const char* file, const Reply& reply) {
        // Converted through the reply type's to_json, from JSON_RECORD or an adl_serializer.
        json::Json value = reply;
        if (auto err = write_text(dir_ / file, json::dump(value))) {
            error_ = std::move(*err);
            return false;
        }
        // A file is announced on the console only after it was written.
        console_ << "  -> " << file << '\n';
        return true;
    }

    std::string& error() { return error_; }

private:
    std::filesystem::path dir_;
    std::ostream& console_;
    std::string error_;
};

// Returns nullopt when every file was written, otherwise the text of the first failure; files
// already written stay on disk.
std::optional<std::string> compute_design(const PresetDef& d, const std::filesystem::path& out,
                                          std::ostream& console) {
    const std::string rule(50, '=');
    console << '\n' << rule << '\n' << "Computing: " << d.name << '\n' << rule << '\n';

    const std::filesystem::path dir = out / d.name;
    std::error_code ec;
    // An existing directory is not an error; only a real failure sets ec.
    std::filesystem::create_directories(dir, ec);
    if (ec) return "create output dir: " + ec.message();

    const std::size_t primary = d.primary_wavelength_index;
    // An index past the end falls back to 0.55.
    const double wl = primary < d.wavelengths.size() ? d.wavelengths[primary] : 0.55;
    double fmax = 0.0;
    // fmax starts at 0, so {0, 14, 20} gives 20, and an empty field list gives 0.
    for (double f : d.fields) fmax = std::max(fmax, f);
    const double fno_raw = analysis::paraxial_analysis(d.rows, wl).fno;
    // A non-finite f-number is replaced by 8 for the wavefront and through-focus computations
    // below.
    const double fno = std::isfinite(fno_raw) ? fno_raw : 8.0;
    const analysis::FieldMode angles{};

    DesignWriter w(dir, console);
    // && stops at the first failed write, so no later analysis is computed or written after one
    // fails.
    bool ok = w.write("trace_prescription.json", analysis::trace_prescription(d.rows, d.fields, wl, 9, angles)) &&
              w.write("paraxial_analysis.json", analysis::paraxial_analysis(d.rows, wl)) &&
              w.write("spot_diagram.json",
                      analysis::spot_diagram(d.rows, d.fields, d.wavelengths, 100, angles, std::nullopt)) &&
              w.write("ray_fan.json", analysis::ray_fan(d.rows, d.fields, d.wavelengths, 41, angles));
    if (!ok) return w.error();

    // One wavefront map per field, in field order, all written together as one array.
    std::vector<WavefrontResult> maps;
    maps.reserve(d.fields.size());
    for (double f : d.fields) {
        console << "  wavefront_map field " << shortest(f) << "\u00b0...\n";
        maps.push_back(wavefront_map_result(d.rows, f, wl, 32, fno));
    }
    ok = w.write("wavefront_map.json", maps) &&
         w.write("chromatic_aberration.json", analysis::chromatic_aberration(d.rows, d.fields, 60)) &&
         w.write("seidel_aberrations.json", analysis::seidel_aberrations(d.rows, fmax, wl)) &&
         w.write("distortion_curve.json", analysis::distortion_curve(d.rows, fmax, wl, 21)) &&
         w.write("vignetting_map.json", analysis::vignetting_map(d.rows, fmax, wl, 200, 21)) &&
         w.write("through_focus_mtf.json", through_focus_mtf_result(d.rows, 0.0, wl, 50.0, 0.2, 21, 16, fno));
    if (!ok) return w.error();

    // The ordered Json keeps insertion order, so keys come out as fields, fno, primaryWavelength,
    // wavelengths; a wavelength of 0.5876 is written as lround(587.6) = 588.
    json::Json meta = json::Json::object();
    json::Json fields = json::Json::array();
    for (double f : d.fields) fields.push_back(f);
    json::Json nanometres = json::Json::array();
    for (double l : d.wavelengths) nanometres.push_back(static_cast<std::int64_t>(std::lround(l * 1000.0)));
    meta["fields"] = std::move(fields);
    meta["fno"] = fno;
    meta["primaryWavelength"] = d.primary_wavelength_index;
    meta["wavelengths"] = std::move(nanometres);
    // _meta.json is written last, so its presence means every other file of the design was
    // written.
    if (!w.write("_meta.json", meta)) return w.error();
    return std::nullopt;
}

}  // namespace

const std::vector<PresetDef>& demo_presets() {
    // Built once, on the first call; the language makes this initialisation thread-safe.
    static const std::vector<PresetDef> presets = make_presets();
    return presets;
}

int compute_demo_data(const std::string& out_dir, std::ostream& console, std::string* error) {
    // Stops at the first design that fails, leaving earlier designs' output in place; the error
    // text is stored only if error is non-null.
    for (const PresetDef& design : demo_presets()) {
        if (auto err = compute_design(design, out_dir, console)) {
            console.flush();
            if (error) *error = std::move(*err);
            return 1;
        }
    }
    console << "\n\nAll presets computed successfully.\n";
    console.flush();
    return 0;
}

int run_compute_demo_data(const std::string& out_dir, std::string* error) {
    // Same batch, with progress going to standard output.
    return compute_demo_data(out_dir, std::cout, error);
}

}  // namespace app_lib
