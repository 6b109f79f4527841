#pragma once

#include "config/build_options.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace calvora::config {

inline constexpr char const* product_name = "Calvora";
inline constexpr char const* identifier = "com.calvora.Calvora";
inline constexpr char const* deep_link_scheme = "calvora";
// The page is served from its own scheme so that it is a secure context of a fixed origin.
inline constexpr char const* page_scheme = "calvora-app";
inline constexpr char const* page_origin = development_server ? "http://localhost:5169" : "calvora-app://localhost";
inline constexpr char const* page_start_url = development_server ? "http://localhost:5169/" : "calvora-app://localhost/";
// Where the page's own scripts are placed. The development server's pattern can name no port, so
// scripts placed there check the page's origin themselves.
inline constexpr char const* page_script_pattern = development_server ? "http://localhost/*" : "calvora-app://localhost/*";
inline constexpr char const* call_scheme = "calvora-ipc";
// The page's library; the host opens it while the window and the page start.
inline constexpr char const* library_database = "sqlite:data.db";

struct SemanticVersion {
    int major { 0 };
    int minor { 0 };
    int patch { 0 };
};

struct WindowSettings {
    std::string label;
    std::string page;
    std::string title;
    double width { 0 };
    double height { 0 };
    bool resizable { true };
};

struct DeepLinkSettings {
    std::vector<std::string> desktop_schemes;
};

struct PackageInformation {
    std::string name;
    SemanticVersion version;
    std::string short_name;
};

inline constexpr int window_icon_size = 32;
using WindowIcon = std::array<std::uint8_t, window_icon_size * window_icon_size * 4>;

struct HostConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    DeepLinkSettings deep_link;
    PackageInformation package;
    WindowIcon window_icon {};
};

// Throws when one of the compiled-in texts does not parse; the caller turns that into the fatal exit.
HostConfiguration build_generated_context();

SemanticVersion parse_semantic_version(std::string const& text);

}
