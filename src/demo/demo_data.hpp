// The window-less batch: writes the analysis results of the six example
// designs as JSON files, one directory per design, under out_dir.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "js_surface.hpp"

namespace app_lib {

// One built-in design: rows after the object row, wavelengths in um, field
// angles in degrees, and the index of the primary wavelength (from 0).
struct PresetDef {
    std::string name;  // also the name of its output directory
    std::vector<JsSurface> rows;
    std::vector<double> wavelengths;
    std::vector<double> fields;
    std::uint64_t primary_wavelength_index = 1;
};

// The six designs, in the order the batch processes them.
const std::vector<PresetDef>& demo_presets();

// The batch with its progress lines going to `console`. 0 when every file was
// written; otherwise non-zero with *error holding the failure as one line of
// text. The batch stops at its first failure; files written before it stay.
int compute_demo_data(const std::string& out_dir, std::ostream& console, std::string* error);

// The batch as the program entry runs it: progress on standard output.
int run_compute_demo_data(const std::string& out_dir, std::string* error);

}  // namespace app_lib
