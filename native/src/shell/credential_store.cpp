#include "shell/credential_store.hpp"

#include "shell/glib_ptr.hpp"

#include <libsecret/secret.h>

namespace calvora::shell {

static SecretSchema const credential_schema = {
    "com.calvora.Calvora.Credential",
    SECRET_SCHEMA_NONE,
    {
        { "kind", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { "name", SECRET_SCHEMA_ATTRIBUTE_STRING },
        { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

static char const* kind_attribute(CredentialKind kind)
{
    return kind == CredentialKind::Preset ? "preset" : "account";
}

static Error unavailable(GError* error)
{
    GErrorPtr owned(error);
    return Error { std::string("The system credential store is not available: ") + owned->message };
}

std::optional<CredentialKind> parse_credential_kind(std::string_view text)
{
    if (text == "preset")
        return CredentialKind::Preset;
    if (text == "account")
        return CredentialKind::Account;
    return std::nullopt;
}

CredentialStore::CredentialStore()
    : m_cancellable(GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
{
}

void CredentialStore::cancel()
{
    g_cancellable_cancel(m_cancellable.get());
}

Result<std::optional<std::string>> CredentialStore::read(CredentialKind kind, std::string const& name) const
{
    GError* error = nullptr;
    char* value = secret_password_lookup_sync(
        &credential_schema, m_cancellable.get(), &error, "kind", kind_attribute(kind), "name", name.c_str(), nullptr);
    if (error)
        return unavailable(error);
    if (!value)
        return std::optional<std::string> {};
    std::string result(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(result));
}

Result<void> CredentialStore::write(CredentialKind kind, std::string const& name, std::string const& value) const
{
    GError* error = nullptr;
    std::string label = std::string("Calvora ") + kind_attribute(kind) + " credential " + name;
    secret_password_store_sync(&credential_schema, SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), m_cancellable.get(),
        &error, "kind", kind_attribute(kind), "name", name.c_str(), nullptr);
    if (error)
        return unavailable(error);
    return {};
}

Result<void> CredentialStore::remove(CredentialKind kind, std::string const& name) const
{
    GError* error = nullptr;
    secret_password_clear_sync(
        &credential_schema, m_cancellable.get(), &error, "kind", kind_attribute(kind), "name", name.c_str(), nullptr);
    if (error)
        return unavailable(error);
    return {};
}

}
