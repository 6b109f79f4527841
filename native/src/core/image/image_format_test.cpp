/*
 * Feeds short byte strings to detect_format and checks the format it reports. One table holds an
 * accepted form of each signature, another holds near misses that must stay unrecognised, and a
 * last test pins the order of the signature table with inputs that match two rows.
 */
#include "core/image/image_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace calvora::image {
namespace {

std::optional<ImageFormat> detect(std::string const& leading)
{
    // detect_format takes unsigned bytes, so the characters are copied into a vector that lives
    // until the call returns.
    std::vector<std::uint8_t> bytes(leading.begin(), leading.end());
    return detect_format(bytes);
}

TEST(DetectFormat, RecognisesEverySignature)
{
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        ImageFormat expected;
    };
    // Literals with zero bytes need the s suffix: without it the icon row would be an empty
    // string. The AVIF literal is split because the "f" after \x1c would otherwise be read as
    // another hex digit.
    Case const cases[] = {
        { "\x89PNG\r\n\x1a\n...."s, ImageFormat::Png },
        { "\xff\xd8\xff\xe0"s, ImageFormat::Jpeg },
        { "GIF89a", ImageFormat::Gif },
        { "GIF87a", ImageFormat::Gif },
        { "RIFF\x10\0\0\0WEBPVP8 "s, ImageFormat::WebP },
        { "MM\0*"s, ImageFormat::Tiff },
        { "II*\0"s, ImageFormat::Tiff },
        { "DDS |", ImageFormat::Dds },
        { "BM", ImageFormat::Bmp },
        { "\0\0\1\0\1\0"s, ImageFormat::Ico },
        { "#?RADIANCE\n", ImageFormat::RadianceHdr },
        { "\0\0\0\x1c" "ftypavif"s, ImageFormat::Avif },
        { "\x76\x2f\x31\x01"s, ImageFormat::OpenExr },
        { "qoif", ImageFormat::Qoi },
        { "P1", ImageFormat::Pnm },
        { "P7\n", ImageFormat::Pnm },
        { "farbfeld", ImageFormat::Farbfeld },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.bytes);
        EXPECT_EQ(detect(test.bytes), test.expected);
    }
}

TEST(DetectFormat, LeavesUnknownAndCutSignaturesUnrecognised)
{
    using namespace std::string_literals;
    // Most rows are one step away from a match: a signature cut short, one character changed, or a
    // RIFF file of another kind. "P8" lies just past the accepted digits.
    std::string const cases[] = {
        "",
        "hello, this is text",
        "\x89PNG\r\n\x1a"s, // one byte short
        "\xff\xd8"s,
        "GIF88a",
        "RIFF\0\0\0\0WAVE"s,
        "MM\0+"s,
        "P8",
        "P",
        "farbfel",
        "\0\0\2\0"s, // cursor, not icon
        "\0\0\0\x1c" "ftypheic"s,
        // A TGA header has no signature.
        "\0\0\2\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\0"s,
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test);
        EXPECT_EQ(detect(test), std::nullopt);
    }
}

// Moving rows in the signature table can break these expectations even when every single signature
// still works.
TEST(DetectFormat, FirstMatchingRowDecides)
{
    using namespace std::string_literals;
    // "BM" also starts "BMxxftypavif"; BMP comes first in the table.
    EXPECT_EQ(detect("BMxxftypavif"), ImageFormat::Bmp);
    // Bytes 4..11 say AVIF while the start says QOI: AVIF's row is earlier.
    EXPECT_EQ(detect("qoifftypavif"), ImageFormat::Avif);
}

}
}
