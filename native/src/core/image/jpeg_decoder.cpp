#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <string>
#include <vector>

namespace calvora::image {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default error_exit calls exit(); ours keeps the text and jumps back to the decoder.
[[noreturn]] void on_jpeg_error(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    errors->manager.format_message(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings about recoverable damage would otherwise go to stderr. A file cut short is an error
// rather than a picture padded with grey.
void on_jpeg_message(j_common_ptr info, int level)
{
    if (level == -1 && info->err->msg_code == JWRN_JPEG_EOF)
        on_jpeg_error(info);
}

std::uint8_t cmyk_channel(unsigned colour, unsigned black, bool inverted)
{
    // Adobe's writers store CMYK inverted, which is what nearly every CMYK JPEG carries.
    if (!inverted) {
        colour = 255 - colour;
        black = 255 - black;
    }
    return static_cast<std::uint8_t>((colour * black + 127) / 255);
}

class JpegDecompressor {
public:
    JpegDecompressor() = default;
    ~JpegDecompressor()
    {
        if (m_created)
            jpeg_destroy_decompress(&m_info);
    }
    JpegDecompressor(JpegDecompressor const&) = delete;
    JpegDecompressor& operator=(JpegDecompressor const&) = delete;

    jpeg_decompress_struct& info() { return m_info; }
    void mark_created() { m_created = true; }

private:
    jpeg_decompress_struct m_info {};
    bool m_created { false };
};

// Runs inside the jump region: every buffer it fills is owned by the caller's frame.
bool read_jpeg(JpegDecompressor& decompressor, JpegErrors& errors, Bytes data, Result<Picture>& result,
    std::vector<std::uint8_t>& cmyk_row)
{
    auto& info = decompressor.info();
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_jpeg_error;
    errors.manager.emit_message = on_jpeg_message;
    if (setjmp(errors.jump))
        return false;
    jpeg_create_decompress(&info);
    decompressor.mark_created();
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);

    // Progressive and multi-scan pictures keep every coefficient (2 bytes per sample) until the end.
    std::uint64_t bytes_per_pixel = 4;
    if (jpeg_has_multiple_scans(&info))
        bytes_per_pixel += 2 * static_cast<std::uint64_t>(info.num_components);
    if (auto checked = check_decode_size(info.image_width, info.image_height, bytes_per_pixel); !checked) {
        result = checked.error();
        return true;
    }

    bool const is_cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = is_cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_width != info.image_width || info.output_height != info.image_height)
        ERREXIT(&info, JERR_IMAGE_TOO_BIG);

    result = allocate_picture(info.output_width, info.output_height, PixelLayout::Rgb);
    if (!result)
        return true;
    auto& picture = result.value();
    if (is_cmyk)
        cmyk_row.resize(static_cast<std::size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        auto* row = picture.pixels.data() + info.output_scanline * picture.stride();
        JSAMPROW target = is_cmyk ? cmyk_row.data() : row;
        jpeg_read_scanlines(&info, &target, 1);
        if (!is_cmyk)
            continue;
        for (std::size_t x = 0; x < info.output_width; ++x) {
            auto const* cmyk = cmyk_row.data() + x * 4;
            for (std::size_t c = 0; c < 3; ++c)
                row[x * 3 + c] = cmyk_channel(cmyk[c], cmyk[3], info.saw_Adobe_marker);
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

}

Result<Picture> decode_jpeg(Bytes data)
{
    JpegDecompressor decompressor;
    JpegErrors errors {};
    Result<Picture> result = Error { "The JPEG data is damaged" };
    std::vector<std::uint8_t> cmyk_row;
    if (!read_jpeg(decompressor, errors, data, result, cmyk_row))
        return Error { errors.message };
    return result;
}

}
