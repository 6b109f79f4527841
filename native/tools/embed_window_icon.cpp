// Build-time tool: turns the 32-pixel PNG of the program's icon into a header holding its pixels as
// raw RGBA, rows top to bottom, so the program carries its window icon without decoding anything.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_window_icon ICON.png OUTPUT.hpp\n");
        return 1;
    }
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1])) {
        std::fprintf(stderr, "embed_window_icon: %s: %s\n", argv[1], image.message);
        return 1;
    }
    image.format = PNG_FORMAT_RGBA;
    if (image.width != 32 || image.height != 32) {
        std::fprintf(stderr, "embed_window_icon: %s is not 32 by 32 pixels\n", argv[1]);
        png_image_free(&image);
        return 1;
    }
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "embed_window_icon: %s: %s\n", argv[1], image.message);
        return 1;
    }
    std::ostringstream header;
    header << "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace calvora::config {\n\n"
           << "inline constexpr std::array<std::uint8_t, " << pixels.size() << "> window_icon_pixels {";
    for (std::size_t index = 0; index < pixels.size(); ++index)
        header << (index % 16 == 0 ? "\n    " : " ") << static_cast<int>(pixels[index]) << ',';
    header << "\n};\n\n}\n";
    std::ofstream(argv[2], std::ios::binary) << header.str();
    return 0;
}
