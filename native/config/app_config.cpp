#include "config/app_config.hpp"

#include "config/version.hpp"

#include <charconv>
#include <cmath>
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

// A small drawn icon: a rounded speech bubble on a transparent ground.
static WindowIcon make_window_icon()
{
    WindowIcon icon {};
    constexpr double centre = (window_icon_size - 1) / 2.0;
    for (int y = 0; y < window_icon_size; ++y) {
        for (int x = 0; x < window_icon_size; ++x) {
            double dx = (x - centre) / 14.0;
            double dy = (y - centre + 2) / 11.0;
            bool bubble = dx * dx + dy * dy <= 1.0;
            bool tail = y >= 24 && y <= 29 && x >= 8 && x <= 8 + (29 - y);
            auto* pixel = &icon[static_cast<std::size_t>((y * window_icon_size + x) * 4)];
            if (bubble || tail) {
                pixel[0] = 0x7c;
                pixel[1] = 0x3a;
                pixel[2] = 0xed;
                pixel[3] = 0xff;
            }
        }
    }
    return icon;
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
    configuration.package = PackageInformation {
        .name = product_name,
        .version = parse_semantic_version(configuration.version),
        .short_name = "calvora",
    };
    configuration.window_icon = make_window_icon();
    return configuration;
}

}
