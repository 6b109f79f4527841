#include "core/bridge/body_compression.hpp"

#include <zlib.h>

#include <memory>

namespace calvora::bridge {

std::optional<Bytes> compress_body(std::span<std::uint8_t const> body)
{
    // zlib counts in uLong; a body beyond that range stays as it is.
    if (body.size() > static_cast<std::size_t>(static_cast<uLong>(-1)))
        return std::nullopt;
    auto source_size = static_cast<uLong>(body.size());
    uLongf size = compressBound(source_size);
    // Left uninitialised: only the part zlib writes is ever touched.
    auto compressed = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (compress2(compressed.get(), &size, body.data(), source_size, Z_BEST_SPEED) != Z_OK)
        return std::nullopt;
    // Less than a tenth saved is not worth the page's work of inflating it.
    if (size > body.size() / 10 * 9)
        return std::nullopt;
    return Bytes(compressed.get(), compressed.get() + size);
}

}
