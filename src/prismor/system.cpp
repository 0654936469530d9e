// Gap indices of the lens model.
#include "prismor/system.hpp"

namespace app_lib::prismor {

std::vector<double> System::gap_indices(double wavelength_um) const {
    std::vector<double> out;
    out.reserve(props.size() + 1);
    out.push_back(1.0);  // object space is air
    for (const SurfaceProps& p : props) out.push_back(p.medium ? p.medium->index(wavelength_um) : 1.0);
    return out;
}

}  // namespace app_lib::prismor
