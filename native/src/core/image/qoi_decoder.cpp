/*
 * Decodes a QOI file through qoi.h, after reading the size and channel count from the header
 * itself. The order matters: the limits must be checked before qoi_decode, which allocates its
 * output from those same header values. The decoded pixels are then copied into a Picture, and
 * FreeDeleter releases the library's buffer on each way out.
 */
#include "core/image/byte_reader.hpp"
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

namespace calvora::image {

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

}

Result<Picture> decode_qoi(Bytes data)
{
    // qoi.h allows far more pixels than the limit, so the header is checked here first.
    ByteReader header { data, 4 };
    auto const width = header.u32be();
    auto const height = header.u32be();
    auto const channels = header.u8();
    if (!width || !height || !channels)
        return Error { "The QOI header is damaged" };
    if (*channels != 3 && *channels != 4)
        return Error { "The QOI header is damaged" };
    auto const layout = *channels == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
    // qoi.h decodes into its own buffer, then the pixels are copied into the picture.
    if (auto checked = check_decode_size(*width, *height, 2 * static_cast<std::uint64_t>(*channels)); !checked)
        return checked.error();
    // qoi_decode takes the length as an int, so a larger size would not survive the cast below.
    if (data.size() > INT_MAX)
        return Error { "The QOI file is too large" };

    qoi_desc description {};
    // The final 0 asks for the channel count given in the header, the same one that chose layout,
    // so buffer and picture agree on bytes per pixel.
    std::unique_ptr<void, FreeDeleter> decoded { qoi_decode(data.data(), static_cast<int>(data.size()), &description, 0) };
    if (!decoded)
        return Error { "The QOI data is damaged" };
    auto picture = allocate_picture(description.width, description.height, layout);
    if (picture)
        std::memcpy(picture.value().pixels.data(), decoded.get(), picture.value().pixels.size());
    return picture;
}

}
