/*
 * One loop serves both decoders, which differ only in what a malformed escape does. Decoded bytes
 * are not looked at again, so "%2525" becomes "%25".
 */
#include "core/text/percent_encoding.hpp"

namespace calvora::text {

namespace {

enum class MalformedEscape {
    KeepAsText,
    Refuse,
};

std::optional<std::string> decode(std::string_view text, MalformedEscape malformed)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            decoded += text[index];
            continue;
        }
        // Both digits must lie inside the text: in "%4" index + 2 is 2, not below the size of 2,
        // so the escape is malformed.
        int high = index + 2 < text.size() ? hex_digit_value(text[index + 1]) : -1;
        int low = index + 2 < text.size() ? hex_digit_value(text[index + 2]) : -1;
        if (high >= 0 && low >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            index += 2;
        } else if (malformed == MalformedEscape::Refuse) {
            return std::nullopt;
        } else {
            // Only the "%" is consumed; what follows is read afresh, so "%%41" becomes "%A".
            decoded += '%';
        }
    }
    return decoded;
}

}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text)
{
    // Holds a value in each case, as only Refuse leads to nullopt.
    return *decode(text, MalformedEscape::KeepAsText);
}

std::optional<std::string> percent_decode_strict(std::string_view text)
{
    return decode(text, MalformedEscape::Refuse);
}

}
