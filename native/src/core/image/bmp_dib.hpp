#pragma once

#include "core/image/decoders.hpp"

#include <cstddef>
#include <optional>

namespace calvora::image {

enum class DibContainer {
    BmpFile,
    // Icon bitmaps store twice their height (colour rows, then a 1-bit transparency mask).
    IconEntry,
};

// Decodes a device-independent bitmap whose header starts at `header_offset` within `data`.
// `pixel_offset` is where the rows start when the container says so; otherwise they follow
// the header, masks and palette.
Result<Picture> decode_dib(Bytes data, std::size_t header_offset, std::optional<std::size_t> pixel_offset,
    DibContainer container);

}
