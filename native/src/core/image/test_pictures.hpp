#pragma once

// Writers for the test fixtures, using the same libraries that read them.

#include "core/image/picture.hpp"

#include <ImfHeader.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace calvora::image::test_pictures {

using ByteVector = std::vector<std::uint8_t>;

// A picture whose pixels follow a simple pattern, so decoders can be checked pixel by pixel.
Picture pattern_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout);
Picture solid_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::vector<std::uint8_t> const& colour);

// `samples` holds `channels` samples of `bit_depth` bits per pixel, 16-bit ones big-endian.
ByteVector write_png(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth, ByteVector const& samples);
ByteVector write_png(Picture const& picture);
// Components: 1 grey, 3 RGB, 4 CMYK (stored inverted, as Adobe's writers do).
ByteVector write_jpeg(std::uint32_t width, std::uint32_t height, int components, ByteVector const& samples, int quality = 95);
ByteVector write_jpeg(Picture const& picture, int quality = 95);

struct GifFrame {
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };
    ByteVector indices;
};
ByteVector write_gif(int screen_width, int screen_height, std::vector<std::array<std::uint8_t, 3>> const& palette,
    int transparent_index, std::vector<GifFrame> const& frames);

ByteVector write_webp(Picture const& picture, bool lossless);
ByteVector write_animated_webp(std::vector<Picture> const& frames);
// The orientation tag only labels the rows; they are written in the picture's order.
ByteVector write_tiff(Picture const& picture, std::uint16_t orientation = 1);
// `edit_header` may add attributes; more than one part writes the same pixels into each.
ByteVector write_exr(std::uint32_t width, std::uint32_t height, std::vector<float> const& rgba,
    std::function<void(Imf::Header&)> const& edit_header = {}, int parts = 1);
ByteVector write_qoi(Picture const& picture);

struct WebPSummary {
    int width { 0 };
    int height { 0 };
    bool has_alpha { false };
    bool is_lossy { false };
};
WebPSummary describe_webp(ByteVector const& webp);
// Decodes to RGBA, for checks of colours and transparency.
Picture read_webp(ByteVector const& webp);

void append_le16(ByteVector& out, std::uint32_t value);
void append_le32(ByteVector& out, std::uint32_t value);
void append_be32(ByteVector& out, std::uint32_t value);
void append_text(ByteVector& out, std::string const& text);

}
