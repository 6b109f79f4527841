#pragma once

#include "core/bridge/dispatcher.hpp"
#include "core/tasks/serial_executor.hpp"
#include "shell/credential_store.hpp"

namespace calvora::shell {

// The program's own commands "read_credential", "write_credential" and "remove_credential", each with
// `kind` ("preset" or "account") and `name`, and `value` for writing. Neither names nor values are ever
// logged. The Secret Service can take long to answer (it may wait on the user to unlock the keyring),
// so the calls run one after another on a worker of their own, never on the main thread.
class CredentialCommands {
public:
    CredentialCommands() = default;
    // Cancels the call in progress and answers what is still queued with an error, then joins the worker,
    // so no call outlives the store it uses.
    ~CredentialCommands();

    CredentialCommands(CredentialCommands const&) = delete;
    CredentialCommands& operator=(CredentialCommands const&) = delete;

    // Answers whether the call was one of them. Thread-safe.
    bool dispatch(bridge::Call const&, bridge::Responder const&);

private:
    CredentialStore m_store;
    // Declared after the store, so the worker is joined before the store goes.
    tasks::SerialExecutor m_worker;
};

}
