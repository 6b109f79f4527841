#pragma once

#include <cstdint>

namespace calvora::image {

struct Dimensions {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };

    bool operator==(Dimensions const&) const = default;
};

// The size a picture gets inside a square bound: shrunk to fit keeping its aspect, never enlarged.
Dimensions fit_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t bound);

}
