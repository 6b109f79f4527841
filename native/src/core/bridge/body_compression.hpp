#pragma once

#include "core/bridge/dispatcher.hpp"

#include <optional>
#include <span>

namespace calvora::bridge {

// Replies smaller than this cross the call scheme as they are: compressing them saves too little.
inline constexpr std::size_t min_compressed_body_size = 1024 * 1024;

// The body in zlib format at the fastest level, or nothing when that would not make it clearly
// smaller (pictures, archives) or zlib fails. Bodies travel through the webview in small pieces at
// a fixed cost per piece, so a large text reply arrives much sooner compressed.
std::optional<Bytes> compress_body(std::span<std::uint8_t const>);

}
