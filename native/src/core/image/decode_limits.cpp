/*
 * Refuses empty pictures and those whose pixel bytes would exceed max_decode_bytes, and allocates
 * the rest. allocate_picture runs the check itself, so its size product cannot overflow.
 */
#include "core/image/decode_limits.hpp"

namespace calvora::image {

Result<void> check_decode_size(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel)
{
    if (width == 0 || height == 0)
        return Error { "The image has no pixels" };
    // Dividing instead of multiplying keeps every step inside 64 bits, whatever the header claims.
    if (width > max_decode_bytes || height > max_decode_bytes / width
        || bytes_per_pixel > max_decode_bytes / (width * height))
        return Error { "Memory limit exceeded" };
    return {};
}

Result<Picture> allocate_picture(std::uint64_t width, std::uint64_t height, PixelLayout layout)
{
    auto const channels = static_cast<std::uint64_t>(layout);
    if (auto checked = check_decode_size(width, height, channels); !checked)
        return checked.error();
    Picture picture;
    // The check keeps both sides within max_decode_bytes, by default 2^29, so they fit in 32 bits.
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height);
    picture.layout = layout;
    picture.pixels.resize(width * height * channels);
    return picture;
}

}
