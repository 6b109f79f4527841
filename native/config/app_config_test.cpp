/*
 * Checks the built configuration against literal values, the icon by sampling its alpha channel,
 * and the version parser with good and malformed texts. The expected version is written out here,
 * so a version change has to be made in this test too.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

namespace calvora::config {

TEST(AppConfig, IdentityAndWindow)
{
    auto configuration = build_generated_context();
    EXPECT_EQ(configuration.product_name, "Calvora");
    EXPECT_EQ(configuration.version, "0.248.3");
    EXPECT_EQ(configuration.identifier, "com.calvora.Calvora");
    ASSERT_EQ(configuration.windows.size(), 1u);
    EXPECT_EQ(configuration.windows[0].label, "main");
    EXPECT_EQ(configuration.windows[0].title, "Calvora");
    EXPECT_EQ(configuration.windows[0].width, 800);
    EXPECT_EQ(configuration.windows[0].height, 600);
    EXPECT_EQ(configuration.package.version.minor, 248);
    EXPECT_EQ(configuration.deep_link.desktop_schemes, std::vector<std::string> { "calvora" });
    // 32 * 32 pixels of 4 bytes each make 4096.
    EXPECT_EQ(configuration.window_icon.size(), 4096u);
}

TEST(AppConfig, WindowIconIsTheDrawnMark)
{
    auto const& icon = build_generated_context().window_icon;
    // Alpha is the fourth byte of a pixel: (16, 16) reads index (16 * 32 + 16) * 4 + 3 = 2115.
    auto alpha = [&icon](int x, int y) { return icon[static_cast<std::size_t>((y * window_icon_size + x) * 4 + 3)]; };
    // Rounded corners stay clear; the middle is covered.
    for (auto [x, y] : { std::pair { 0, 0 }, { 31, 0 }, { 0, 31 }, { 31, 31 } })
        EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    for (auto [x, y] : { std::pair { 16, 16 }, { 4, 16 }, { 27, 16 }, { 16, 4 }, { 16, 27 } })
        EXPECT_EQ(alpha(x, y), 255) << x << "," << y;
}

TEST(AppConfig, VersionParsing)
{
    EXPECT_EQ(parse_semantic_version("1.2.3").patch, 3);
    // The cases cover too few parts, too many, non-digits, trailing text and a negative number.
    for (auto bad : { "", "1.2", "1.2.3.4", "a.b.c", "1.2.3-", "-1.2.3" })
        EXPECT_THROW(parse_semantic_version(bad), std::invalid_argument) << bad;
}

}
