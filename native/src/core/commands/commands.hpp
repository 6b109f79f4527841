#pragma once

#include "config/service_hosts.hpp"
#include "core/bridge/dispatcher.hpp"

#include <string>

namespace calvora::commands {

// The program's own commands, reached by bare names and needing no grant: "process_image" and
// "get_display". Answers whether it handled the call; for other names it has not responded, and the
// bridge answers "Command <name> not found". Runs synchronously on the caller's thread.
bool dispatch_command(bridge::Call const&, bridge::Responder const&);

// "get_service_hosts", also the program's own: the product service hosts this run uses, as the
// object { api, generation, site }. The page cannot read the environment, so it asks here.
bool dispatch_service_hosts_command(config::ServiceHosts const&, bridge::Call const&, bridge::Responder const&);

// The value of GDK_BACKEND when it is set and valid UTF-8, else "unknown".
std::string get_display();

}
