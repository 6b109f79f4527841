#pragma once

#include <cstdint>

namespace calvora::image {

// High-dynamic-range samples become 8-bit by clamping the linear value to 0..1 and applying
// the sRGB transfer curve; no exposure or highlight compression, so 1.0 is white.
std::uint8_t linear_to_srgb8(float linear);

// Alpha is not gamma-encoded: clamp to 0..1 and scale.
std::uint8_t unit_to_8bit(float value);

}
