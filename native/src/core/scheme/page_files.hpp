#pragma once

#include "core/result.hpp"
#include "core/scheme/response.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::scheme {

// One built page file, stored Brotli-compressed in the program.
struct PageFile {
    std::string_view path;
    std::span<std::uint8_t const> compressed;
};

class PageFiles {
public:
    explicit PageFiles(std::span<PageFile const> files);

    // Finds the file for a request path: the path, then path + ".html", then path + "/index.html",
    // then "index.html", so that every route of the page is answered with the page itself.
    std::optional<PageFile> resolve(std::string_view request_path) const;

    // The resolved file, decompressed, with its content type; an error when no file answers or the
    // stored one is damaged.
    Result<Response> respond(std::string_view request_path) const;

private:
    std::optional<PageFile> find(std::string_view key) const;

    std::span<PageFile const> m_files;
};

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<std::uint8_t const>);
std::string content_type_for(std::string_view path);

}
