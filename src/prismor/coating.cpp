/*
 * Loads the optical constants of coating materials from .npy tables and computes the reflectance
 * and transmittance of layer stacks. CoatingMaterial::load first looks in a process-wide cache
 * keyed by name. On a miss it joins the plain name onto the mutex-guarded coating directory, reads
 * the file with read_all and decodes it with decode_npy, caching only successful decodes.
 * decode_npy checks the header and reads a 3 x N float32 table in either storage order into
 * wavelength, n and k. compute_rt_spectrum loads every layer's material first, then works through
 * each wavelength by interpolating n and k and multiplying the layers' characteristic matrices.
 */
#include "prismor/coating.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "guarded.hpp"
#include "utf8.hpp"

#ifndef BRINDASO_DATABASE_DIR
#define BRINDASO_DATABASE_DIR "database"
#endif

namespace app_lib::prismor {

namespace {

std::mutex dir_mutex;
std::filesystem::path& dir_setting() {
    // Function-local static, built on first call; callers reach it only while holding dir_mutex.
    static std::filesystem::path dir = std::filesystem::path(BRINDASO_DATABASE_DIR) / "coatings";
    return dir;
}

// Maps exact material names to decoded tables; std::less<> lets a string_view look up a
// std::string key without building one.
Guarded<std::map<std::string, CoatingMaterial, std::less<>>>& material_cache() {
    static Guarded<std::map<std::string, CoatingMaterial, std::less<>>> cache;
    return cache;
}

// A plain file stem: no directory part, no parent reference, not absolute.
bool is_plain_name(std::string_view name) {
    // Rejecting separators, NUL and dot names means the name can only act as a file stem inside
    // the coating directory.
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    if (name.find('\0') != std::string_view::npos) return false;
    return true;
}

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Reads a whole file; nullopt and errno's text on failure.
std::optional<std::string> read_all(const std::filesystem::path& path, std::string* error) {
    // Cleared first so a stale errno from an earlier call is not reported; ENOENT stands in when
    // the failed open left errno unset.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = os_error_text(errno ? errno : ENOENT);
        return std::nullopt;
    }
    std::error_code ec;
    // A stream can open a directory without failing, so directories are refused here with EISDIR
    // instead of yielding empty or failed reads.
    if (std::filesystem::is_directory(path, ec)) {
        *error = os_error_text(EISDIR);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        *error = os_error_text(errno ? errno : EIO);
        return std::nullopt;
    }
    return bytes;
}

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// An unsigned integer as the shape lists it (a leading '+' allowed).
std::variant<std::uint64_t, std::string> parse_unsigned(const std::string& text) {
    std::string_view s = text;
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // Tests the original text, so "" and "+" give different messages: "+" has text but no digits
    // left.
    if (text.empty()) return std::string("cannot parse integer from empty string");
    if (s.empty()) return std::string("invalid digit found in string");
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::string("invalid digit found in string");
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Stops before v * 10 + d exceeds UINT64_MAX; the check passes for v up to (max - d) / 10
        // exactly.
        if (v > (UINT64_MAX - d) / 10) return std::string("number too large to fit in target type");
        v = v * 10 + d;
    }
    return v;
}

// Needed because count * 12 in the too-short message can exceed 64 bits; digits are produced
// lowest first and then reversed.
std::string u128_text(unsigned __int128 v) {
    if (v == 0) return "0";
    std::string s;
    while (v > 0) {
        s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return std::string(s.rbegin(), s.rend());
}

// Assembles the four bytes as little-endian whatever the host order, then reinterprets the bits as
// a float through memcpy.
float read_f32_le(const unsigned char* p) {
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                      (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// The header's fortran_order entry: true only when it reads True.
bool header_fortran_order(std::string_view header) {
    std::size_t at = header.find("fortran_order");
    if (at == std::string_view::npos) return false;
    at = header.find(':', at);
    if (at == std::string_view::npos) return false;
    ++at;
    while (at < header.size() && std::isspace(static_cast<unsigned char>(header[at]))) ++at;
    // "fortran_order': False" skips to "Fals" after the colon, which is not "True", so anything
    // else means C order.
    return header.substr(at, 4) == "True";
}

}  // namespace

std::filesystem::path coating_directory() {
    std::lock_guard<std::mutex> lock(dir_mutex);
    return dir_setting();
}

void set_coating_directory(std::filesystem::path dir) {
    std::lock_guard<std::mutex> lock(dir_mutex);
    dir_setting() = std::move(dir);
}

std::variant<CoatingMaterial, std::string> decode_npy(std::string_view name, std::string_view bytes) {
    static constexpr unsigned char kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    // Ten bytes cover the six-byte magic, two version bytes and the shortest header-length field.
    if (bytes.size() < 10 || std::memcmp(bytes.data(), kMagic, 6) != 0) return std::string("not a valid .npy file");
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t header_len = 0, data_start = 0;
    // Version byte 1 stores a two-byte little-endian header length, so data starts at 10 + length;
    // any other version is read with a four-byte length and data at 12 + length.
    if (b[6] == 1) {
        header_len = static_cast<std::size_t>(b[8]) | (static_cast<std::size_t>(b[9]) << 8);
        data_start = 10 + header_len;
    } else {
        if (bytes.size() < 12) return std::string("header extends past file end");
        header_len = static_cast<std::size_t>(b[8]) | (static_cast<std::size_t>(b[9]) << 8) |
                     (static_cast<std::size_t>(b[10]) << 16) | (static_cast<std::size_t>(b[11]) << 24);
        data_start = 12 + header_len;
    }
    if (data_start > bytes.size()) return std::string("header extends past file end");
    // The header lies immediately before data_start, whichever length field was used.
    std::string_view header = bytes.substr(data_start - header_len, header_len);
    if (auto bad = find_utf8_error(header)) {
        return "invalid utf-8 sequence of " + std::to_string(bad->valid_len + 1) + " bytes from index " +
               std::to_string(bad->index);
    }

    std::size_t shape_at = header.find("shape");
    if (shape_at == std::string_view::npos) return std::string("no 'shape' in npy header");
    std::size_t open = header.find('(', shape_at);
    if (open == std::string_view::npos) return std::string("no '(' after shape");
    std::size_t close = header.find(')', open);
    if (close == std::string_view::npos) return std::string("no ')' after shape values");
    std::string_view dims = header.substr(open + 1, close - open - 1);
    std::vector<std::string_view> pieces;
    // Splits on every comma, so "(3, 200)" gives "3" and " 200", while "(3,)" gives "3" and "",
    // and the empty second piece fails as an empty integer.
    for (std::size_t start = 0;;) {
        std::size_t comma = dims.find(',', start);
        pieces.push_back(dims.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (pieces.size() < 2) return "unexpected shape: '" + std::string(dims) + "'";
    auto rows = parse_unsigned(trim(pieces[0]));
    if (auto* e = std::get_if<std::string>(&rows)) return *e;
    auto cols = parse_unsigned(trim(pieces[1]));
    if (auto* e = std::get_if<std::string>(&cols)) return *e;
    const std::uint64_t nrows = std::get<std::uint64_t>(rows);
    const std::uint64_t count = std::get<std::uint64_t>(cols);
    // Only the row count is fixed; the second dimension becomes the number of samples.
    if (nrows != 3) return "expected 3 rows, got " + std::to_string(nrows);

    // Only little-endian or unmarked float32 is accepted, matching read_f32_le; the descriptor is
    // matched anywhere in the header text.
    const bool dtype_ok = header.find("'<f4'") != std::string_view::npos ||
                          header.find("\"<f4\"") != std::string_view::npos ||
                          header.find("'f4'") != std::string_view::npos ||
                          header.find("\"f4\"") != std::string_view::npos;
    if (!dtype_ok) return "unsupported dtype (expected float32): " + std::string(header);

    // Compare against what remains before multiplying, so a huge count in the
    // header cannot overflow the size check.
    const std::size_t have = bytes.size() - data_start;
    // Each sample needs 12 bytes (three float32 values), so 200 samples need 2400 data bytes;
    // dividing have instead of multiplying count keeps the check in range.
    if (count > have / 12) {
        return "file too short: need " + u128_text(static_cast<unsigned __int128>(count) * 12) +
               " data bytes, have " + std::to_string(have);
    }
    if (count == 0) return std::string("material table has no rows");

    CoatingMaterial m;
    m.name = std::string(name);
    const std::size_t n = static_cast<std::size_t>(count);
    m.wl.resize(n);
    m.n.resize(n);
    m.k.resize(n);
    const unsigned char* data = b + data_start;
    // Element (row, col) of the 3 x N table: C order stores rows one after
    // another, Fortran order stores columns one after another.
    const bool fortran = header_fortran_order(header);
    auto at = [&](std::size_t row, std::size_t col) {
        // With n = 200, element (2, 5) is at index 405 in C order but at 2 + 15 = 17 in Fortran
        // order.
        std::size_t index = fortran ? row + 3 * col : row * n + col;
        return static_cast<double>(read_f32_le(data + 4 * index));
    };
    for (std::size_t i = 0; i < n; ++i) {
        m.wl[i] = at(0, i);
        m.n[i] = at(1, i);
        m.k[i] = at(2, i);
    }
    return m;
}

std::variant<CoatingMaterial, std::string> CoatingMaterial::load(std::string_view name) {
    auto& cache = material_cache();
    auto hit = cache.with([&](auto& map) -> std::optional<CoatingMaterial> {
        auto it = map.find(name);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    // An absent answer from the guarded cache is reported as an error rather than falling through
    // to a file read.
    if (!hit) return std::string("coating material cache is unavailable after an earlier failure");
    if (*hit) return std::move(**hit);

    // An unusable name is reported as not found instead of being joined into a path.
    if (!is_plain_name(name)) return "coating material not found: " + std::string(name);
    const std::filesystem::path path = coating_directory() / (std::string(name) + ".npy");
    std::string error;
    std::optional<std::string> bytes = read_all(path, &error);
    if (!bytes) return "read " + path.string() + ": " + error;
    auto decoded = decode_npy(name, *bytes);
    if (auto* m = std::get_if<CoatingMaterial>(&decoded)) {
        // Only successful decodes are stored, so a failed read is tried again on the next load;
        // insert_or_assign lets a second concurrent loader overwrite with an equal table.
        cache.with([&](auto& map) { map.insert_or_assign(std::string(name), *m); });
    }
    return decoded;
}

std::vector<std::string> list_materials() {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(coating_directory(), ec), end;
    if (ec) return names;
    // An iteration error ends the listing with the names gathered so far rather than returning
    // nothing.
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const std::filesystem::path& p = it->path();
        if (p.extension() != ".npy") continue;
        std::string stem = p.stem().string();
        if (stem.empty() || !is_valid_utf8(stem)) continue;
        std::error_code fec;
        // Symlinks are accepted without checking what they point to; stems that are empty or not
        // valid UTF-8 were already dropped.
        if (!it->is_regular_file(fec) && !it->is_symlink(fec)) continue;
        names.push_back(std::move(stem));
    }
    std::sort(names.begin(), names.end());
    return names;
}

double interp(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
    if (xs.empty()) return 1.0;
    if (x <= xs.front()) return ys.front();
    if (x >= xs.back()) return ys.back();
    // upper_bound finds the first x value greater than x; for xs {0.4, 0.5}, ys {1.4, 1.6} and x =
    // 0.45 that is index 1, so i = 0 and the result is 1.4 + 0.5 * 0.2 = 1.5.
    const std::size_t i = static_cast<std::size_t>(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin()) - 1;
    return ys[i] + (x - xs[i]) / (xs[i + 1] - xs[i]) * (ys[i + 1] - ys[i]);
}

std::variant<RtSpectrum, std::string> compute_rt_spectrum(const std::vector<JsCoatingLayer>& layers,
                                                          const std::vector<double>& wavelengths_nm,
                                                          double ns) {
    using C = std::complex<double>;
    std::vector<CoatingMaterial> materials;
    materials.reserve(layers.size());
    // All materials are loaded before any wavelength is computed, so a missing material fails the
    // whole call with its load error and no partial spectrum.
    for (const JsCoatingLayer& layer : layers) {
        auto m = CoatingMaterial::load(layer.material);
        if (auto* e = std::get_if<std::string>(&m)) return *e;
        materials.push_back(std::move(std::get<CoatingMaterial>(m)));
    }

    RtSpectrum out;
    out.r.reserve(wavelengths_nm.size());
    out.t.reserve(wavelengths_nm.size());
    const C i1(0.0, 1.0);
    for (double lambda : wavelengths_nm) {
        // Material tables are in micrometres while thickness and wavelength stay in nanometres, so
        // only the interpolation lookup is converted.
        const double lambda_um = lambda / 1000.0;
        // Characteristic matrix of the stack, P = L1 L2 ... Lm.
        C p11 = 1.0, p12 = 0.0, p21 = 0.0, p22 = 1.0;
        bool absorbing = false;
        double attenuation = 0.0;
        for (std::size_t j = 0; j < layers.size(); ++j) {
            const CoatingMaterial& m = materials[j];
            const double nj = interp(m.wl, m.n, lambda_um);
            const double kj = interp(m.wl, m.k, lambda_um);
            const double d = layers[j].thickness_nm;
            if (std::abs(kj) > 1e-6) absorbing = true;
            // Sums the intensity decay 4 pi k d / lambda over all layers; it is applied only when
            // some layer has |k| above 1e-6.
            attenuation += 4.0 * M_PI * kj * d / lambda;
            const C N(nj, kj);
            const C delta = 2.0 * M_PI * N * d / lambda;
            const double a = delta.real(), bb = delta.imag();
            // Complex sine and cosine of a + ib are expanded through cosh and sinh of the
            // imaginary part.
            const C sin_d(std::sin(a) * std::cosh(bb), std::cos(a) * std::sinh(bb));
            const C cos_d(std::cos(a) * std::cosh(bb), -std::sin(a) * std::sinh(bb));
            const C l11 = cos_d;
            // A zero index would divide by zero, so that layer's off-diagonal term is taken as
            // zero.
            const C l12 = (nj * nj + kj * kj < 1e-300) ? C(0.0) : -i1 * sin_d / N;
            const C l21 = -i1 * N * sin_d;
            const C l22 = cos_d;
            const C q11 = p11 * l11 + p12 * l21, q12 = p11 * l12 + p12 * l22;
            const C q21 = p21 * l11 + p22 * l21, q22 = p21 * l12 + p22 * l22;
            // Right-multiplying keeps the layers in the given order, outermost first, with the
            // ambient side on the left.
            p11 = q11, p12 = q12, p21 = q21, p22 = q22;
        }
        // [B; C] = P [1; ns]; the ambient medium is air.
        const C B = p11 + p12 * ns;
        const C Cc = p21 + p22 * ns;
        double R = 0.0;
        // With no layers, B = 1 and Cc = ns; for ns = 1.5, r = -0.5 / 2.5, giving R = 0.04 and T =
        // 0.96.
        if (std::norm(B + Cc) >= 1e-30) {
            const C r = (B - Cc) / (B + Cc);
            R = std::clamp(std::norm(r), 0.0, 1.0);
        }
        double T = 1.0 - R;
        // Transmittance is 1 - R scaled by the summed decay, not a full absorbing-substrate
        // calculation; both values end up clamped to [0, 1].
        if (absorbing) T = std::max(T * std::exp(-attenuation), 0.0);
        out.r.push_back(R);
        out.t.push_back(std::clamp(T, 0.0, 1.0));
    }
    return out;
}

}  // namespace app_lib::prismor
