/*
 * Runs whole files through process_image and inspects the WebP that comes out, or the exact error
 * text. The input files are built in memory, partly by the shared picture writers and partly byte
 * by byte here. process_ok and process_error wrap the call for the two expected outcomes, and
 * describe_webp reduces an output file to the size, alpha and lossy facts that the tests compare.
 */
#include "core/image/process_image.hpp"
#include "core/image/test_pictures.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include <string>

namespace calvora::image {
namespace {

using namespace calvora::image::test_pictures;

// For inputs that must succeed. ADD_FAILURE is used because the fatal gtest macros need a function
// returning void; the test is marked failed but goes on with an empty vector.
std::vector<std::uint8_t> process_ok(std::vector<std::uint8_t> const& data, std::uint32_t bound)
{
    auto result = process_image(data, bound);
    if (result.is_error()) {
        ADD_FAILURE() << result.error().message;
        return {};
    }
    return std::move(result).value();
}

// For inputs that must fail. An unexpected success becomes a fixed text, so the comparison fails
// readably instead of asking a successful result for its error.
std::string process_error(std::vector<std::uint8_t> const& data, std::uint32_t bound)
{
    auto result = process_image(data, bound);
    return result.is_error() ? result.error().message : "(no error)";
}

// A photograph stand-in: smooth gradients with detail, so JPEG and WebP have work to do.
Picture photo(std::uint32_t width, std::uint32_t height)
{
    Picture picture { width, height, PixelLayout::Rgb, {} };
    picture.pixels.resize(picture.stride() * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* pixel = picture.pixels.data() + picture.stride() * y + x * 3;
            // All three channels stay within a byte without wrapping: the gradients end at 254 for
            // these widths and heights, and blue is at most 128 + 63 = 191.
            pixel[0] = static_cast<std::uint8_t>(x * 255 / width);
            pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
            pixel[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 128 + (x * y) % 64);
        }
    return picture;
}

TEST(ProcessImage, ShrinksALargeJpegToLossyWebP)
{
    auto const jpeg = write_jpeg(photo(4000, 3000), 85);
    // The source is 4:3, so the long side takes the bound and the short side follows: 3000 * 1024
    // / 4000 = 768, and 3000 * 512 / 4000 = 384.
    for (auto const [bound, width, height] : { std::array { 1024, 1024, 768 }, std::array { 512, 512, 384 } }) {
        auto const summary = describe_webp(process_ok(jpeg, static_cast<std::uint32_t>(bound)));
        EXPECT_EQ(summary.width, width);
        EXPECT_EQ(summary.height, height);
        EXPECT_FALSE(summary.has_alpha);
        EXPECT_TRUE(summary.is_lossy);
    }
}

TEST(ProcessImage, KeepsTransparencyAndNeverEnlarges)
{
    // Both sides are below the bound of 512, so no resampling happens and each output pixel can be
    // compared with the source pixel at the same index.
    auto const picture = pattern_picture(300, 200, PixelLayout::Rgba);
    auto const webp = process_ok(write_png(picture), 512);
    auto const summary = describe_webp(webp);
    EXPECT_EQ(summary.width, 300);
    EXPECT_EQ(summary.height, 200);
    EXPECT_TRUE(summary.has_alpha);
    EXPECT_TRUE(summary.is_lossy);
    // Lossy colour, but alpha keeps its pattern closely.
    auto const decoded = read_webp(webp);
    // Starts at the first alpha byte and steps 97 whole pixels. As 97 and the width 300 share no
    // factor, the samples move across the columns instead of staying in a few of them.
    for (std::size_t i = 3; i < decoded.pixels.size(); i += 4 * 97)
        EXPECT_NEAR(decoded.pixels[i], picture.pixels[i], 8) << "sample " << i;
}

TEST(ProcessImage, TurnsGreyAndSixteenBitPicturesIntoWebP)
{
    std::vector<std::uint8_t> grey(64 * 48);
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<std::uint8_t>(i);
    // Three channels of two bytes each, hence 6 bytes per pixel; the grey and alpha buffer below
    // needs two channels of two bytes, hence 4. Its alpha bytes vary, so the transparency is real
    // and must survive.
    std::vector<std::uint8_t> deep(64 * 48 * 6);
    for (std::size_t i = 0; i < deep.size(); ++i)
        deep[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> grey_alpha(64 * 48 * 4);
    for (std::size_t i = 0; i < grey_alpha.size(); ++i)
        grey_alpha[i] = static_cast<std::uint8_t>(i * 3);

    struct Case {
        std::string name;
        std::vector<std::uint8_t> file;
        bool has_alpha;
    };
    Case const cases[] = {
        { "grey PNG", write_png(64, 48, PNG_COLOR_TYPE_GRAY, 8, grey), false },
        { "16-bit PNG", write_png(64, 48, PNG_COLOR_TYPE_RGB, 16, deep), false },
        { "16-bit grey and alpha PNG", write_png(64, 48, PNG_COLOR_TYPE_GRAY_ALPHA, 16, grey_alpha), true },
        { "grey JPEG", write_jpeg(64, 48, 1, grey), false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // The large bound leaves 64x48 alone, while 32 halves it to 32x24, so each pixel type is
        // tried both with and without resampling.
        for (std::uint32_t bound : { 1024u, 32u }) {
            auto const summary = describe_webp(process_ok(test.file, bound));
            EXPECT_EQ(summary.width, bound == 32 ? 32 : 64);
            EXPECT_EQ(summary.height, bound == 32 ? 24 : 48);
            EXPECT_EQ(summary.has_alpha, test.has_alpha);
        }
    }
}

TEST(ProcessImage, EveryFormatBecomesABoundedWebP)
{
    using namespace std::string_literals;
    auto const rgba = pattern_picture(40, 30, PixelLayout::Rgba);
    auto const rgb = pattern_picture(40, 30, PixelLayout::Rgb);
    auto bytes = [](std::string const& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // A binary PNM needs just this short text header, one whitespace byte after the 255, and then
    // the raw RGB bytes.
    std::string p6 = "P6 40 30 255\n";
    p6.append(rgb.pixels.begin(), rgb.pixels.end());
    std::vector<std::uint8_t> farbfeld;
    append_text(farbfeld, "farbfeld");
    append_be32(farbfeld, 40);
    append_be32(farbfeld, 30);
    // Farbfeld samples are 16 bits wide. Writing the byte twice scales it exactly, since v * 256 +
    // v = v * 257 maps 255 to 65535, and it also makes the byte order irrelevant.
    for (auto sample : rgba.pixels)
        farbfeld.insert(farbfeld.end(), { sample, sample });
    std::vector<std::uint8_t> bmp;
    append_text(bmp, "BM");
    // After the two letters come the file size and reserved field, both left zero, the pixel
    // offset 54, the info header size 40, and then width and height. The offset is right because 2
    // + 24 + 4 + 24 bytes precede the pixels.
    for (std::uint32_t field : { 0u, 0u, 54u, 40u, 40u, 30u })
        append_le32(bmp, field);
    append_le16(bmp, 1);
    append_le16(bmp, 24);
    for (int i = 0; i < 6; ++i)
        append_le32(bmp, 0);
    // BMP stores blue first. Rows must be padded to a multiple of 4 bytes, but 40 * 3 = 120
    // already is one, so the pixels can follow each other directly. The positive height means
    // bottom-up rows, which does not matter as only size and flags are checked.
    for (std::size_t i = 0; i < rgb.pixels.size(); i += 3)
        bmp.insert(bmp.end(), { rgb.pixels[i + 2], rgb.pixels[i + 1], rgb.pixels[i] });
    std::vector<std::uint8_t> hdr = bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 30 +X 40\n");
    // Uncompressed four-byte pixels. The second byte is 100 throughout, so no pixel can be
    // mistaken for a run-length marker, which starts with 2, 2 or 1, 1, 1.
    for (std::size_t i = 0; i < 40 * 30; ++i)
        hdr.insert(hdr.end(), { static_cast<std::uint8_t>(i), 100, 200, 128 });

    struct Case {
        std::string name;
        std::vector<std::uint8_t> file;
        bool has_alpha;
    };
    Case const cases[] = {
        { "PNG", write_png(rgba), true },
        { "JPEG", write_jpeg(rgb), false },
        { "GIF", write_gif(40, 30, { { 0, 0, 0 }, { 255, 255, 255 } }, -1, { { 0, 0, 40, 30, std::vector<std::uint8_t>(1200, 1) } }), false },
        { "WebP", write_webp(rgba, false), true },
        { "animated WebP", write_animated_webp({ rgba, rgba }), true },
        { "TIFF", write_tiff(rgba), true },
        { "BMP", bmp, false },
        { "Radiance HDR", hdr, false },
        { "OpenEXR", write_exr(40, 30, std::vector<float>(40 * 30 * 4, 0.5f)), true },
        { "QOI", write_qoi(rgb), false },
        { "PNM", bytes(p6), false },
        { "farbfeld", farbfeld, true },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        // A bound of 20 halves 40x30 to 20x15, so each format passes through the resampler as well
        // as its decoder.
        auto const summary = describe_webp(process_ok(test.file, 20));
        EXPECT_EQ(summary.width, 20);
        EXPECT_EQ(summary.height, 15);
        EXPECT_TRUE(summary.is_lossy);
        // Formats that always carry an alpha channel may still be all opaque; the encoder then drops it.
        if (test.has_alpha) {
            EXPECT_TRUE(summary.has_alpha);
        }
    }
}

// A bound of zero is not an error: both sides stop at one pixel, because a picture without pixels
// could not be encoded.
TEST(ProcessImage, BoundZeroGivesOnePixel)
{
    auto const summary = describe_webp(process_ok(write_png(pattern_picture(800, 600, PixelLayout::Rgb)), 0));
    EXPECT_EQ(summary.width, 1);
    EXPECT_EQ(summary.height, 1);
}

TEST(ProcessImage, RefusesWhatItCannotLoadWithTheLoadPrefix)
{
    using namespace std::string_literals;
    // Takes a std::string so that literals with the s suffix keep their zero bytes; a plain
    // character pointer would end at the first one.
    auto bytes = [](std::string const& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    auto const jpeg = write_jpeg(pattern_picture(64, 64, PixelLayout::Rgb));
    auto bad_crc_png = write_png(pattern_picture(4, 4, PixelLayout::Rgb));
    // The signature, chunk length and chunk type take 16 bytes and the width 4 more, so byte 20 is
    // the top byte of the height. Changing it leaves the stored checksum stale.
    bad_crc_png[20] ^= 1;
    // The first half still begins like a JPEG, so the format is recognised and the failure comes
    // from the decoder running out of data.
    std::vector<std::uint8_t> const truncated_jpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));

    // In the Avif case the literal is split before "ftyp" because f is a hex digit and would
    // otherwise be read as part of the \x1c escape.
    std::pair<std::vector<std::uint8_t>, std::string> const cases[] = {
        { {}, "Image load error: The image format could not be determined" },
        { bytes("Just some words in a text file.\n"), "Image load error: The image format could not be determined" },
        { bytes("\0\0\x02\0\0\0\0\0\0\0\0\0\x01\0\x01\0\x18\0\xff\xff\xff"s), "Image load error: The image format could not be determined" },
        { bytes("\0\0\0\x1c" "ftypavif\0\0\0\0mif1avif"s), "Image load error: The image format Avif is not supported" },
        { truncated_jpeg, "Image load error: Premature end of JPEG file" },
        { bad_crc_png, "Image load error: IHDR: CRC error" },
    };
    for (auto const& [file, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(process_error(file, 512), message);
    }
}

TEST(ProcessImage, ReportsTheEncodersReasonForAnOversizedSide)
{
    // One pixel more than the encoder accepts. The bound of 20000 leaves the width alone, so the
    // encoder refuses it; the bound of 16383 shrinks it by one pixel and the same file succeeds.
    std::vector<std::uint8_t> const row(16384, 90);
    auto const png = write_png(16384, 1, PNG_COLOR_TYPE_GRAY, 8, row);
    EXPECT_EQ(process_error(png, 20000),
        "WebP encoder error: The picture width or height is out of range (at most 16383 pixels)");
    EXPECT_EQ(describe_webp(process_ok(png, 16383)).width, 16383);
}

}
}
