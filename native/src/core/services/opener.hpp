#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/result.hpp"

#include <string>

namespace calvora::services {

// The link of a "plugin:opener|open_url" call when the opener's scope allows it, else the refusal
// "Not allowed to open url <link>". The system's default application always opens it.
Result<std::string> link_to_open(bridge::Call const&, config::OpenerScope const&);

}
