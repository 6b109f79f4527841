// libFuzzer entry: any bytes as the JSON body of a bridge request, through the byte-array scanner and every
// argument decoder. The scanner is only a faster road to the general parser's answer, so the two must agree.

#include "core/bridge/arguments.hpp"
#include "core/bridge/byte_array_json.hpp"
#include "core/bridge/surrogate_escapes.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using namespace calvora::bridge;

namespace {

// The general parser's form of a scanned value: byte arrays back as arrays of numbers.
Json as_general(Json value)
{
    if (value.is_binary()) {
        Json array = Json::array();
        for (auto byte : value.get_binary())
            array.push_back(byte);
        return array;
    }
    if (value.is_object()) {
        for (auto& [name, member] : value.items())
            member = as_general(std::move(member));
    }
    return value;
}

template<typename T> void decode_every_member(Call const& call, Json const& arguments)
{
    for (auto const& [name, member] : arguments.items()) {
        (void)required_argument<T>(call, name);
        (void)optional_argument<T>(call, name);
        (void)found_text(member);
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view body(reinterpret_cast<char const*>(data), size);
    static constexpr std::string_view byte_keys[] = { "data", "bytes" };
    Json scanned = parse_arguments(body, byte_keys);
    // The general parser stops at a NUL byte as at the end of its input; a request body with one is refused.
    // Both read an escaped unpaired surrogate as U+FFFD.
    auto repaired = with_unpaired_surrogates_replaced(body);
    std::string_view text = repaired ? std::string_view(*repaired) : body;
    Json general = body.find('\0') == std::string_view::npos ? Json::parse(text, nullptr, false)
                                                              : Json(Json::value_t::discarded);
    if (scanned.is_discarded() != general.is_discarded())
        std::abort();
    if (scanned.is_discarded())
        return 0;
    if (as_general(scanned) != general)
        std::abort();
    if (!scanned.is_object())
        return 0;

    Call call;
    call.command = "plugin:fuzz|decode";
    call.payload = scanned;
    decode_every_member<std::string>(call, scanned);
    decode_every_member<std::uint32_t>(call, scanned);
    decode_every_member<Bytes>(call, scanned);
    decode_every_member<std::vector<Json>>(call, scanned);
    decode_every_member<std::map<std::string, std::string>>(call, scanned);
    (void)is_valid_utf8(body);
    return 0;
}
