/*
 * Builds small tables of compressed files in memory and checks lookup, responses, decompression
 * and content types. PageFile holds views, so each test keeps the compressed vectors in locals
 * that live as long as the table. Damaged input is a few arbitrary bytes that the decoder rejects.
 */
#include "core/scheme/page_files.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace calvora::scheme {
namespace {

std::vector<std::uint8_t> compress(std::string_view text)
{
    // Reserves room for the largest result the encoder can produce for this length.
    std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the capacity and comes back as the number of bytes written, which the resize then
    // uses to cut off the rest.
    std::size_t size = output.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<std::uint8_t const*>(text.data()), &size, output.data());
    output.resize(size);
    return output;
}

TEST(PageFiles, LookupOrder)
{
    auto index = compress("index");
    auto script = compress("script");
    auto about = compress("about");
    auto guide = compress("guide");
    // Each path can be reached by a different lookup step: the exact path, the added ".html", the
    // added "/index.html" or the final fallback.
    PageFile table[] = {
        { "/index.html", index },
        { "/assets/app-1.js", script },
        { "/about.html", about },
        { "/guide/index.html", guide },
    };
    PageFiles files(table);
    // The escaped hyphen shows that paths are decoded before the lookup. "/guide/" shows that the
    // trailing slash is dropped before "/index.html" is added. The last two requests have no file
    // and get the index.
    struct Case {
        std::string_view request;
        std::string_view served;
    } cases[] = {
        { "/", "/index.html" },
        { "", "/index.html" },
        { "/assets/app-1.js", "/assets/app-1.js" },
        { "/assets/app%2D1.js", "/assets/app-1.js" },
        { "/about", "/about.html" },
        { "/guide/", "/guide/index.html" },
        { "/settings", "/index.html" },
        { "/chat/AbC123", "/index.html" },
    };
    for (auto const& test : cases) {
        auto file = files.resolve(test.request);
        // Stops the test on a miss, since the next line dereferences the result.
        ASSERT_TRUE(file) << test.request;
        EXPECT_EQ(file->path, test.served) << test.request;
    }
}

TEST(PageFiles, FailsOnlyWithoutIndex)
{
    auto script = compress("script");
    PageFile table[] = { { "/assets/app.js", script } };
    PageFiles files(table);
    EXPECT_TRUE(files.resolve("/assets/app.js"));
    // Without an index in the table the final fallback finds nothing either.
    EXPECT_FALSE(files.resolve("/settings"));
}

TEST(PageFiles, ResponseCarriesTheFileAndItsTypeOrTheFailure)
{
    auto script = compress("script");
    // Stored under a valid path, so the lookup succeeds and the failure comes from decompression.
    std::vector<std::uint8_t> damaged { 1, 2, 3, 4, 5 };
    PageFile table[] = { { "/assets/app.js", script }, { "/assets/broken.css", damaged } };
    PageFiles files(table);

    auto response = files.respond("/assets/app.js");
    ASSERT_FALSE(response.is_error());
    EXPECT_EQ(response.value().status, 200);
    EXPECT_EQ(response.value().headers,
        (std::vector<std::pair<std::string, std::string>> { { "Content-Type", "text/javascript; charset=utf-8" } }));
    EXPECT_EQ(std::string(response.value().body.begin(), response.value().body.end()), "script");

    // This table has no index, so an unknown path is an error and not the page.
    EXPECT_EQ(files.respond("/settings").error().message, "asset not found");
    EXPECT_EQ(files.respond("/assets/broken.css").error().message, "damaged page file");
}

TEST(PageFiles, DecompressRoundTripAndDamage)
{
    // Longer than the decoder's 65536-byte buffer, so the output has to be joined from more than
    // one pass.
    std::string text(100000, 'x');
    auto decoded = brotli_decompress(compress(text));
    ASSERT_FALSE(decoded.is_error());
    EXPECT_EQ(std::string(decoded.value().begin(), decoded.value().end()), text);
    std::vector<std::uint8_t> garbage { 1, 2, 3, 4, 5 };
    EXPECT_TRUE(brotli_decompress(garbage).is_error());
}

TEST(PageFiles, ContentTypes)
{
    EXPECT_EQ(content_type_for("/assets/a.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/a.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/oss-licenses.json"), "application/json");
    // No extension matches, which leaves the generic binary type.
    EXPECT_EQ(content_type_for("/blob"), "application/octet-stream");
}

}
}
