/*
 * Turns members of a call's JSON payload into C++ values and words the errors when one does not
 * fit. The templates in the header drive it: they look the member up, hand it to the decoder
 * overload for the wanted type, and wrap the decoder's reason in a text that names command and
 * key. The decoders therefore know nothing of the call, and no state is kept between calls.
 */
#include "core/bridge/arguments.hpp"

namespace calvora::bridge {

// Gives "decode" for "plugin:fuzz|decode"; without both the prefix and a bar the whole command is
// kept. The view points into the call, so it must not outlive it.
std::string_view command_name(Call const& call)
{
    std::string_view name = call.command;
    if (auto bar = name.find('|'); name.starts_with("plugin:") && bar != std::string_view::npos)
        name.remove_prefix(bar + 1);
    return name;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason)
{
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reason;
    return text;
}

std::string missing_key_text(std::string_view command, std::string_view key)
{
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string bytes_payload_text(std::string_view command, std::string_view key)
{
    std::string text = "command ";
    text += command;
    text += " expected a value for key ";
    text += key;
    text += " but the IPC call used a bytes payload";
    return text;
}

std::string found_text(Json const& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "found null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "found true" : "found false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "found the number " + value.dump();
    case Json::value_t::string:
        return "found a string";
    case Json::value_t::array:
        return "found an array";
    case Json::value_t::object:
        return "found an object";
    // Binary values, which the byte-array scanner can produce, and discarded ones end here.
    default:
        return "found a value of another kind";
    }
}

DecodeFailure decode_value(Json const& value, std::string& out)
{
    // get_ptr answers null for another type instead of throwing, which lets the decoders report a
    // mismatch as text.
    auto const* text = value.get_ptr<Json::string_t const*>();
    if (!text)
        return "expected a string, " + found_text(value);
    out = *text;
    return {};
}

// Reads the sequence length from the lead byte's high bits, rebuilds the code point, then checks
// that it was allowed in that form. Empty text is valid.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t code;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            length = 2;
            code = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            code = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end is refused before its bytes are read.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by length, the least code that needs that many bytes. C0 80 decodes to 0, below
        // 0x80, and is refused as overlong; ED A0 80 gives 0xD800, a surrogate.
        char32_t const smallest[] { 0, 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Hand-built JSON keeps small numbers signed, parsed JSON keeps them unsigned; both count.
static std::optional<std::uint64_t> whole_number(Json const& value)
{
    // Must come first: the signed pointer below also matches unsigned values, and one above the
    // signed range would read as negative and be refused.
    if (auto const* number = value.get_ptr<Json::number_unsigned_t const*>())
        return *number;
    if (auto const* number = value.get_ptr<Json::number_integer_t const*>(); number && *number >= 0)
        return static_cast<std::uint64_t>(*number);
    return {};
}

DecodeFailure decode_value(Json const& value, std::uint32_t& out)
{
    auto number = whole_number(value);
    // Checked before narrowing, or 4294967296 would wrap to 0. Fractions such as 1.5 give no whole
    // number.
    if (!number || *number > UINT32_MAX)
        return "expected a whole number from 0 to 4294967295, " + found_text(value);
    out = static_cast<std::uint32_t>(*number);
    return {};
}

DecodeFailure decode_value(Json const& value, Bytes& out)
{
    // A value already scanned into bytes needs no check per element.
    if (auto const* binary = value.get_ptr<Json::binary_t const*>()) {
        out.assign(binary->begin(), binary->end());
        return {};
    }
    auto const* array = value.get_ptr<Json::array_t const*>();
    if (!array)
        return "expected an array of whole numbers from 0 to 255, " + found_text(value);
    out.clear();
    out.resize(array->size());
    std::uint8_t* next = out.data();
    for (auto const& element : *array) {
        // Becomes 256 for whatever is not a non-negative whole number, so the one test below
        // refuses 300, -1, 1.5 and a string alike.
        std::uint64_t number;
        if (auto const* unsigned_number = element.get_ptr<Json::number_unsigned_t const*>())
            number = *unsigned_number;
        else if (auto maybe = whole_number(element))
            number = *maybe;
        else
            number = 256;
        if (number > 255) {
            // The pointer has not moved past the bad element yet, so the distance is its index: 2
            // for [1, 2, 300]. Clearing leaves no half-filled result.
            auto index = static_cast<std::size_t>(next - out.data());
            out.clear();
            return "expected a whole number from 0 to 255 at index " + std::to_string(index) + ", "
                + found_text(element);
        }
        *next++ = static_cast<std::uint8_t>(number);
    }
    return {};
}

DecodeFailure decode_value(Json const& value, std::vector<Json>& out)
{
    auto const* array = value.get_ptr<Json::array_t const*>();
    if (!array)
        return "expected an array, " + found_text(value);
    out = *array;
    return {};
}

DecodeFailure decode_value(Json const& value, std::map<std::string, std::string>& out)
{
    auto const* object = value.get_ptr<Json::object_t const*>();
    if (!object)
        return "expected an object of strings, " + found_text(value);
    // On a failure further down, the members before the bad one stay in the map; the header's
    // templates drop it then.
    out.clear();
    for (auto const& [name, member] : *object) {
        auto const* text = member.get_ptr<Json::string_t const*>();
        if (!text)
            return "expected a string for `" + name + "`, " + found_text(member);
        out.emplace(name, *text);
    }
    return {};
}

// Keeps three outcomes apart: an error for a bytes payload, null for an absent member, else a
// pointer into the call's own payload, valid only while that stays unchanged.
Result<Json const*> find_argument(Call const& call, std::string_view key)
{
    auto const* arguments = std::get_if<Json>(&call.payload);
    if (!arguments)
        return Error { bytes_payload_text(command_name(call), key) };
    // JSON that is no object counts as having no members, so a required argument reports a missing
    // key and an optional one is empty.
    if (!arguments->is_object())
        return static_cast<Json const*>(nullptr);
    auto member = arguments->find(key);
    if (member == arguments->end())
        return static_cast<Json const*>(nullptr);
    return &*member;
}

}
