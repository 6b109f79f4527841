/*
 * Fills the host configuration from compiled-in constants and splits the version text into
 * numbers. The build function stores the texts first and then parses the stored version, so a
 * malformed version ends the build with an exception instead of a partial configuration.
 */
#include "config/app_config.hpp"

#include "config/version.hpp"
#include "config/window_icon.hpp"

#include <charconv>
#include <stdexcept>

namespace calvora::config {

SemanticVersion parse_semantic_version(std::string const& text)
{
    SemanticVersion result;
    int* parts[] = { &result.major, &result.minor, &result.patch };
    char const* cursor = text.data();
    char const* end = text.data() + text.size();
    for (std::size_t index = 0; index < 3; ++index) {
        auto [next, error] = std::from_chars(cursor, end, *parts[index]);
        // from_chars accepts a leading minus, hence the separate test for negative values. A
        // number too large for int arrives here as an error code.
        if (error != std::errc() || next == cursor || *parts[index] < 0)
            throw std::invalid_argument("invalid version: " + text);
        cursor = next;
        if (index < 2) {
            if (cursor == end || *cursor != '.')
                throw std::invalid_argument("invalid version: " + text);
            ++cursor;
        }
    }
    if (cursor != end)
        throw std::invalid_argument("invalid version: " + text);
    return result;
}

HostConfiguration build_generated_context()
{
    HostConfiguration configuration;
    configuration.product_name = product_name;
    configuration.version = config::version;
    configuration.identifier = identifier;
    configuration.windows.push_back(WindowSettings {
        .label = "main",
        .page = "index.html",
        .title = product_name,
        .width = 800,
        .height = 600,
        .resizable = true,
    });
    configuration.deep_link.desktop_schemes = { deep_link_scheme };
    // The version is read back from the configuration, so it must have been assigned before this
    // point.
    configuration.package = PackageInformation {
        .name = product_name,
        .version = parse_semantic_version(configuration.version),
        .short_name = "calvora",
    };
    configuration.window_icon = window_icon_pixels;
    return configuration;
}

}
