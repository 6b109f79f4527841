/*
 * Turns an uncompressed bitmap, from a BMP file or an icon entry, into RGB or RGBA rows ordered
 * from the top down. decode_bmp finds the pixel offset and calls decode_dib, which reads and
 * checks the header, settles the channel masks, loads the palette and confirms that the rows fit
 * in the data. Only then does it convert pixels, because the row loop indexes the data without
 * bounds checks of its own. For icons, a last pass may replace the alpha with the 1-bit mask
 * stored behind the colour rows.
 */
#include "core/image/bit_mask.hpp"
#include "core/image/bmp_dib.hpp"
#include "core/image/byte_reader.hpp"
#include "core/image/decode_limits.hpp"

#include <array>
#include <vector>

namespace calvora::image {

namespace {

enum Compression : std::uint32_t {
    Rgb = 0,
    Rle8 = 1,
    Rle4 = 2,
    Bitfields = 3,
    Jpeg = 4,
    Png = 5,
    AlphaBitfields = 6,
};

// Width and height are 64 bits wide so that negating the lowest 32-bit height can't overflow. The
// size also covers masks that follow a 40-byte header, so it leads straight to the palette.
struct DibHeader {
    std::uint32_t size { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };
    std::uint32_t bits_per_pixel { 0 };
    std::uint32_t compression { Rgb };
    std::uint32_t colours_used { 0 };
    std::array<std::uint32_t, 4> masks {};
    bool has_masks { false };
};

// Several reads are dereferenced after only the last is tested, which depends on a short read
// making the later ones fail too.
Result<DibHeader> read_header(ByteReader& reader)
{
    auto const damaged = Error { "The BMP header is damaged" };
    DibHeader header;
    auto size = reader.u32le();
    if (!size)
        return damaged;
    header.size = *size;
    // The 12-byte header has unsigned 16-bit dimensions and no compression field, so its rows are
    // never top-down and compression stays Rgb.
    if (header.size == 12) {
        auto width = reader.u16le();
        auto height = reader.u16le();
        reader.skip(2);
        auto bits = reader.u16le();
        if (!bits)
            return damaged;
        header.width = *width;
        header.height = *height;
        header.bits_per_pixel = *bits;
        return header;
    }
    if (header.size < 40 || header.size > 1024)
        return damaged;
    // The size field counts itself, so the header began four bytes back.
    auto const start = reader.offset() - 4;
    auto width = reader.i32le();
    auto height = reader.i32le();
    reader.skip(2);
    auto bits = reader.u16le();
    auto compression = reader.u32le();
    reader.skip(12);
    auto colours_used = reader.u32le();
    if (!colours_used || !reader.skip(4))
        return damaged;
    header.width = *width;
    header.height = *height;
    header.bits_per_pixel = *bits;
    header.compression = *compression;
    header.colours_used = *colours_used;

    if (header.compression == Bitfields || header.compression == AlphaBitfields) {
        // Later header versions hold the masks at this place; a 40-byte header is followed by them.
        std::size_t const count = (header.compression == AlphaBitfields || header.size >= 56) ? 4 : 3;
        for (std::size_t i = 0; i < count; ++i) {
            auto mask = reader.u32le();
            if (!mask)
                return damaged;
            header.masks[i] = *mask;
        }
        header.has_masks = true;
        // With three masks the size becomes 52, which makes the palette search start behind them.
        if (header.size == 40)
            header.size += static_cast<std::uint32_t>(count * 4);
    }
    // Passes over the fields of longer headers: a 124-byte header without masks has 84 bytes left
    // at this point.
    if (reader.offset() < start + header.size && !reader.skip(start + header.size - reader.offset()))
        return damaged;
    return header;
}

Result<void> check_supported(DibHeader const& header)
{
    switch (header.compression) {
    case Rgb:
        break;
    case Bitfields:
    case AlphaBitfields:
        if (header.bits_per_pixel != 16 && header.bits_per_pixel != 32)
            return Error { "The BMP bit masks do not fit its bit depth" };
        break;
    case Rle8:
    case Rle4:
        return Error { "Run-length compressed BMP pictures are not supported" };
    case Jpeg:
    case Png:
        return Error { "BMP pictures holding JPEG or PNG data are not supported" };
    default:
        return Error { "The BMP compression is not supported" };
    }
    // Later steps rely on this list: the palette size and index shifts need 1, 4 or 8 bits, and a
    // nonzero depth keeps the row stride above zero.
    switch (header.bits_per_pixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return {};
    default:
        return Error { "The BMP bit depth is not supported" };
    }
}

struct Rgba {
    std::uint8_t r { 0 }, g { 0 }, b { 0 }, a { 255 };
};

// Leaves the reader behind the entries, where decode_dib expects the pixels if it was given no
// offset. Entries cut off by the end of the data stay opaque black.
std::vector<Rgba> read_palette(ByteReader& reader, DibHeader const& header)
{
    std::vector<Rgba> palette;
    if (header.bits_per_pixel > 8)
        return palette;
    // A count of zero, or one too large for the depth, means the full palette: at 4 bits, 10
    // colours give 10 entries, but 0 or 300 give 16.
    std::size_t count = std::size_t { 1 } << header.bits_per_pixel;
    if (header.colours_used != 0 && header.colours_used < count)
        count = header.colours_used;
    std::size_t const entry_size = header.size == 12 ? 3 : 4;
    palette.resize(count);
    for (auto& entry : palette) {
        auto b = reader.u8();
        auto g = reader.u8();
        auto r = reader.u8();
        if (!r)
            break;
        entry = { *r, *g, *b, 255 };
        if (entry_size == 4)
            reader.skip(1);
    }
    return palette;
}

}

Result<Picture> decode_dib(Bytes data, std::size_t header_offset, std::optional<std::size_t> pixel_offset,
    DibContainer container)
{
    ByteReader reader { data, header_offset };
    auto header_result = read_header(reader);
    if (!header_result)
        return header_result.error();
    auto header = header_result.value();
    if (auto supported = check_supported(header); !supported)
        return supported.error();

    bool const is_icon = container == DibContainer::IconEntry;
    bool const top_down = header.height < 0;
    std::int64_t const width = header.width;
    // An icon's height counts the colour rows and the mask rows together, so a 32-pixel icon
    // states 64.
    std::int64_t height = top_down ? -header.height : header.height;
    if (is_icon)
        height /= 2;
    if (width <= 0 || height <= 0)
        return Error { "The image has no pixels" };
    if (auto checked = check_decode_size(width, height, 4); !checked)
        return checked.error();

    // Without stated masks, 16-bit pixels hold five bits per channel. The top byte of 32-bit
    // pixels counts as alpha only in icons.
    if (!header.has_masks) {
        if (header.bits_per_pixel == 16)
            header.masks = { 0x7c00, 0x03e0, 0x001f, 0 };
        else if (header.bits_per_pixel == 32)
            header.masks = { 0x00ff0000, 0x0000ff00, 0x000000ff, is_icon ? 0xff000000 : 0 };
    }
    std::array const channels { BitMask { header.masks[0] }, BitMask { header.masks[1] }, BitMask { header.masks[2] },
        BitMask { header.masks[3] } };

    reader = ByteReader { data, header_offset + header.size };
    auto const palette = read_palette(reader, header);
    std::size_t const rows_start = pixel_offset.value_or(reader.offset());
    // Rows are padded to four bytes: 5 pixels at 24 bits take 120 bits, so the stride is 16 bytes.
    std::size_t const stride = (static_cast<std::size_t>(width) * header.bits_per_pixel + 31) / 32 * 4;
    // Dividing the remaining bytes by the stride avoids a product that could overflow, and the
    // first test keeps the subtraction from wrapping.
    if (rows_start > data.size() || (data.size() - rows_start) / stride < static_cast<std::size_t>(height))
        return Error { "The BMP data ends early" };

    // Icons get an alpha channel at every depth, since the mask pass writes to it.
    bool const has_alpha = is_icon || !channels[3].is_empty();
    auto picture_result = allocate_picture(width, height, has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    if (!picture_result)
        return picture_result;
    auto& picture = picture_result.value();
    auto const out_channels = picture.channels();
    bool any_alpha = false;

    for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
        auto const* in = data.data() + rows_start + row * stride;
        std::size_t const y = top_down ? row : static_cast<std::size_t>(height) - 1 - row;
        auto* out = picture.pixels.data() + y * picture.stride();
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x, out += out_channels) {
            Rgba colour;
            switch (header.bits_per_pixel) {
            case 1:
            case 4:
            case 8: {
                auto const bits = header.bits_per_pixel;
                auto const bit_offset = x * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit offset
                // 12, so byte 1 is shifted by 0 and its low half is taken.
                auto const index = (in[bit_offset / 8] >> (8 - bits - bit_offset % 8)) & ((1u << bits) - 1);
                if (index < palette.size())
                    colour = palette[index];
                else
                    colour = { 0, 0, 0, 255 };
                break;
            }
            case 24:
                colour = { in[x * 3 + 2], in[x * 3 + 1], in[x * 3], 255 };
                break;
            default: {
                std::uint32_t packed = 0;
                // Bytes are joined lowest first: 00 7c becomes 0x7c00, which the default 16-bit
                // masks turn into pure red.
                auto const bytes = header.bits_per_pixel / 8;
                for (std::size_t i = 0; i < bytes; ++i)
                    packed |= std::uint32_t { in[x * bytes + i] } << (8 * i);
                // An empty alpha mask would extract as 0, fully transparent, so opaque is chosen
                // instead.
                colour = { channels[0].extract(packed), channels[1].extract(packed), channels[2].extract(packed),
                    channels[3].is_empty() ? std::uint8_t { 255 } : channels[3].extract(packed) };
                break;
            }
            }
            out[0] = colour.r;
            out[1] = colour.g;
            out[2] = colour.b;
            if (has_alpha) {
                out[3] = colour.a;
                any_alpha |= colour.a != 0;
            }
        }
    }

    // An icon's 1-bit mask marks transparent pixels; 32-bit icons use it only when their own
    // alpha is all zero, as older writers left it.
    if (is_icon && (header.bits_per_pixel != 32 || !any_alpha)) {
        std::size_t const mask_start = rows_start + stride * static_cast<std::size_t>(height);
        // Mask rows are padded to four bytes as well: a width of 33 takes 8 bytes.
        std::size_t const mask_stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
        // If the data ends before a complete mask, the icon becomes fully opaque rather than
        // failing.
        bool const has_mask = mask_start <= data.size() && (data.size() - mask_start) / mask_stride >= static_cast<std::size_t>(height);
        for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
            std::size_t const y = top_down ? row : static_cast<std::size_t>(height) - 1 - row;
            auto* out = picture.pixels.data() + y * picture.stride();
            for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
                bool const transparent = has_mask && (data[mask_start + row * mask_stride + x / 8] & (0x80 >> (x % 8)));
                out[x * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return picture_result;
}

// The pixel offset is stored at byte 10 of the 14-byte file header, and the bitmap header follows
// directly.
Result<Picture> decode_bmp(Bytes data)
{
    ByteReader reader { data, 10 };
    auto pixel_offset = reader.u32le();
    if (!pixel_offset)
        return Error { "The BMP header is damaged" };
    return decode_dib(data, 14, *pixel_offset, DibContainer::BmpFile);
}

}
