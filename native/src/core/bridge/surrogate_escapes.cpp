/*
 * Repairs JSON text before it is parsed, going from one backslash to the next. Whole escapes are
 * stepped over, so the second backslash of "\\" is not mistaken for the start of another.
 */
#include "core/bridge/surrogate_escapes.hpp"

namespace calvora::bridge {

namespace {

constexpr std::size_t escape_length = 6;

// The code unit of a "\uXXXX" escape at `at`, or -1 when there is none.
long escaped_unit(std::string_view text, std::size_t at)
{
    // The first test keeps the subtraction from wrapping when `at` lies past the end.
    if (at > text.size() || text.size() - at < escape_length || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + escape_length; ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'       ? c - 'a' + 10
            : c >= 'A' && c <= 'F'       ? c - 'A' + 10
                                         : -1;
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}

std::optional<std::string> with_unpaired_surrogates_replaced(std::string_view text)
{
    std::optional<std::string> repaired;
    for (auto at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at)) {
        auto unit = escaped_unit(text, at);
        if (unit < 0) {
            // Any other escape is two characters long, "\\" included; the parser judges it later.
            at += 2;
            continue;
        }
        // Skips both halves, 12 characters, so the low one is not seen alone in the next round.
        if (is_high(unit) && is_low(escaped_unit(text, at + escape_length))) {
            at += 2 * escape_length;
            continue;
        }
        if (is_high(unit) || is_low(unit)) {
            if (!repaired)
                repaired.emplace(text);
            // Four digits replace four, so `at` means the same place in `text` and in the copy.
            repaired->replace(at + 2, 4, "fffd");
        }
        at += escape_length;
    }
    return repaired;
}

}
