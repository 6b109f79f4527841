/*
 * Checks the image decoders against small files built in memory, either by the helpers here or by
 * the writers from test_pictures. A typical test builds the bytes, decodes them and passes the
 * result to expect_picture or expect_error, which compare pixels or the exact error text. The
 * helpers mostly do not check their arguments, so tests can also build short or contradictory
 * files. The last two tests use headers that claim huge sizes, and cut or altered copies of files.
 */
#include "core/image/decoders.hpp"
#include "core/image/test_pictures.hpp"
#include "core/image/tone_map.hpp"

#include <gtest/gtest.h>

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace calvora::image {
namespace {

using namespace calvora::image::test_pictures;

// Brings both layouts to RGBA so that they can be compared: the RGB bytes 1, 2, 3 become 1, 2, 3,
// 255. An opaque RGBA picture therefore equals its RGB twin, and a test that cares about the
// layout has to check it separately.
std::vector<std::uint8_t> rgba_of(Picture const& picture)
{
    if (picture.layout == PixelLayout::Rgba)
        return picture.pixels;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        out.insert(out.end(), picture.pixels.begin() + i, picture.pixels.begin() + i + 3);
        out.push_back(255);
    }
    return out;
}

void expect_picture(Result<Picture> const& decoded, Picture const& expected)
{
    // A fatal assertion leaves just this helper, not the calling test, but that is enough to keep
    // value() from being read on an error.
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    auto const& picture = decoded.value();
    EXPECT_EQ(picture.width, expected.width);
    EXPECT_EQ(picture.height, expected.height);
    EXPECT_EQ(rgba_of(picture), rgba_of(expected));
}

void expect_error(Result<Picture> const& decoded, std::string const& message)
{
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().message, message);
}

Picture picture_of(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::vector<std::uint8_t> pixels)
{
    return Picture { width, height, layout, std::move(pixels) };
}

TEST(DecodePng, ReadsEveryLayoutAsEightBitRgbOrRgba)
{
    auto const rgb = pattern_picture(5, 4, PixelLayout::Rgb);
    expect_picture(decode_png(write_png(rgb)), rgb);
    auto const rgba = pattern_picture(5, 4, PixelLayout::Rgba);
    expect_picture(decode_png(write_png(rgba)), rgba);

    expect_picture(decode_png(write_png(2, 1, PNG_COLOR_TYPE_GRAY, 8, { 10, 200 })),
        picture_of(2, 1, PixelLayout::Rgb, { 10, 10, 10, 200, 200, 200 }));
    expect_picture(decode_png(write_png(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, { 10, 0, 200, 128 })),
        picture_of(2, 1, PixelLayout::Rgba, { 10, 10, 10, 0, 200, 200, 200, 128 }));
    // 16-bit samples are rounded to 8 bits: 0xffff is 255, 0x8080 is 128, 0x0000 is 0.
    expect_picture(decode_png(write_png(1, 1, PNG_COLOR_TYPE_RGB, 16, { 0xff, 0xff, 0x80, 0x80, 0, 0 })),
        picture_of(1, 1, PixelLayout::Rgb, { 255, 128, 0 }));
    // A 1-bit grey picture expands to black and white.
    expect_picture(decode_png(write_png(3, 1, PNG_COLOR_TYPE_GRAY, 1, { 0b10100000 })),
        picture_of(3, 1, PixelLayout::Rgb, { 255, 255, 255, 0, 0, 0, 255, 255, 255 }));
}

// JPEG is lossy, so samples are compared within a small tolerance. The grey case also asserts the
// RGB layout, since a one-channel result would pass the sample loop as well.
TEST(DecodeJpeg, ConvertsGreyAndCmykToRgb)
{
    auto grey = decode_jpeg(write_jpeg(8, 8, 1, std::vector<std::uint8_t>(64, 77), 100));
    ASSERT_FALSE(grey.is_error()) << grey.error().message;
    ASSERT_EQ(grey.value().layout, PixelLayout::Rgb);
    for (auto sample : grey.value().pixels)
        EXPECT_NEAR(sample, 77, 1);

    // Inverted CMYK as Adobe stores it: C=0 M=255 Y=255 K=0 is red, written as 255, 0, 0, 255.
    std::vector<std::uint8_t> cmyk;
    for (int i = 0; i < 64; ++i)
        cmyk.insert(cmyk.end(), { 255, 0, 0, 255 });
    auto red = decode_jpeg(write_jpeg(8, 8, 4, cmyk, 100));
    ASSERT_FALSE(red.is_error()) << red.error().message;
    for (std::size_t i = 0; i < red.value().pixels.size(); i += 3) {
        EXPECT_NEAR(red.value().pixels[i], 255, 2);
        EXPECT_NEAR(red.value().pixels[i + 1], 0, 2);
        EXPECT_NEAR(red.value().pixels[i + 2], 0, 2);
    }
}

TEST(DecodeJpeg, RefusesATruncatedFile)
{
    auto const jpeg = write_jpeg(pattern_picture(64, 64, PixelLayout::Rgb));
    // The lengths run from a few header bytes to a file that lacks just its last two bytes, the
    // end-of-image marker. Even that last one must be an error, although the coded pixels are all
    // there.
    for (std::size_t length : { std::size_t { 3 }, std::size_t { 100 }, jpeg.size() / 2, jpeg.size() - 2 }) {
        auto const decoded = decode_jpeg(std::span { jpeg.data(), length });
        EXPECT_TRUE(decoded.is_error()) << "length " << length;
    }
}

// The first frame covers the 2 by 2 area at (2, 1). Its indices 0, 1, 2, 0 become red,
// transparent, blue, red, because index 1 is the transparent one. The second frame would paint the
// whole screen blue, so going past the first frame fails the comparison.
TEST(DecodeGif, PlacesTheFirstFrameOnTheLogicalScreenWithTransparency)
{
    std::vector<std::array<std::uint8_t, 3>> const palette { { 255, 0, 0 }, { 0, 255, 0 }, { 0, 0, 255 } };
    GifFrame const first { 2, 1, 2, 2, { 0, 1, 2, 0 } };
    GifFrame const second { 0, 0, 4, 3, std::vector<std::uint8_t>(12, 2) };
    auto const decoded = decode_gif(write_gif(4, 3, palette, 1, { first, second }));
    std::vector<std::uint8_t> expected(4 * 3 * 4, 0);
    auto set = [&](int x, int y, std::array<std::uint8_t, 4> rgba) {
        std::memcpy(expected.data() + (y * 4 + x) * 4, rgba.data(), 4);
    };
    set(2, 1, { 255, 0, 0, 255 });
    set(2, 2, { 0, 0, 255, 255 });
    set(3, 2, { 255, 0, 0, 255 });
    expect_picture(decoded, picture_of(4, 3, PixelLayout::Rgba, expected));
}

TEST(DecodeWebP, ReadsStillPicturesAndTheFirstFrameOfAnAnimation)
{
    auto const rgba = pattern_picture(6, 5, PixelLayout::Rgba);
    expect_picture(decode_webp(write_webp(rgba, true)), rgba);
    auto const rgb = pattern_picture(6, 5, PixelLayout::Rgb);
    expect_picture(decode_webp(write_webp(rgb, true)), rgb);

    auto const red = solid_picture(8, 8, PixelLayout::Rgba, { 255, 0, 0, 255 });
    auto const blue = solid_picture(8, 8, PixelLayout::Rgba, { 0, 0, 255, 255 });
    expect_picture(decode_webp(write_animated_webp({ red, blue, blue })), red);
}

// The same picture is expected for each tag. With 7 by 9 pixels, a decoder that applied the
// left-top tag would swap width and height and fail on the size.
TEST(DecodeTiff, KeepsTheStoredRowOrderWhateverTheOrientationTag)
{
    auto const rgb = pattern_picture(7, 9, PixelLayout::Rgb);
    for (std::uint16_t const orientation : { ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT, ORIENTATION_LEFTTOP })
        expect_picture(decode_tiff(write_tiff(rgb, orientation)), rgb);
}

TEST(DecodeTiff, ReadsRgbAndRgbaStrips)
{
    auto const rgb = pattern_picture(7, 9, PixelLayout::Rgb);
    expect_picture(decode_tiff(write_tiff(rgb)), rgb);
    // libtiff hands out colours multiplied by alpha; dividing again is exact only up to rounding.
    auto const rgba = pattern_picture(7, 9, PixelLayout::Rgba);
    auto const decoded = decode_tiff(write_tiff(rgba));
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    ASSERT_EQ(decoded.value().layout, PixelLayout::Rgba);
    ASSERT_EQ(decoded.value().pixels.size(), rgba.pixels.size());
    for (std::size_t i = 0; i < rgba.pixels.size(); ++i) {
        // Setting the two low bits of the index finds the alpha of the same pixel: samples 4 to 7
        // all map to 7.
        auto const alpha = rgba.pixels[i | 3];
        // Alpha must match exactly. A colour error grows as alpha shrinks, since rounding was done
        // on the multiplied value: alpha 128 allows 0 + 1 = 1 and alpha 16 allows 7 + 1 = 8. The
        // division needs a non-zero alpha in the pattern.
        auto const tolerance = i % 4 == 3 ? 0 : 255 / (2 * alpha) + 1;
        EXPECT_LE(std::abs(decoded.value().pixels[i] - rgba.pixels[i]), tolerance) << "sample " << i;
    }
}

TEST(DecodeQoi, ReadsRgbAndRgba)
{
    auto const rgb = pattern_picture(7, 3, PixelLayout::Rgb);
    expect_picture(decode_qoi(write_qoi(rgb)), rgb);
    auto const rgba = pattern_picture(7, 3, PixelLayout::Rgba);
    expect_picture(decode_qoi(write_qoi(rgba)), rgba);
}

// Each fourth sample is alpha and is scaled linearly, while the others go through the sRGB curve:
// the final 0.5 is 128 as alpha but would be 188 as a colour. The expected bytes come from the
// tone-map functions themselves, so this covers the choice of function per channel, and the next
// test pins their values.
TEST(DecodeExr, ToneMapsHalfFloatsToEightBitSrgb)
{
    std::vector<float> const samples { 0.0f, 0.5f, 1.0f, 1.0f, 2.0f, -1.0f, 0.25f, 0.5f };
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < samples.size(); ++i)
        expected.push_back(i % 4 == 3 ? unit_to_8bit(samples[i]) : linear_to_srgb8(samples[i]));
    expect_picture(decode_exr(write_exr(2, 1, samples)), picture_of(2, 1, PixelLayout::Rgba, expected));
}

// Out-of-range input is clamped to 0 or 255. The curve lifts dark values, so 0.18 becomes 118
// instead of 46, while unit_to_8bit stays linear, with 0.5 * 255 = 127.5 rounded up to 128.
TEST(ToneMap, ClampsAndAppliesTheSrgbCurve)
{
    EXPECT_EQ(linear_to_srgb8(-3.0f), 0);
    EXPECT_EQ(linear_to_srgb8(0.0f), 0);
    EXPECT_EQ(linear_to_srgb8(0.18f), 118);
    EXPECT_EQ(linear_to_srgb8(0.5f), 188);
    EXPECT_EQ(linear_to_srgb8(1.0f), 255);
    EXPECT_EQ(linear_to_srgb8(1e9f), 255);
    // NaN needs its own expectation because it compares false with any bound and so can slip
    // through a clamp; converting it to an integer would be undefined.
    EXPECT_EQ(linear_to_srgb8(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(unit_to_8bit(0.5f), 128);
}

ByteVector bytes_of(std::string const& text)
{
    return ByteVector(text.begin(), text.end());
}

TEST(DecodePnm, ReadsEveryVariant)
{
    using namespace std::string_literals;
    auto const grey = [](std::vector<std::uint8_t> values) {
        std::vector<std::uint8_t> rgb;
        for (auto v : values)
            rgb.insert(rgb.end(), { v, v, v });
        return rgb;
    };
    struct Case {
        std::string name;
        std::string file;
        Picture expected;
    };
    // In the bitmap variants 1 means black, and P1 allows digits with no space between them. P2
    // scales by its maximum: 5 of 10 is 127.5, rounded to 128. P4 pads each row to whole bytes, so
    // ten pixels take two: 0xff gives eight black ones, and 0x40 gives white, black and six unused
    // bits.
    Case const cases[] = {
        { "P1", "P1\n# comment\n3 2\n0 1 0\n101", picture_of(3, 2, PixelLayout::Rgb, grey({ 255, 0, 255, 0, 255, 0 })) },
        { "P2", "P2 2 1 10\n0 5", picture_of(2, 1, PixelLayout::Rgb, grey({ 0, 128 })) },
        { "P3", "P3\n1 1\n255\n1 2 3\n", picture_of(1, 1, PixelLayout::Rgb, { 1, 2, 3 }) },
        { "P4", "P4\n10 1\n\xff\x40"s, picture_of(10, 1, PixelLayout::Rgb, grey({ 0, 0, 0, 0, 0, 0, 0, 0, 255, 0 })) },
        { "P5 16-bit", "P5 2 1 65535\n\xff\xff\x80\x80"s, picture_of(2, 1, PixelLayout::Rgb, grey({ 255, 128 })) },
        { "P6", "P6 2 1 255\n\x01\x02\x03\x04\x05\x06"s, picture_of(2, 1, PixelLayout::Rgb, { 1, 2, 3, 4, 5, 6 }) },
        { "P7 grey alpha", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\x10\x20\x30\x40"s,
            picture_of(2, 1, PixelLayout::Rgba, { 16, 16, 16, 32, 48, 48, 48, 64 }) },
        { "P7 rgba", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x01\x02\x03\x04"s,
            picture_of(1, 1, PixelLayout::Rgba, { 1, 2, 3, 4 }) },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        expect_picture(decode_pnm(bytes_of(test.file)), test.expected);
    }
}

TEST(DecodePnm, RefusesDamagedHeadersAndShortData)
{
    using namespace std::string_literals;
    // The rows cover missing bytes, a missing sample, a letter as the width, a maximum above
    // 65535, five channels and no ENDHDR line. The last file has no pixel data either, yet the
    // size limit must be reported, so that check has to come before the one on data length.
    std::pair<std::string, std::string> const cases[] = {
        { "P6 2 1 255\n\x01\x02"s, "The PNM data ends early" },
        { "P3 1 1 255 1 2", "The PNM data ends early" },
        { "P2 x 1 255 1", "The PNM header is damaged" },
        { "P5 1 1 70000\n\x01", "The PNM maximum value is out of range" },
        { "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n12345", "The PAM depth is not supported" },
        { "P7\nWIDTH 1\nHEIGHT 1\n", "The PAM header is incomplete" },
        { "P6 100000 100000 255\n", "Memory limit exceeded" },
    };
    for (auto const& [file, message] : cases) {
        SCOPED_TRACE(file);
        expect_error(decode_pnm(bytes_of(file)), message);
    }
}

// Builds the 16-byte header, eight letters and two big-endian sizes, followed by samples with the
// high byte first. The number of samples is not compared with the size, so a test can pass too
// few.
ByteVector farbfeld(std::uint32_t width, std::uint32_t height, std::vector<std::uint16_t> const& samples)
{
    ByteVector out;
    append_text(out, "farbfeld");
    append_be32(out, width);
    append_be32(out, height);
    for (auto sample : samples) {
        out.push_back(static_cast<std::uint8_t>(sample >> 8));
        out.push_back(static_cast<std::uint8_t>(sample));
    }
    return out;
}

TEST(DecodeFarbfeld, ReadsSixteenBitRgba)
{
    expect_picture(decode_farbfeld(farbfeld(2, 1, { 0xffff, 0x8080, 0, 0xffff, 0x0101, 0x0202, 0x0303, 0 })),
        picture_of(2, 1, PixelLayout::Rgba, { 255, 128, 0, 255, 1, 2, 3, 0 }));
    expect_error(decode_farbfeld(farbfeld(2, 1, { 1, 2, 3 })), "The farbfeld data ends early");
    expect_error(decode_farbfeld(farbfeld(70000, 70000, {})), "Memory limit exceeded");
}

// A BMP file with a 40-byte header; `after_header` holds bit masks or the palette.
ByteVector bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
    ByteVector const& after_header, ByteVector const& rows)
{
    // The caller pads each row to a multiple of four bytes and orders the rows as stored. The file
    // size field stays zero, so the decoder must work without it.
    ByteVector out;
    append_text(out, "BM");
    append_le32(out, 0);
    append_le32(out, 0);
    append_le32(out, static_cast<std::uint32_t>(14 + 40 + after_header.size()));
    append_le32(out, 40);
    append_le32(out, static_cast<std::uint32_t>(width));
    // A negative height marks top-down rows; the cast keeps its bit pattern, so -1 is stored as
    // 0xffffffff.
    append_le32(out, static_cast<std::uint32_t>(height));
    append_le16(out, 1);
    append_le16(out, bits);
    append_le32(out, compression);
    for (int i = 0; i < 3; ++i)
        append_le32(out, 0);
    // Up to 8 bits per pixel the extra bytes are palette entries of four bytes each, so 8 bytes
    // count as two colours. Deeper pictures pass masks there, which must not be counted.
    append_le32(out, bits <= 8 ? static_cast<std::uint32_t>(after_header.size() / 4) : 0);
    append_le32(out, 0);
    out.insert(out.end(), after_header.begin(), after_header.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

TEST(DecodeBmp, ReadsCommonVariants)
{
    ByteVector const two_colours { 0, 0, 255, 0, /* red */ 255, 0, 0, 0 /* blue */ };
    ByteVector sixteen_colours(16 * 4, 0);
    sixteen_colours[4 * 15 + 1] = 255; // entry 15 is green
    ByteVector masks;
    // The order is red, green, blue, alpha. The pixel bytes 128, 10, 20, 30 form 0x1e140a80, from
    // which these masks take 10, 20, 30 and 128.
    for (std::uint32_t mask : { 0x0000ff00u, 0x00ff0000u, 0xff000000u, 0x000000ffu })
        append_le32(masks, mask);

    struct Case {
        std::string name;
        ByteVector file;
        Picture expected;
    };
    // Two 24-bit pixels fill six bytes, so two more pad the row to eight. The 1-bit row 010
    // selects red, blue, red. The 16-bit value 0x7c1f has full red and blue fields and no green.
    // Index 200 lies beyond the two palette entries and must give black instead of a read past the
    // table.
    Case const cases[] = {
        // Bottom-up: the first stored row is the lowest.
        { "24-bit bottom-up", bmp(2, 2, 24, 0, {}, { 1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0 }),
            picture_of(2, 2, PixelLayout::Rgb, { 9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4 }) },
        { "1-bit top-down", bmp(3, -1, 1, 0, two_colours, { 0b01000000, 0, 0, 0 }),
            picture_of(3, 1, PixelLayout::Rgb, { 255, 0, 0, 0, 0, 255, 255, 0, 0 }) },
        { "4-bit", bmp(2, 1, 4, 0, sixteen_colours, { 0xf0, 0, 0, 0 }),
            picture_of(2, 1, PixelLayout::Rgb, { 0, 255, 0, 0, 0, 0 }) },
        { "8-bit palette index beyond the table is black", bmp(2, 1, 8, 0, two_colours, { 1, 200, 0, 0 }),
            picture_of(2, 1, PixelLayout::Rgb, { 0, 0, 255, 0, 0, 0 }) },
        { "16-bit 5-5-5", bmp(1, 1, 16, 0, {}, { 0x1f, 0x7c, 0, 0 }), picture_of(1, 1, PixelLayout::Rgb, { 255, 0, 255 }) },
        { "32-bit without masks ignores the fourth byte", bmp(1, 1, 32, 0, {}, { 3, 2, 1, 0 }),
            picture_of(1, 1, PixelLayout::Rgb, { 1, 2, 3 }) },
        { "32-bit bit fields with alpha (RGBA in byte order)", bmp(1, 1, 32, 6, masks, { 128, 10, 20, 30 }),
            picture_of(1, 1, PixelLayout::Rgba, { 10, 20, 30, 128 }) },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        expect_picture(decode_bmp(test.file), test.expected);
    }
}

// Compression 1 is run-length coding. The 24-bit picture needs two rows of eight bytes and gets
// three bytes. The huge picture has no rows at all, so its error shows that the size limit is
// tested before the data length.
TEST(DecodeBmp, RefusesWhatItCannotRead)
{
    expect_error(decode_bmp(bmp(2, 2, 8, 1, ByteVector(1024, 0), { 0, 0 })),
        "Run-length compressed BMP pictures are not supported");
    expect_error(decode_bmp(bmp(2, 2, 24, 0, {}, { 1, 2, 3 })), "The BMP data ends early");
    expect_error(decode_bmp(bmp(100000, 100000, 24, 0, {}, {})), "Memory limit exceeded");
    expect_error(decode_bmp(bmp(2, 2, 7, 0, {}, ByteVector(64, 0))), "The BMP bit depth is not supported");
    expect_error(decode_bmp(bytes_of("BM")), "The BMP header is damaged");
}

// Writes the 6-byte icon header, one 16-byte directory entry per picture, then the pictures in the
// same order. The first picture starts at 6 + 16 * n, which is 38 for two, and each later offset
// adds the sizes before it.
ByteVector icon(std::vector<std::pair<std::uint8_t, ByteVector>> const& entries)
{
    ByteVector out { 0, 0, 1, 0 };
    append_le16(out, static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (auto const& [side, data] : entries) {
        // The entry says 32 bits per pixel for each picture, even the 24-bit ones, so the depth
        // has to come from the picture's own header.
        out.insert(out.end(), { side, side, 0, 0, 1, 0, 32, 0 });
        append_le32(out, static_cast<std::uint32_t>(data.size()));
        append_le32(out, offset);
        offset += static_cast<std::uint32_t>(data.size());
    }
    for (auto const& entry : entries)
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    return out;
}

// An icon's bitmap: a BMP without file header, twice the height, then the 1-bit mask.
ByteVector icon_dib(std::int32_t side, std::uint16_t bits, ByteVector const& rows, ByteVector const& mask)
{
    auto file = bmp(side, side * 2, bits, 0, {}, rows);
    file.erase(file.begin(), file.begin() + 14);
    file.insert(file.end(), mask.begin(), mask.end());
    return file;
}

TEST(DecodeIco, PicksTheLargestEntryAndAppliesItsMask)
{
    // 2x2, 24-bit; the mask's top row (stored last) marks its left pixel transparent.
    ByteVector const rows { 1, 1, 1, 2, 2, 2, 0, 0, 3, 3, 3, 4, 4, 4, 0, 0 };
    ByteVector const mask { 0, 0, 0, 0, 0x80, 0, 0, 0 };
    auto const small = icon_dib(1, 24, { 9, 9, 9, 0 }, { 0, 0, 0, 0 });
    expect_picture(decode_ico(icon({ { 1, small }, { 2, icon_dib(2, 24, rows, mask) } })),
        picture_of(2, 2, PixelLayout::Rgba, { 3, 3, 3, 0, 4, 4, 4, 255, 1, 1, 1, 255, 2, 2, 2, 255 }));

    // 32-bit entries carry their own alpha.
    auto const with_alpha = icon_dib(1, 32, { 30, 20, 10, 77 }, { 0x80, 0, 0, 0 });
    // The mask bit for this pixel is set, yet alpha stays 77, so the mask must not override stored
    // alpha.
    expect_picture(decode_ico(icon({ { 1, with_alpha } })), picture_of(1, 1, PixelLayout::Rgba, { 10, 20, 30, 77 }));

    // PNG entries are PNG files.
    auto const png_picture = pattern_picture(3, 3, PixelLayout::Rgba);
    expect_picture(decode_ico(icon({ { 1, small }, { 3, write_png(png_picture) } })), png_picture);

    expect_error(decode_ico(ByteVector { 0, 0, 1, 0, 0, 0 }), "The icon holds no picture");
}

// Puts each field where decode_dds looks for it: height at 12, width at 16, flags at 80, then
// code, bits and masks. The code may have at most four characters, because it is copied into a
// four-byte buffer; a shorter one is padded with zeros.
ByteVector dds(std::uint32_t width, std::uint32_t height, std::uint32_t flags, std::string const& code, std::uint32_t bits,
    std::array<std::uint32_t, 4> masks, ByteVector const& data)
{
    ByteVector out;
    append_text(out, "DDS ");
    append_le32(out, 124);
    append_le32(out, 0x100f);
    append_le32(out, height);
    append_le32(out, width);
    for (int i = 0; i < 14; ++i)
        append_le32(out, 0);
    append_le32(out, 32);
    append_le32(out, flags);
    ByteVector code_bytes(4, 0);
    std::copy(code.begin(), code.end(), code_bytes.begin());
    out.insert(out.end(), code_bytes.begin(), code_bytes.end());
    append_le32(out, bits);
    for (auto mask : masks)
        append_le32(out, mask);
    for (int i = 0; i < 5; ++i)
        append_le32(out, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(DecodeDds, ReadsUncompressedAndBlockCompressedPictures)
{
    std::array<std::uint32_t, 4> const bgra { 0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000 };
    // The bytes 3, 2, 1, 4 form 0x04010203, so the masks give red 1, green 2, blue 3, alpha 4.
    // Flags 0x41 combine RGB with alpha.
    expect_picture(decode_dds(dds(2, 1, 0x41, "", 32, bgra, { 3, 2, 1, 4, 30, 20, 10, 40 })),
        picture_of(2, 1, PixelLayout::Rgba, { 1, 2, 3, 4, 10, 20, 30, 40 }));
    // Without the alpha flag the fourth mask has to be ignored: a 24-bit value has an empty top
    // byte, so using the mask would give alpha 0 instead of opaque.
    expect_picture(decode_dds(dds(1, 1, 0x40, "", 24, bgra, { 3, 2, 1 })), picture_of(1, 1, PixelLayout::Rgb, { 1, 2, 3 }));

    // DXT1 with c0 = white, c1 = black; texel 0 takes index 1 (black), texel 1 index 2 (two thirds white).
    ByteVector const dxt1 { 0xff, 0xff, 0, 0, 0b1001, 0, 0, 0 };
    // A 2x2 picture uses the top-left corner of its one block.
    auto two_by_two = std::vector<std::uint8_t> { 0, 0, 0, 255, 170, 170, 170, 255, 255, 255, 255, 255, 255, 255, 255, 255 };
    expect_picture(decode_dds(dds(2, 2, 0x4, "DXT1", 0, {}, dxt1)), picture_of(2, 2, PixelLayout::Rgba, two_by_two));

    // DXT1 with c0 <= c1: index 3 is transparent black.
    ByteVector const punch_through { 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
    expect_picture(decode_dds(dds(1, 1, 0x4, "DXT1", 0, {}, punch_through)), picture_of(1, 1, PixelLayout::Rgba, { 0, 0, 0, 0 }));

    // DXT3: explicit 4-bit alpha 0x8 (136) for texel 0, colour block all c0 = pure red.
    ByteVector dxt3 { 0x08, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xf8, 0, 0, 0, 0, 0, 0 };
    expect_picture(decode_dds(dds(1, 1, 0x4, "DXT3", 0, {}, dxt3)), picture_of(1, 1, PixelLayout::Rgba, { 255, 0, 0, 136 }));

    // DXT5: alpha end points 255 and 0, texel 0 index 1 (alpha 0), colour pure blue.
    ByteVector dxt5 { 255, 0, 1, 0, 0, 0, 0, 0, 0x1f, 0, 0, 0, 0, 0, 0, 0 };
    expect_picture(decode_dds(dds(1, 1, 0x4, "DXT5", 0, {}, dxt5)), picture_of(1, 1, PixelLayout::Rgba, { 0, 0, 255, 0 }));

    expect_error(decode_dds(dds(4, 4, 0x4, "DX10", 0, {}, ByteVector(64, 0))), "The DDS compression is not supported");
    // Four blocks of 16 bytes are needed and one is given. The next picture has no data at all,
    // but its 65536 * 65536 pixels must fail on the limit first.
    expect_error(decode_dds(dds(8, 8, 0x4, "DXT5", 0, {}, ByteVector(16, 0))), "The DDS data ends early");
    expect_error(decode_dds(dds(65536, 65536, 0x4, "DXT1", 0, {}, {})), "Memory limit exceeded");
}

ByteVector hdr_file(std::string const& resolution, ByteVector const& scanlines)
{
    auto out = bytes_of("#?RADIANCE\n# made by hand\nFORMAT=32-bit_rle_rgbe\n\n" + resolution + "\n");
    out.insert(out.end(), scanlines.begin(), scanlines.end());
    return out;
}

TEST(DecodeHdr, ReadsFlatAndRunLengthScanlines)
{
    // Mantissa 128 with exponent 129 is (128.5 / 128), just above 1.0: white.
    auto const white = linear_to_srgb8((128 + 0.5f) / 128);
    auto const half = linear_to_srgb8((64 + 0.5f) / 128);
    // A zero mantissa still stands for half a step; only a zero exponent is black.
    auto const least = linear_to_srgb8(0.5f / 128);
    // Scanlines shorter than eight pixels are stored flat, four bytes per pixel: red, green, blue
    // and the shared exponent.
    expect_picture(decode_hdr(hdr_file("-Y 1 +X 2", { 128, 64, 0, 129, 0, 0, 0, 0 })),
        picture_of(2, 1, PixelLayout::Rgb, { white, half, least, 0, 0, 0 }));

    // Eight pixels, run-length coded per component: R runs 128, G literal, B zero, E 129.
    ByteVector rle { 2, 2, 0, 8 };
    // A count above 128 is a run, so 136 repeats the next byte eight times; a count of 8 is
    // followed by eight separate bytes.
    rle.insert(rle.end(), { 128 + 8, 128 });
    rle.insert(rle.end(), { 8, 0, 64, 0, 64, 0, 64, 0, 64 });
    rle.insert(rle.end(), { 128 + 8, 0 });
    rle.insert(rle.end(), { 128 + 8, 129 });
    std::vector<std::uint8_t> expected;
    for (int x = 0; x < 8; ++x)
        expected.insert(expected.end(), { white, x % 2 ? half : least, least });
    expect_picture(decode_hdr(hdr_file("-Y 1 +X 8", rle)), picture_of(8, 1, PixelLayout::Rgb, expected));

    expect_error(decode_hdr(hdr_file("+X 2 -Y 1", ByteVector(8, 0))), "The Radiance picture orientation is not supported");
    // The run of 200 - 128 = 72 lacks its value byte here, which is missing data. In the next file
    // the value is there, but 72 pixels do not fit in a row of eight, which is damage.
    expect_error(decode_hdr(hdr_file("-Y 2 +X 8", { 2, 2, 0, 8, 200 })), "The Radiance data ends early");
    expect_error(decode_hdr(hdr_file("-Y 1 +X 8", { 2, 2, 0, 8, 200, 1 })), "The Radiance data is damaged");
    expect_error(decode_hdr(hdr_file("-Y 100000 +X 100000", {})), "Memory limit exceeded");
}

// Builds one PNG chunk. The length counts just the data, while the checksum covers the type and
// the data; a correct checksum keeps the decoder from failing for that reason instead of the size.
ByteVector chunk(std::string const& type, ByteVector const& data)
{
    ByteVector out;
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    ByteVector body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    append_be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    return out;
}

TEST(DecodeLimits, HugeClaimsFailBeforeAnyAllocation)
{
    // A PNG of a few dozen bytes that claims 100000 by 100000 pixels.
    ByteVector png { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    ByteVector header;
    append_be32(header, 100000);
    append_be32(header, 100000);
    header.insert(header.end(), { 8, 6, 0, 0, 0 });
    for (auto const& part : { chunk("IHDR", header), chunk("IDAT", { 0x78, 0x9c, 0x03 }), chunk("IEND", {}) })
        png.insert(png.end(), part.begin(), part.end());
    EXPECT_EQ(png.size(), 60u);
    expect_error(decode_png(png), "Memory limit exceeded");

    auto jpeg = write_jpeg(pattern_picture(8, 8, PixelLayout::Rgb));
    // Finds the baseline frame header and overwrites its height and width, which follow the two
    // marker bytes, two length bytes and one precision byte. Both become 0xfefe, or 65278. The
    // bound keeps the last overwritten byte, at i + 8, inside the file.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
            std::fill_n(jpeg.begin() + static_cast<std::ptrdiff_t>(i + 5), 4, 0xfe);
            break;
        }
    }
    expect_error(decode_jpeg(jpeg), "Memory limit exceeded");

    expect_error(decode_gif(write_gif(65535, 65535, { { 0, 0, 0 } }, -1, { { 0, 0, 1, 1, { 0 } } })), "Memory limit exceeded");

    // A lossy WebP whose frame header claims 16383 by 16383 pixels.
    auto webp = write_webp(pattern_picture(16, 16, PixelLayout::Rgb), false);
    // Offsets 26 and 28 hold the size only in a plain lossy file, where 12 bytes of container
    // header, 8 of chunk header and 6 of frame header come first. The assertion stops the test if
    // the writer produced another chunk type.
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ");
    for (std::size_t offset : { 26, 28 }) {
        webp[offset] = 0xff;
        webp[offset + 1] = 0x3f;
    }
    expect_error(decode_webp(webp), "Memory limit exceeded");

    ByteVector qoi;
    append_text(qoi, "qoif");
    append_be32(qoi, 60000);
    append_be32(qoi, 60000);
    qoi.insert(qoi.end(), { 4, 0, 0, 0, 0, 0, 0, 0, 0, 1 });
    expect_error(decode_qoi(qoi), "Memory limit exceeded");

    auto exr = write_exr(1, 1, { 1, 1, 1, 1 });
    auto const name = bytes_of(std::string("dataWindow\0box2i\0", 17));
    auto at = std::search(exr.begin(), exr.end(), name.begin(), name.end());
    ASSERT_NE(at, exr.end());
    // Skips the 4-byte attribute size and the 8-byte minimum corner. The maximum corner is
    // inclusive, so 99999 claims 100000 pixels per side when the minimum is 0.
    auto* max_corner = &*(at + static_cast<std::ptrdiff_t>(name.size()) + 4 + 8);
    for (int i = 0; i < 2; ++i) {
        std::uint32_t const side = 99999;
        std::memcpy(max_corner + i * 4, &side, 4);
    }
    expect_error(decode_exr(exr), "Memory limit exceeded");

    // A TIFF directory claiming 100000 by 100000 RGB pixels in one byte of strip data.
    ByteVector tiff { 'I', 'I', '*', 0 };
    append_le32(tiff, 8);
    // Each entry is tag, type and value; type 3 is 16 bits wide and type 4 is 32. Writing each
    // value as 32 bits suits both, because a little-endian 16-bit value sits in the first two
    // bytes.
    std::vector<std::array<std::uint32_t, 3>> const entries {
        { 256, 4, 100000 }, { 257, 4, 100000 }, { 258, 3, 8 }, { 259, 3, 1 }, { 262, 3, 2 },
        { 273, 4, 8 }, { 277, 3, 3 }, { 278, 4, 100000 }, { 279, 4, 1 },
    };
    append_le16(tiff, static_cast<std::uint32_t>(entries.size()));
    for (auto const& [tag, type, value] : entries) {
        append_le16(tiff, tag);
        append_le16(tiff, type);
        append_le32(tiff, 1);
        append_le32(tiff, value);
    }
    append_le32(tiff, 0);
    expect_error(decode_tiff(tiff), "Memory limit exceeded");
}

// Cut and damaged copies of every fixture must fail cleanly or decode; the sanitizer build
// catches any out-of-bounds access on the way.
TEST(DecodeDamage, CutOrCorruptedFilesNeverCrash)
{
    auto const rgba = pattern_picture(9, 7, PixelLayout::Rgba);
    std::vector<std::pair<std::function<Result<Picture>(Bytes)>, ByteVector>> const fixtures {
        { decode_png, write_png(rgba) },
        { decode_jpeg, write_jpeg(pattern_picture(20, 20, PixelLayout::Rgb)) },
        { decode_gif, write_gif(5, 5, { { 1, 2, 3 }, { 4, 5, 6 } }, 0, { { 1, 1, 3, 3, ByteVector(9, 1) } }) },
        { decode_webp, write_webp(rgba, false) },
        { decode_webp, write_animated_webp({ rgba, rgba }) },
        { decode_tiff, write_tiff(rgba) },
        { decode_qoi, write_qoi(rgba) },
        { decode_exr, write_exr(2, 2, std::vector<float>(16, 0.5f)) },
        { decode_pnm, bytes_of("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nENDHDR\n0123456789abcdef") },
        { decode_farbfeld, farbfeld(1, 2, { 1, 2, 3, 4, 5, 6, 7, 8 }) },
        { decode_bmp, bmp(3, 3, 8, 0, ByteVector(1024, 7), ByteVector(12, 1)) },
        { decode_dds, dds(5, 5, 0x4, "DXT5", 0, {}, ByteVector(64, 0x5a)) },
        { decode_hdr, hdr_file("-Y 2 +X 8", ByteVector(80, 2)) },
        { decode_ico, icon({ { 2, icon_dib(2, 32, ByteVector(16, 1), ByteVector(8, 0)) } }) },
    };
    for (auto const& [decode, file] : fixtures) {
        // Tries about 40 lengths per file, from empty upwards. The step is at least 1 because a
        // file shorter than 40 bytes would otherwise give 0 and the loop would never end.
        for (std::size_t length = 0; length <= file.size(); length += std::max<std::size_t>(1, file.size() / 40))
            (void)decode(std::span { file.data(), length });
        for (std::size_t position = 0; position < file.size(); position += std::max<std::size_t>(1, file.size() / 60)) {
            // A fresh copy per position means that each attempt has one damaged byte, and the XOR
            // with a non-zero value is certain to change it.
            auto damaged = file;
            damaged[position] ^= 0xa5;
            (void)decode(damaged);
        }
    }
}

}
}
