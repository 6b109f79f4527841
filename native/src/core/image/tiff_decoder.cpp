#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace calvora::image {

namespace {

struct TiffSource {
    Bytes data;
    toff_t offset { 0 };
    std::string error;
};

tmsize_t read_from_memory(thandle_t handle, void* out, tmsize_t size)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (size <= 0 || source->offset >= source->data.size())
        return 0;
    auto const count = std::min<std::size_t>(static_cast<std::size_t>(size), source->data.size() - source->offset);
    std::memcpy(out, source->data.data() + source->offset, count);
    source->offset += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t refuse_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_in_memory(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = source->offset;
    else if (whence == SEEK_END)
        base = source->data.size();
    // Offsets past the end are allowed like in a file; reads there return nothing.
    source->offset = base + offset;
    return source->offset;
}

int close_memory(thandle_t) { return 0; }

toff_t memory_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->data.size(); }

int no_mapping(thandle_t, void**, toff_t*) { return 0; }
void no_unmapping(thandle_t, void*, toff_t) { }

// libtiff prints warnings and errors to stderr unless a handler takes them.
int keep_error(TIFF*, void* user_data, char const*, char const* format, va_list arguments)
{
    auto* source = static_cast<TiffSource*>(user_data);
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->error = text;
    }
    return 1;
}

int ignore_warning(TIFF*, void*, char const*, char const*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

Error failure(TiffSource const& source)
{
    return Error { source.error.empty() ? std::string { "The TIFF data is damaged" } : source.error };
}

}

Result<Picture> decode_tiff(Bytes data)
{
    TiffSource source { data };
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options { TIFFOpenOptionsAlloc() };
    if (!options)
        return Error { "Out of memory" };
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, &source);
    // libtiff's own buffers (strips, tiles, tag arrays) stay under the same limit.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_decode_bytes));

    // "m" keeps libtiff from mapping: the bytes are already in memory.
    std::unique_ptr<TIFF, TiffCloser> tiff { TIFFClientOpenExt("memory", "rm", &source, read_from_memory,
        refuse_write, seek_in_memory, close_memory, memory_size, no_mapping, no_unmapping, options.get()) };
    if (!tiff)
        return failure(source);

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        return Error { "The TIFF file has no picture size" };
    // TIFFReadRGBAImage fills a packed ABGR raster that is then repacked as RGBA bytes.
    if (auto checked = check_decode_size(width, height, 8); !checked)
        return checked.error();
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        return Error { message };

    // Asking for the file's own orientation keeps the rows as stored: the tag is not applied.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), orientation, 1))
        return failure(source);

    auto picture = allocate_picture(width, height, PixelLayout::Rgba);
    if (!picture)
        return picture;
    // The raster's colours come multiplied by alpha, whatever the file stored; the rest of the
    // pipeline expects them straight.
    auto* out = picture.value().pixels.data();
    for (auto const packed : raster) {
        unsigned const alpha = TIFFGetA(packed);
        for (unsigned const colour : { TIFFGetR(packed), TIFFGetG(packed), TIFFGetB(packed) }) {
            auto const straight = alpha == 255 ? colour : alpha == 0 ? 0u : (colour * 255 + alpha / 2) / alpha;
            *out++ = static_cast<std::uint8_t>(std::min(straight, 255u));
        }
        *out++ = static_cast<std::uint8_t>(alpha);
    }
    return picture;
}

}
