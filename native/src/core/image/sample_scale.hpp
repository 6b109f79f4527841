#pragma once

#include <cstdint>

namespace calvora::image {

// Rescales a sample of range 0..max to 0..255 with rounding; values above max count as max.
inline std::uint8_t scale_sample(std::uint32_t value, std::uint32_t max)
{
    if (max == 255)
        return static_cast<std::uint8_t>(value > 255 ? 255 : value);
    if (value >= max)
        return 255;
    return static_cast<std::uint8_t>((std::uint64_t { value } * 255 + max / 2) / max);
}

}
