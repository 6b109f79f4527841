#include "core/services/opener.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

namespace calvora::services {
namespace {

using namespace bridge::testing;
using bridge::Json;

TEST(Opener, OnlyWebMailAndTelephoneLinksPass)
{
    config::OpenerScope scope(config::opener_scope_entries);
    for (std::string url : { "https://example.com/sign-up?x=1", "http://localhost:8080/", "mailto:someone@example.com",
             "tel:+49301234", "HTTPS://EXAMPLE.COM" }) {
        auto link = link_to_open(page_call("plugin:opener|open_url", Json { { "url", url } }), scope);
        ASSERT_FALSE(link.is_error()) << url;
        EXPECT_EQ(link.value(), url);
    }
    for (std::string url : { "file:///etc/passwd", "javascript:alert(1)", "calvora://import/lore/x", " https://x",
             "smb://server/share", "https:/x", "" }) {
        auto link = link_to_open(page_call("plugin:opener|open_url", Json { { "url", url } }), scope);
        ASSERT_TRUE(link.is_error()) << url;
        EXPECT_EQ(link.error().message, "Not allowed to open url " + url);
    }
    auto missing = link_to_open(page_call("plugin:opener|open_url"), scope);
    EXPECT_EQ(missing.error().message, "command open_url missing required key url");
}

}
}
