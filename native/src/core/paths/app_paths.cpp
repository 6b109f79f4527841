/*
 * Works out four per-application directories from the environment, with one helper choosing each
 * base. It only computes paths and creates nothing on disk.
 */
#include "core/paths/app_paths.hpp"

#include <cstdlib>

namespace calvora::paths {

static Result<std::filesystem::path> base_directory(char const* variable, char const* home_relative)
{
    // The XDG rules ignore relative values.
    if (char const* value = std::getenv(variable); value && value[0] == '/')
        return std::filesystem::path(value);
    // HOME is consulted only when the variable gives no absolute path, so a missing HOME does no
    // harm while all four variables are absolute.
    char const* home = std::getenv("HOME");
    if (!home || home[0] != '/')
        return Error { std::string("the home directory is not set, so ") + variable + " cannot be resolved" };
    return std::filesystem::path(home) / home_relative;
}

Result<AppPaths> resolve_app_paths(std::string const& identifier)
{
    auto config = base_directory("XDG_CONFIG_HOME", ".config");
    auto data = base_directory("XDG_DATA_HOME", ".local/share");
    auto cache = base_directory("XDG_CACHE_HOME", ".cache");
    auto state = base_directory("XDG_STATE_HOME", ".local/state");
    // Checked before value() is called, which would throw on an error. The first failure in this
    // order is the one reported.
    for (auto const* result : { &config, &data, &cache, &state }) {
        if (result->is_error())
            return result->error();
    }
    return AppPaths {
        .config = config.value() / identifier,
        .data = data.value() / identifier,
        .cache = cache.value() / identifier,
        .log = state.value() / identifier,
    };
}

}
