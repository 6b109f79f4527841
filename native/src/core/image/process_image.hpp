#pragma once

#include "core/image/picture.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace calvora::image {

// Turns a picture file in any supported format into a lossy WebP file that fits into a square
// of `max_dimension` pixels. Pictures are shrunk, never enlarged. Errors read
// "Image load error: …" or "WebP encoder error: …".
Result<std::vector<std::uint8_t>> process_image(std::span<std::uint8_t const> data, std::uint32_t max_dimension);

// The first steps of process_image: the file decoded by its leading bytes, then shrunk to fit.
Result<Picture> decode_and_fit(std::span<std::uint8_t const> data, std::uint32_t max_dimension);

}
