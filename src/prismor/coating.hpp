// Thin-film coatings: optical constants of coating materials read from NumPy
// .npy tables (wavelength in um, n, k), and the reflectance and transmittance
// of a layer stack on a substrate by the characteristic-matrix method.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app_lib::prismor {

struct CoatingMaterial {
    std::string name;
    std::vector<double> wl;  // um, ascending
    std::vector<double> n;
    std::vector<double> k;

    // Loads a material by its exact name (the file stem) from the coating
    // directory, through the process-wide cache. Answers the material or the
    // reason it cannot be read.
    static std::variant<CoatingMaterial, std::string> load(std::string_view name);
};

// One layer as the page describes it, outermost first.
struct JsCoatingLayer {
    std::string material;
    double thickness_nm = 0;
};

// Decodes a material table from the bytes of a .npy file (no caching, no
// file access): the material, or the reason the bytes are refused.
std::variant<CoatingMaterial, std::string> decode_npy(std::string_view name, std::string_view bytes);

// The coating directory: a build-time default, replaceable (for an installed
// program's resources, and for tests).
std::filesystem::path coating_directory();
void set_coating_directory(std::filesystem::path dir);

// Stems of the .npy files in the coating directory, in byte order; empty when
// the directory cannot be listed.
std::vector<std::string> list_materials();

// Clamped linear interpolation on ascending xs; 1.0 for an empty table.
double interp(const std::vector<double>& xs, const std::vector<double>& ys, double x);

struct RtSpectrum {
    std::vector<double> r;
    std::vector<double> t;
};

// Reflectance and transmittance at each wavelength (nm) of the stack on a
// substrate of real index ns, in air; or the load error of the first
// material that cannot be read.
std::variant<RtSpectrum, std::string> compute_rt_spectrum(const std::vector<JsCoatingLayer>& layers,
                                                          const std::vector<double>& wavelengths_nm,
                                                          double substrate_index);

}  // namespace app_lib::prismor
