/*
 * Checks which arguments count as links, how they are rewritten, and what the page gets when it
 * asks for the current list. The first tests call the functions directly; the last goes through a
 * dispatcher, as a page call would.
 */
#include "core/services/deep_links.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

namespace calvora::services {
namespace {

using namespace bridge::testing;
using bridge::Json;

TEST(DeepLinks, OnlyLinksOfTheSchemeCount)
{
    // The rejected entries each fail in their own way: a path or option starts with no letter,
    // "calvora-extra" and "xcalvora" are other schemes, the web address has its first colon after
    // "https", one holds a byte that is not UTF-8, and the last has no colon.
    std::vector<std::string> const arguments {
        "/usr/bin/calvora",
        "--automation",
        "calvora://import/character/abcDEF123",
        "CALVORA://import/lore/xyz",
        "calvora:import",
        "calvora-extra://import/character/x",
        "xcalvora://import",
        "https://example.com/?next=calvora://import",
        "/home/user/calvora://not-a-link",
        "  calvora://import/lore/padded\n",
        "calvora://import/character/a b\"<",
        std::string("calvora://import/\xff"),
        "calvora",
    };
    // The order of the arguments is kept. Upper case is lowered in the scheme, padding is gone,
    // and the space, quote and angle bracket appear as %20, %22 and %3C.
    std::vector<std::string> const expected {
        "calvora://import/character/abcDEF123",
        "calvora://import/lore/xyz",
        "calvora:import",
        "calvora://import/lore/padded",
        "calvora://import/character/a%20b%22%3C",
    };
    EXPECT_EQ(deep_links_in(arguments, "calvora"), expected);
}

TEST(DeepLinks, Scheme)
{
    EXPECT_EQ(url_scheme("Calvora+x.y-z:rest"), "calvora+x.y-z");
    EXPECT_EQ(url_scheme("1calvora:x"), std::nullopt);
    // A space inside the scheme is an error, unlike the blanks around the text, which are trimmed.
    EXPECT_EQ(url_scheme("cal vora:x"), std::nullopt);
    EXPECT_EQ(url_scheme("calvora"), std::nullopt);
    EXPECT_EQ(url_scheme(":x"), std::nullopt);
}

TEST(DeepLinks, NormalisedTextKeepsNonAsciiAsUtf8Escapes)
{
    // One character of two UTF-8 bytes becomes two escapes, one for each byte.
    EXPECT_EQ(normalise_url("calvora://import/character/\xc3\xbc"), "calvora://import/character/%C3%BC");
    EXPECT_EQ(normalise_url("calvora://im\tport/lo\nre"), "calvora://import/lore");
}

TEST(DeepLinks, CurrentListIsNullUntilLinksArriveAndIsNotCleared)
{
    TemporaryDirectory root;
    auto permissions = make_permissions(root.path());
    bridge::Dispatcher dispatcher(test_key, permissions, nullptr);
    DeepLinkList links;
    register_deep_link_commands(dispatcher, links);
    // Sends a new call each time, so the comparisons below see what the command returns at that
    // moment.
    auto current = [&] {
        Answers answers;
        dispatcher.dispatch(page_call("plugin:deep-link|get_current"), answers.responder());
        return json_body(answers.first());
    };
    EXPECT_EQ(current(), Json(nullptr));
    links.replace({ "calvora://import/character/a", "calvora://import/lore/b" });
    EXPECT_EQ(current(), (Json { "calvora://import/character/a", "calvora://import/lore/b" }));
    // The repeated query shows that reading does not use up the list.
    EXPECT_EQ(current(), (Json { "calvora://import/character/a", "calvora://import/lore/b" }));
    // The new list takes the place of the old one; the two earlier links are not kept.
    links.replace({ "calvora://import/lore/c" });
    EXPECT_EQ(current(), (Json { "calvora://import/lore/c" }));
}

}
}
