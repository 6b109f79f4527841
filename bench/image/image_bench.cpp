// Times process_image on one JPEG, with its decode, resample and encode steps apart.
// Usage: calvora_image_bench <photo.jpg> [bound] [runs]; a missing photo is first written as a
// 4000x3000 synthetic photograph.
// Or: calvora_image_bench --once <picture> <bound> <out.webp>: one process_image from file to file, as
// a command-line converter does, so that a run timed from outside is like such a converter's.

#include "core/image/decoders.hpp"
#include "core/image/fit_dimensions.hpp"
#include "core/image/process_image.hpp"
#include "core/image/resample.hpp"
#include "core/image/webp_encoder.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

namespace {

using namespace calvora::image;

// Sums slow sine waves and fine noise per channel, so the JPEG has smooth areas as well as grain.
// The fixed seed makes repeated runs with the same standard library produce the same pixels.
void write_synthetic_photo(std::filesystem::path const& path)
{
    constexpr std::uint32_t width = 4000, height = 3000;
    // Three bytes per pixel, rows packed without padding: 4000 * 3000 * 3 = 36,000,000 bytes, with
    // row y starting at y * 12,000.
    std::vector<std::uint8_t> pixels(std::size_t { width } * height * 3);
    std::mt19937 random { 42 };
    std::normal_distribution<float> grain { 0.0f, 6.0f };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float const fx = x / float(width), fy = y / float(height);
            float const base[3] = {
                120 + 90 * std::sin(fx * 7 + fy * 3),
                110 + 80 * std::cos(fx * 4 - fy * 9),
                100 + 70 * std::sin((fx + fy) * 13) * std::cos(fx * 29),
            };
            // Noise can push a value past the byte range, for instance a dark blue near 30 with a
            // strong negative grain. Converting an out-of-range float to an integer is undefined,
            // so the clamp comes before the cast.
            for (int c = 0; c < 3; ++c)
                pixels[(std::size_t { y } * width + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(random), 0.0f, 255.0f));
        }
    }
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that is set first. The quality follows,
    // because the defaults would overwrite it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own
    // and ends after row 2999.
    while (info.next_scanline < height) {
        JSAMPROW row = pixels.data() + std::size_t { info.next_scanline } * width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Finishing writes the remaining compressed data to the file, so the file is closed only after
    // it.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// Sorts the wall times and takes the middle one, which a single slow run barely moves. With 9 runs
// that is index 4; with an even count, such as 4, it is index 2, the higher of the two middle
// values. At least one run is required, since an empty list has no element to return.
double median_ms(int runs, std::function<void()> const& step)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto const start = std::chrono::steady_clock::now();
        step();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Reads the whole input into memory before converting. The result is the exit code: 1 when
// process_image reports an error, in which case the output file is not even opened.
int convert_once(std::filesystem::path const& input, std::uint32_t bound, std::filesystem::path const& output)
{
    std::ifstream file { input, std::ios::binary };
    std::vector<std::uint8_t> const data { std::istreambuf_iterator<char>(file), {} };
    auto webp = process_image(data, bound);
    if (!webp) {
        std::cerr << webp.error().message << "\n";
        return 1;
    }
    std::ofstream out { output, std::ios::binary };
    out.write(reinterpret_cast<char const*>(webp.value().data()), static_cast<std::streamsize>(webp.value().size()));
    return out ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    if (argc == 5 && std::string_view(argv[1]) == "--once")
        return convert_once(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3])), argv[4]);
    if (argc < 2) {
        std::cerr << "usage: calvora_image_bench <photo.jpg> [bound] [runs]\n";
        return 2;
    }
    std::filesystem::path const path = argv[1];
    std::uint32_t const bound = argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 1024;
    // atoi gives 0 for text that is not a number, and the lower limit of 1 then keeps median_ms
    // from getting an empty list.
    int const runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    // An existing file is left as it is, so later runs with the same path measure the same
    // picture.
    if (!std::filesystem::exists(path))
        write_synthetic_photo(path);
    std::ifstream file { path, std::ios::binary };
    std::vector<std::uint8_t> const data { std::istreambuf_iterator<char>(file), {} };

    // This untimed pass gives the later steps their input, so resample is timed without decode and
    // encode without either. It also catches an unreadable picture before any timing starts.
    auto decoded = decode_jpeg(data);
    if (!decoded) {
        std::cerr << decoded.error().message << "\n";
        return 1;
    }
    auto const& picture = decoded.value();
    auto const target = fit_dimensions(picture.width, picture.height, bound);
    auto const resized = resample_catmull_rom(picture, target);

    // The discarded result is destroyed inside the step, so freeing its memory counts towards the
    // time.
    std::printf("decode   %8.1f ms\n", median_ms(runs, [&] { (void)decode_jpeg(data); }));
    std::printf("resample %8.1f ms\n", median_ms(runs, [&] { (void)resample_catmull_rom(picture, target); }));
    std::printf("encode   %8.1f ms\n", median_ms(runs, [&] { (void)encode_webp(resized); }));
    std::printf("process_image %8.1f ms (%ux%u to %ux%u)\n", median_ms(runs, [&] { (void)process_image(data, bound); }),
        picture.width, picture.height, target.width, target.height);
    return 0;
}
