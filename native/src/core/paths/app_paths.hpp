#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace calvora::paths {

// The application's own directories: the identifier's folder under each XDG base directory.
struct AppPaths {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path cache;
    std::filesystem::path log;
};

// Resolves from the XDG variables, falling back to their defaults under HOME; fails without HOME.
Result<AppPaths> resolve_app_paths(std::string const& identifier);

}
