/*
 * Decides which commands the window may call, which files may be touched and which links may be
 * opened. PermissionSet::create resolves the file scope entries against the application
 * directories and fails if one is unusable; the command and link lists are fixed. File checks and
 * picked paths go through the same normalisation, so rules and requests are compared in one form.
 * File rules can grow at run time, under a lock, while grants and link patterns have no method
 * here that adds to them.
 */
#include "config/permissions.hpp"

#include "core/text/ascii.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace calvora::config {

std::vector<std::string> const granted_commands {
    "plugin:sql|load",
    "plugin:sql|select",
    "plugin:sql|execute",
    "plugin:log|log",
    "plugin:event|listen",
    "plugin:deep-link|get_current",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:fs|read_file",
    "plugin:fs|read_text_file",
    "plugin:fs|write_file",
    "plugin:fs|write_text_file",
    "plugin:opener|open_url",
    "plugin:window|close",
};

std::vector<std::string> const file_scope_entries {
    "$APPCONFIG",
    "$APPCONFIG/*",
    "$APPDATA",
    "$APPDATA/*",
    "$APPLOCALDATA",
    "$APPLOCALDATA/*",
    "$APPCACHE",
    "$APPCACHE/*",
    "$APPLOG",
    "$APPLOG/*",
};

std::vector<std::string> const opener_scope_entries {
    "mailto:*",
    "tel:*",
    "http://*",
    "https://*",
};

static constexpr char const* main_window = "main";

std::filesystem::path normalise_scope_path(std::filesystem::path const& path)
{
    if (!path.is_absolute())
        return {};
    std::error_code error;
    // Resolves the part of the path that exists and tidies the rest by text alone, so a file about
    // to be created still gets a comparable form.
    auto normalised = std::filesystem::weakly_canonical(path, error);
    if (error)
        return {};
    // A trailing slash leaves an empty file name, so "/a/b/" becomes "/a/b". The root "/" has no
    // relative part and stays as it is.
    if (!normalised.has_filename() && normalised.has_relative_path())
        normalised = normalised.parent_path();
    // A live symlink would have been resolved above, so one left at the end points nowhere yet.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(normalised, error)))
        return {};
    return normalised;
}

// Equal names are the same place; names equal but for case are only when the file system says
// both are one existing file or folder.
static bool same_place(std::filesystem::path const& a, std::filesystem::path const& b)
{
    if (a == b)
        return true;
    if (!text::equal_ignoring_ascii_case(a.native(), b.native()))
        return false;
    // The error code form avoids an exception when a path does not exist; such a pair counts as
    // different.
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// One bad entry fails the whole scope, so no caller gets a scope with some rules silently left
// out.
Result<FileScope> FileScope::create(std::vector<std::string> const& entries, AppDirectories const& directories)
{
    std::pair<std::string_view, std::filesystem::path const*> const placeholders[] {
        { "$APPCONFIG", &directories.config },
        { "$APPDATA", &directories.data },
        { "$APPLOCALDATA", &directories.local_data },
        { "$APPCACHE", &directories.cache },
        { "$APPLOG", &directories.log },
    };
    FileScope scope;
    for (auto const& entry : entries) {
        std::string_view text = entry;
        Reach reach = Reach::Itself;
        if (text.ends_with("/*")) {
            reach = Reach::DirectEntries;
            text.remove_suffix(2);
        }
        auto found = std::find_if(std::begin(placeholders), std::end(placeholders),
            [&](auto const& placeholder) { return placeholder.first == text; });
        if (found == std::end(placeholders))
            return Error { "unsupported file scope entry " + entry };
        auto base = normalise_scope_path(*found->second);
        if (base.empty())
            return Error { "file scope directory for " + entry + " is not a usable absolute path" };
        scope.m_rules.push_back({ std::move(base), reach });
    }
    return scope;
}

FileScope::FileScope(FileScope&& other) noexcept
{
    // A mutex cannot be moved, so the new object starts with its own and only the source needs
    // locking.
    std::unique_lock lock(other.m_mutex);
    m_rules = std::move(other.m_rules);
}

FileScope& FileScope::operator=(FileScope&& other) noexcept
{
    if (this != &other) {
        // Locks both mutexes without risk of deadlock when two scopes are assigned to each other
        // at once. The self-assignment test above keeps one mutex from being locked twice.
        std::scoped_lock lock(m_mutex, other.m_mutex);
        m_rules = std::move(other.m_rules);
    }
    return *this;
}

// For DirectEntries the parent must be the base: with base "/a", "/a/x" matches, but "/a/sub/x"
// does not, as its parent is "/a/sub".
bool FileScope::matches(Rule const& rule, std::filesystem::path const& normalised)
{
    if (rule.reach == Reach::Itself)
        return same_place(normalised, rule.base);
    auto name = normalised.filename().native();
    if (name.empty() || name.starts_with('.'))
        return false;
    return same_place(normalised.parent_path(), rule.base);
}

bool FileScope::allows(std::filesystem::path const& path) const
{
    auto normalised = normalise_scope_path(path);
    if (normalised.empty())
        return false;
    // Checks share the lock and can run side by side; adding a path excludes them for the moment
    // the list changes.
    std::shared_lock lock(m_mutex);
    return std::any_of(m_rules.begin(), m_rules.end(), [&](Rule const& rule) { return matches(rule, normalised); });
}

// A path that cannot be normalised is dropped without notice, so it simply stays refused. The rule
// covers the path alone: picking a folder does not open its contents.
void FileScope::allow_path(std::filesystem::path const& path)
{
    auto normalised = normalise_scope_path(path);
    if (normalised.empty())
        return;
    std::unique_lock lock(m_mutex);
    m_rules.push_back({ std::move(normalised), Reach::Itself });
}

OpenerScope::OpenerScope(std::vector<std::string> patterns)
    : m_patterns(std::move(patterns))
{
}

// "*" matches any run of characters, "/" included: a link's path is part of what "https://*" allows.
static bool wildcard_match(std::string_view pattern, std::string_view text)
{
    // star remembers the latest "*" and resume the text position its run currently extends to. On
    // a mismatch the run grows by one character and matching restarts after the star. With "*.b"
    // and "a.c.b", the first dot matches but "c" is not "b", so the run grows until it holds "a.c"
    // and ".b" fits the end.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && text::ascii_lower(pattern[p]) == text::ascii_lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "tel:*" accepts "tel:" alone.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool OpenerScope::allows(std::string_view url) const
{
    return std::any_of(
        m_patterns.begin(), m_patterns.end(), [&](std::string const& pattern) { return wildcard_match(pattern, url); });
}

PermissionSet::PermissionSet(FileScope file_scope, OpenerScope opener_scope)
    : m_file_scope(std::move(file_scope))
    , m_opener_scope(std::move(opener_scope))
{
    for (auto const& identifier : granted_commands)
        m_granted[identifier] = { main_window };
}

Result<PermissionSet> PermissionSet::create(AppDirectories const& directories)
{
    auto file_scope = FileScope::create(file_scope_entries, directories);
    if (file_scope.is_error())
        return file_scope.error();
    return PermissionSet(std::move(file_scope).value(), OpenerScope(opener_scope_entries));
}

bool PermissionSet::allows_command(std::string_view identifier, std::string_view window_label) const
{
    // The map's transparent comparison allows lookup by string_view without building a string. The
    // match is exact, so letter case and stray spaces count.
    auto found = m_granted.find(identifier);
    if (found == m_granted.end())
        return false;
    return std::find(found->second.begin(), found->second.end(), window_label) != found->second.end();
}

}
