/*
 * Encodes an RGB or RGBA picture as lossy WebP and returns the bytes. The size is checked first,
 * then the pixels are imported into libwebp's own picture, and the encoder sends its output to a
 * growing memory buffer. One state object owns both the imported picture and that buffer, so every
 * exit after its creation frees them. libwebp's error codes are turned into messages for the
 * caller.
 */
#include "core/image/webp_encoder.hpp"

#include <webp/encode.h>

namespace calvora::image {

namespace {

constexpr float quality = 90.0f;

// With no default case, compilers can warn when the enumeration gains a code that has no message
// here.
char const* describe(WebPEncodingError error)
{
    switch (error) {
    case VP8_ENC_OK:
        return "No error";
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
        return "Out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return "Out of memory while writing the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER:
        return "A required parameter is missing";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
        return "The encoder configuration is invalid";
    case VP8_ENC_ERROR_BAD_DIMENSION:
        return "The picture width or height is out of range (at most 16383 pixels)";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return "The first partition is larger than 512 KiB";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
        return "A partition is larger than 16 MiB";
    case VP8_ENC_ERROR_BAD_WRITE:
        return "The encoded bytes could not be written";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
        return "The encoded file would be larger than 4 GiB";
    case VP8_ENC_ERROR_USER_ABORT:
        return "The encoding was aborted";
    case VP8_ENC_ERROR_LAST:
        break;
    }
    return "Unknown encoder error";
}

// Both structs are initialised before use, so the destructor can free them even if the import or
// encoding stopped halfway.
class EncoderState {
public:
    EncoderState()
    {
        WebPPictureInit(&m_picture);
        WebPMemoryWriterInit(&m_writer);
    }
    ~EncoderState()
    {
        WebPPictureFree(&m_picture);
        WebPMemoryWriterClear(&m_writer);
    }
    // A copy would hold the same buffers and free them a second time.
    EncoderState(EncoderState const&) = delete;
    EncoderState& operator=(EncoderState const&) = delete;

    WebPPicture& picture() { return m_picture; }
    WebPMemoryWriter& writer() { return m_writer; }

private:
    WebPPicture m_picture;
    WebPMemoryWriter m_writer;
};

}

Result<std::vector<std::uint8_t>> encode_webp(Picture const& source)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        return Error { describe(VP8_ENC_ERROR_INVALID_CONFIGURATION) };
    config.quality = quality;

    // Refused before importing, so an oversized picture is not first copied for nothing.
    if (source.width == 0 || source.height == 0 || source.width > WEBP_MAX_DIMENSION || source.height > WEBP_MAX_DIMENSION)
        return Error { describe(VP8_ENC_ERROR_BAD_DIMENSION) };

    EncoderState state;
    auto& picture = state.picture();
    // The import reads width and height from the picture to size its allocation, so they are set
    // first.
    picture.width = static_cast<int>(source.width);
    picture.height = static_cast<int>(source.height);
    auto const stride = static_cast<int>(source.stride());
    bool const imported = source.layout == PixelLayout::Rgba
        ? WebPPictureImportRGBA(&picture, source.pixels.data(), stride)
        : WebPPictureImportRGB(&picture, source.pixels.data(), stride);
    // If the import fails without setting a code, running out of memory is reported, instead of
    // "No error".
    if (!imported)
        return Error { describe(picture.error_code != VP8_ENC_OK ? picture.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY) };

    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &state.writer();
    if (!WebPEncode(&config, &picture))
        return Error { describe(picture.error_code) };
    auto const& writer = state.writer();
    // The bytes are copied out because the state's destructor frees the writer's memory on return.
    return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

}
