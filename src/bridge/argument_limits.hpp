// Stated limits on the arguments the page sends, checked while a call is
// decoded, before any work starts. They catch what no clamp of a command
// makes sense of: a list far longer than any design has (which would hold
// every other command behind it for minutes), a wavelength that is not a
// positive number, a field angle beyond 90 degrees.
//
// The limits belong to argument keys, which mean the same in every command
// ("surfaces" is always the prescription rows, "wavelength" always a
// wavelength); a few belong to one command only. Counts that a command
// clamps are left to its clamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/json_codec.hpp"

namespace app_lib::json {

// Longest accepted lists.
inline constexpr std::size_t kMaxRows = 1000;          // "surfaces"
inline constexpr std::size_t kMaxFields = 100;         // "fields"
inline constexpr std::size_t kMaxWavelengths = 100;    // "wavelengths"
inline constexpr std::size_t kMaxListRecords = 1000;   // "layers", "operands", "variables", "specs"
inline constexpr std::size_t kMaxOpdGridValues = 256 * 256;  // "opdGrid" of huygens_psf
inline constexpr std::size_t kMaxSurfaceTerms = 100;  // "asphereCoeffs", "oddCoeffs" of one row

// check_argument_size and check_argument_value (declared with Args) apply
// them.

}  // namespace app_lib::json
