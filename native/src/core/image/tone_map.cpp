/*
 * Converts float samples to bytes; linear_to_srgb8 encodes its value with the curve, then leaves
 * rounding to unit_to_8bit.
 */
#include "core/image/tone_map.hpp"

#include <cmath>

namespace calvora::image {

std::uint8_t unit_to_8bit(float value)
{
    // Written so NaN lands on 0 instead of reaching the cast.
    if (!(value > 0.0f))
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(std::lround(value * 255.0f));
}

std::uint8_t linear_to_srgb8(float linear)
{
    if (!(linear > 0.0f))
        return 0;
    if (linear >= 1.0f)
        return 255;
    // Linear 0.5 encodes to about 0.735 and ends as 188.
    auto const encoded = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
    return unit_to_8bit(encoded);
}

}
