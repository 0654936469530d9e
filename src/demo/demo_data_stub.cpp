// Stands in for the demo-data batch until it is built.
#include "demo/demo_data.hpp"

namespace app_lib {

int run_compute_demo_data(const std::string& out_dir, std::string* error) {
    if (error) *error = "the demo-data batch is not available in this build (output directory " + out_dir + ")";
    return 1;
}

}  // namespace app_lib
