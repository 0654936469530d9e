// The window-less batch: writes the analysis results of the six example
// designs as JSON files, one directory per design, under out_dir.
#pragma once

#include <string>

namespace app_lib {

// 0 when every file was written; otherwise non-zero with *error holding the
// failure as one line of text. The batch stops at its first failure.
int run_compute_demo_data(const std::string& out_dir, std::string* error);

}  // namespace app_lib
