#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvora::text {

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char);

// Decodes "%XX" escapes once; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view);

// Decodes "%XX" escapes once; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode_strict(std::string_view);

}
