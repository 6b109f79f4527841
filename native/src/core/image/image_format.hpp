#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace calvora::image {

enum class ImageFormat {
    Png,
    Jpeg,
    Gif,
    WebP,
    Tiff,
    Dds,
    Bmp,
    Ico,
    RadianceHdr,
    Avif,
    OpenExr,
    Qoi,
    Pnm,
    Farbfeld,
};

// Recognises a picture by its leading bytes; the first matching signature wins.
std::optional<ImageFormat> detect_format(std::span<std::uint8_t const> data);

}
