#pragma once

#include "core/image/picture.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <span>

// One decoder per file family. Each returns 8-bit RGB or RGBA, or the reason it could not.
namespace calvora::image {

using Bytes = std::span<std::uint8_t const>;

Result<Picture> decode_png(Bytes data);
Result<Picture> decode_jpeg(Bytes data);
Result<Picture> decode_gif(Bytes data);
Result<Picture> decode_webp(Bytes data);
Result<Picture> decode_tiff(Bytes data);
Result<Picture> decode_dds(Bytes data);
Result<Picture> decode_bmp(Bytes data);
Result<Picture> decode_ico(Bytes data);
Result<Picture> decode_hdr(Bytes data);
Result<Picture> decode_exr(Bytes data);
Result<Picture> decode_qoi(Bytes data);
Result<Picture> decode_pnm(Bytes data);
Result<Picture> decode_farbfeld(Bytes data);

}
