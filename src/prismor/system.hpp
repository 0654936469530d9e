// The lens model: one shape and one placement/medium record per surface,
// from the first surface after the object to the image surface. Object
// space is air. Holds no wavelengths and no fields.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "prismor/sellmeier.hpp"
#include "prismor/surface.hpp"

namespace app_lib::prismor {

struct SurfaceProps {
    std::optional<SellmeierCoeffs> medium;  // medium after the surface; absent = air
    double thickness = 0.0;                 // mm to the next vertex
    double semi_diameter = 0.0;             // mm
    double decenter_x = 0.0;                // mm
    double decenter_y = 0.0;                // mm
    double tilt_x = 0.0;                    // rad, about the surface's x axis
    double tilt_y = 0.0;                    // rad, about the surface's y axis
    bool is_stop = false;
    bool is_mirror = false;
};

struct System {
    // Shapes are immutable and shared read-only, so copying a System is cheap.
    std::vector<std::shared_ptr<const Surface>> shapes;
    std::vector<SurfaceProps> props;

    // An empty lens model (`new` is a C++ keyword).
    static System new_() { return System{}; }

    // Appends surface i: its shape and its record, keeping both lists equal.
    void append(std::shared_ptr<const Surface> shape, const SurfaceProps& record) {
        shapes.push_back(std::move(shape));
        props.push_back(record);
    }

    std::size_t size() const { return props.size(); }

    // Index of every gap at one wavelength (um): entry 0 is object space
    // (1.0), entry i + 1 the medium after surface i (1.0 for air).
    std::vector<double> gap_indices(double wavelength_um) const;
};

}  // namespace app_lib::prismor
