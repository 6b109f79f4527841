/*
 * Answers request paths from a table of Brotli-compressed files: respond has resolve choose an
 * entry, decompresses it and labels it by its extension. The object holds only a view, so the
 * table, its path texts and the compressed bytes must outlive it. Decompressed bytes are not kept,
 * so each request decodes its file again.
 */
#include "core/scheme/page_files.hpp"

#include "core/text/percent_encoding.hpp"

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
    // Compares whole keys in table order, so the first of two equal paths wins.
    auto it = std::find_if(m_files.begin(), m_files.end(), [&](PageFile const& file) { return file.path == key; });
    if (it == m_files.end())
        return std::nullopt;
    return *it;
}

std::optional<PageFile> PageFiles::resolve(std::string_view request_path) const
{
    std::string_view trimmed = request_path;
    // Drops a single slash: "/guide/" becomes "/guide", and "/" becomes empty and is served as the
    // index below.
    if (trimmed.ends_with('/'))
        trimmed.remove_suffix(1);
    std::string path = text::percent_decode(trimmed);
    if (path.empty())
        path = "/index.html";
    else if (!path.starts_with('/'))
        path.insert(path.begin(), '/');

    // "/about" matches at "/about.html", while "/settings" with no file of its own ends at the
    // index. A missing script is therefore also answered with the index page, not with an error,
    // as long as the table has one.
    for (auto const& candidate : { path, path + ".html", path + "/index.html", std::string("/index.html") }) {
        if (auto file = find(candidate))
            return file;
    }
    return std::nullopt;
}

Result<Response> PageFiles::respond(std::string_view request_path) const
{
    auto file = resolve(request_path);
    if (!file)
        return Error { "asset not found" };
    auto bytes = brotli_decompress(file->compressed);
    if (bytes.is_error())
        return bytes.error();
    // The type comes from the stored path, not the requested one, so "/about" is sent as HTML.
    return Response {
        .status = 200,
        .headers = { { "Content-Type", content_type_for(file->path) } },
        .body = std::move(bytes).value(),
    };
}

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<std::uint8_t const> compressed)
{
    // Null allocator arguments select the library's default allocation.
    auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state)
        return Error { "failed to create a Brotli decoder" };
    std::vector<std::uint8_t> output;
    std::array<std::uint8_t, 65536> buffer;
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    BrotliDecoderResult result;
    // Each pass yields at most 65536 bytes, so 100000 bytes need at least two. The decoder
    // advances the input pointer and count itself. All input is given at once, so a request for
    // more means the data is cut short; it ends the loop and becomes an error below.
    do {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // The decoder has moved next_out past the last byte it wrote, so this appends exactly the
        // bytes of this pass.
        output.insert(output.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Released before the result is checked, so that both returns below leave no decoder behind.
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
    // The match is case-sensitive, so ".JS" gets the fallback type. The order of entries does not
    // matter: ".mjs" does not end in ".js", because the dot is part of the comparison.
    for (auto const& [extension, type] : types) {
        if (path.ends_with(extension))
            return std::string(type);
    }
    return "application/octet-stream";
}

}
