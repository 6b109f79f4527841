/*
 * Checks the resampler through properties that must hold for its output, with no stored reference
 * pictures. Small synthetic pictures (solid, striped, graded, half transparent) are each built so
 * that the right answer is known in advance. Together they cover weight normalisation, kernel
 * widening, clamping, alpha weighting and the behaviour of an axis that keeps its size.
 */
#include "core/image/resample.hpp"
#include "core/image/test_pictures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace calvora::image {
namespace {

using test_pictures::pattern_picture;
using test_pictures::solid_picture;

TEST(ResampleCatmullRom, KeepsAConstantColourExactly)
{
    struct Case {
        std::uint32_t width, height;
        Dimensions target;
        PixelLayout layout;
        std::vector<std::uint8_t> colour;
    };
    // The sizes include a ratio close to one, an axis of a single pixel, and a reduction to 1x1
    // where one output covers the whole picture. Weights that missed a total of one would show up
    // as a shifted colour.
    Case const cases[] = {
        { 400, 300, { 128, 96 }, PixelLayout::Rgb, { 200, 17, 99 } },
        { 97, 1001, { 31, 320 }, PixelLayout::Rgb, { 255, 0, 1 } },
        { 300, 200, { 299, 199 }, PixelLayout::Rgba, { 12, 250, 128, 255 } },
        { 300, 200, { 7, 5 }, PixelLayout::Rgba, { 12, 250, 128, 255 } },
        { 513, 1, { 512, 1 }, PixelLayout::Rgb, { 1, 2, 3 } },
        { 800, 600, { 1, 1 }, PixelLayout::Rgb, { 90, 180, 45 } },
        // Translucent: alpha stays exact; colours may lose a step through the alpha weighting.
        { 64, 64, { 20, 20 }, PixelLayout::Rgba, { 255, 128, 0, 128 } },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(testing::Message() << test.width << "x" << test.height << " to " << test.target.width << "x"
                                        << test.target.height);
        auto const result = resample_catmull_rom(solid_picture(test.width, test.height, test.layout, test.colour), test.target);
        ASSERT_EQ(result.width, test.target.width);
        ASSERT_EQ(result.height, test.target.height);
        ASSERT_EQ(result.layout, test.layout);
        ASSERT_EQ(result.pixels.size(), result.stride() * result.height);
        // Only these colours are multiplied by alpha and divided again, with rounding both times.
        // Opaque pictures skip that, so they get no tolerance.
        bool const translucent = test.layout == PixelLayout::Rgba && test.colour[3] != 255;
        for (std::size_t i = 0; i < result.pixels.size(); ++i) {
            auto const channel = i % result.channels();
            auto const tolerance = translucent && channel < 3 ? 1 : 0;
            ASSERT_LE(std::abs(result.pixels[i] - test.colour[channel]), tolerance) << "sample " << i;
        }
    }
}

TEST(ResampleCatmullRom, AveragesFineDetailWhenShrinking)
{
    // Alternating black and white columns become mid grey, not a copy of either.
    Picture stripes { 400, 4, PixelLayout::Rgb, {} };
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c)
                stripes.pixels.push_back(x % 2 ? 255 : 0);
    auto const result = resample_catmull_rom(stripes, { 100, 4 });
    // The kernel reaches 8 source columns to each side of 4x + 2. For columns 2 to 97 that lies
    // inside the picture, so black and white balance at 127.5; nearer the border the window is cut
    // and the balance can be lost.
    for (std::size_t x = 2; x < 98; ++x)
        EXPECT_NEAR(result.pixels[x * 3], 128, 3) << "column " << x;
}

TEST(ResampleCatmullRom, KeepsAGradientMonotonicAndInRange)
{
    // Spans the full range, from 0 at column 0 to 255 at column 999. All rows are equal, so
    // reducing the height to 1 does not affect the values.
    Picture gradient { 1000, 3, PixelLayout::Rgb, {} };
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 1000; ++x)
            for (int c = 0; c < 3; ++c)
                gradient.pixels.push_back(static_cast<std::uint8_t>(x * 255 / 999));
    auto const result = resample_catmull_rom(gradient, { 333, 1 });
    for (std::size_t x = 1; x < 333; ++x)
        EXPECT_GE(result.pixels[x * 3], result.pixels[(x - 1) * 3]) << "column " << x;
    // The end columns average several source columns, so they may miss pure 0 and 255 slightly.
    EXPECT_LE(result.pixels[0], 2);
    EXPECT_GE(result.pixels[332 * 3], 253);
}

TEST(ResampleCatmullRom, TransparentPixelsDoNotTintTheirNeighbours)
{
    // Left half opaque red, right half fully transparent green: no green may leak into red.
    Picture picture { 64, 8, PixelLayout::Rgba, {} };
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::array<std::uint8_t, 4> const pixel = x < 32 ? std::array<std::uint8_t, 4> { 255, 0, 0, 255 }
                                                             : std::array<std::uint8_t, 4> { 0, 255, 0, 0 };
            picture.pixels.insert(picture.pixels.end(), pixel.begin(), pixel.end());
        }
    auto const result = resample_catmull_rom(picture, { 16, 2 });
    for (std::size_t x = 0; x < 16; ++x) {
        auto const* pixel = result.pixels.data() + x * 4;
        // Colour is compared only where something is visible; at alpha 0 it has no meaning.
        if (pixel[3] > 0) {
            EXPECT_EQ(pixel[1], 0) << "column " << x;
        }
    }
    // The outermost outputs lie far from the boundary at column 32: output 0 reads source columns
    // 0 to 9, all opaque, and output 15 reads 54 to 63, all transparent. Their alpha must
    // therefore be exact.
    EXPECT_EQ(result.pixels[3], 255);
    EXPECT_EQ(result.pixels[15 * 4 + 3], 0);
}

// The vertical pass still runs here, at a ratio of one. Its tap distances are then -1, 0, 1 and 2,
// where the kernel is 0, 1, 0 and 0, so each row is copied unchanged.
TEST(ResampleCatmullRom, LeavesAnAxisOfUnchangedSizeAsItWas)
{
    auto const source = pattern_picture(90, 60, PixelLayout::Rgb);
    auto const narrow = resample_catmull_rom(source, { 30, 60 });
    ASSERT_EQ(narrow.width, 30u);
    ASSERT_EQ(narrow.height, 60u);
    // Green depends on the row only, so shrinking the width alone keeps each row's green.
    for (std::uint32_t y = 0; y < 60; ++y)
        for (std::uint32_t x = 0; x < 30; ++x)
            EXPECT_EQ(narrow.pixels[y * narrow.stride() + x * 3 + 1], source.pixels[y * source.stride() + 1]) << x << "," << y;
}

}
}
