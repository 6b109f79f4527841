/*
 * Builds pictures in memory and encodes them as PNG, JPEG, GIF, WebP, TIFF, EXR or QOI byte
 * vectors for image tests. A test typically makes a picture with a pattern or one colour, passes
 * it to a writer and hands the bytes on. Most writers collect the library's output directly in
 * memory, while the TIFF one goes through a temporary file that is read back and deleted. The WebP
 * readers work the other way, turning encoded bytes into a summary or an RGBA picture. Failures of
 * the encoding libraries are not reported to the caller.
 */
#include "core/image/test_pictures.hpp"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfIO.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <cstdio>
#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <qoi.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace calvora::image::test_pictures {

// Each channel uses its own formula, so swapped channels or shifted rows show up in a comparison.
// The pixel at x 2, y 3 gets red 2 * 37 + 3 * 11 = 107, green 3 * 53 + 7 = 166, blue (2 ^ 3) * 29
// = 29 and alpha 255 - 5 * 13 = 190. Larger values wrap modulo 256: at x 10, y 0 red is 370,
// stored as 114.
Picture pattern_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout)
{
    Picture picture { width, height, layout, {} };
    picture.pixels.resize(picture.stride() * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* pixel = picture.pixels.data() + y * picture.stride() + x * picture.channels();
            pixel[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
            pixel[1] = static_cast<std::uint8_t>(y * 53 + 7);
            pixel[2] = static_cast<std::uint8_t>((x ^ y) * 29);
            if (layout == PixelLayout::Rgba)
                pixel[3] = static_cast<std::uint8_t>(255 - (x + y) * 13);
        }
    }
    return picture;
}

// `colour` needs at least one value per channel of the layout; extra values are ignored.
Picture solid_picture(std::uint32_t width, std::uint32_t height, PixelLayout layout, std::vector<std::uint8_t> const& colour)
{
    Picture picture { width, height, layout, {} };
    picture.pixels.resize(picture.stride() * height);
    // Cycling through the channels works because rows follow each other without padding: in RGBA,
    // byte 7 takes colour[7 % 4], the alpha of the second pixel.
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = colour[i % picture.channels()];
    return picture;
}

// Low byte first, and bits above the lower 16 are dropped: 0x12345 appends 45 23.
void append_le16(ByteVector& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The low half goes first, so 0x11223344 appends 44 33 22 11.
void append_le32(ByteVector& out, std::uint32_t value)
{
    append_le16(out, value & 0xffff);
    append_le16(out, value >> 16);
}

// High byte first, so 0x11223344 appends 11 22 33 44.
void append_be32(ByteVector& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_text(ByteVector& out, std::string const& text) { out.insert(out.end(), text.begin(), text.end()); }

ByteVector write_png(std::uint32_t width, std::uint32_t height, int colour_type, int bit_depth, ByteVector const& samples)
{
    ByteVector out;
    auto* png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = png_create_info_struct(png);
    // The write callback receives `out` as its io pointer and appends each chunk, so `out` has to
    // outlive the png struct.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* target = static_cast<ByteVector*>(png_get_io_ptr(p));
            target->insert(target->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng derives the row length from the header set above, so `samples` must hold tightly
    // packed rows of that size: five 16-bit RGB pixels take 5 * 3 * 2 = 30 bytes.
    std::size_t const row_bytes = png_get_rowbytes(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, samples.data() + y * row_bytes);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

ByteVector write_png(Picture const& picture)
{
    return write_png(picture.width, picture.height,
        picture.layout == PixelLayout::Rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8, picture.pixels);
}

// Component counts other than 1 and 3 are treated as CMYK. Samples go in unchanged, so CMYK values
// that should be stored inverted must already be inverted in `samples`.
ByteVector write_jpeg(std::uint32_t width, std::uint32_t height, int components, ByteVector const& samples, int quality)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The standard error manager ends the process on a fatal libjpeg error, so a bad argument does
    // not come back as a return value.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
    // The defaults depend on the input colour space, so that is set before this call; the quality
    // comes after it, or the defaults would replace it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (components == 4)
        info.write_Adobe_marker = TRUE;
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline, which therefore serves as both loop counter and
    // row index.
    while (info.next_scanline < height) {
        auto* row = const_cast<std::uint8_t*>(samples.data() + info.next_scanline * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing flushes the last data and stores the final buffer address and size, so neither may
    // be read earlier.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    ByteVector out(buffer, buffer + size);
    // jpeg_mem_dest allocates with malloc and leaves the buffer to the caller; destroying the
    // compressor does not free it.
    std::free(buffer);
    return out;
}

// Three components are passed whatever the layout, so the picture has to be RGB.
ByteVector write_jpeg(Picture const& picture, int quality)
{
    return write_jpeg(picture.width, picture.height, 3, picture.pixels, quality);
}

// A negative `transparent_index` means no transparency. Each frame needs width * height indices,
// one byte per pixel, row by row.
ByteVector write_gif(int screen_width, int screen_height, std::vector<std::array<std::uint8_t, 3>> const& palette,
    int transparent_index, std::vector<GifFrame> const& frames)
{
    ByteVector out;
    int error = 0;
    auto* gif = EGifOpen(
        &out,
        [](GifFileType* file, GifByteType const* data, int length) {
            auto* target = static_cast<ByteVector*>(file->UserData);
            target->insert(target->end(), data, data + length);
            // giflib compares the returned count with the requested one and takes a smaller value
            // as a write failure.
            return length;
        },
        &error);
    std::vector<GifColorType> colours;
    for (auto const& entry : palette)
        colours.push_back({ entry[0], entry[1], entry[2] });
    // A GIF colour table holds a power of two entries. Five colours raise `bits` from 1 to 3, and
    // the table is padded with black to 8 entries; even an empty palette gets two.
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colours.size()))
        ++bits;
    colours.resize(std::size_t { 1 } << bits);
    auto* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    // The version is part of the file's opening bytes, so it has to be chosen before the screen
    // descriptor is written.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen_width, screen_height, bits, 0, map);
    for (auto const& frame : frames) {
        // A graphics control extension applies only to the image that follows it, so it is
        // repeated before each frame. The block sets no disposal, no user input and no delay.
        if (transparent_index >= 0) {
            GraphicsControlBlock control { 0, false, 0, transparent_index };
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
        }
        EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
        for (int y = 0; y < frame.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(frame.indices.data() + y * frame.width), frame.width);
    }
    // Closing writes the trailer byte through the callback, so `out` is complete only after this
    // call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

ByteVector write_webp(Picture const& picture, bool lossless)
{
    std::uint8_t* output = nullptr;
    auto const stride = static_cast<int>(picture.stride());
    auto const w = static_cast<int>(picture.width);
    auto const h = static_cast<int>(picture.height);
    std::size_t size = 0;
    if (picture.layout == PixelLayout::Rgba)
        size = lossless ? WebPEncodeLosslessRGBA(picture.pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGBA(picture.pixels.data(), w, h, stride, 90, &output);
    else
        size = lossless ? WebPEncodeLosslessRGB(picture.pixels.data(), w, h, stride, &output)
                        : WebPEncodeRGB(picture.pixels.data(), w, h, stride, 90, &output);
    ByteVector out(output, output + size);
    WebPFree(output);
    return out;
}

// Needs at least one frame. All frames must be RGBA and as large as the first, whose size becomes
// the canvas.
ByteVector write_animated_webp(std::vector<Picture> const& frames)
{
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    auto const w = static_cast<int>(frames.front().width);
    auto const h = static_cast<int>(frames.front().height);
    auto* encoder = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (auto const& frame : frames) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Selects ARGB storage instead of YUV, which would lose colour detail before the lossless
        // encoder sees it.
        picture.use_argb = 1;
        picture.width = w;
        picture.height = h;
        WebPPictureImportRGBA(&picture, frame.pixels.data(), static_cast<int>(frame.stride()));
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // The null frame marks the end and gives the last frame its duration: three frames start at 0,
    // 100 and 200 ms, and this call at 300 makes the third last 100 ms.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    ByteVector out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

namespace {

// The process id separates test processes running at once, and the counter separates calls within
// one process. Only a name is made, not a file.
std::filesystem::path temporary_path(char const* extension)
{
    static int counter = 0;
    return std::filesystem::temp_directory_path()
        / ("calvora-image-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension);
}

ByteVector read_and_remove(std::filesystem::path const& path)
{
    std::ifstream file { path, std::ios::binary };
    // The empty braces become a default stream iterator, which marks the end of the file.
    ByteVector out { std::istreambuf_iterator<char>(file), {} };
    std::filesystem::remove(path);
    return out;
}

// OpenEXR returns to earlier positions to fill in offset tables, so this stream keeps a movable
// position instead of only appending.
class MemoryOutput final : public Imf::OStream {
public:
    MemoryOutput()
        : Imf::OStream("memory")
    {
    }
    void write(char const data[], int count) override
    {
        // The buffer grows only when a write passes its end. With 100 bytes stored, writing 8 at
        // position 40 replaces them in place and leaves the size at 100.
        if (m_bytes.size() < m_position + count)
            m_bytes.resize(m_position + count);
        std::memcpy(m_bytes.data() + m_position, data, static_cast<std::size_t>(count));
        m_position += static_cast<std::size_t>(count);
    }
    std::uint64_t tellp() override { return m_position; }
    void seekp(std::uint64_t position) override { m_position = position; }
    ByteVector const& bytes() const { return m_bytes; }

private:
    ByteVector m_bytes;
    std::uint64_t m_position { 0 };
};

}

ByteVector write_tiff(Picture const& picture, std::uint16_t orientation)
{
    auto const path = temporary_path(".tiff");
    auto* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(picture.channels()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Strips of four rows make taller pictures span several strips: 10 rows give strips of 4, 4
    // and 2.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 4);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, orientation);
    if (picture.layout == PixelLayout::Rgba) {
        // Declares the fourth sample as straight alpha, matching colours that have not been
        // multiplied by it.
        std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    for (std::uint32_t y = 0; y < picture.height; ++y)
        TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(picture.pixels.data() + y * picture.stride()), y, 0);
    // Closing flushes the last strip and writes the directory, so it must precede reading the file
    // back.
    TIFFClose(tiff);
    return read_and_remove(path);
}

// `rgba` holds four floats per pixel, which are stored as half floats and so may lose precision.
ByteVector write_exr(std::uint32_t width, std::uint32_t height, std::vector<float> const& rgba,
    std::function<void(Imf::Header&)> const& edit_header, int parts)
{
    std::vector<Imf::Rgba> pixels;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        pixels.emplace_back(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]);
    Imf::Header header { static_cast<int>(width), static_cast<int>(height) };
    // Edits must come before an output file is opened, because the header is written then. With
    // several parts, each one copies the edited header.
    if (edit_header)
        edit_header(header);
    MemoryOutput output;
    if (parts == 1) {
        Imf::RgbaOutputFile file { output, header, Imf::WRITE_RGBA };
        // These strides count pixels, whereas the slices further down count bytes.
        file.setFrameBuffer(pixels.data(), 1, width);
        file.writePixels(static_cast<int>(height));
        return output.bytes();
    }
    std::vector<Imf::Header> headers;
    for (int part = 0; part < parts; ++part) {
        auto& added = headers.emplace_back(header);
        // Parts of one file need distinct names and an explicit type.
        added.setName("part" + std::to_string(part));
        added.setType(Imf::SCANLINEIMAGE);
        for (char const* channel : { "R", "G", "B", "A" })
            added.channels().insert(channel, Imf::Channel { Imf::HALF });
    }
    Imf::FrameBuffer frame;
    auto* first = reinterpret_cast<char*>(pixels.data());
    // One row in bytes: an Rgba is four halves, or 8 bytes, so a width of 5 gives 40.
    auto const row = sizeof(Imf::Rgba) * width;
    frame.insert("R", Imf::Slice { Imf::HALF, first + offsetof(Imf::Rgba, r), sizeof(Imf::Rgba), row });
    frame.insert("G", Imf::Slice { Imf::HALF, first + offsetof(Imf::Rgba, g), sizeof(Imf::Rgba), row });
    frame.insert("B", Imf::Slice { Imf::HALF, first + offsetof(Imf::Rgba, b), sizeof(Imf::Rgba), row });
    frame.insert("A", Imf::Slice { Imf::HALF, first + offsetof(Imf::Rgba, a), sizeof(Imf::Rgba), row });
    {
        // The file is destroyed at the end of this scope, before the bytes are copied, because its
        // destructor writes the final offset tables.
        Imf::MultiPartOutputFile file { output, headers.data(), parts };
        for (int part = 0; part < parts; ++part) {
            Imf::OutputPart out { file, part };
            out.setFrameBuffer(frame);
            out.writePixels(static_cast<int>(height));
        }
    }
    return output.bytes();
}

ByteVector write_qoi(Picture const& picture)
{
    qoi_desc description { picture.width, picture.height, static_cast<unsigned char>(picture.channels()), QOI_SRGB };
    int size = 0;
    auto* encoded = static_cast<std::uint8_t*>(qoi_encode(picture.pixels.data(), &description, &size));
    ByteVector out(encoded, encoded + size);
    // qoi_encode allocates with malloc by default, hence free.
    std::free(encoded);
    return out;
}

// Reads only the headers. Format 1 means lossy, and animations report 0, so a false `is_lossy`
// alone does not prove lossless coding.
WebPSummary describe_webp(ByteVector const& webp)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(webp.data(), webp.size(), &features) != VP8_STATUS_OK)
        throw std::runtime_error("not a WebP file");
    return { features.width, features.height, features.has_alpha != 0, features.format == 1 };
}

Picture read_webp(ByteVector const& webp)
{
    int width = 0;
    int height = 0;
    auto* decoded = WebPDecodeRGBA(webp.data(), webp.size(), &width, &height);
    if (!decoded)
        throw std::runtime_error("not a WebP file");
    Picture picture { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgba, {} };
    picture.pixels.assign(decoded, decoded + picture.stride() * picture.height);
    WebPFree(decoded);
    return picture;
}

}
