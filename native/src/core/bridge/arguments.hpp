#pragma once

#include "core/bridge/dispatcher.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::bridge {

// The name that argument errors give: the part after "|" for service commands.
std::string_view command_name(Call const&);

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);

// "found null", "found the number 6", "found a string" and so on, for the end of a reason.
std::string found_text(Json const&);

bool is_valid_utf8(std::string_view);

// Each decoder fills `out` and answers nothing, or answers why the value does not fit.
using DecodeFailure = std::optional<std::string>;
DecodeFailure decode_value(Json const&, std::string& out);
DecodeFailure decode_value(Json const&, std::uint32_t& out);
// An array of whole numbers 0 to 255; carries whole picture files, so it is one tight pass.
DecodeFailure decode_value(Json const&, Bytes& out);
// Any array.
DecodeFailure decode_value(Json const&, std::vector<Json>& out);
// An object whose members are all texts.
DecodeFailure decode_value(Json const&, std::map<std::string, std::string>& out);

// The argument `key`, or nullptr when the object has no such member; refused for a bytes payload.
Result<Json const*> find_argument(Call const&, std::string_view key);

template<typename T> Result<T> required_argument(Call const& call, std::string_view key)
{
    auto found = find_argument(call, key);
    if (found.is_error())
        return found.error();
    if (!found.value())
        return Error { missing_key_text(command_name(call), key) };
    T value {};
    if (auto failure = decode_value(*found.value(), value))
        return Error { invalid_args_text(command_name(call), key, *failure) };
    return value;
}

// A missing member and null both give nothing.
template<typename T> Result<std::optional<T>> optional_argument(Call const& call, std::string_view key)
{
    auto found = find_argument(call, key);
    if (found.is_error())
        return found.error();
    if (!found.value() || found.value()->is_null())
        return std::optional<T> {};
    T value {};
    if (auto failure = decode_value(*found.value(), value))
        return Error { invalid_args_text(command_name(call), key, *failure) };
    return std::optional<T> { std::move(value) };
}

}
