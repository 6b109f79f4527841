#include "core/image/exr_header.hpp"

#include "core/image/byte_reader.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace calvora::image {

namespace {

constexpr std::uint32_t magic = 20000630;
constexpr std::uint32_t long_names_flag = 0x400;
constexpr std::uint32_t multipart_flag = 0x1000;
constexpr std::size_t short_name_length = 31;
constexpr std::size_t long_name_length = 255;

Error damaged() { return Error { "The OpenEXR header is damaged" }; }
Error too_large() { return Error { "An OpenEXR attribute claims more bytes than the file holds" }; }

// A name of at most `max_length` characters and its terminating zero; the reader knows no
// longer names, and one that runs on would shift everything it reads after it.
std::optional<std::string> read_name(ByteReader& reader, std::size_t max_length)
{
    std::string name;
    while (auto byte = reader.u8()) {
        if (*byte == 0)
            return name;
        if (name.size() == max_length)
            return std::nullopt;
        name.push_back(static_cast<char>(*byte));
    }
    return std::nullopt;
}

// Types the reader reads at a fixed length whatever size the attribute declares.
std::optional<std::uint32_t> fixed_size_of(std::string const& type)
{
    static std::unordered_map<std::string, std::uint32_t> const sizes {
        { "box2i", 16 }, { "box2f", 16 }, { "chromaticities", 32 }, { "compression", 1 }, { "deepImageState", 1 },
        { "double", 8 }, { "envmap", 1 }, { "float", 4 }, { "int", 4 }, { "keycode", 28 }, { "lineOrder", 1 },
        { "m33f", 36 }, { "m33d", 72 }, { "m44f", 64 }, { "m44d", 128 }, { "rational", 8 }, { "tiledesc", 9 },
        { "timecode", 8 }, { "v2i", 8 }, { "v2f", 8 }, { "v2d", 16 }, { "v3i", 12 }, { "v3f", 12 }, { "v3d", 24 },
    };
    auto found = sizes.find(type);
    if (found == sizes.end())
        return std::nullopt;
    return found->second;
}

// Channel entries: a name, pixel type, linear flag, three reserved bytes and two sampling rates;
// a zero byte ends the list.
bool channel_list_fits(ByteReader value)
{
    while (true) {
        auto name = read_name(value, long_name_length);
        if (!name)
            return false;
        if (name->empty())
            return value.remaining() == 0;
        if (!value.skip(16))
            return false;
    }
}

// Length-prefixed strings; the reader makes room for each length before reading it.
bool string_list_fits(ByteReader value)
{
    while (value.remaining() > 0) {
        auto length = value.u32le();
        if (!length || !value.skip(*length))
            return false;
    }
    return true;
}

// Width, height and four bytes per preview pixel, all of which the reader allocates up front.
bool preview_fits(ByteReader value, std::uint32_t size)
{
    auto width = value.u32le();
    auto height = value.u32le();
    return width && height && (size - 8) % 4 == 0 && std::uint64_t { *width } * *height == (size - 8) / 4;
}

bool value_fits(std::string const& type, Bytes value)
{
    auto const size = static_cast<std::uint32_t>(value.size());
    if (auto fixed = fixed_size_of(type))
        return size == *fixed;
    if (type == "chlist")
        return channel_list_fits(ByteReader { value });
    if (type == "stringvector")
        return string_list_fits(ByteReader { value });
    if (type == "preview")
        return preview_fits(ByteReader { value }, size);
    if (type == "floatvector")
        return size % 4 == 0;
    // Strings, ID manifests and types the reader does not know are read at their declared size.
    return true;
}

Result<void> check_attributes(ByteReader& reader, std::size_t max_name_length, Bytes data)
{
    while (true) {
        auto name = read_name(reader, max_name_length);
        if (!name)
            return damaged();
        if (name->empty())
            return {};
        auto type = read_name(reader, max_name_length);
        auto size = reader.i32le();
        if (!type || type->empty() || !size || *size < 0)
            return damaged();
        auto const length = static_cast<std::size_t>(*size);
        if (length > reader.remaining())
            return too_large();
        if (!value_fits(*type, data.subspan(reader.offset(), length)))
            return damaged();
        reader.skip(length);
    }
}

}

Result<void> check_exr_header(Bytes data)
{
    ByteReader reader { data };
    auto file_magic = reader.u32le();
    auto version = reader.u32le();
    if (!file_magic || *file_magic != magic || !version)
        return damaged();
    auto const max_name_length = (*version & long_names_flag) ? long_name_length : short_name_length;
    if (!(*version & multipart_flag))
        return check_attributes(reader, max_name_length, data);
    // Every part has its own header; an empty one ends the list.
    for (bool first = true;; first = false) {
        auto const at = reader.offset();
        auto next = reader.u8();
        if (!next)
            return damaged();
        if (*next == 0)
            return first ? Result<void>(damaged()) : Result<void>();
        ByteReader part { data, at };
        if (auto checked = check_attributes(part, max_name_length, data); !checked)
            return checked;
        reader = part;
    }
}

}
