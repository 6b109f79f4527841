#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"

#include <webkit2/webkit2.h>

namespace calvora::shell {

// "plugin:opener|open_url": links in `scope` (which must outlive the dispatcher) go to the system's
// default application for their scheme through GIO, never through a shell.
void register_opener_commands(bridge::Dispatcher&, config::OpenerScope const& scope);

// Makes the page's clicked web, mail and telephone links open in the system's browser, mail or
// telephone application instead of the window. Runs at every page load.
void install_link_click_script(WebKitWebView*);

}
