#pragma once

#include "core/image/fit_dimensions.hpp"
#include "core/image/picture.hpp"

namespace calvora::image {

// Resizes with the Catmull-Rom cubic (B = 0, C = 0.5), one separable pass per axis, widening
// the kernel when shrinking so every source pixel contributes. Weights are normalised, so a
// constant colour stays exactly constant. Translucent pixels are weighted by their alpha.
Picture resample_catmull_rom(Picture const& source, Dimensions target);

}
