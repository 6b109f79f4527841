/*
 * Lowers and compares text byte by byte without the locale, so the bytes of UTF-8 letters beyond
 * ASCII pass unchanged.
 */
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace calvora::text {

// Case folding of ASCII letters only, the same in every locale.
inline char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowercase(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
    return result;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}
