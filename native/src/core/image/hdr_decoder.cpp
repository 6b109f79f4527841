/*
 * Decodes a Radiance RGBE picture into 8-bit sRGB. A cursor walks the bytes once: header lines up
 * to an empty one, the resolution line, then the scanlines from top to bottom. Each scanline is
 * unpacked into one reused row of RGBE pixels, whichever way it is stored, and then tone-converted
 * straight into the output. The helpers share the cursor, so each must consume exactly its own
 * bytes for the next to start in the right place.
 */
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"
#include "core/image/tone_map.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace calvora::image {

namespace {

using Rgbe = std::array<std::uint8_t, 4>;

// The offset never exceeds the data size, which is what keeps the subtractions in take and
// remaining from wrapping.
class Cursor {
public:
    explicit Cursor(Bytes data)
        : m_data(data)
    {
    }

    // Returns the text up to the newline and steps past it. An empty line gives an empty view,
    // while nothing is returned only at the end of the data. A last line without a newline still
    // counts, and a carriage return stays in the text.
    std::optional<std::string_view> line()
    {
        if (m_offset >= m_data.size())
            return std::nullopt;
        auto const start = m_offset;
        while (m_offset < m_data.size() && m_data[m_offset] != '\n')
            ++m_offset;
        std::string_view text { reinterpret_cast<char const*>(m_data.data()) + start, m_offset - start };
        if (m_offset < m_data.size())
            ++m_offset;
        return text;
    }

    std::optional<std::uint8_t> byte()
    {
        if (m_offset >= m_data.size())
            return std::nullopt;
        return m_data[m_offset++];
    }

    // Copies all the bytes or none: on failure the offset stays where it was.
    bool take(std::size_t count, std::uint8_t* out)
    {
        if (m_data.size() - m_offset < count)
            return false;
        std::copy_n(m_data.data() + m_offset, count, out);
        m_offset += count;
        return true;
    }

    std::size_t remaining() const { return m_data.size() - m_offset; }

private:
    Bytes m_data;
    std::size_t m_offset { 0 };
};

struct Resolution {
    std::uint32_t width;
    std::uint32_t height;
};

std::optional<std::uint32_t> parse_number(std::string_view text)
{
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits, so "12a", an empty text and a value above 32 bits are all
    // refused.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Only the standard orientation, rows from the top with pixels left to right.
std::optional<Resolution> parse_resolution(std::string_view line)
{
    if (!line.starts_with("-Y "))
        return std::nullopt;
    line.remove_prefix(3);
    auto const separator = line.find(" +X ");
    if (separator == std::string_view::npos)
        return std::nullopt;
    // For "-Y 480 +X 640" the text is now "480 +X 640". The separator is at 3, so the height is
    // "480" and the width starts at 7.
    auto height = parse_number(line.substr(0, separator));
    auto width = parse_number(line.substr(separator + 4));
    if (!height || !width)
        return std::nullopt;
    return Resolution { *width, *height };
}

// Scanlines of the old kind: plain RGBE pixels, where (1, 1, 1, n) repeats the previous pixel.
bool read_flat_scanline(Cursor& cursor, std::vector<Rgbe>& scanline, Rgbe first)
{
    std::size_t x = 0;
    int shift = 0;
    Rgbe pixel = first;
    // The caller has already taken the first four bytes to tell the two kinds of scanline apart,
    // so the first round must not read again.
    bool have_pixel = true;
    while (x < scanline.size()) {
        if (!have_pixel && !cursor.take(4, pixel.data()))
            return false;
        have_pixel = false;
        if (pixel[0] == 1 && pixel[1] == 1 && pixel[2] == 1) {
            // A repeat needs a pixel before it. The shift limit allows three repeat markers in a
            // row, with shifts 0, 8 and 16, and refuses a fourth.
            if (x == 0 || shift > 16)
                return false;
            // Consecutive markers supply ever higher bytes of one count: (1, 1, 1, 44) followed by
            // (1, 1, 1, 1) repeats 44 and then 256 pixels, 300 in total.
            std::size_t const count = std::size_t { pixel[3] } << shift;
            if (count > scanline.size() - x)
                return false;
            std::fill_n(scanline.begin() + static_cast<std::ptrdiff_t>(x), count, scanline[x - 1]);
            x += count;
            shift += 8;
            continue;
        }
        scanline[x++] = pixel;
        // An ordinary pixel ends the chain, so the next marker counts from its lowest byte again.
        shift = 0;
    }
    return true;
}

// Scanlines of the run-length kind: each of the four components on its own, as runs and literals.
bool read_rle_scanline(Cursor& cursor, std::vector<Rgbe>& scanline)
{
    // All values of one component for the whole row come first, then those of the next, so a pixel
    // is complete only after the fourth round.
    for (std::size_t component = 0; component < 4; ++component) {
        std::size_t x = 0;
        while (x < scanline.size()) {
            auto count_byte = cursor.byte();
            if (!count_byte || *count_byte == 0)
                return false;
            // A count above 128 is a run: 131 followed by one value writes it three times. Counts
            // from 1 to 128 announce that many literal bytes.
            if (*count_byte > 128) {
                std::size_t const count = *count_byte - 128u;
                auto value = cursor.byte();
                if (!value || count > scanline.size() - x)
                    return false;
                for (std::size_t i = 0; i < count; ++i)
                    scanline[x++][component] = *value;
            } else {
                std::size_t const count = *count_byte;
                // Checking the remaining bytes here is what allows the loop below to dereference
                // each byte without a test.
                if (count > scanline.size() - x || cursor.remaining() < count)
                    return false;
                for (std::size_t i = 0; i < count; ++i)
                    scanline[x++][component] = *cursor.byte();
            }
        }
    }
    return true;
}

bool read_scanline(Cursor& cursor, std::vector<Rgbe>& scanline)
{
    Rgbe start;
    if (!cursor.take(4, start.data()))
        return false;
    auto const width = scanline.size();
    // A run-length row starts with 2, 2 and its width in 15 bits, hence the clear top bit and the
    // upper limit of 0x7fff. Anything else is taken as the first flat pixel.
    bool const is_rle = width >= 8 && width <= 0x7fff && start[0] == 2 && start[1] == 2 && !(start[2] & 0x80);
    if (!is_rle)
        return read_flat_scanline(cursor, scanline, start);
    // The stored width must match the header: bytes 2 and 128 give 2 * 256 + 128 = 640.
    if (((std::size_t { start[2] } << 8) | start[3]) != width)
        return false;
    return read_rle_scanline(cursor, scanline);
}

float component_value(std::uint8_t mantissa, std::uint8_t exponent)
{
    if (exponent == 0)
        return 0.0f;
    // The half places the value in the middle of its mantissa step. Mantissa 128 with exponent 129
    // gives 128.5 / 128, about 1.004.
    return std::ldexp(mantissa + 0.5f, exponent - (128 + 8));
}

}

Result<Picture> decode_hdr(Bytes data)
{
    Cursor cursor { data };
    // An empty line ends the header. Other lines are passed over, and a header without a FORMAT
    // line is accepted.
    while (true) {
        auto line = cursor.line();
        if (!line)
            return Error { "The Radiance header is damaged" };
        if (line->empty())
            break;
        if (line->starts_with("FORMAT=") && *line != "FORMAT=32-bit_rle_rgbe")
            return Error { "Only RGBE Radiance pictures are supported" };
    }
    auto resolution_line = cursor.line();
    auto resolution = resolution_line ? parse_resolution(*resolution_line) : std::nullopt;
    if (!resolution)
        return Error { "The Radiance picture orientation is not supported" };
    auto const [width, height] = *resolution;
    // One RGBE scanline besides the 8-bit output.
    if (auto checked = check_decode_size(width, height, 3); !checked)
        return checked.error();
    // Every scanline takes at least four bytes, so a short file cannot claim a large picture.
    if (cursor.remaining() / 4 < height)
        return Error { "The Radiance data ends early" };

    auto picture_result = allocate_picture(width, height, PixelLayout::Rgb);
    if (!picture_result)
        return picture_result;
    auto& picture = picture_result.value();
    std::vector<Rgbe> scanline(width);
    auto* out = picture.pixels.data();
    for (std::size_t y = 0; y < height; ++y) {
        if (!read_scanline(cursor, scanline))
            return Error { "The Radiance data is damaged" };
        // The output has three bytes per pixel and no row padding, so one running pointer fills
        // it. The exponent in pixel[3] is shared by the three colours.
        for (auto const& pixel : scanline) {
            for (std::size_t c = 0; c < 3; ++c)
                *out++ = linear_to_srgb8(component_value(pixel[c], pixel[3]));
        }
    }
    return picture_result;
}

}
