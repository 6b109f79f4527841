/*
 * Identifies an image format by comparing the leading bytes with a table of signatures, tried from
 * top to bottom. Each row pairs a format with a predicate, and most predicates rest on one
 * bounds-checked comparison. Only the signature is examined, so a match does not mean that the
 * rest of the data can be decoded.
 */
#include "core/image/image_format.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace calvora::image {

namespace {

bool has_bytes_at(std::span<std::uint8_t const> data, std::size_t offset, std::string_view bytes)
{
    // Data too short for the signature is a mismatch, which also keeps the comparison below within
    // bounds.
    if (data.size() < offset + bytes.size())
        return false;
    // char may be signed, so '\x89' could be -119 and would not equal the byte 137 without the
    // cast.
    return std::equal(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset),
        [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

bool is_webp(std::span<std::uint8_t const> data)
{
    // Bytes 4 to 7 hold the RIFF size and may have any value.
    return has_bytes_at(data, 0, "RIFF") && has_bytes_at(data, 8, "WEBP");
}

bool is_tiff(std::span<std::uint8_t const> data)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero byte. A plain literal would be measured up to it, leaving "MM"
    // alone to match the first form.
    return has_bytes_at(data, 0, "MM\0*"sv) || has_bytes_at(data, 0, "II*\0"sv);
}

bool is_pnm(std::span<std::uint8_t const> data)
{
    return data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7';
}

struct Signature {
    ImageFormat format;
    bool (*matches)(std::span<std::uint8_t const>);
};

using namespace std::string_view_literals;

// Row order matters where signatures sit at different offsets: data can start with "BM" and also
// carry "ftypavif" at byte 4.
constexpr std::array signatures {
    Signature { ImageFormat::Png, [](auto d) { return has_bytes_at(d, 0, "\x89PNG\r\n\x1a\n"sv); } },
    Signature { ImageFormat::Jpeg, [](auto d) { return has_bytes_at(d, 0, "\xff\xd8\xff"sv); } },
    Signature { ImageFormat::Gif, [](auto d) { return has_bytes_at(d, 0, "GIF89a") || has_bytes_at(d, 0, "GIF87a"); } },
    Signature { ImageFormat::WebP, is_webp },
    Signature { ImageFormat::Tiff, is_tiff },
    Signature { ImageFormat::Dds, [](auto d) { return has_bytes_at(d, 0, "DDS "); } },
    Signature { ImageFormat::Bmp, [](auto d) { return has_bytes_at(d, 0, "BM"); } },
    Signature { ImageFormat::Ico, [](auto d) { return has_bytes_at(d, 0, "\0\0\1\0"sv); } },
    Signature { ImageFormat::RadianceHdr, [](auto d) { return has_bytes_at(d, 0, "#?RADIANCE"); } },
    Signature { ImageFormat::Avif, [](auto d) { return has_bytes_at(d, 4, "ftypavif"); } },
    Signature { ImageFormat::OpenExr, [](auto d) { return has_bytes_at(d, 0, "\x76\x2f\x31\x01"sv); } },
    Signature { ImageFormat::Qoi, [](auto d) { return has_bytes_at(d, 0, "qoif"); } },
    Signature { ImageFormat::Pnm, is_pnm },
    Signature { ImageFormat::Farbfeld, [](auto d) { return has_bytes_at(d, 0, "farbfeld"); } },
};

}

std::optional<ImageFormat> detect_format(std::span<std::uint8_t const> data)
{
    for (auto const& signature : signatures) {
        if (signature.matches(data))
            return signature.format;
    }
    return std::nullopt;
}

}
