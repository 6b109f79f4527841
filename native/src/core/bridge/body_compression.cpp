#include "core/bridge/body_compression.hpp"

#include <zlib.h>

namespace calvora::bridge {

std::optional<Bytes> compress_body(Bytes const& body)
{
    // zlib counts in uLong; a body beyond that range stays as it is.
    if (body.size() > static_cast<std::size_t>(static_cast<uLong>(-1)))
        return std::nullopt;
    auto source_size = static_cast<uLong>(body.size());
    uLongf size = compressBound(source_size);
    Bytes compressed(size);
    if (compress2(compressed.data(), &size, body.data(), source_size, Z_BEST_SPEED) != Z_OK)
        return std::nullopt;
    // Less than a tenth saved is not worth the page's work of inflating it.
    if (size > body.size() / 10 * 9)
        return std::nullopt;
    compressed.resize(size);
    compressed.shrink_to_fit();
    return compressed;
}

}
