/*
 * Exercises the credential store through libsecret's file back end: overwriting, removal,
 * separation of kinds and parsing of kind names. A static initializer prepares the environment
 * before main, so it is in place before a test makes its first store call. Tests in one process
 * share the keyring file.
 */
#include "shell/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace calvora::shell {
namespace {

// libsecret's file back end needs no D-Bus; it reads these before the first call.
[[maybe_unused]] bool const file_backend_ready = [] {
    // One keyring per process: CTest runs the tests in parallel processes.
    static std::string const path = std::string(CALVORA_TEST_KEYRING) + "-" + std::to_string(getpid());
    // A file left by an earlier process with the same id would bring old entries along; a missing
    // file is no error here.
    std::filesystem::remove(path);
    setenv("SECRET_BACKEND", "file", 1);
    setenv("SECRET_FILE_TEST_PATH", path.c_str(), 1);
    setenv("SECRET_FILE_TEST_PASSWORD", "test-only-password", 1);
    return true;
}();

TEST(CredentialStore, RoundTripAndRemove)
{
    CredentialStore store;
    ASSERT_FALSE(store.write(CredentialKind::Preset, "Preset0001", "sk-one").is_error());
    auto read = store.read(CredentialKind::Preset, "Preset0001");
    ASSERT_FALSE(read.is_error()) << read.error().message;
    EXPECT_EQ(read.value(), "sk-one");

    ASSERT_FALSE(store.write(CredentialKind::Preset, "Preset0001", "sk-two").is_error());
    EXPECT_EQ(store.read(CredentialKind::Preset, "Preset0001").value(), "sk-two");

    ASSERT_FALSE(store.remove(CredentialKind::Preset, "Preset0001").is_error());
    // A missing entry reads as success with an empty optional, not as an error, and removing it
    // again also succeeds.
    EXPECT_EQ(store.read(CredentialKind::Preset, "Preset0001").value(), std::nullopt);
    EXPECT_FALSE(store.remove(CredentialKind::Preset, "Preset0001").is_error());
}

TEST(CredentialStore, KindsNeverShareAName)
{
    CredentialStore store;
    ASSERT_FALSE(store.write(CredentialKind::Account, "bearer_token", "session").is_error());
    EXPECT_EQ(store.read(CredentialKind::Preset, "bearer_token").value(), std::nullopt);
    ASSERT_FALSE(store.write(CredentialKind::Preset, "bearer_token", "imported").is_error());
    EXPECT_EQ(store.read(CredentialKind::Account, "bearer_token").value(), "session");
    // With one name under both kinds, removing the preset must leave the account's "session" in
    // place. It also clears the preset entry that the first read expects to be absent, should the
    // test repeat in this process.
    ASSERT_FALSE(store.remove(CredentialKind::Preset, "bearer_token").is_error());
    EXPECT_EQ(store.read(CredentialKind::Account, "bearer_token").value(), "session");
}

// Matching is case-sensitive: "preset" parses, while "Preset" and the empty string give no kind.
TEST(CredentialStore, KindNames)
{
    EXPECT_EQ(parse_credential_kind("preset"), CredentialKind::Preset);
    EXPECT_EQ(parse_credential_kind("account"), CredentialKind::Account);
    EXPECT_EQ(parse_credential_kind("Preset"), std::nullopt);
    EXPECT_EQ(parse_credential_kind(""), std::nullopt);
}

}
}
