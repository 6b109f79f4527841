/*
 * Sets the environment for each test and checks which base directory resolve_app_paths picks, or
 * that it fails.
 */
#include "core/paths/app_paths.hpp"

#include "core/testing/scoped_environment.hpp"

#include <gtest/gtest.h>

namespace calvora::paths {
namespace {

using calvora::testing::ScopedEnvironment;

TEST(AppPaths, XdgVariablesWinAndRelativeOnesAreIgnored)
{
    ScopedEnvironment home("HOME", "/home/u");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/cfg");
    // A value without a leading slash is passed over, so the data path falls back to
    // /home/u/.local/share.
    ScopedEnvironment data("XDG_DATA_HOME", "relative");
    ScopedEnvironment cache("XDG_CACHE_HOME", nullptr);
    ScopedEnvironment state("XDG_STATE_HOME", "/state");
    auto paths = resolve_app_paths("com.calvora.Calvora");
    ASSERT_FALSE(paths.is_error());
    EXPECT_EQ(paths.value().config, "/cfg/com.calvora.Calvora");
    EXPECT_EQ(paths.value().data, "/home/u/.local/share/com.calvora.Calvora");
    EXPECT_EQ(paths.value().cache, "/home/u/.cache/com.calvora.Calvora");
    EXPECT_EQ(paths.value().log, "/state/com.calvora.Calvora");
}

TEST(AppPaths, FailsWithoutHome)
{
    ScopedEnvironment home("HOME", nullptr);
    // One unresolvable base is enough for failure, so the other three variables need no setting
    // here.
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    EXPECT_TRUE(resolve_app_paths("com.calvora.Calvora").is_error());
}

}
}
