/*
 * Applies one ratio to both sides, the smaller of the two that bring a side to the bound:
 * 2000x1000 at 512 uses 0.256 and gives 512x256.
 */
#include "core/image/fit_dimensions.hpp"

#include <algorithm>
#include <cmath>

namespace calvora::image {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double ratio)
{
    // std::round rounds halves away from zero: 682.5 becomes 683.
    auto const scaled = std::round(static_cast<double>(side) * ratio);
    // A very thin picture would round to 0, hence the floor of 1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scaled));
}

}

Dimensions fit_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t bound)
{
    if (width <= bound && height <= bound)
        return { width, height };
    auto const ratio = std::min(static_cast<double>(bound) / width, static_cast<double>(bound) / height);
    return { scaled_side(width, ratio), scaled_side(height, ratio) };
}

}
