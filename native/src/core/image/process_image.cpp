/*
 * Turns the bytes of a picture file into a bounded WebP file in one straight chain: find the
 * format, decode, shrink if needed, encode. Each public function adds steps to the one before it,
 * so the picture from decode passes through decode_and_fit into process_image. The first failing
 * step ends the chain. Its prefix is added once, in the function where the step fails, so
 * process_image hands load errors on unchanged.
 */
#include "core/image/process_image.hpp"

#include "core/image/decoders.hpp"
#include "core/image/fit_dimensions.hpp"
#include "core/image/image_format.hpp"
#include "core/image/resample.hpp"
#include "core/image/webp_encoder.hpp"

#include <string>

namespace calvora::image {

namespace {

Result<Picture> decode(Bytes data)
{
    auto const format = detect_format(data);
    if (!format)
        return Error { "The image format could not be determined" };
    switch (*format) {
    case ImageFormat::Png:
        return decode_png(data);
    case ImageFormat::Jpeg:
        return decode_jpeg(data);
    case ImageFormat::Gif:
        return decode_gif(data);
    case ImageFormat::WebP:
        return decode_webp(data);
    case ImageFormat::Tiff:
        return decode_tiff(data);
    case ImageFormat::Dds:
        return decode_dds(data);
    case ImageFormat::Bmp:
        return decode_bmp(data);
    case ImageFormat::Ico:
        return decode_ico(data);
    case ImageFormat::RadianceHdr:
        return decode_hdr(data);
    case ImageFormat::Avif:
        return Error { "The image format Avif is not supported" };
    case ImageFormat::OpenExr:
        return decode_exr(data);
    case ImageFormat::Qoi:
        return decode_qoi(data);
    case ImageFormat::Pnm:
        return decode_pnm(data);
    case ImageFormat::Farbfeld:
        return decode_farbfeld(data);
    }
    // Reached only when the value matches no case. Having no default label lets compilers warn
    // when a new format is left out of the switch.
    return Error { "The image format could not be determined" };
}

}

Result<Picture> decode_and_fit(std::span<std::uint8_t const> data, std::uint32_t max_dimension)
{
    auto decoded = decode(data);
    if (!decoded)
        return Error { "Image load error: " + decoded.error().message };
    auto picture = std::move(decoded).value();

    auto const target = fit_dimensions(picture.width, picture.height, max_dimension);
    // A picture that already fits skips the resampler, so its decoded pixels reach the encoder
    // unchanged. With a bound of 1024, 4000x3000 becomes 1024x768.
    if (target.width != picture.width || target.height != picture.height)
        picture = resample_catmull_rom(picture, target);
    return picture;
}

Result<std::vector<std::uint8_t>> process_image(std::span<std::uint8_t const> data, std::uint32_t max_dimension)
{
    auto picture = decode_and_fit(data, max_dimension);
    if (!picture)
        return picture.error();
    auto encoded = encode_webp(picture.value());
    if (!encoded)
        return Error { "WebP encoder error: " + encoded.error().message };
    return encoded;
}

}
