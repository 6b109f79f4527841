/*
 * Picks one picture from an icon directory and hands its bytes to the PNG or the DIB decoder. The
 * directory is read entry by entry, keeping the best one so far, and only the winner is decoded.
 */
#include "core/image/bmp_dib.hpp"
#include "core/image/byte_reader.hpp"
#include "core/image/decoders.hpp"
#include "core/image/image_format.hpp"

#include <optional>

namespace calvora::image {

namespace {

struct IconEntry {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint16_t bits_per_pixel { 0 };
    std::uint32_t size { 0 };
    std::uint32_t offset { 0 };
};

// The largest picture wins; among equal sizes, the deeper one.
bool is_better(IconEntry const& candidate, IconEntry const& best)
{
    // Widened to 64 bits before multiplying, so the product of two 32-bit sides cannot overflow.
    auto const candidate_area = std::uint64_t { candidate.width } * candidate.height;
    auto const best_area = std::uint64_t { best.width } * best.height;
    if (candidate_area != best_area)
        return candidate_area > best_area;
    return candidate.bits_per_pixel > best.bits_per_pixel;
}

}

Result<Picture> decode_ico(Bytes data)
{
    // Starts past the reserved and type words, at the picture count.
    ByteReader reader { data, 4 };
    auto count = reader.u16le();
    if (!count || *count == 0)
        return Error { "The icon holds no picture" };

    std::optional<IconEntry> best;
    for (std::size_t i = 0; i < *count; ++i) {
        auto width = reader.u8();
        auto height = reader.u8();
        // Passes over the colour count, a reserved byte and the planes.
        reader.skip(4);
        auto bits = reader.u16le();
        auto size = reader.u32le();
        auto offset = reader.u32le();
        // The offset is the last field read, and this one check stands for the earlier fields
        // dereferenced below.
        if (!offset)
            return Error { "The icon directory is damaged" };
        // A stored side of 0 means 256.
        IconEntry entry { *width ? *width : 256u, *height ? *height : 256u, *bits, *size, *offset };
        // Comparing against the space after the offset avoids a sum that could overflow. An entry
        // that points outside the file is skipped, so another can still be used.
        if (entry.offset > data.size() || entry.size > data.size() - entry.offset)
            continue;
        if (!best || is_better(entry, *best))
            best = entry;
    }
    if (!best)
        return Error { "The icon directory is damaged" };

    auto const picture = data.subspan(best->offset, best->size);
    if (detect_format(picture) == ImageFormat::Png)
        return decode_png(picture);
    return decode_dib(picture, 0, std::nullopt, DibContainer::IconEntry);
}

}
