#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace calvora::image {

// Turns a picture file in any supported format into a lossy WebP file that fits into a square
// of `max_dimension` pixels. Pictures are shrunk, never enlarged. Errors read
// "Image load error: …" or "WebP encoder error: …".
Result<std::vector<std::uint8_t>> process_image(std::span<std::uint8_t const> data, std::uint32_t max_dimension);

}
