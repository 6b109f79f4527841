#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvora::bridge {

// The page's JSON.stringify writes a lone UTF-16 surrogate (text cut inside an emoji) as an escape such
// as "\ud83d", which JSON parsers refuse. Answers a copy of `text` with every escaped surrogate that is
// not half of a high-low pair turned into "\ufffd" (U+FFFD, as invalid UTF-8 in a card reads), or
// nothing when there is none. Every escape keeps its length.
std::optional<std::string> with_unpaired_surrogates_replaced(std::string_view text);

}
