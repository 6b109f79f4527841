/*
 * Decodes the first frame of an in-memory GIF into an RGBA picture the size of the logical screen.
 * giflib pulls its bytes through a callback that advances a shared offset, so records can only be
 * read in file order. The record loop remembers the transparent index until an image descriptor
 * appears, then the rows are decoded and copied to their place on the canvas. Pixels the frame
 * does not draw keep what allocate_picture put there.
 */
#include "core/image/decode_limits.hpp"
#include "core/image/decoders.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace calvora::image {

namespace {

// Reaches the read callback through the handle's UserData, so it must stay alive as long as the
// handle does.
struct GifSource {
    Bytes data;
    std::size_t offset { 0 };
};

int read_from_memory(GifFileType* gif, GifByteType* out, int length)
{
    auto* source = static_cast<GifSource*>(gif->UserData);
    // A negative length counts as 0 and a request past the end is cut to what is left. The offset
    // therefore never passes the data size, and the subtraction cannot wrap.
    auto const count = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), source->data.size() - source->offset);
    std::memcpy(out, source->data.data() + source->offset, count);
    source->offset += count;
    // A count below the requested length is how giflib learns that the data ran out.
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};

Error gif_error(int code)
{
    // GifErrorString returns null for a code it does not know, and the fixed text below covers
    // that case.
    if (auto const* text = GifErrorString(code))
        return Error { text };
    return Error { "The GIF data is damaged" };
}

// The transparent colour index of the graphic control extension that precedes the first frame.
std::optional<int> transparent_index(GifByteType const* extension)
{
    // extension[0] is the block length, then packed flags, delay (2 bytes) and the index.
    if (extension[0] >= 4 && (extension[1] & 0x01))
        return extension[4];
    return std::nullopt;
}

// Rows of an interlaced frame arrive in four passes.
std::vector<int> row_order(int height, bool interlaced)
{
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    // For a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9, so each
    // row appears exactly once.
    constexpr int starts[] = { 0, 4, 2, 1 };
    constexpr int steps[] = { 8, 8, 4, 2 };
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass])
            order.push_back(y);
    }
    return order;
}

}

Result<Picture> decode_gif(Bytes data)
{
    // Declared before the handle, so it is destroyed after it.
    GifSource source { data };
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif { DGifOpen(&source, read_from_memory, &error) };
    if (!gif)
        return gif_error(error);

    // Each graphic control block replaces this value, so the last one before the frame decides.
    // One without the transparency flag resets it to nothing.
    std::optional<int> transparent;
    while (true) {
        GifRecordType record;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR)
            return gif_error(gif->Error);
        if (record == TERMINATE_RECORD_TYPE)
            return Error { "The GIF file has no frame" };
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* extension = nullptr;
            if (DGifGetExtension(gif.get(), &code, &extension) == GIF_ERROR)
                return gif_error(gif->Error);
            // giflib sets the pointer to null after the last sub-block. All of them must be
            // consumed, whatever the extension, or the next record type would be read from the
            // middle of this one.
            while (extension) {
                if (code == GRAPHICS_EXT_FUNC_CODE)
                    transparent = transparent_index(extension);
                if (DGifGetExtensionNext(gif.get(), &extension) == GIF_ERROR)
                    return gif_error(gif->Error);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE)
            continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
            return gif_error(gif->Error);
        break;
    }

    auto const& frame = gif->Image;
    // A colour table of the frame's own takes precedence over the one shared by the whole file.
    auto const* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colours || !colours->Colors)
        return Error { "The GIF frame has no colour table" };
    if (frame.Width <= 0 || frame.Height <= 0)
        return Error { "The image has no pixels" };

    // The first frame is placed on the logical screen; a screen of no size takes the frame's extent.
    std::int64_t canvas_width = gif->SWidth;
    std::int64_t canvas_height = gif->SHeight;
    if (canvas_width <= 0 || canvas_height <= 0) {
        canvas_width = std::int64_t { frame.Left } + frame.Width;
        canvas_height = std::int64_t { frame.Top } + frame.Height;
    }
    // The frame may be larger than the canvas, so its own size is checked too, before the row
    // buffer is allocated.
    if (auto checked = check_decode_size(frame.Width, frame.Height, 1); !checked)
        return checked.error();
    auto picture = allocate_picture(canvas_width, canvas_height, PixelLayout::Rgba);
    if (!picture)
        return picture;

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    auto& canvas = picture.value();
    for (int y : row_order(frame.Height, frame.Interlace)) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
            return gif_error(gif->Error);
        // Rows outside the canvas are skipped only after being decoded, because the compressed
        // data is one continuous stream. The 64-bit sum keeps the offset plus the row from
        // overflowing.
        auto const canvas_y = std::int64_t { frame.Top } + y;
        if (canvas_y < 0 || canvas_y >= canvas_height)
            continue;
        for (int x = 0; x < frame.Width; ++x) {
            auto const canvas_x = std::int64_t { frame.Left } + x;
            if (canvas_x < 0 || canvas_x >= canvas_width)
                continue;
            int const index = line[static_cast<std::size_t>(x)];
            // With no transparent index the optional is empty and equals no int. An index beyond
            // the colour table is left undrawn as well, which keeps the lookup below in range.
            if (index == transparent || index >= colours->ColorCount)
                continue;
            auto const& colour = colours->Colors[index];
            auto* pixel = canvas.pixels.data() + static_cast<std::size_t>(canvas_y) * canvas.stride()
                + static_cast<std::size_t>(canvas_x) * 4;
            pixel[0] = colour.Red;
            pixel[1] = colour.Green;
            pixel[2] = colour.Blue;
            pixel[3] = 255;
        }
    }
    return picture;
}

}
