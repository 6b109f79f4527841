#pragma once

#include "core/bridge/dispatcher.hpp"
#include "shell/credential_store.hpp"

namespace calvora::shell {

// The program's own commands "read_credential", "write_credential" and "remove_credential", each with
// `kind` ("preset" or "account") and `name`, and `value` for writing. Answers whether the call was one of
// them. Neither names nor values are ever logged.
bool dispatch_credential_command(CredentialStore const&, bridge::Call const&, bridge::Responder const&);

}
