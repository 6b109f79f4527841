/*
 * Decodes an OpenEXR image held in memory into an 8-bit RGBA picture, one scanline at a time.
 * decode_exr works in a fixed order: the attribute walk, a probe of the data window with the core
 * library, the size limit, and after those the C++ reader, which pulls its bytes through
 * MemoryStream. Every scanline lands in the same row buffer and is converted before the next read
 * overwrites it. Failures come back as an Error instead of an exception.
 */
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"
#include "core/image/exr_header.hpp"
#include "core/image/tone_map.hpp"

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <openexr.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

namespace calvora::image {

namespace {

// Feeds the C++ reader from the bytes in memory.
class MemoryStream final : public Imf::IStream {
public:
    explicit MemoryStream(Bytes data)
        : Imf::IStream("memory")
        , m_data(data)
    {
    }

    bool read(char out[], int count) override
    {
        // The offset is compared with the size before the subtraction, because seekg accepts any
        // position: at offset 120 of 100 bytes the unsigned difference would wrap to a huge number
        // and let the copy through.
        if (count < 0 || m_offset > m_data.size() || static_cast<std::size_t>(count) > m_data.size() - m_offset)
            throw std::runtime_error("The OpenEXR data ends early");
        std::memcpy(out, m_data.data() + m_offset, static_cast<std::size_t>(count));
        m_offset += static_cast<std::size_t>(count);
        // False tells the reader that this read took the last byte; it is not a failure, which
        // throws instead.
        return m_offset < m_data.size();
    }

    std::uint64_t tellg() override { return m_offset; }
    void seekg(std::uint64_t position) override { m_offset = position; }

private:
    Bytes m_data;
    std::uint64_t m_offset { 0 };
};

// Unlike MemoryStream, a read past the end is cut short, not refused: 64 bytes wanted at offset 90
// of 100 return 10, and at offset 100 or later return 0.
std::int64_t read_for_probe(exr_const_context_t, void* user_data, void* out, std::uint64_t size, std::uint64_t offset,
    exr_stream_error_func_ptr_t)
{
    auto const* data = static_cast<Bytes const*>(user_data);
    if (offset >= data->size())
        return 0;
    auto const count = std::min<std::uint64_t>(size, data->size() - offset);
    std::memcpy(out, data->data() + offset, count);
    return static_cast<std::int64_t>(count);
}

std::int64_t probe_size(exr_const_context_t, void* user_data)
{
    return static_cast<std::int64_t>(static_cast<Bytes const*>(user_data)->size());
}

void silence(exr_const_context_t, exr_result_t, char const*) { }

struct Box {
    std::int64_t width;
    std::int64_t height;
};

// The header is read with the checking core library first, so the data window is known and
// limited before the C++ reader sizes any table or buffer from it.
Result<Box> probe_data_window(Bytes data)
{
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    init.error_handler_fn = silence;
    init.user_data = &data;
    init.read_fn = read_for_probe;
    init.size_fn = probe_size;
    init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
    exr_context_t context = nullptr;
    auto status = exr_start_read(&context, "memory", &init);
    exr_attr_box2i_t window {};
    if (status == EXR_ERR_SUCCESS)
        status = exr_get_data_window(context, 0, &window);
    // Runs after failures too, and before returning, since the context holds a pointer to the
    // local parameter `data`.
    exr_finish(&context);
    if (status != EXR_ERR_SUCCESS)
        return Error { exr_get_default_error_message(status) };
    // Both window corners are inclusive, so 0 to 1 is two pixels wide. Widening to 64 bits first
    // keeps extreme int corners from overflowing.
    return Box { std::int64_t { window.max.x } - window.min.x + 1, std::int64_t { window.max.y } - window.min.y + 1 };
}

}

Result<Picture> decode_exr(Bytes data)
{
    if (auto checked = check_exr_header(data); !checked)
        return checked.error();
    auto box = probe_data_window(data);
    if (!box)
        return box.error();
    // A window whose maximum lies below its minimum gives zero or less here.
    if (box.value().width <= 0 || box.value().height <= 0)
        return Error { "The image has no pixels" };
    // One row of half-float RGBA at a time plus the 8-bit output.
    if (auto checked = check_decode_size(box.value().width, box.value().height, 4); !checked)
        return checked.error();

    // OpenEXR reports every failure by exception, which must not leave this function.
    try {
        MemoryStream stream { data };
        Imf::RgbaInputFile file { stream };
        auto const window = file.dataWindow();
        auto const width = std::int64_t { window.max.x } - window.min.x + 1;
        auto const height = std::int64_t { window.max.y } - window.min.y + 1;
        // The limit was applied to the probed size, so the C++ reader must agree with it before
        // anything is allocated from its own window.
        if (width != box.value().width || height != box.value().height)
            return Error { "The OpenEXR header is inconsistent" };
        auto picture = allocate_picture(width, height, PixelLayout::Rgba);
        if (!picture)
            return picture;
        auto& pixels = picture.value().pixels;
        // Holds a single scanline; with min.x at 10, pixel 10 of the file lands in row[0].
        std::vector<Imf::Rgba> row(static_cast<std::size_t>(width));
        // A zero row stride maps every scanline onto the same buffer, so the base stays near it.
        file.setFrameBuffer(row.data() - window.min.x, 1, 0);
        for (std::int64_t y = 0; y < height; ++y) {
            // Scanlines are addressed in data window coordinates, so with min.y at -5 the first
            // output row reads scanline -5.
            file.readPixels(static_cast<int>(window.min.y + y));
            auto* out = pixels.data() + static_cast<std::size_t>(y) * picture.value().stride();
            for (auto const& pixel : row) {
                *out++ = linear_to_srgb8(pixel.r);
                *out++ = linear_to_srgb8(pixel.g);
                *out++ = linear_to_srgb8(pixel.b);
                *out++ = unit_to_8bit(pixel.a);
            }
        }
        return picture;
    } catch (std::exception const& exception) {
        return Error { exception.what() };
    } catch (...) {
        return Error { "The OpenEXR data is damaged" };
    }
}

}
