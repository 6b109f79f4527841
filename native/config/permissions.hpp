#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::config {

// The application's own directories, resolved by the caller (XDG on Linux). They stand for the
// placeholders "$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE" and "$APPLOG" in scope entries.
struct AppDirectories {
    std::filesystem::path config;
    std::filesystem::path data;
    std::filesystem::path local_data;
    std::filesystem::path cache;
    std::filesystem::path log;
};

// Which files the file service may touch. A path is compared in its normalised absolute form
// (".", ".." and symlinks of existing parts resolved), so a link or a ".." inside an allowed
// directory cannot lead outside it. Letter case counts only where the file system itself tells
// names apart: a case variant is allowed when it names the same existing file or folder.
// Thread-safe: dialogs add paths while file commands check them.
class FileScope {
public:
    // Each entry is "$PLACEHOLDER" (the directory itself) or "$PLACEHOLDER/*" (the entries directly
    // inside it, hidden ones excepted).
    static Result<FileScope> create(std::vector<std::string> const& entries, AppDirectories const&);

    FileScope(FileScope&&) noexcept;
    FileScope& operator=(FileScope&&) noexcept;

    bool allows(std::filesystem::path const&) const;

    // For a path the user picked in a dialog; it stays allowed for the rest of the run.
    void allow_path(std::filesystem::path const&);

private:
    enum class Reach {
        Itself,
        DirectEntries,
    };
    struct Rule {
        std::filesystem::path base;
        Reach reach { Reach::Itself };
    };

    FileScope() = default;
    static bool matches(Rule const&, std::filesystem::path const& normalised);

    mutable std::shared_mutex m_mutex;
    std::vector<Rule> m_rules;
};

// Which links the opener may hand to the system. Patterns use "*" for any run of characters;
// letter case is ignored.
class OpenerScope {
public:
    explicit OpenerScope(std::vector<std::string> patterns);

    bool allows(std::string_view url) const;

private:
    std::vector<std::string> m_patterns;
};

// Normalised absolute form used by FileScope; empty when the path is relative, cannot be
// resolved, or ends in a dangling symlink (which a write would follow to wherever it points).
std::filesystem::path normalise_scope_path(std::filesystem::path const&);

// Entries of the file service's and the opener's global scopes.
extern std::vector<std::string> const file_scope_entries;
extern std::vector<std::string> const opener_scope_entries;

// What the window may call. Only the service commands the page uses are granted, each for the
// window "main"; the program's own commands need no grant and are not listed.
class PermissionSet {
public:
    static Result<PermissionSet> create(AppDirectories const&);

    // `identifier` is "plugin:<service>|<command>" as sent.
    bool allows_command(std::string_view identifier, std::string_view window_label) const;

    FileScope& file_scope() { return m_file_scope; }
    FileScope const& file_scope() const { return m_file_scope; }
    OpenerScope const& opener_scope() const { return m_opener_scope; }

private:
    PermissionSet(FileScope, OpenerScope);

    std::map<std::string, std::vector<std::string>, std::less<>> m_granted;
    FileScope m_file_scope;
    OpenerScope m_opener_scope;
};

// The command identifiers granted to the window "main".
extern std::vector<std::string> const granted_commands;

}
