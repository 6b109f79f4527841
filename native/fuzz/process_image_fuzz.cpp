// libFuzzer entry: any bytes through the whole pipeline. A small bound keeps each run fast
// while still resampling most pictures.

#include "core/image/process_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    (void)calvora::image::process_image(std::span { data, size }, 64);
    return 0;
}
