#include "core/paths/app_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace calvora::paths {
namespace {

class ScopedEnvironment {
public:
    ScopedEnvironment(char const* name, char const* value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    char const* m_name;
    std::optional<std::string> m_old;
};

TEST(AppPaths, XdgVariablesWinAndRelativeOnesAreIgnored)
{
    ScopedEnvironment home("HOME", "/home/u");
    ScopedEnvironment config("XDG_CONFIG_HOME", "/cfg");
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
    ScopedEnvironment config("XDG_CONFIG_HOME", nullptr);
    EXPECT_TRUE(resolve_app_paths("com.calvora.Calvora").is_error());
}

}
}
