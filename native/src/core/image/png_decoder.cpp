#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace calvora::image {

namespace {

struct PngSource {
    Bytes data;
    std::size_t offset { 0 };
    std::string error;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->data.size() - source->offset)
        png_error(png, "The PNG data ends early");
    std::memcpy(out, source->data.data() + source->offset, length);
    source->offset += length;
}

// libpng's default handler prints to stderr and aborts; ours keeps the text and jumps back.
[[noreturn]] void on_png_error(png_structp png, png_const_charp message)
{
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    source->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) { }

// The 8-bit output at its widest; libpng itself keeps only a few rows.
constexpr std::uint64_t bytes_per_pixel = 4;

class PngReader {
public:
    PngReader()
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr))
        , m_info(m_png ? png_create_info_struct(m_png) : nullptr)
    {
    }
    ~PngReader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    PngReader(PngReader const&) = delete;
    PngReader& operator=(PngReader const&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png;
    png_infop m_info;
};

// Runs between setjmp and libpng; holds no object with a destructor, since a longjmp skips it.
bool read_png(PngReader& reader, PngSource& source, Result<Picture>& result, std::vector<png_bytep>& rows)
{
    auto* png = reader.png();
    auto* info = reader.info();
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_error_fn(png, &source, on_png_error, on_png_warning);
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);

    auto const width = png_get_image_width(png, info);
    auto const height = png_get_image_height(png, info);
    if (auto checked = check_decode_size(width, height, bytes_per_pixel); !checked) {
        result = checked.error();
        return true;
    }

    png_set_expand(png);
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    auto const layout = png_get_channels(png, info) == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
    result = allocate_picture(width, height, layout);
    if (!result)
        return true;
    auto& picture = result.value();
    if (rows.size() != height)
        png_error(png, "The PNG header is damaged");
    if (png_get_rowbytes(png, info) != picture.stride())
        png_error(png, "Unexpected PNG row layout");
    for (std::size_t y = 0; y < height; ++y)
        rows[y] = picture.pixels.data() + y * picture.stride();
    png_read_image(png, rows.data());
    return true;
}

}

Result<Picture> decode_png(Bytes data)
{
    PngReader reader;
    if (!reader.png() || !reader.info())
        return Error { "Out of memory" };
    PngSource source { data };
    Result<Picture> result = Error { "The PNG data is damaged" };
    std::vector<png_bytep> rows;
    // The row table is sized from the header here, so nothing is allocated inside the jump region
    // beyond the picture itself; read_png checks that libpng agrees.
    if (data.size() >= 24) {
        auto const height = (std::uint32_t { data[20] } << 24) | (data[21] << 16) | (data[22] << 8) | data[23];
        if (check_decode_size(1, height, bytes_per_pixel))
            rows.resize(height);
    }
    if (!read_png(reader, source, result, rows))
        return Error { source.error };
    return result;
}

}
