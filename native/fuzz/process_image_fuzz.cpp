// libFuzzer entry: any bytes through the decoders and the resampler, the steps that read what the file
// claims. The WebP encoder at the end only ever gets a well-formed picture of ours, and its alpha
// encoding alone costs tens of milliseconds per input under the sanitizers, so it is left to the tests.

#include "core/image/process_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    (void)calvora::image::decode_and_fit(std::span { data, size }, 64);
    return 0;
}
