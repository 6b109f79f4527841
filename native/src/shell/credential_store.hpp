#pragma once

#include "core/result.hpp"
#include "shell/glib_ptr.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <string_view>

namespace calvora::shell {

// Preset keys and the product account's credentials are stored apart, so that a preset whose
// identifier happens to equal an account credential's name can never reach it.
enum class CredentialKind {
    Preset,
    Account,
};

std::optional<CredentialKind> parse_credential_kind(std::string_view);

// The system's Secret Service. Calls block on D-Bus, and on the keyring's unlock prompt: run them off
// the main thread.
class CredentialStore {
public:
    CredentialStore();

    // Thread-safe. Ends the call in progress, a prompt included, and every later one with an error.
    void cancel();

    Result<std::optional<std::string>> read(CredentialKind, std::string const& name) const;
    Result<void> write(CredentialKind, std::string const& name, std::string const& value) const;
    Result<void> remove(CredentialKind, std::string const& name) const;

private:
    GObjectPtr<GCancellable> m_cancellable;
};

}
