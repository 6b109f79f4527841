#include "core/bridge/arguments.hpp"
#include "core/bridge/byte_array_json.hpp"

#include <gtest/gtest.h>

namespace calvora::bridge {
namespace {

constexpr std::string_view byte_keys[] = { "data" };

TEST(ByteArrayJson, ReadsByteArraysAndKeepsEverythingElse)
{
    auto parsed = parse_arguments(R"( { "data" : [ 0, 7 ,255 ], "maxDimension": 1024, "name": "a\"}]," } )", byte_keys);
    ASSERT_TRUE(parsed.is_object());
    EXPECT_TRUE(parsed["data"].is_binary());
    Bytes bytes;
    EXPECT_FALSE(decode_value(parsed["data"], bytes));
    EXPECT_EQ(bytes, (Bytes { 0, 7, 255 }));
    EXPECT_EQ(parsed["maxDimension"], 1024);
    EXPECT_EQ(parsed["name"], "a\"}],");
    EXPECT_EQ(parsed.dump(), R"({"data":{"bytes":[0,7,255],"subtype":null},"maxDimension":1024,"name":"a\"}],"})");
}

TEST(ByteArrayJson, AgreesWithTheGeneralParserOnEveryOtherInput)
{
    // Each of these leaves the fast path; the answer is then exactly the general parser's.
    std::string_view cases[] = {
        R"({"data":[256]})",
        R"({"data":[1.5]})",
        R"({"data":[-1]})",
        R"({"data":[01]})",
        R"({"data":[1,]})",
        R"({"data":[1 2]})",
        R"({"data":"text"})",
        R"({"data":[[1]]})",
        R"({"other":[1,2]})",
        R"({"data":[1],})",
        R"({"data":[1]} x)",
        R"([1,2])",
        R"({"data":{"nested":[1,"]"]}})",
        R"({})",
        "",
        "{",
        // A byte-order mark inside a document, which the general parser takes only at the start of its input.
        "{ \"\":\xEF\xBB\xBF" "727783245229300}",
        "{\"data\":\xEF\xBB\xBF[1]}",
        "{\"data\":[1],\"a\":\xEF\xBB\xBF\"x\"}",
        "\xEF\xBB\xBF{\"data\":[1]}",
    };
    for (auto text : cases) {
        auto fast = parse_arguments(text, byte_keys);
        auto general = Json::parse(text, nullptr, false);
        EXPECT_EQ(fast.is_discarded(), general.is_discarded()) << text;
        if (!general.is_discarded()) {
            EXPECT_EQ(fast, general) << text;
        }
    }
}

TEST(ByteArrayJson, ANulByteAnywhereMakesTheBodyInvalid)
{
    // The general parser reads a NUL byte as the end of its input, which would drop what follows it.
    using namespace std::string_view_literals;
    for (auto text : { "{\"maxDimension\":5\0 ignored}"sv, "{\"data\":[1]}\0 trailing"sv, "{\"a\":1\0}"sv,
             "\0"sv }) {
        EXPECT_TRUE(parse_arguments(text, byte_keys).is_discarded()) << text;
        EXPECT_TRUE(parse_arguments(text, {}).is_discarded()) << text;
    }
}

TEST(ByteArrayJson, DecodingGivesTheSameBytesAndTextsAsAnArray)
{
    Bytes fast;
    Bytes general;
    EXPECT_FALSE(decode_value(parse_arguments(R"({"data":[]})", byte_keys)["data"], fast));
    EXPECT_TRUE(fast.empty());
    EXPECT_EQ(decode_value(parse_arguments(R"({"data":[1,300]})", byte_keys)["data"], fast),
        decode_value(Json::parse(R"([1,300])"), general));
}

}
}
