/*
 * Covers both decoders on the same good input and on escapes that are cut short or hold no hex
 * digits.
 */
#include "core/text/percent_encoding.hpp"

#include <gtest/gtest.h>

namespace calvora::text {
namespace {

TEST(PercentDecode, DecodesOnceAndKeepsBadEscapes)
{
    EXPECT_EQ(percent_decode("plugin%3Asql%7Cselect"), "plugin:sql|select");
    EXPECT_EQ(percent_decode("%2525"), "%25");
    // "%zz" has no hex digits and "%4" only one, so both stay as text.
    EXPECT_EQ(percent_decode("/a%2Fb%zz%4"), "/a/b%zz%4");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%e2%82%ac"), "\xe2\x82\xac");
}

TEST(PercentDecode, StrictFormRefusesBadEscapes)
{
    EXPECT_EQ(percent_decode_strict("plugin%3Asql%7Cselect"), "plugin:sql|select");
    EXPECT_EQ(percent_decode_strict("%2525"), "%25");
    for (auto bad : { "/a%zz", "%4", "100%", "%%41" })
        EXPECT_EQ(percent_decode_strict(bad), std::nullopt) << bad;
}

}
}
