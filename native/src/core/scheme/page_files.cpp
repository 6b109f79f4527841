#include "core/scheme/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace calvora::scheme {

PageFiles::PageFiles(std::span<PageFile const> files)
    : m_files(files)
{
}

std::optional<PageFile> PageFiles::find(std::string_view key) const
{
    auto it = std::find_if(m_files.begin(), m_files.end(), [&](PageFile const& file) { return file.path == key; });
    if (it == m_files.end())
        return std::nullopt;
    return *it;
}

std::optional<PageFile> PageFiles::resolve(std::string_view request_path) const
{
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty())
        path = "/index.html";
    else if (!path.starts_with('/'))
        path.insert(path.begin(), '/');

    for (auto const& candidate : { path, path + ".html", path + "/index.html", std::string("/index.html") }) {
        if (auto file = find(candidate))
            return file;
    }
    return std::nullopt;
}

static int hex_value(char c)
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
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            int high = hex_value(text[index + 1]);
            int low = hex_value(text[index + 2]);
            if (high >= 0 && low >= 0) {
                decoded += static_cast<char>(high * 16 + low);
                index += 2;
                continue;
            }
        }
        decoded += text[index];
    }
    return decoded;
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<std::uint8_t const> compressed)
{
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return Error { "failed to create a Brotli decoder" };
    std::vector<std::uint8_t> output;
    std::array<std::uint8_t, 65536> buffer;
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    BrotliDecoderResult result;
    do {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        output.insert(output.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return Error { "damaged page file" };
    return output;
}

std::string content_type_for(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".webp", "image/webp" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".woff", "font/woff" },
        { ".ttf", "font/ttf" },
        { ".txt", "text/plain; charset=utf-8" },
        { ".wasm", "application/wasm" },
    };
    for (auto const& [extension, type] : types) {
        if (path.ends_with(extension))
            return std::string(type);
    }
    return "application/octet-stream";
}

}
