// Writes one small file per supported format, as the fuzzer's starting corpus.
// Usage: make_seeds <directory>

#include "core/image/test_pictures.hpp"

#include <png.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace calvora::image;
using namespace calvora::image::test_pictures;

namespace {

// Replaces a file of the same name. Binary mode keeps newline bytes inside a picture from being
// translated on platforms that do so.
void save(std::filesystem::path const& directory, std::string const& name, ByteVector const& bytes)
{
    std::ofstream file { directory / name, std::ios::binary };
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Leaves out the terminating NUL, so raw bytes can be appended straight after a header.
ByteVector text(std::string const& value) { return ByteVector(value.begin(), value.end()); }

}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::filesystem::path const directory = argv[1];
    // Creates parents too and accepts an existing directory, so the tool can be run again over the
    // same place.
    std::filesystem::create_directories(directory);
    auto const rgba = pattern_picture(13, 9, PixelLayout::Rgba);
    auto const rgb = pattern_picture(13, 9, PixelLayout::Rgb);

    save(directory, "rgba.png", write_png(rgba));
    // 4 by 3 samples of two bytes each make 24 bytes.
    save(directory, "grey16.png", write_png(4, 3, PNG_COLOR_TYPE_GRAY, 16, ByteVector(24, 0x7f)));
    save(directory, "rgb.jpg", write_jpeg(rgb));
    save(directory, "grey.jpg", write_jpeg(8, 8, 1, ByteVector(64, 99)));
    ByteVector cmyk;
    for (int i = 0; i < 64; ++i)
        cmyk.insert(cmyk.end(), { 10, 200, 30, 240 });
    save(directory, "cmyk.jpg", write_jpeg(8, 8, 4, cmyk));
    // The frame is 3 by 3, hence nine indices, each below the palette's three colours.
    save(directory, "frame.gif", write_gif(8, 6, { { 1, 2, 3 }, { 200, 100, 0 }, { 0, 0, 255 } }, 1, { { 2, 1, 3, 3, { 0, 1, 2, 2, 1, 0, 0, 0, 1 } } }));
    save(directory, "lossy.webp", write_webp(rgba, false));
    save(directory, "lossless.webp", write_webp(rgb, true));
    save(directory, "animated.webp", write_animated_webp({ rgba, pattern_picture(13, 9, PixelLayout::Rgba) }));
    save(directory, "rgba.tiff", write_tiff(rgba));
    save(directory, "half.exr", write_exr(3, 2, { 0, 0.5f, 1, 1, 2, 0.1f, 0.2f, 0.5f, 1, 1, 1, 0, 0.3f, 0.3f, 0.3f, 1, 0, 0, 0, 1, 4, 4, 4, 1 }));
    save(directory, "rgb.qoi", write_qoi(rgb));
    save(directory, "rgba.qoi", write_qoi(rgba));
    save(directory, "p1.pbm", text("P1\n3 2\n0 1 0\n1 0 1\n"));
    save(directory, "p2.pgm", text("P2 2 2 10\n0 5 10 3\n"));
    save(directory, "p3.ppm", text("P3\n1 2\n255\n1 2 3 4 5 6\n"));
    // Ten one-bit pixels take two bytes per row, the last six bits being padding.
    save(directory, "p4.pbm", text("P4\n10 2\n\xff\x40\x0f\xc0"));
    // A maximum above 255 means two bytes per sample: 13 header characters and two samples make
    // 17.
    save(directory, "p5.pgm", text(std::string("P5 2 1 65535\n\xff\xff\x80\x80", 17)));
    save(directory, "p6.ppm", text("P6 2 1 255\n\x01\x02\x03\x04\x05\x06"));
    save(directory, "p7.pam", text("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\x10\x20\x30\x40\x50\x60\x70\x80"));
    ByteVector farbfeld = text("farbfeld");
    append_be32(farbfeld, 2);
    append_be32(farbfeld, 1);
    for (int i = 0; i < 8; ++i)
        append_le16(farbfeld, static_cast<std::uint32_t>(i * 9000));
    save(directory, "two.ff", farbfeld);
    ByteVector bmp = text("BM");
    // The pixels start at 62, after a 14-byte file header, a 40-byte info header and two four-byte
    // palette entries.
    for (std::uint32_t field : { 0u, 0u, 14u + 40u + 8u, 40u, 3u, 2u })
        append_le32(bmp, field);
    append_le16(bmp, 1);
    append_le16(bmp, 1);
    for (std::uint32_t field : { 0u, 0u, 0u, 0u, 2u, 0u })
        append_le32(bmp, field);
    // Palette entries are stored blue first, so these are red and blue. Rows are padded to four
    // bytes; 0xa0 begins with bits 101, which gives blue, red, blue.
    bmp.insert(bmp.end(), { 0, 0, 255, 0, 255, 0, 0, 0, 0xa0, 0, 0, 0, 0x40, 0, 0, 0 });
    save(directory, "palette.bmp", bmp);
    ByteVector ico { 0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0 };
    auto const png_entry = write_png(pattern_picture(1, 1, PixelLayout::Rgba));
    append_le32(ico, static_cast<std::uint32_t>(png_entry.size()));
    // The picture starts after 6 bytes of header and one 16-byte entry, which this offset
    // completes.
    append_le32(ico, 22);
    ico.insert(ico.end(), png_entry.begin(), png_entry.end());
    save(directory, "png.ico", ico);
    ByteVector dds = text("DDS ");
    for (std::uint32_t field : { 124u, 0x100fu, 4u, 4u })
        append_le32(dds, field);
    // The zero fields keep later ones in place: 4 + 14 + 2 + 1 + 10 fields of four bytes make the
    // 124 declared above.
    for (int i = 0; i < 14; ++i)
        append_le32(dds, 0);
    append_le32(dds, 32);
    append_le32(dds, 4);
    dds.insert(dds.end(), { 'D', 'X', 'T', '5' });
    for (int i = 0; i < 10; ++i)
        append_le32(dds, 0);
    // One 16-byte block covers the whole 4 by 4 picture: eight bytes of alpha, then eight of
    // colour.
    dds.insert(dds.end(), { 255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x1f, 0xf8, 0xe0, 0x07, 0x1b, 0x6c, 0xb1, 0xc6 });
    save(directory, "dxt5.dds", dds);
    auto hdr = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n");
    // After 2, 2 and the width 8, each channel is packed on its own and must add up to 8. A count
    // above 128 is a run: 136, 128 means eight times 128, while 4, 1, 2, 3, 4, 132, 9 means four
    // single values, then four times 9.
    for (int y = 0; y < 2; ++y)
        hdr.insert(hdr.end(), { 2, 2, 0, 8, 136, 128, 4, 1, 2, 3, 4, 132, 9, 136, 0, 136, 129 });
    save(directory, "rle.hdr", hdr);
    return 0;
}
