/*
 * Reads the JSON arguments of a call, with a fast way through for large byte arrays.
 * parse_arguments first settles NUL bytes and unpaired surrogates, then lets parse_members walk
 * the top-level object when byte keys are given. That walk only finds where each member begins and
 * ends: scan_byte_array reads the named arrays, and the general parser reads keys and other
 * values. A discarded result from the walk means no more than "not handled here", since the whole
 * text then goes to the general parser, which has the last word on validity.
 */
#include "core/bridge/byte_array_json.hpp"

#include "core/bridge/surrogate_escapes.hpp"

#include <algorithm>
#include <optional>

namespace calvora::bridge {

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t skip_space(std::string_view text, std::size_t at)
{
    while (at < text.size() && is_space(text[at]))
        ++at;
    return at;
}

bool begins_value(char c)
{
    return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// `at` is on the opening quote; answers the position after the closing one.
std::optional<std::size_t> skip_string(std::string_view text, std::size_t at)
{
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\')
            ++at;
        else if (text[at] == '"')
            return at + 1;
    }
    return std::nullopt;
}

// Finds the end of one JSON value without checking it; the general parser checks it afterwards.
std::optional<std::size_t> skip_value(std::string_view text, std::size_t at)
{
    // Both bracket kinds share one counter, so a mismatched pair such as [} still counts as closed
    // here and is refused by whoever reads the value.
    int depth = 0;
    while (at < text.size()) {
        char c = text[at];
        if (c == '"') {
            auto end = skip_string(text, at);
            if (!end)
                return std::nullopt;
            at = *end;
            if (depth == 0)
                return at;
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            // A closing bracket at depth 0 belongs to the enclosing object: in {"a":5} the value 5
            // ends before the brace.
            if (depth == 0)
                return at;
            if (--depth == 0)
                return at + 1;
        } else if (depth == 0 && (c == ',' || is_space(c))) {
            return at;
        }
        ++at;
    }
    return depth == 0 ? std::optional(at) : std::nullopt;
}

// An array of whole numbers 0 to 255 with plain digits only; anything else is left to the general parser.
std::optional<Json::binary_t> scan_byte_array(std::string_view text)
{
    Json::binary_t bytes;
    // A guess at three characters per element, comma included; the vector grows if the numbers are
    // shorter.
    bytes.reserve(text.size() / 3);
    // The caller has checked that text starts with '[', so scanning begins at index 1.
    std::size_t at = skip_space(text, 1);
    if (at < text.size() && text[at] == ']')
        return skip_space(text, at + 1) == text.size() ? std::optional(std::move(bytes)) : std::nullopt;
    while (at < text.size()) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            // Checked after every digit, so value cannot overflow: 256 fails on its third digit,
            // 0000 on its fourth.
            if (++digits > 3 || value > 255)
                return std::nullopt;
            ++at;
        }
        // No digits covers signs, nested values and the gap in [1,]. A leading zero, as in 01, is
        // not JSON, while a lone 0 passes.
        if (digits == 0 || (digits > 1 && text[at - digits] == '0'))
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
        at = skip_space(text, at);
        if (at >= text.size())
            return std::nullopt;
        if (text[at] == ']')
            return skip_space(text, at + 1) == text.size() ? std::optional(std::move(bytes)) : std::nullopt;
        if (text[at] != ',')
            return std::nullopt;
        at = skip_space(text, at + 1);
    }
    return std::nullopt;
}

Json parse_members(std::string_view body, std::span<std::string_view const> byte_keys)
{
    Json result = Json::object();
    std::size_t at = skip_space(body, 0);
    if (at >= body.size() || body[at] != '{')
        return Json::value_t::discarded;
    at = skip_space(body, at + 1);
    if (at < body.size() && body[at] == '}')
        return skip_space(body, at + 1) == body.size() ? result : Json(Json::value_t::discarded);
    while (at < body.size() && body[at] == '"') {
        auto key_end = skip_string(body, at);
        if (!key_end)
            return Json::value_t::discarded;
        auto key = Json::parse(body.substr(at, *key_end - at), nullptr, false);
        if (!key.is_string())
            return Json::value_t::discarded;
        at = skip_space(body, *key_end);
        if (at >= body.size() || body[at] != ':')
            return Json::value_t::discarded;
        at = skip_space(body, at + 1);
        // The general parser skips a byte-order mark that opens its input, so a value handed to it alone
        // must begin as JSON values do; anything else is the whole body's to judge.
        if (at >= body.size() || !begins_value(body[at]))
            return Json::value_t::discarded;
        auto value_end = skip_value(body, at);
        if (!value_end || *value_end == at)
            return Json::value_t::discarded;
        auto value_text = body.substr(at, *value_end - at);
        auto const& name = key.get_ref<std::string const&>();
        std::optional<Json::binary_t> bytes;
        if (value_text.starts_with('[') && std::find(byte_keys.begin(), byte_keys.end(), name) != byte_keys.end())
            bytes = scan_byte_array(value_text);
        if (bytes) {
            // A repeated name overwrites the earlier value and keeps its first position.
            result[name] = Json::binary(std::move(*bytes));
        } else {
            auto value = Json::parse(value_text, nullptr, false);
            if (value.is_discarded())
                return value;
            result[name] = std::move(value);
        }
        at = skip_space(body, *value_end);
        if (at < body.size() && body[at] == ',') {
            // After a trailing comma the next character is '}' rather than a quote, so the loop
            // ends and the walk gives up.
            at = skip_space(body, at + 1);
            continue;
        }
        if (at < body.size() && body[at] == '}')
            return skip_space(body, at + 1) == body.size() ? result : Json(Json::value_t::discarded);
        return Json::value_t::discarded;
    }
    return Json::value_t::discarded;
}

}

Json parse_arguments(std::string_view body, std::span<std::string_view const> byte_keys)
{
    // JSON text never holds a NUL byte, and the general parser would take one for the end of its input.
    if (body.find('\0') != std::string_view::npos)
        return Json::value_t::discarded;
    // The repaired text starts over from the top, so the scanner and the general parser both work
    // on the same repaired text.
    if (auto repaired = with_unpaired_surrogates_replaced(body))
        return parse_arguments(*repaired, byte_keys);
    if (!byte_keys.empty()) {
        auto fast = parse_members(body, byte_keys);
        if (!fast.is_discarded())
            return fast;
    }
    // With exceptions switched off, a syntax error comes back as a discarded value.
    return Json::parse(body, nullptr, false);
}

}
