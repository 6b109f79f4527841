#pragma once

#include <cstdint>
#include <vector>

namespace calvora::image {

// Every decoder hands back 8-bit samples, so the resampler and the encoder see one layout.
enum class PixelLayout : std::uint8_t {
    Rgb = 3,
    Rgba = 4,
};

struct Picture {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    PixelLayout layout { PixelLayout::Rgb };
    std::vector<std::uint8_t> pixels;

    std::size_t channels() const { return static_cast<std::size_t>(layout); }
    std::size_t stride() const { return static_cast<std::size_t>(width) * channels(); }
};

}
