#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace calvora::shell {

// "plugin:dialog|open" and "plugin:dialog|save" with the system's file chooser, modal for `parent`.
// Every path they answer is added to `scope` for the rest of the run. When `test_answer` is set
// (test runs only) no dialog is shown: "cancel" cancels, anything else is the path the user picked.
// `scope` and `parent` must outlive the dispatcher.
void register_dialog_commands(
    bridge::Dispatcher&, config::FileScope& scope, GtkWindow* parent, std::optional<std::string> test_answer);

}
