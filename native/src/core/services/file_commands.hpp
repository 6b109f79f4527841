#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace calvora::services {

// A whole-library export can be hundreds of megabytes; a larger file is refused rather than read.
inline constexpr std::uint64_t max_read_file_size = std::uint64_t(1) << 30;

// Hands work to the host's task threads, so whole-file reads and writes never hold up the window.
using PostTask = std::function<void(std::function<void()>)>;

// "plugin:fs|read_file", "read_text_file", "write_file" and "write_text_file". Each path is checked
// against `scope` (which must outlive the dispatcher) in its normalised form, and that form is what
// gets opened, so a link swapped in after the check is not followed. Only regular files are read or
// written: a pipe or a device would hold the task thread for good or never end. A write whose options
// hold "staged" goes to a file beside the target, put in place by the piece that also holds "last".
void register_file_commands(bridge::Dispatcher&, config::FileScope const& scope, PostTask post);

}
