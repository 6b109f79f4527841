/*
 * Checks the repair of surrogate escapes on its own and through parse_arguments, where the
 * repaired text is parsed. The tests cover three promises: unpaired halves read as U+FFFD, broken
 * JSON is still refused, and text that needs no repair yields no copy.
 */
#include "core/bridge/byte_array_json.hpp"
#include "core/bridge/surrogate_escapes.hpp"

#include <gtest/gtest.h>

namespace calvora::bridge {
namespace {

constexpr std::string_view byte_keys[] = { "data" };

// U+FFFD, U+1F600 and U+1F60A in UTF-8.
#define REPLACEMENT "\xEF\xBF\xBD"
#define GRIN "\xF0\x9F\x98\x80"

TEST(SurrogateEscapes, UnpairedHalvesReadAsReplacementCharacters)
{
    struct Case {
        std::string_view body;
        Json expected;
    };
    Case const cases[] {
        { R"({"description":"cut \ud83d"})", { { "description", "cut " REPLACEMENT } } },
        { R"({"description":"\ude00 cut"})", { { "description", REPLACEMENT " cut" } } },
        { R"({"description":"\uDE00\uD83D"})", { { "description", REPLACEMENT REPLACEMENT } } },
        { R"({"description":"\ud83d\ude00"})", { { "description", GRIN } } },
        { R"({"description":"\ud83d\ud83d\ude00"})", { { "description", REPLACEMENT GRIN } } },
        { R"({"description":"\ud83dx\ude00"})", { { "description", REPLACEMENT "x" REPLACEMENT } } },
        { R"({"description":"\ud83d\n"})", { { "description", REPLACEMENT "\n" } } },
        { R"({"\ud83d":"\ud83d\ude00"})", { { REPLACEMENT, GRIN } } },
        { R"({"key \udbff":1,"data":[1,2]})", { { "key " REPLACEMENT, 1 }, { "data", { 1, 2 } } } },
        { R"({"values":[["\ud800"],{"\udfff":"\u00e9"}]})",
            { { "values", Json::array({ Json::array({ REPLACEMENT }), { { REPLACEMENT, "\xC3\xA9" } } }) } } },
        // An escaped backslash followed by letters is no escape of a code unit.
        { R"({"path":"C:\\ud83d"})", { { "path", "C:\\ud83d" } } },
        { R"({"path":"\\\ud83d"})", { { "path", "\\" REPLACEMENT } } },
    };
    for (auto const& [body, expected] : cases) {
        // Runs every body with and without byte keys, since the repair must work the same
        // whichever way the arguments are parsed.
        for (auto keys : { std::span<std::string_view const>(byte_keys), std::span<std::string_view const>() }) {
            auto parsed = parse_arguments(body, keys);
            ASSERT_FALSE(parsed.is_discarded()) << body;
            // With "data" as a byte key its array may come back as binary, so it is turned into a
            // plain array again and one expected value serves both runs.
            if (parsed.contains("data") && parsed["data"].is_binary())
                parsed["data"] = Json::array({ 1, 2 });
            EXPECT_EQ(parsed, expected) << body;
        }
    }
}

TEST(SurrogateEscapes, InvalidJsonStaysInvalid)
{
    // Only the escape's digits change, so no text becomes JSON by it.
    for (std::string_view body : { R"({"a":"\ud83d})", R"({"a":\ud83d})", R"({"a":"\ud83")", R"(\ud83d)",
             R"({"a":"\ud83d\u12"})", R"({"a":"\ud83d\)" }) {
        EXPECT_TRUE(parse_arguments(body, byte_keys).is_discarded()) << body;
        EXPECT_TRUE(parse_arguments(body, {}).is_discarded()) << body;
    }
}

TEST(SurrogateEscapes, TextWithoutUnpairedHalvesIsNotCopied)
{
    // The last three bodies are empty, a lone backslash and an escape cut short, which the scan
    // must pass without reading beyond the end.
    for (std::string_view body : { R"({"a":"\ud83d\ude00 \u00e9 \\ud83d"})", "", R"(\)", R"({"a":"\u")" })
        EXPECT_FALSE(with_unpaired_surrogates_replaced(body).has_value()) << body;
    EXPECT_EQ(with_unpaired_surrogates_replaced(R"("\ud83d")"), R"("\ufffd")");
}

}
}
