/*
 * Turns a DDS file into RGB or RGBA pixels. decode_dds reads the size and pixel format from fixed
 * places in the 128-byte header and hands over to decode_blocks for the three DXT codes or to
 * decode_uncompressed for packed pixels. Both rely on its check that the header is complete,
 * because they subtract header_end from the data size. Both then check the claimed size before
 * they divide by a value derived from the width, compare the data length, and only then allocate.
 */
#include "core/image/bit_mask.hpp"
#include "core/image/byte_reader.hpp"
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <array>

namespace calvora::image {

namespace {

constexpr std::size_t header_end = 128;
constexpr std::uint32_t flag_alpha_pixels = 0x1;
constexpr std::uint32_t flag_four_cc = 0x4;
constexpr std::uint32_t flag_rgb = 0x40;

// The first letter lands in the lowest byte, so the result compares directly with a field read by
// u32le: "DXT1" gives 0x31545844. The array of five holds four letters and the terminator.
constexpr std::uint32_t four_cc(char const (&text)[5])
{
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8
        | std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

enum class BlockFormat {
    Dxt1,
    Dxt3,
    Dxt5,
};

using Colour = std::array<std::uint8_t, 4>;

// Widens each field to 0-255 with rounding, so a full field reaches 255: red 31 gives (31 * 255 +
// 15) / 31 = 255 and red 16 gives 132.
Colour from_565(std::uint16_t value)
{
    auto const r = (value >> 11) & 0x1f;
    auto const g = (value >> 5) & 0x3f;
    auto const b = value & 0x1f;
    return { std::uint8_t((r * 255 + 15) / 31), std::uint8_t((g * 255 + 31) / 63), std::uint8_t((b * 255 + 15) / 31), 255 };
}

// The weights must not both be zero. Adding half the total rounds to nearest: white and black at 2
// to 1 give (510 + 1) / 3 = 170.
Colour mix(Colour const& a, Colour const& b, unsigned weight_a, unsigned weight_b)
{
    auto const total = weight_a + weight_b;
    Colour out {};
    for (std::size_t c = 0; c < 3; ++c)
        out[c] = std::uint8_t((a[c] * weight_a + b[c] * weight_b + total / 2) / total);
    out[3] = 255;
    return out;
}

std::uint16_t read16(std::uint8_t const* bytes) { return std::uint16_t(bytes[0] | bytes[1] << 8); }

// The 8-byte colour half of every block. DXT1 alone has the three-colour mode with transparency.
std::array<Colour, 16> decode_colour_block(std::uint8_t const* block, bool allow_transparency)
{
    auto const c0 = read16(block);
    auto const c1 = read16(block + 2);
    std::array<Colour, 4> palette { from_565(c0), from_565(c1), {}, {} };
    // The order of the two stored colours selects the mode, so the raw 16-bit values are compared,
    // not the expanded colours.
    if (c0 > c1 || !allow_transparency) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = { 0, 0, 0, 0 };
    }
    std::array<Colour, 16> texels;
    // Each row of four texels has one byte, with the leftmost texel in the lowest two bits: texel
    // 5 uses byte 5 shifted right by 2.
    for (std::size_t i = 0; i < 16; ++i)
        texels[i] = palette[(block[4 + i / 4] >> (2 * (i % 4))) & 3];
    return texels;
}

// DXT5's alpha half: two end points and 3-bit indices into eight values.
void apply_interpolated_alpha(std::uint8_t const* block, std::array<Colour, 16>& texels)
{
    unsigned const a0 = block[0];
    unsigned const a1 = block[1];
    std::array<std::uint8_t, 8> values { std::uint8_t(a0), std::uint8_t(a1) };
    // With end points 255 and 0, value 2 is (6 * 255 + 3) / 7 = 219. In the other order the table
    // holds four blends, and its last two entries are fixed at 0 and 255.
    if (a0 > a1) {
        for (unsigned i = 1; i < 7; ++i)
            values[i + 1] = std::uint8_t(((7 - i) * a0 + i * a1 + 3) / 7);
    } else {
        for (unsigned i = 1; i < 5; ++i)
            values[i + 1] = std::uint8_t(((5 - i) * a0 + i * a1 + 2) / 5);
        values[6] = 0;
        values[7] = 255;
    }
    // The indices cross byte boundaries, so the six bytes are joined into 48 bits first; texel 2
    // takes bits 6 to 8.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 6; ++i)
        bits |= std::uint64_t { block[2 + i] } << (8 * i);
    for (std::size_t i = 0; i < 16; ++i)
        texels[i][3] = values[(bits >> (3 * i)) & 7];
}

Result<Picture> decode_blocks(Bytes data, std::uint32_t width, std::uint32_t height, BlockFormat format)
{
    std::size_t const block_size = format == BlockFormat::Dxt1 ? 8 : 16;
    std::size_t const blocks_x = (std::size_t { width } + 3) / 4;
    std::size_t const blocks_y = (std::size_t { height } + 3) / 4;
    if (auto checked = check_decode_size(width, height, 4); !checked)
        return checked.error();
    // Dividing the data length avoids a product that could overflow. An 8 by 8 DXT5 picture with
    // 16 bytes gives 16 / 16 / 2 = 0, below the two block rows needed.
    if ((data.size() - header_end) / block_size / blocks_x < blocks_y)
        return Error { "The DDS data ends early" };
    auto picture_result = allocate_picture(width, height, PixelLayout::Rgba);
    if (!picture_result)
        return picture_result;
    auto& picture = picture_result.value();
    auto const* block = data.data() + header_end;
    for (std::size_t by = 0; by < blocks_y; ++by) {
        for (std::size_t bx = 0; bx < blocks_x; ++bx, block += block_size) {
            auto const* colour_block = format == BlockFormat::Dxt1 ? block : block + 8;
            auto texels = decode_colour_block(colour_block, format == BlockFormat::Dxt1);
            // DXT3 stores one alpha nibble per texel, low nibble first; multiplying by 17 maps 15
            // to 255 and 8 to 136.
            if (format == BlockFormat::Dxt3) {
                for (std::size_t i = 0; i < 16; ++i)
                    texels[i][3] = std::uint8_t(((block[i / 2] >> (4 * (i % 2))) & 0xf) * 17);
            } else if (format == BlockFormat::Dxt5) {
                apply_interpolated_alpha(block, texels);
            }
            for (std::size_t i = 0; i < 16; ++i) {
                auto const x = bx * 4 + i % 4;
                auto const y = by * 4 + i / 4;
                // Blocks at the right and bottom edges can reach beyond the picture, and writing
                // those texels would land in the next row or past the buffer.
                if (x >= width || y >= height)
                    continue;
                auto* out = picture.pixels.data() + y * picture.stride() + x * 4;
                for (std::size_t c = 0; c < 4; ++c)
                    out[c] = texels[i][c];
            }
        }
    }
    return picture_result;
}

Result<Picture> decode_uncompressed(Bytes data, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
    std::array<std::uint32_t, 4> const& masks, bool has_alpha)
{
    if (bits != 16 && bits != 24 && bits != 32)
        return Error { "The DDS bit depth is not supported" };
    if (auto checked = check_decode_size(width, height, 4); !checked)
        return checked.error();
    std::size_t const bytes_per_pixel = bits / 8;
    std::size_t const pitch = std::size_t { width } * bytes_per_pixel;
    if ((data.size() - header_end) / pitch < height)
        return Error { "The DDS data ends early" };
    std::array const channels { BitMask { masks[0] }, BitMask { masks[1] }, BitMask { masks[2] },
        BitMask { has_alpha ? masks[3] : 0 } };
    // A cleared alpha flag zeroes the fourth mask, and the picture then has three channels, so the
    // loop below leaves alpha out.
    auto const layout = channels[3].is_empty() ? PixelLayout::Rgb : PixelLayout::Rgba;
    auto picture_result = allocate_picture(width, height, layout);
    if (!picture_result)
        return picture_result;
    auto& picture = picture_result.value();
    auto* out = picture.pixels.data();
    for (std::size_t y = 0; y < height; ++y) {
        auto const* in = data.data() + header_end + y * pitch;
        for (std::size_t x = 0; x < width; ++x, in += bytes_per_pixel) {
            std::uint32_t packed = 0;
            for (std::size_t i = 0; i < bytes_per_pixel; ++i)
                packed |= std::uint32_t { in[i] } << (8 * i);
            for (std::size_t c = 0; c < picture.channels(); ++c)
                *out++ = channels[c].extract(packed);
        }
    }
    return picture_result;
}

}

Result<Picture> decode_dds(Bytes data)
{
    ByteReader reader { data, 12 };
    auto height = reader.u32le();
    auto width = reader.u32le();
    reader = ByteReader { data, 80 };
    auto flags = reader.u32le();
    auto code = reader.u32le();
    auto bits = reader.u32le();
    std::array<std::uint32_t, 4> masks {};
    // Missing masks can become zero here because the length check below rejects a short header
    // anyway.
    for (auto& mask : masks)
        mask = reader.u32le().value_or(0);
    if (data.size() < header_end || !height || !width || !flags || !code || !bits)
        return Error { "The DDS header is damaged" };

    if (*flags & flag_four_cc) {
        if (*code == four_cc("DXT1"))
            return decode_blocks(data, *width, *height, BlockFormat::Dxt1);
        if (*code == four_cc("DXT3"))
            return decode_blocks(data, *width, *height, BlockFormat::Dxt3);
        if (*code == four_cc("DXT5"))
            return decode_blocks(data, *width, *height, BlockFormat::Dxt5);
        return Error { "The DDS compression is not supported" };
    }
    if (*flags & flag_rgb)
        return decode_uncompressed(data, *width, *height, *bits, masks, *flags & flag_alpha_pixels);
    return Error { "The DDS pixel format is not supported" };
}

}
