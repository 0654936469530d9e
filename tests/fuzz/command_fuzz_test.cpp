// Generated inputs for every command's decoder: a valid call per command,
// mutated a few thousand times with a fixed seed (keys dropped, values of
// every kind and extreme, lists at and past their limits, records broken,
// the argument text itself corrupted). Every input must get exactly one
// reply: a value that is JSON, or an error text of the command or the
// decoder, never a fault escaping the command.
//
// Counts that set the amount of work without a clamp of their own
// (iterations, population, samples) are kept small so that the run stays
// short; their limits are not this harness's concern.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "bridge/router.hpp"
#include "update/update_check.hpp"

namespace app_lib {
namespace {

namespace fs = std::filesystem;
using json::Json;

// A two-surface lens plus an image row, with the stop on the first surface and one asphere
// coefficient. Every optical template uses it as its surfaces argument.
Json singlet() {
    return Json::parse(R"([
        {"radius": 50, "thick": 5, "glass": "N-BK7", "sd": 10, "isSto": true},
        {"radius": -50, "thick": 95, "glass": "", "sd": 10, "asphereCoeffs": [1e-7]},
        {"radius": null, "thick": 0, "glass": "", "sd": 10, "isImg": true}])");
}

// Pairs a command name with a valid argument object; each command's first input is this object
// unmutated.
struct Template {
    const char* name;
    Json args;
};

// Builds one valid call per command, 34 in all, which the test's count check assumes; file paths
// point into the test folder so writes stay inside it.
std::vector<Template> templates(const std::string& folder) {
    const Json rows = singlet();
    const Json fields = {0.0, 5.0};
    const Json wls = {0.4861, 0.5876, 0.6563};
    const Json operands = Json::parse(R"([{"kind": "rms_spot", "field_idx": 0, "weight": 1},
                                          {"kind": "efl", "target": 100, "weight": 0.1}])");
    const Json variables = Json::parse(R"([{"surface_idx": 1, "param": "radius", "min": -200, "max": 200}])");
    const Json specs = Json::parse(R"([{"surface_idx": 0, "param": "radius", "delta": 0.1},
                                       {"surface_idx": 1, "param": "tilt_x", "delta": 0.001}])");
    // The second layer is a two-element list rather than an object, so both layer forms reach the
    // decoder.
    const Json layers = Json::parse(R"([{"material": "MgF2", "thickness_nm": 99.6}, ["TiO2", 50]])");
    return {
        {"read_file", {{"path", folder + "/a.txt"}}},
        {"write_file", {{"path", folder + "/a.txt"}, {"content", "text"}}},
        {"write_bytes", {{"path", folder + "/b.bin"}, {"data", {0, 1, 255}}}},
        {"quit_app", Json::object()},
        {"glass_catalog_scan", Json::object()},
        {"glass_catalog_search", {{"query", "BK7"}}},
        {"glass_get_dispersion", {{"name", "N-BK7"}}},
        {"register_custom_glass",
         {{"name", "FUZZ1"}, {"b1", 1.03}, {"b2", 0.23}, {"b3", 1.01}, {"c1", 0.006}, {"c2", 0.02}, {"c3", 103.5}}},
        {"list_coating_materials", Json::object()},
        {"get_coating_material_nk", {{"name", "MgF2"}}},
        {"compute_coating_tmm",
         {{"layers", layers}, {"wlMinNm", 380.0}, {"wlMaxNm", 760.0}, {"nPoints", 20}, {"nSubstrate", 1.52}}},
        {"paraxial_analysis", {{"surfaces", rows}, {"wavelength", 0.5876}}},
        {"trace_prescription", {{"surfaces", rows}, {"fields", fields}, {"wavelength", 0.5876}, {"nRays", 5}}},
        {"trace_test", Json::object()},
        {"trace_with_field", {{"fieldAngle", 5.0}, {"nRays", 20}}},
        {"spot_diagram",
         {{"surfaces", rows}, {"fields", fields}, {"wavelengths", wls}, {"nRays", 6}, {"sampling", "hexapolar"}}},
        {"ray_fan", {{"surfaces", rows}, {"fields", fields}, {"wavelengths", wls}, {"nRays", 21}}},
        {"find_best_focus_rms",
         {{"surfaces", rows}, {"fields", fields}, {"wavelengths", wls}, {"defocusRange", 1.0}, {"nRings", 3}}},
        {"chromatic_aberration", {{"surfaces", rows}, {"fields", fields}, {"nRays", 30}}},
        {"seidel_aberrations", {{"surfaces", rows}, {"fieldAngle", 5.0}, {"wavelength", 0.5876}}},
        {"distortion_curve", {{"surfaces", rows}, {"maxField", 5.0}, {"wavelength", 0.5876}, {"nPoints", 5}}},
        {"vignetting_map",
         {{"surfaces", rows}, {"maxField", 5.0}, {"wavelength", 0.5876}, {"nRays", 100}, {"nFieldSamples", 5}}},
        {"wavefront_map",
         {{"surfaces", rows}, {"fieldAngle", 0.0}, {"wavelength", 0.5876}, {"gridSize", 16}, {"fNumber", 5.0}}},
        {"huygens_psf",
         {{"opdGrid", Json(std::vector<double>(64, 0.01))}, {"gridSize", 8}, {"fNumber", 5.0}, {"eflMm", 50.0},
          {"wavelength", 0.5876}}},
        {"through_focus_mtf",
         {{"surfaces", rows}, {"fieldAngle", 0.0}, {"wavelength", 0.5876}, {"targetFrequency", 30.0},
          {"defocusRange", 0.2}, {"nSteps", 5}, {"gridSize", 8}, {"fNumber", 5.0}}},
        {"compute_mtf_curves",
         {{"surfaces", rows}, {"fields", {0.0}}, {"wavelengths", {0.5876}}, {"primaryWlIdx", 0}, {"methodIdx", 0}}},
        {"optimize",
         {{"surfaces", rows}, {"fields", {0.0}}, {"wavelengths", {0.5876}}, {"primaryWlIdx", 0},
          {"variables", variables}, {"operands", operands}, {"method", "dls"}, {"maxIters", 2}}},
        {"stop_optimization", Json::object()},
        {"get_operand_values",
         {{"surfaces", rows}, {"fields", fields}, {"wavelengths", wls}, {"primaryWlIdx", 1}, {"operands", operands}}},
        {"run_sensitivity",
         {{"surfaces", rows}, {"fields", {0.0}}, {"wavelengths", {0.5876}}, {"primaryWlIdx", 0}, {"specs", specs}}},
        {"run_monte_carlo",
         {{"surfaces", rows}, {"fields", {0.0}}, {"wavelengths", {0.5876}}, {"primaryWlIdx", 0}, {"specs", specs},
          {"nSamples", 10}}},
        {"update_check", Json::object()},
        {"update_download_only", {{"downloadUrl", "http://127.0.0.1:9/Brindaso.AppImage"}}},
        {"update_install_downloaded", Json::object()},
    };
}

// Keys whose integer sets the amount of work, and the largest value used.
std::uint64_t work_bound(const std::string& key) {
    // Only these keys are clamped; every other key returns 0 and is left as generated.
    if (key == "maxIters") return 3;
    if (key == "popSize") return 12;
    if (key == "nSamples") return 12;
    return 0;
}

class Mutator {
public:
    // A fixed seed gives the same mutation sequence on every run, as long as the calls come in the
    // same order.
    Mutator(std::uint64_t seed, std::string folder) : rng_(seed), folder_(std::move(folder)) {}

    // Uniform over 0..n−1, so callers pass a nonzero size.
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    // A fixed set of edge numbers: zero and signs, angles near ±90, the largest and smallest
    // doubles, negative zero, and integers at the unsigned 64-bit maximum, the signed 64-bit
    // minimum and 2^32.
    Json number() {
        static const Json numbers[] = {0,      1,      -1,     2,        7,       64,     101,    1001,
                                       65537,  -5,     0.5,    -0.5,     89.99,   90.0,   -90.0,  1e308,
                                       -1e308, 5e-324, -0.0,   1e-300,   0.5876,  380.0,  1e6,    3.5,
                                       Json(std::uint64_t{18446744073709551615ull}),  Json(std::int64_t{INT64_MIN}),
                                       Json(std::uint64_t{4294967296ull})};
        return numbers[below(std::size(numbers))];
    }

    Json text() {
        static const char* texts[] = {"",         "x",           "N-BK7",     "object_height", "OBJECT_HEIGHT",
                                      "hexapolar", "gq",         "polar",     "dls",           "de",
                                      "hybrid",    "nelder-mead", "gaussian", "uniform",       "mirror",
                                      "air",       "rms_spot",   "radius",    "asphere_3",     "\xE2\x80\x94",
                                      "MgF2",      "../../x",    "http://127.0.0.1:9/a?b#c",   "-o/etc/x"};
        // One draw in twenty is a 5000-character string, so decoders also meet over-long text.
        if (chance(0.05)) return std::string(5000, 'a');
        return texts[below(std::size(texts))];
    }

    Json value(int depth = 0) {
        // Past depth 2 only the scalar cases 0 to 3 can be drawn, which bounds how deeply arrays
        // and objects nest.
        switch (below(depth > 2 ? 4 : 7)) {
            case 0: return nullptr;
            case 1: return chance(0.5);
            case 2: return number();
            case 3: return text();
            case 4: {
                Json a = Json::array();
                // Up to four elements, each generated one level deeper.
                for (std::size_t i = below(5); i > 0; --i) a.push_back(value(depth + 1));
                return a;
            }
            case 5: {
                // A list of numbers just past a limit, or far past one.
                static const std::size_t lengths[] = {101, 1001, 65537, 4097};
                const std::size_t n = lengths[below(std::size(lengths))];
                return Json(std::vector<double>(n, 0.5));
            }
            default: {
                static const char* keys[] = {"radius", "thick", "glass", "sd", "isSto", "isImg", "material",
                                             "thickness_nm", "kind", "param", "delta", "min", "max", "weight",
                                             "surface_idx", "field_idx", "asphereCoeffs", "oddCoeffs", "type"};
                Json o = Json::object();
                // Up to three keys drawn from field names the decoders read, so records look
                // nearly valid; a repeated key just overwrites the earlier one.
                for (std::size_t i = below(4); i > 0; --i) o[keys[below(std::size(keys))]] = value(depth + 1);
                return o;
            }
        }
    }

    // A path inside the test folder, a relative one, a device, or no text.
    Json path() {
        // Half the draws land inside the test folder or are the folder itself; the rest are
        // relative, empty, a device, or any value at all.
        switch (below(6)) {
            case 0: return folder_ + "/f" + std::to_string(below(4));
            case 1: return "relative.txt";
            case 2: return "";
            case 3: return "/dev/null";
            case 4: return folder_;
            default: return value();
        }
    }

    void mutate_element(Json& list) {
        // An empty list can only grow; otherwise one time in five a new value is appended.
        if (list.empty() || chance(0.2)) {
            list.push_back(value());
            return;
        }
        Json& e = list[below(list.size())];
        if (e.is_object() && !e.empty() && chance(0.7)) {
            // Edits one member of a record, dropping it 30% of the time and otherwise replacing
            // its value.
            auto it = std::next(e.begin(), static_cast<std::ptrdiff_t>(below(e.size())));
            if (chance(0.3)) {
                e.erase(it.key());
            } else {
                it.value() = value();
            }
        } else if (chance(0.2)) {
            // The index is recovered from the element's address; e is not used after the erase.
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(&e - &list[0]));
        } else {
            e = value();
        }
    }

    Json mutate(Json args) {
        static const char* extra[] = {"surfaces", "fields", "wavelengths", "wavelength", "fieldAngle",
                                      "fieldType", "objectDist", "objectNa", "sampling", "centerThick"};
        // One to three edits, each on a single key.
        for (std::size_t n = 1 + below(3); n > 0; --n) {
            std::string key;
            // With no keys, or 15% of the time, a common argument name is picked, so keys the
            // template lacks can appear.
            if (args.empty() || chance(0.15)) {
                key = extra[below(std::size(extra))];
            } else {
                key = std::next(args.begin(), static_cast<std::ptrdiff_t>(below(args.size()))).key();
            }
            // operator[] inserts a null when the key is missing, so a new key stays unless op 0
            // erases it.
            Json& v = args[key];
            const std::size_t op = below(10);
            // op 0, one draw in ten, drops the key; for lists, ops 1 to 5 edit an element and op 6
            // lengthens the list; every other case replaces the value.
            if (op == 0) {
                args.erase(key);
            } else if (key == "path") {
                v = path();
            } else if (v.is_array() && op < 6) {
                mutate_element(v);
            } else if (v.is_array() && op == 6 && !v.empty()) {
                // Grow past the longest list any argument accepts (by a
                // small element: a list of long lists would only cost time).
                const Json first = json::dump(v[0]).size() > 1000 ? Json(0.5) : v[0];
                while (v.size() <= 1000) v.push_back(first);
            } else {
                v = value();
            }
        }
        // Keep the work of the optimizers and Monte Carlo small.
        for (auto it = args.begin(); it != args.end(); ++it) {
            // Unsigned and floating values are checked separately because each needs its own get<>
            // type; only values above the bound change.
            const std::uint64_t bound = work_bound(it.key());
            if (bound && it.value().is_number_unsigned() && it.value().get<std::uint64_t>() > bound) it.value() = bound;
            if (bound && it.value().is_number_float() && it.value().get<double>() > double(bound)) it.value() = bound;
        }
        return args;
    }

    // The argument text with a few bytes changed, inserted or removed.
    std::string corrupt(std::string text) {
        // Syntax characters, digits, the letters of true, false, null and exponents, two high
        // bytes and a NUL.
        static const char bytes[] = "{}[],:\"\\0123456789.-+eE ntf\xFF\x80\x00";
        // Stops early once removals have emptied the text.
        for (std::size_t n = 1 + below(4); n > 0 && !text.empty(); --n) {
            const std::size_t at = below(text.size());
            // sizeof bytes − 1 drops only the literal's terminator, so the embedded NUL can still
            // be drawn.
            const char b = bytes[below(sizeof bytes - 1)];
            switch (below(3)) {
                case 0: text[at] = b; break;
                case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), b); break;
                // Removes one to eight bytes; erase stops at the end of the text.
                default: text.erase(at, 1 + below(8)); break;
            }
        }
        return text;
    }

private:
    std::mt19937_64 rng_;
    std::string folder_;
};

// Each run gets its own temporary folder named by the process id. The update settings and HOME are
// swapped for the run and put back in TearDown.
class CommandFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("brindaso-fuzz-" + std::to_string(::getpid()));
        // create_directories does not fail if the folder already exists.
        fs::create_directories(folder_);
        // Updates stay on this machine: no tool reaches a network, the cache
        // lives in the test folder.
        saved_settings_ = update::update_settings();
        const char* home = std::getenv("HOME");
        saved_home_ = home ? std::optional<std::string>(home) : std::nullopt;
        // HOME points at the test folder, so anything the update code keeps under home lands there
        // and is removed with it.
        setenv("HOME", folder_.c_str(), 1);
        update::UpdateSettings& s = update::update_settings();
        // The origin is a local address, and the two tools are the POSIX false and true commands.
        s.origin = "http://127.0.0.1:9";
        s.curl_tool = "false";
        s.open_tool = "true";
    }
    void TearDown() override {
        // The settings are restored before the folder is removed.
        update::update_settings() = saved_settings_;
        if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
        fs::remove_all(folder_);
    }

    fs::path folder_;
    update::UpdateSettings saved_settings_;
    std::optional<std::string> saved_home_;
};

TEST_F(CommandFuzz, EveryGeneratedInputGetsOneReplyAndNoFault) {
    // Each command gets the template plus 100 mutations, 101 inputs.
    constexpr int kPerCommand = 100;
    Mutator gen(0x5eedf00dULL, folder_.string());
    NullAppHandle app;
    int inputs = 0, values = 0;
    std::vector<std::string> faults;
    const auto start = std::chrono::steady_clock::now();
    for (const Template& t : templates(folder_.string())) {
        // The template itself answers with a value or its command's error.
        for (int i = 0; i <= kPerCommand; ++i) {
            Reply r;
            std::string input;
            // Input 0 is the unmodified template.
            if (i == 0) {
                input = json::dump(t.args);
                r = invoke(t.name, t.args, app);
            } else if (gen.chance(0.15)) {
                input = gen.corrupt(json::dump(gen.mutate(t.args)));
                r = invoke(t.name, input, app);
            } else {
                const Json args = gen.mutate(t.args);
                input = json::dump(args);
                r = invoke(t.name, args, app);
            }
            ++inputs;
            // An error text that starts with "command <name> failed" counts as a fault that
            // escaped the command, not as an ordinary error reply.
            const std::string fault = "command " + std::string(t.name) + " failed";
            std::string why;
            if (r.text.empty()) {
                why = "empty reply";
            } else if (r.ok && !json::parse(r.text)) {
                why = "value is not JSON";
            } else if (!r.ok && r.text.rfind(fault, 0) == 0) {
                why = r.text;
            }
            values += r.ok;
            // At most 20 faults are kept, each with the first 400 characters of its input, so a
            // bad run stays readable.
            if (!why.empty() && faults.size() < 20) {
                faults.push_back(std::string(t.name) + ": " + why + "\n  input: " + input.substr(0, 400));
            }
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Faults are reported after the loop, so one failing command does not stop the others from
    // running.
    for (const std::string& f : faults) ADD_FAILURE() << f;
    // 34 templates times 101 inputs each.
    EXPECT_EQ(inputs, 34 * (kPerCommand + 1));
    // Mutations leave many calls valid: the commands themselves ran too.
    EXPECT_GT(values, inputs / 5);
    // Prints the totals and the elapsed time for the log; they are not checked.
    std::printf("%d inputs, %d answered with a value, %.1f s\n", inputs, values, seconds);
}

}  // namespace
}  // namespace app_lib
