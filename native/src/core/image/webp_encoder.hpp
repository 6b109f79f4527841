#pragma once

#include "core/image/picture.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <vector>

namespace calvora::image {

// Lossy WebP at quality 90 with libwebp's default preset; RGBA keeps its alpha channel.
// Errors carry libwebp's reason in words, without a prefix.
Result<std::vector<std::uint8_t>> encode_webp(Picture const& picture);

}
