#pragma once

#include "core/bridge/dispatcher.hpp"
#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::services {

struct DialogFilter {
    std::string name;
    // Without the dot; "*" stands for any file.
    std::vector<std::string> extensions;

    bool operator==(DialogFilter const&) const = default;
};

struct DialogOptions {
    std::vector<DialogFilter> filters;
    // The suggested file name of a save dialog, or a path whose folder the dialog starts in.
    std::optional<std::string> default_path;
    bool multiple { false };
    bool directory { false };
};

// The `options` argument of "plugin:dialog|open" and "plugin:dialog|save"; absent or null gives the defaults.
Result<DialogOptions> dialog_options(bridge::Call const&);

// A file-name pattern that matches `extension` in any letter case: "rpkg" gives "*.[rR][pP][kK][gG]".
std::string extension_pattern(std::string_view extension);

// A saved name without an extension gets the filter's first one.
std::string with_default_extension(std::string path, DialogFilter const*);

}
