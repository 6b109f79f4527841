/*
 * Decodes WebP data into a picture, reading the header first to choose the path. Still images are
 * decoded straight into the picture's own pixels, as RGBA or RGB depending on whether the header
 * reports alpha. Animations go through libwebp's animation decoder, which yields only their first
 * frame, always as RGBA. Failures come back as an error with a readable message.
 */
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <memory>

namespace calvora::image {

namespace {

struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

Error status_error(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY:
        return Error { "Out of memory" };
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        return Error { "The WebP file uses an unsupported feature" };
    case VP8_STATUS_NOT_ENOUGH_DATA:
        return Error { "The WebP data ends early" };
    default:
        return Error { "The WebP data is damaged" };
    }
}

// The 12 is three RGBA buffers of 4 bytes per pixel, so a 1000 by 1000 canvas counts as 12 million
// bytes.
Result<Picture> decode_first_frame(Bytes data, WebPBitstreamFeatures const& features)
{
    // The animation decoder keeps the canvas and the previous canvas, and the frame is copied out.
    if (auto checked = check_decode_size(features.width, features.height, 12); !checked)
        return checked.error();
    WebPData const webp_data { data.data(), data.size() };
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return Error { "The WebP decoder could not start" };
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder { WebPAnimDecoderNew(&webp_data, &options) };
    if (!decoder)
        return Error { "The WebP animation is damaged" };
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info))
        return Error { "The WebP animation is damaged" };
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // The decoder returns the whole composed canvas even when the frame covers only part of it, so
    // the picture takes the canvas size.
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp))
        return Error { "The WebP animation is damaged" };
    auto picture = allocate_picture(info.canvas_width, info.canvas_height, PixelLayout::Rgba);
    // `frame` points into memory owned by the decoder, so it is copied before the decoder is
    // destroyed on return.
    if (picture)
        std::copy_n(frame, picture.value().pixels.size(), picture.value().pixels.begin());
    return picture;
}

}

Result<Picture> decode_webp(Bytes data)
{
    WebPBitstreamFeatures features;
    if (auto status = WebPGetFeatures(data.data(), data.size(), &features); status != VP8_STATUS_OK)
        return status_error(status);
    // The simple decoding functions below reject animations, so these have to branch off first.
    if (features.has_animation)
        return decode_first_frame(data, features);

    auto const layout = features.has_alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    auto picture = allocate_picture(features.width, features.height, layout);
    if (!picture)
        return picture;
    auto& pixels = picture.value().pixels;
    auto const stride = static_cast<int>(picture.value().stride());
    // Passing the buffer size lets libwebp refuse to write when the picture would not fit.
    auto* decoded = layout == PixelLayout::Rgba
        ? WebPDecodeRGBAInto(data.data(), data.size(), pixels.data(), pixels.size(), stride)
        : WebPDecodeRGBInto(data.data(), data.size(), pixels.data(), pixels.size(), stride);
    if (!decoded)
        return Error { "The WebP data is damaged" };
    return picture;
}

}
