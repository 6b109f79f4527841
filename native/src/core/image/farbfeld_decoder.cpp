/*
 * Decodes farbfeld images to 8-bit RGBA, confirming that all samples are present before it
 * allocates the picture.
 */
#include "core/image/byte_reader.hpp"
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"
#include "core/image/sample_scale.hpp"

namespace calvora::image {

Result<Picture> decode_farbfeld(Bytes data)
{
    // Reading starts at offset 8, past the signature, which is not compared here.
    ByteReader reader { data, 8 };
    auto const width = reader.u32be();
    auto const height = reader.u32be();
    if (!width || !height)
        return Error { "The farbfeld header is damaged" };
    if (auto checked = check_decode_size(*width, *height, 4); !checked)
        return checked.error();
    // Four 16-bit big-endian samples per pixel.
    if (reader.remaining() / 8 < std::uint64_t { *width } * *height)
        return Error { "The farbfeld data ends early" };
    auto picture = allocate_picture(*width, *height, PixelLayout::Rgba);
    if (!picture)
        return picture;
    auto& pixels = picture.value().pixels;
    // Dereferencing without a test relies on the length check above: a 2 by 1 image needs 16 bytes
    // for its 8 samples.
    for (auto& pixel : pixels)
        pixel = scale_sample(*reader.u16be(), 65535);
    return picture;
}

}
