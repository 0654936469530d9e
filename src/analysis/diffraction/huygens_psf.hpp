// The Huygens PSF of an OPD grid the page already holds (from a wavefront
// map): the grid's side is clamped to 8..64 and the image grid takes it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bridge/json_codec.hpp"
#include "prismor/huygens.hpp"

namespace app_lib::prismor {
JSON_RECORD(HuygensPsfResult, psf, psf_size, pixel_size_um, strehl)
}  // namespace app_lib::prismor

namespace app_lib {

// The PSF, or an error text when the grid holds fewer values than its
// clamped side squared. NaN entries count as having no value; a non-finite
// or non-positive F-number or focal length takes 8.0 or 50.0 mm.
std::variant<prismor::HuygensPsfResult, std::string> huygens_psf_of_grid(const std::vector<double>& opd_grid,
                                                                         std::uint64_t grid_size, double f_number,
                                                                         double efl_mm, double wavelength_um);

}  // namespace app_lib
