#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace calvora::services {

// Hands work to the host's task threads, so whole-file reads and writes never hold up the window.
using PostTask = std::function<void(std::function<void()>)>;

// "plugin:fs|read_file", "read_text_file", "write_file" and "write_text_file". Each path is checked
// against `scope` (which must outlive the dispatcher) in its normalised form, and that form is what
// gets opened, so a link swapped in after the check is not followed.
void register_file_commands(bridge::Dispatcher&, config::FileScope const& scope, PostTask post);

}
