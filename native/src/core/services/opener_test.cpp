/*
 * Builds page calls carrying a link, passes them to link_to_open and checks what comes back: the
 * link unchanged, or a refusal quoting it as written. Both tests make their scope from
 * config::opener_scope_entries, so a change to those entries shows up here. The first test
 * exercises the scope, the second the attachment check that follows once the scope has allowed a
 * link.
 */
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
    // A leading space, a single slash after "https:" and an empty string are refused as well: the
    // link reaches the scope untrimmed.
    for (std::string url : { "file:///etc/passwd", "javascript:alert(1)", "calvora://import/lore/x", " https://x",
             "smb://server/share", "https:/x", "" }) {
        auto link = link_to_open(page_call("plugin:opener|open_url", Json { { "url", url } }), scope);
        ASSERT_TRUE(link.is_error()) << url;
        EXPECT_EQ(link.error().message, "Not allowed to open url " + url);
    }
    // The missing key is reported before the scope is asked, so this error names the command and
    // key, not a link.
    auto missing = link_to_open(page_call("plugin:opener|open_url"), scope);
    EXPECT_EQ(missing.error().message, "command open_url missing required key url");
}

TEST(Opener, MailLinksThatAskForAttachmentsAreRefused)
{
    config::OpenerScope scope(config::opener_scope_entries);
    // Escapes may be nested. In the body example "%2526attach%253D" becomes "%26attach%3D" after
    // one pass and "&attach=" after the next, which starts a parameter of its own.
    for (std::string url : { "mailto:a@example.com?attach=/home/u/.ssh/id_rsa",
             "mailto:a@example.com?subject=Hi&attachment=file:///etc/passwd", "MAILTO:a@example.com?ATTACH=/etc/passwd",
             "mailto:a@example.com?Attachment=%2Fetc%2Fpasswd", "mailto:a@example.com?%61ttach=/etc/passwd",
             "mailto:a@example.com%3Fattach=/etc/passwd", "mailto:a@example.com?body=x%2526attach%253D%252Fetc",
             "mailto:a@example.com?subject=x;attach=/etc/passwd", "mailto:?to=a@example.com& attach=/etc/passwd" }) {
        auto link = link_to_open(page_call("plugin:opener|open_url", Json { { "url", url } }), scope);
        ASSERT_TRUE(link.is_error()) << url;
        EXPECT_EQ(link.error().message, "Not allowed to open url " + url);
    }
    // The word counts only at the start of a parameter in a mailto link, not in a value, an
    // address or a web link.
    for (std::string url : { "mailto:a@example.com?subject=Attachments%20inside&body=see%20the%20attachment",
             "mailto:attach@example.com", "https://example.com/?attach=1" }) {
        auto link = link_to_open(page_call("plugin:opener|open_url", Json { { "url", url } }), scope);
        EXPECT_FALSE(link.is_error()) << url;
    }
}

}
}
