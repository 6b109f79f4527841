#pragma once

#include "core/image/picture.hpp"
#include "core/result.hpp"

#include <cstdint>

namespace calvora::image {

// Fuzzing builds set a small limit of their own: every byte of a large picture passes the sanitizers, and the
// limit's edge is found as well at a few megabytes as at hundreds.
#ifdef CALVORA_MAX_DECODE_BYTES
inline constexpr std::uint64_t max_decode_bytes = CALVORA_MAX_DECODE_BYTES;
#else
inline constexpr std::uint64_t max_decode_bytes = 512ull * 1024 * 1024;
#endif

// Checked from the header, before any pixel buffer exists, so a tiny file claiming a huge
// picture fails at once. `bytes_per_pixel` covers every buffer the decoder keeps per pixel.
Result<void> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// Allocates the output picture after checking its size against the limit.
Result<Picture> allocate_picture(std::uint64_t width, std::uint64_t height, PixelLayout layout);

}
