#pragma once

#include "core/bridge/dispatcher.hpp"

#include <span>
#include <string_view>

namespace calvora::bridge {

// Parses a call's JSON arguments like Json::parse, except that the members named in `byte_keys`, when
// they hold arrays of whole numbers 0 to 255 (how the page sends bytes), become binary values read by a
// tight scanner. The general parser needs about half a second for the twenty megabytes of JSON that a
// five-megabyte picture turns into. An escaped unpaired surrogate reads as U+FFFD. Returns a discarded
// value when the text is not valid JSON (a NUL byte anywhere included).
Json parse_arguments(std::string_view body, std::span<std::string_view const> byte_keys);

}
