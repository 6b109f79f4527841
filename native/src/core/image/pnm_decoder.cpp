/*
 * Decodes the PNM family, P1 to P7, into 8-bit RGB or RGBA. The digit after the "P" selects how
 * the header is parsed and how the raster is stored. One token reader serves the header and the
 * plain-text samples, while the binary variants use its offset to find where their raster starts.
 * The size and the amount of data are checked before the picture is allocated, and the pixel loops
 * rely on those checks.
 */
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"
#include "core/image/sample_scale.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace calvora::image {

namespace {

// The same six characters as isspace in the C locale, without depending on the current locale.
bool is_space(std::uint8_t byte)
{
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
}

// Reads the whitespace- and comment-separated tokens of the headers and the plain-text variants.
class TokenReader {
public:
    explicit TokenReader(Bytes data)
        : m_data(data)
    {
    }

    // Counted from the start of the span given to the constructor, not from the start of the file.
    std::size_t offset() const { return m_offset; }

    // The view points into the input rather than to a copy. The character that ends the token is
    // left unread, so that skip_single_space can still check for it. Nothing is returned when no
    // token is left.
    std::optional<std::string_view> token()
    {
        skip_space_and_comments();
        auto const start = m_offset;
        while (m_offset < m_data.size() && !is_space(m_data[m_offset]) && m_data[m_offset] != '#')
            ++m_offset;
        if (start == m_offset)
            return std::nullopt;
        return std::string_view { reinterpret_cast<char const*>(m_data.data()) + start, m_offset - start };
    }

    std::optional<std::uint32_t> number()
    {
        auto text = token();
        // Ten digits are enough for any 32-bit value, and the limit keeps the 64-bit sum below
        // from overflowing. Leading zeros count towards it.
        if (!text || text->size() > 10)
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : *text) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        // Ten digits can still be too large: 4294967296 is refused here.
        if (value > UINT32_MAX)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    }

    // P1 pixels may be written without separators, one digit each.
    std::optional<std::uint32_t> bit()
    {
        skip_space_and_comments();
        if (m_offset >= m_data.size() || (m_data[m_offset] != '0' && m_data[m_offset] != '1'))
            return std::nullopt;
        // Consumes a single character, so "0110" gives four pixels where number would read one
        // value.
        return static_cast<std::uint32_t>(m_data[m_offset++] - '0');
    }

    // The raster of the binary variants starts after exactly one whitespace byte.
    bool skip_single_space()
    {
        if (m_offset >= m_data.size() || !is_space(m_data[m_offset]))
            return false;
        ++m_offset;
        return true;
    }

    // PAM header lines end at a newline; their rest is skipped.
    void skip_line()
    {
        // Stops at the newline without consuming it. After ENDHDR that newline is the single
        // whitespace byte expected before the raster.
        while (m_offset < m_data.size() && m_data[m_offset] != '\n')
            ++m_offset;
    }

private:
    void skip_space_and_comments()
    {
        // Loops because blanks and comments can alternate. The newline left by skip_line is taken
        // as a blank in the next round.
        while (m_offset < m_data.size()) {
            if (is_space(m_data[m_offset])) {
                ++m_offset;
            } else if (m_data[m_offset] == '#') {
                skip_line();
            } else {
                break;
            }
        }
    }

    Bytes m_data;
    std::size_t m_offset { 0 };
};

// The default maximum of 1 serves P1 and P4, whose headers carry none, and lets them pass the
// range check in decode_pnm.
struct Header {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t depth { 0 };
    std::uint32_t max_value { 1 };
};

Result<Header> read_pam_header(TokenReader& reader)
{
    Header header;
    // Separate flags tell a field that was given as 0 from one that is absent.
    bool has_width = false, has_height = false, has_depth = false, has_max = false;
    // The fields may come in any order, and a repeated field replaces the earlier value. Running
    // out of tokens before ENDHDR is an error.
    while (auto name = reader.token()) {
        if (*name == "ENDHDR") {
            reader.skip_line();
            if (!has_width || !has_height || !has_depth || !has_max)
                return Error { "The PAM header is incomplete" };
            return header;
        }
        if (*name == "TUPLTYPE") {
            // The depth alone decides the layout: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA.
            reader.skip_line();
            continue;
        }
        auto value = reader.number();
        if (!value)
            return Error { "The PAM header is damaged" };
        if (*name == "WIDTH")
            header.width = *value, has_width = true;
        else if (*name == "HEIGHT")
            header.height = *value, has_height = true;
        else if (*name == "DEPTH")
            header.depth = *value, has_depth = true;
        else if (*name == "MAXVAL")
            header.max_value = *value, has_max = true;
        else
            return Error { "The PAM header is damaged" };
    }
    return Error { "The PAM header is incomplete" };
}

Result<Header> read_header(TokenReader& reader, char variant)
{
    if (variant == '7')
        return read_pam_header(reader);
    Header header;
    auto width = reader.number();
    auto height = reader.number();
    if (!width || !height)
        return Error { "The PNM header is damaged" };
    header.width = *width;
    header.height = *height;
    // P3 and P6 are colour, the other variants that get here have one sample per pixel.
    header.depth = (variant == '3' || variant == '6') ? 3 : 1;
    if (variant != '1' && variant != '4') {
        auto max_value = reader.number();
        if (!max_value)
            return Error { "The PNM header is damaged" };
        header.max_value = *max_value;
    }
    return header;
}

// Writes one decoded sample tuple as an 8-bit RGB or RGBA pixel.
void store_pixel(std::uint8_t* out, std::array<std::uint8_t, 4> const& tuple, std::uint32_t depth)
{
    // Grey is spread over the three colours. The fourth byte is written only at depth 2, because
    // at depth 1 the pixel is RGB and that byte belongs to the next one.
    if (depth <= 2) {
        out[0] = out[1] = out[2] = tuple[0];
        if (depth == 2)
            out[3] = tuple[1];
        return;
    }
    for (std::uint32_t c = 0; c < depth; ++c)
        out[c] = tuple[c];
}

}

Result<Picture> decode_pnm(Bytes data)
{
    if (data.size() < 2)
        return Error { "The PNM header is damaged" };
    char const variant = static_cast<char>(data[1]);
    // Skips the "P" and the digit, which is why 2 is added to the reader's offset further down.
    TokenReader reader { data.subspan(2) };
    auto header_result = read_header(reader, variant);
    if (!header_result)
        return header_result.error();
    auto const header = header_result.value();
    // Keeps the sample loops within the four places of a tuple.
    if (header.depth < 1 || header.depth > 4)
        return Error { "The PAM depth is not supported" };
    // The upper limit is the largest value that two bytes can hold, and 0 would leave no range to
    // scale from.
    if (header.max_value < 1 || header.max_value > 65535)
        return Error { "The PNM maximum value is out of range" };

    bool const has_alpha = header.depth == 2 || header.depth == 4;
    auto const layout = has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    if (auto checked = check_decode_size(header.width, header.height, static_cast<std::uint64_t>(layout)); !checked)
        return checked.error();
    std::size_t const pixel_count = static_cast<std::size_t>(header.width) * header.height;
    bool const is_bitmap = variant == '1' || variant == '4';
    bool const is_plain = variant >= '1' && variant <= '3';

    // The data must be able to hold the raster before the picture is allocated: at least one
    // character per plain sample, the exact byte count for the binary variants.
    std::size_t const sample_bytes = header.max_value > 255 ? 2 : 1;
    // P4 packs eight pixels to a byte and pads each row to a whole byte, so a width of 10 takes 2
    // bytes.
    std::size_t const row_bytes = (static_cast<std::size_t>(header.width) + 7) / 8;
    // Must run before the offset is taken for the raster, or the whitespace byte would be read as
    // the first sample.
    if (!is_plain && !reader.skip_single_space())
        return Error { "The PNM header is damaged" };
    auto const raster = data.subspan(2 + reader.offset());
    // For 10x10 pixels, P1 needs at least 100 characters, P4 exactly 2 * 10 = 20 bytes, and P6
    // with a maximum of 65535 needs 100 * 3 * 2 = 600.
    std::size_t const needed = is_plain ? pixel_count * header.depth
        : variant == '4'                ? row_bytes * header.height
                                        : pixel_count * header.depth * sample_bytes;
    if (raster.size() < needed)
        return Error { "The PNM data ends early" };

    auto picture_result = allocate_picture(header.width, header.height, layout);
    if (!picture_result)
        return picture_result;
    auto& picture = picture_result.value();

    if (is_plain) {
        for (std::size_t i = 0; i < pixel_count; ++i) {
            std::array<std::uint8_t, 4> tuple {};
            for (std::uint32_t c = 0; c < header.depth; ++c) {
                // The reader goes on from the end of the header. The earlier size check was only a
                // lower bound, since separators and longer numbers take more room, so each sample
                // can still fail.
                auto value = is_bitmap ? reader.bit() : reader.number();
                if (!value)
                    return Error { "The PNM data ends early" };
                // In a bitmap 1 is black.
                tuple[c] = is_bitmap ? static_cast<std::uint8_t>(*value ? 0 : 255) : scale_sample(*value, header.max_value);
            }
            store_pixel(picture.pixels.data() + i * picture.channels(), tuple, header.depth);
        }
        return picture_result;
    }

    if (variant == '4') {
        for (std::size_t y = 0; y < header.height; ++y) {
            for (std::size_t x = 0; x < header.width; ++x) {
                // The leftmost pixel is the highest bit: x = 9 reads byte 1 of the row with mask
                // 0x40.
                bool const black = raster[y * row_bytes + x / 8] & (0x80 >> (x % 8));
                auto const grey = static_cast<std::uint8_t>(black ? 0 : 255);
                store_pixel(picture.pixels.data() + (y * header.width + x) * picture.channels(), { grey }, 1);
            }
        }
        return picture_result;
    }

    // The loop reads exactly the number of bytes computed in needed, so it has no end check of its
    // own.
    auto const* in = raster.data();
    for (std::size_t i = 0; i < pixel_count; ++i) {
        std::array<std::uint8_t, 4> tuple {};
        for (std::uint32_t c = 0; c < header.depth; ++c) {
            // Two-byte samples store the high byte first: 0x01, 0x2C is 300.
            std::uint32_t value = *in++;
            if (sample_bytes == 2)
                value = (value << 8) | *in++;
            tuple[c] = scale_sample(value, header.max_value);
        }
        store_pixel(picture.pixels.data() + i * picture.channels(), tuple, header.depth);
    }
    return picture_result;
}

}
