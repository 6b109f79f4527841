/*
 * Exercises the file scope, the link patterns and the command grants, mostly through tables of
 * inputs with the expected answer. The file scope tests work on real files and symlinks in a fresh
 * temporary directory, because normalisation asks the file system. The fixture builds that tree
 * before each test and removes it afterwards. Several expectations depend on a file system that
 * tells letter case apart.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace calvora::config {
namespace {

    namespace fs = std::filesystem;

    // Gives each file scope test its own tree: application directories beside an "outside" folder
    // that no scope entry covers.
    class ScopeTest : public ::testing::Test {
    protected:
        void SetUp() override
        {
            // mkdtemp replaces the X characters in place, so this has to be a writable array and
            // not a pointer to a literal.
            char pattern[] = "/tmp/calvora-scope-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            // Resolves any symlink in the temporary path itself, so the paths built from the root
            // are already in canonical form.
            m_root = fs::canonical(pattern);
            m_directories = {
                .config = m_root / "config" / "com.calvora.Calvora",
                .data = m_root / "data" / "com.calvora.Calvora",
                .local_data = m_root / "data" / "com.calvora.Calvora",
                .cache = m_root / "cache" / "com.calvora.Calvora",
                // Not created: the log directory may not exist yet when the scope is built.
                .log = m_root / "state" / "com.calvora.Calvora",
            };
            for (auto const* directory : { &m_directories.config, &m_directories.data, &m_directories.cache })
                fs::create_directories(*directory);
            touch(m_directories.config / "data.db");
            touch(m_directories.config / ".window-state.json");
            fs::create_directories(m_directories.data / "sub");
            touch(m_directories.data / "sub" / "deep.txt");
            fs::create_directories(m_root / "outside");
            touch(m_root / "outside" / "secret.txt");
            touch(m_root / "outside" / "Picked.rpkg");
            // Three links cover the three outcomes: one inside leading out, one inside leading to
            // nothing, and one outside leading in. What counts is where a link ends, not where it
            // lies.
            fs::create_symlink(m_root / "outside" / "secret.txt", m_directories.config / "link-out");
            fs::create_symlink(m_root / "outside" / "missing.txt", m_directories.config / "dangling");
            fs::create_symlink(m_directories.config / "data.db", m_root / "outside" / "link-in");
        }
        // remove_all deletes symlinks without following them.
        void TearDown() override { fs::remove_all(m_root); }

        // The temporary stream closes at the end of the statement, so the file is on disk with its
        // one byte when the call returns.
        static void touch(fs::path const& path) { std::ofstream(path) << "x"; }

        FileScope make_scope() const
        {
            auto scope = FileScope::create(file_scope_entries, m_directories);
            // A fatal assertion would need a function returning void, so this one only records the
            // failure.
            EXPECT_FALSE(scope.is_error());
            return std::move(scope).value();
        }

        fs::path m_root;
        AppDirectories m_directories;
    };

    TEST_F(ScopeTest, FileScopeTable)
    {
        auto scope = make_scope();
        auto const& config = m_directories.config;
        struct Case {
            fs::path path;
            bool allowed;
        };
        // The table mixes existing and missing names, since a missing file in an allowed directory
        // must be accepted for writing. Appending "" adds a trailing slash, which normalisation
        // strips. The "-other" rows show that sharing leading text with an allowed directory is
        // not enough.
        Case const cases[] {
            { config, true },
            { config / "data.db", true },
            { config / "new-file.json", true },
            { config / "data.db" / "", true },
            { m_directories.data / "export.txt", true },
            { m_directories.cache, true },
            { m_directories.log / "Calvora.log", true },
            { config / "sub" / "x", false },
            { m_directories.data / "sub" / "deep.txt", false },
            { config / ".window-state.json", false },
            { config / ".hidden-new", false },
            { config / ".." / "com.calvora.Calvora" / "data.db", true },
            { config / "." / "data.db", true },
            { config / ".." / ".." / "outside" / "secret.txt", false },
            { config / "sub" / ".." / "data.db", true },
            { config / "link-out", false },
            { config / "dangling", false },
            { m_root / "outside" / "link-in", true },
            { m_root / "outside" / "secret.txt", false },
            { config.parent_path(), false },
            { config.string() + "-other", false },
            { config.string() + "-other/data.db", false },
            { "relative/data.db", false },
            { "", false },
            { "/", false },
            // Linux file systems tell names apart by case: the variant is another, missing folder.
            { m_root / "config" / "COM.CALVORA.CALVORA" / "data.db", false },
            // The entry name itself is matched by "*", whatever its case.
            { config / "DATA.DB", true },
        };
        // Printing the path tells which row failed, as the loop goes on after a failure.
        for (auto const& [path, allowed] : cases)
            EXPECT_EQ(scope.allows(path), allowed) << path;
    }

    TEST_F(ScopeTest, CaseVariantOfExistingFolderOnSameFile)
    {
        // A case variant passes only when it names the same existing folder, as on a case-blind
        // file system; here a symlink plays that part.
        fs::create_symlink(m_directories.config, m_root / "config" / "COM.CALVORA.CALVORA");
        // Normalisation resolves the link to the real config directory, so the parent already
        // equals the rule's base and the comparison by case is not reached.
        auto scope = make_scope();
        EXPECT_TRUE(scope.allows(m_root / "config" / "COM.CALVORA.CALVORA" / "data.db"));
    }

    TEST_F(ScopeTest, PickedPathsAreAddedExactly)
    {
        auto scope = make_scope();
        auto picked = m_root / "outside" / "Picked.rpkg";
        // Refused first, so that the later success can only come from allow_path.
        EXPECT_FALSE(scope.allows(picked));
        scope.allow_path(picked);
        EXPECT_TRUE(scope.allows(picked));
        // The added rule and the request are both normalised, so another spelling of the same path
        // passes.
        EXPECT_TRUE(scope.allows(m_root / "outside" / "." / "Picked.rpkg"));
        EXPECT_FALSE(scope.allows(m_root / "outside" / "secret.txt"));
        // The names differ only by case, and the lower-case file does not exist, so the file
        // system cannot confirm them as one.
        EXPECT_FALSE(scope.allows(m_root / "outside" / "picked.rpkg"));
        // A picked path is a rule for itself alone and opens nothing beneath it.
        EXPECT_FALSE(scope.allows(picked / "inner"));

        // A save dialog picks a file that does not exist yet.
        auto save_target = m_root / "outside" / "backup.txt";
        scope.allow_path(save_target);
        EXPECT_TRUE(scope.allows(save_target));
    }

    // Eight threads add 50 paths each, 400 in all, and check a path after each addition, so the
    // rule list grows while others read it.
    TEST_F(ScopeTest, PickedPathsFromManyThreads)
    {
        auto scope = make_scope();
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // i is captured by value because the loop changes it while the threads run; the rest
            // is shared by reference and outlives them through the joins.
            threads.emplace_back([&, i] {
                for (int j = 0; j < 50; ++j) {
                    scope.allow_path(m_root / "outside" / ("file-" + std::to_string(i) + "-" + std::to_string(j)));
                    (void)scope.allows(m_directories.config / "data.db");
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // The last path of the last thread must still be there, so its addition was not lost among
        // the others.
        EXPECT_TRUE(scope.allows(m_root / "outside" / "file-7-49"));
    }

    TEST_F(ScopeTest, UnknownScopeEntriesAreRefused)
    {
        for (auto entry : { "$HOME/*", "$APPCONFIG/**", "/etc/*", "$APPCONFIG/sub" })
            EXPECT_TRUE(FileScope::create({ entry }, m_directories).is_error()) << entry;
        // One relative directory is enough to fail creation, although the other four are usable.
        auto relative = m_directories;
        relative.cache = "cache";
        EXPECT_TRUE(FileScope::create(file_scope_entries, relative).is_error());
    }

    TEST(OpenerScope, LinkTable)
    {
        OpenerScope scope(opener_scope_entries);
        struct Case {
            char const* url;
            bool allowed;
        };
        Case const cases[] {
            { "https://example.com", true },
            { "https://example.com/sign-up?from=app#top", true },
            { "HTTPS://EXAMPLE.COM/", true },
            { "http://localhost:8080/a/b", true },
            { "mailto:someone@example.com", true },
            { "tel:+15550100", true },
            { "file:///etc/passwd", false },
            { "javascript:alert(1)", false },
            { "calvora://import/character/1", false },
            { "ftp://example.com", false },
            { "https:/example.com", false },
            { " https://example.com", false },
            { "", false },
        };
        for (auto const& [url, allowed] : cases)
            EXPECT_EQ(scope.allows(url), allowed) << url;
    }

    TEST(OpenerScope, WildcardInsidePattern)
    {
        OpenerScope scope({ "https://*.example.com/*" });
        // The first star takes "docs" and the second takes "page".
        EXPECT_TRUE(scope.allows("https://docs.example.com/page"));
        // Here the first star takes "a.b", dot included, and the second takes nothing.
        EXPECT_TRUE(scope.allows("https://a.b.example.com/"));
        // The text ends right after ".example.com", while the pattern still needs a "/"; the next
        // case fails for the same reason.
        EXPECT_FALSE(scope.allows("https://example.org/x.example.com"));
        EXPECT_FALSE(scope.allows("https://docs.example.com"));
    }

    TEST(PermissionSet, GrantsExactlyThePageCommandsForMain)
    {
        char pattern[] = "/tmp/calvora-perm-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        fs::path root = pattern;
        // The order is config, data, local data, cache and log, with data and local data sharing
        // one folder. None of the five exists yet, which must not make creation fail.
        auto permissions = PermissionSet::create({ root / "c", root / "d", root / "d", root / "k", root / "l" });
        ASSERT_FALSE(permissions.is_error());
        auto const& set = permissions.value();
        // Fixes the size of the list, so adding or removing a grant has to be confirmed here.
        EXPECT_EQ(granted_commands.size(), 14u);
        for (auto const& identifier : granted_commands) {
            EXPECT_TRUE(set.allows_command(identifier, "main")) << identifier;
            EXPECT_FALSE(set.allows_command(identifier, "other")) << identifier;
        }
        // These are commands of the same services that were not granted, spellings that differ by
        // case, a trailing space or a missing prefix, and names without a service. The lookup must
        // refuse them all, even for "main".
        for (auto identifier : { "plugin:window|set_title", "plugin:sql|close", "plugin:fs|remove", "plugin:event|emit",
                 "plugin:SQL|select", "plugin:sql|select ", "sql|select", "get_display", "process_image", "" })
            EXPECT_FALSE(set.allows_command(identifier, "main")) << identifier;
        // The first path is directly inside the data folder; the second is beside the folders, in
        // their common parent.
        EXPECT_TRUE(set.file_scope().allows(root / "d" / "x.txt"));
        EXPECT_FALSE(set.file_scope().allows(root / "x.txt"));
        EXPECT_TRUE(set.opener_scope().allows("https://example.com"));
        fs::remove_all(root);
    }

}
}
