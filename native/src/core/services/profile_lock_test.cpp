/*
 * Takes real locks in temporary directories and checks the state that ProfileLock::take reports.
 * One process can play several copies here because flock ties a lock to each separate open of the
 * file, not to the process.
 */
#include "core/services/profile_lock.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace calvora::services {
namespace {

using bridge::testing::TemporaryDirectory;

TEST(ProfileLock, OneLibraryIsHeldByOneRunAtATime)
{
    TemporaryDirectory base;
    auto config = base.path() / "config" / "com.calvora.Calvora";
    auto first = ProfileLock::take(config);
    ASSERT_EQ(first.state(), ProfileLock::State::Held);
    EXPECT_TRUE(std::filesystem::exists(config / ProfileLock::file_name));

    EXPECT_EQ(ProfileLock::take(config).state(), ProfileLock::State::TakenByAnotherCopy);
    // Another process sees it held too; the child reports by its exit status.
    pid_t child = ::fork();
    // _exit skips destructors, so the child does not delete the temporary directory the parent
    // still uses.
    if (child == 0)
        ::_exit(ProfileLock::take(config).state() == ProfileLock::State::TakenByAnotherCopy ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(ProfileLock::take(base.path() / "other").state(), ProfileLock::State::Held);

    // Ending the run lets the next one have it.
    first = ProfileLock::take(base.path() / "third");
    // The move assignment above closed the descriptor on the first directory, which freed its
    // lock.
    EXPECT_EQ(ProfileLock::take(config).state(), ProfileLock::State::Held);
}

TEST(ProfileLock, AnUnusableDirectoryLeavesTheProgramUnguarded)
{
    TemporaryDirectory base;
    // A plain file in the parent path makes both creating the directory and opening the lock file
    // fail.
    std::ofstream(base.path() / "file") << "not a directory";
    EXPECT_EQ(ProfileLock::take(base.path() / "file" / "config").state(), ProfileLock::State::Unavailable);
    EXPECT_EQ(ProfileLock::take({}).state(), ProfileLock::State::Unavailable);
    EXPECT_EQ(ProfileLock::take("relative").state(), ProfileLock::State::Unavailable);
    // The relative path is turned down before create_directories runs, so nothing appears in the
    // current folder.
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

}
}
