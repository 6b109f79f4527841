/*
 * Pins down how dialog options are read, which malformed ones are refused, and how extensions
 * become patterns and default suffixes. The reading tests build a page call from JSON text and
 * look at the result or its error. The pattern tests go through fnmatch, so they check what a
 * pattern matches and not only how it is spelled.
 */
#include "core/services/dialog_options.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

#include <fnmatch.h>

namespace calvora::services {
namespace {

using namespace bridge::testing;
using bridge::Json;

// Covers a save call, an open call and a call without any `options`, since all three must succeed.
TEST(DialogOptions, ReadsWhatThePageSends)
{
    auto options = dialog_options(page_call("plugin:dialog|save",
        Json::parse(R"({"options":{"defaultPath":"Alice.rpkg","filters":[{"name":"Roleplay Package","extensions":["rpkg"]}]}})")));
    ASSERT_FALSE(options.is_error()) << options.error().message;
    EXPECT_EQ(options.value().default_path, "Alice.rpkg");
    EXPECT_EQ(options.value().filters, (std::vector<DialogFilter> { { "Roleplay Package", { "rpkg" } } }));
    EXPECT_FALSE(options.value().multiple);

    auto open = dialog_options(page_call("plugin:dialog|open",
        Json::parse(R"({"options":{"multiple":false,"directory":false,"filters":[{"name":"JSON","extensions":["json"]}]}})")));
    ASSERT_FALSE(open.is_error());
    // No `defaultPath` was sent, so the optional must be unset and not hold an empty text.
    EXPECT_FALSE(open.value().default_path);

    auto absent = dialog_options(page_call("plugin:dialog|open"));
    ASSERT_FALSE(absent.is_error());
    EXPECT_TRUE(absent.value().filters.empty());
}

TEST(DialogOptions, MalformedOptionsAreRefused)
{
    // Each text breaks a different check: options that are no object, filters that are no list, a
    // filter without extensions, a number as an extension, a text as a flag, and a number as the
    // path.
    for (auto const* text : { R"({"options":"x"})", R"({"options":{"filters":{}}})",
             R"({"options":{"filters":[{"name":"A"}]}})", R"({"options":{"filters":[{"name":"A","extensions":[1]}]}})",
             R"({"options":{"multiple":"yes"}})", R"({"options":{"defaultPath":3}})" }) {
        auto options = dialog_options(page_call("plugin:dialog|open", Json::parse(text)));
        ASSERT_TRUE(options.is_error()) << text;
        // Only the common prefix is compared; the reason after it differs from case to case. The
        // command appears as `open`, without its plugin part.
        EXPECT_TRUE(options.error().message.starts_with("invalid args `options` for command `open`: ")) << options.error().message;
    }
}

TEST(DialogOptions, ExtensionPatternsMatchAnyLetterCase)
{
    // The pattern must cover the whole name, so "alice.rpkg.txt" fails although it contains the
    // extension, and "alicerpkg" fails for want of the dot. The "a[b]" rows show that brackets in
    // an extension are matched literally and do not form a set.
    struct Case {
        char const* extension;
        char const* name;
        bool matches;
    } const cases[] {
        { "rpkg", "Alice.rpkg", true },
        { "rpkg", "ALICE.RPKG", true },
        { "rpkg", "alice.RpKg", true },
        { "rpkg", "alice.rpkg.txt", false },
        { "rpkg", "alicerpkg", false },
        { "json", "chat.JSON", true },
        { "tar.gz", "a.TAR.GZ", true },
        { "a[b]", "x.a[b]", true },
        { "a[b]", "x.ab", false },
        { "*", "anything", true },
    };
    // fnmatch returns 0 for a match, so its result is compared with 0 before it is held against
    // `matches`.
    for (auto const& [extension, name, matches] : cases)
        EXPECT_EQ(fnmatch(extension_pattern(extension).c_str(), name, 0) == 0, matches) << extension << " " << name;
    EXPECT_EQ(extension_pattern("rpkg"), "*.[rR][pP][kK][gG]");
}

TEST(DialogOptions, SavedNameWithoutExtensionGetsTheFiltersFirst)
{
    // Two extensions, so that the cases show the first being used and the second ignored.
    DialogFilter data { "Data", { "txt", "text" } };
    DialogFilter any { "All", { "*" } };
    // A different extension such as ".json" is left alone: the function fills in a missing
    // extension and does not enforce the filter's. The "*" filter and the null filter both leave
    // the path as typed.
    struct Case {
        char const* typed;
        DialogFilter const* filter;
        char const* saved;
    } const cases[] {
        { "/home/u/backup", &data, "/home/u/backup.txt" },
        { "/home/u/backup.txt", &data, "/home/u/backup.txt" },
        { "/home/u/backup.json", &data, "/home/u/backup.json" },
        { "/home/u/backup.", &data, "/home/u/backup.txt" },
        { "/home/u/.hidden", &data, "/home/u/.hidden.txt" },
        { "/home/u.d/backup", &data, "/home/u.d/backup.txt" },
        { "/home/u/backup", &any, "/home/u/backup" },
        { "/home/u/backup", nullptr, "/home/u/backup" },
    };
    for (auto const& [typed, filter, saved] : cases)
        EXPECT_EQ(with_default_extension(typed, filter), saved) << typed;
}

}
}
