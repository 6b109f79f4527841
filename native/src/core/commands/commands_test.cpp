/*
 * Sends page calls to dispatch_command and dispatch_service_hosts_command and checks the replies.
 * Each fixture hands one of the two to DispatcherFixture; a test then builds a request with
 * page_call or page_call_with_bytes, passes it to dispatch and compares the JSON body, the bytes
 * or the error text. Error texts are compared whole, so rewording a message in a command breaks
 * its test. One test goes in through handle_http instead, to cover the way from an HTTP request to
 * an HTTP response.
 */
#include "core/commands/commands.hpp"

#include "config/permissions.hpp"
#include "core/bridge/test_support.hpp"
#include "core/testing/scoped_environment.hpp"

#include <gtest/gtest.h>

namespace calvora::commands {
namespace {

    using calvora::testing::ScopedEnvironment;
    using namespace bridge;
    using namespace bridge::testing;

    // A 2 by 2 RGB PNG.
    Bytes const tiny_png { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73,
        0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0xf0, 0x1f, 0x8c,
        0x80, 0x18, 0x00, 0x1d, 0xf0, 0x03, 0xfd, 0xd3, 0xd0, 0x7d, 0x26, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e,
        0x44, 0xae, 0x42, 0x60, 0x82 };

    Bytes bytes_of_text(std::string_view text)
    {
        return Bytes(text.begin(), text.end());
    }

    class OwnCommandsTest : public DispatcherFixture {
    protected:
        OwnCommandsTest()
            : DispatcherFixture(dispatch_command)
        {
        }
    };

    // The variable changes between calls in one process, so an answer remembered from the first
    // call would fail the second case. Unset and empty differ: no value gives "unknown", while an
    // empty value comes back as it is. The bytes FF FE are not valid UTF-8 and also give
    // "unknown".
    TEST_F(OwnCommandsTest, GetDisplay)
    {
        struct Case {
            char const* value;
            char const* answer;
        };
        Case const cases[] {
            { "x11", "x11" },
            { "wayland", "wayland" },
            { nullptr, "unknown" },
            { "", "" },
            { "\xFF\xFE", "unknown" },
        };
        for (auto const& [value, answer] : cases) {
            ScopedEnvironment environment("GDK_BACKEND", value);
            EXPECT_EQ(json_body(dispatch(page_call("get_display"))), answer) << (value ? value : "(unset)");
        }
    }

    // Names must match exactly: one letter more, another case or a trailing space is enough to
    // miss.
    TEST_F(OwnCommandsTest, UnknownNamesAreNotHandled)
    {
        for (auto name : { "get_displays", "GET_DISPLAY", "process_image ", "plugin_free" }) {
            EXPECT_EQ(error_text(dispatch(page_call(name))), std::string("Command ") + name + " not found");
            // For a name that is not its own the handler must return false and leave the responder
            // alone, so that the not-found error stays the only answer.
            EXPECT_FALSE(dispatch_command(page_call(name), [](Reply) { FAIL() << "answered"; }));
        }
    }

    // Each case has one argument wrong or missing. Positions in data count from 0, so the 256 in {
    // 1, 2, 256 } is reported at index 2. 4294967296 is 2^32, one more than an unsigned 32-bit
    // number can hold.
    TEST_F(OwnCommandsTest, ProcessImageArguments)
    {
        struct Case {
            Json arguments;
            char const* error;
        };
        Case const cases[] {
            { { { "maxDimension", 512 } }, "command process_image missing required key data" },
            { { { "data", Json::array() } }, "command process_image missing required key maxDimension" },
            { { { "data", "iVBORw0KGgo=" }, { "maxDimension", 512 } },
                "invalid args `data` for command `process_image`: expected an array of whole numbers from 0 to 255, "
                "found a string" },
            { { { "data", { 1, 2, 256 } }, { "maxDimension", 512 } },
                "invalid args `data` for command `process_image`: expected a whole number from 0 to 255 at index 2, "
                "found the number 256" },
            { { { "data", { 1, -2 } }, { "maxDimension", 512 } },
                "invalid args `data` for command `process_image`: expected a whole number from 0 to 255 at index 1, "
                "found the number -2" },
            { { { "data", { 1, 2.5 } }, { "maxDimension", 512 } },
                "invalid args `data` for command `process_image`: expected a whole number from 0 to 255 at index 1, "
                "found the number 2.5" },
            { { { "data", Json::array() }, { "maxDimension", 4294967296 } },
                "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                "4294967295, found the number 4294967296" },
            { { { "data", Json::array() }, { "maxDimension", -1 } },
                "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                "4294967295, found the number -1" },
            { { { "data", Json::array() }, { "maxDimension", "512" } },
                "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                "4294967295, found a string" },
        };
        for (auto const& [arguments, error] : cases)
            EXPECT_EQ(error_text(dispatch(page_call("process_image", arguments))), error) << arguments.dump();
        // No maxdimension header is set here; the header test further down sends the same picture
        // with one and gets an image back.
        EXPECT_EQ(error_text(dispatch(page_call_with_bytes("process_image", tiny_png))),
            "command process_image expected a value for key data but the IPC call used a bytes payload");
    }

    TEST_F(OwnCommandsTest, ProcessImageAnswersWebpBytesOrTheImageError)
    {
        // 4294967295 is the largest bound the argument check accepts, far above the size of the
        // picture.
        auto reply = dispatch(page_call("process_image", { { "data", tiny_png }, { "maxDimension", 4294967295u } }));
        ASSERT_EQ(reply.status, ReplyStatus::Ok) << error_text(reply);
        ASSERT_EQ(reply.kind(), ReplyKind::Bytes);
        auto const& webp = std::get<Bytes>(reply.body);
        // A WebP file starts with "RIFF", four bytes of size and then "WEBP", so bytes 0 to 3 and
        // 8 to 11 are compared; the length check keeps those iterators inside the buffer.
        ASSERT_GE(webp.size(), 12u);
        EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");

        std::string text = "not a picture";
        // Plain text is still a valid list of byte values, so it passes the argument check and
        // fails only when the image is loaded.
        auto refused = dispatch(
            page_call("process_image", { { "data", Bytes(text.begin(), text.end()) }, { "maxDimension", 512 } }));
        EXPECT_EQ(error_text(refused), "Image load error: The image format could not be determined");
    }

    TEST_F(OwnCommandsTest, ProcessImageTakesThePictureAsTheBodyAndTheBoundAsAHeader)
    {
        auto call = [](Bytes body, std::string bound) {
            auto request = page_call_with_bytes("process_image", std::move(body));
            request.headers["maxdimension"] = std::move(bound);
            return request;
        };
        auto reply = dispatch(call(tiny_png, "1"));
        ASSERT_EQ(reply.status, ReplyStatus::Ok) << error_text(reply);
        auto const& webp = std::get<Bytes>(reply.body);
        // Compared byte for byte with the JSON form of the same call, so both ways in must treat
        // the picture alike.
        EXPECT_EQ(webp, std::get<Bytes>(dispatch(page_call("process_image", { { "data", tiny_png }, { "maxDimension", 1 } })).body));

        struct Case {
            std::string bound;
            char const* error;
        };
        // Header values are text, yet one that reads as a number is reported as that number: "1.5"
        // gives "found the number 1.5", while "big" is reported as a string.
        Case const cases[] {
            { "4294967296", "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                            "4294967295, found the number 4294967296" },
            { "1.5", "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                     "4294967295, found the number 1.5" },
            { "big", "invalid args `maxDimension` for command `process_image`: expected a whole number from 0 to "
                     "4294967295, found a string" },
        };
        for (auto const& [bound, error] : cases)
            EXPECT_EQ(error_text(dispatch(call(tiny_png, bound))), error) << bound;
        EXPECT_EQ(error_text(dispatch(call(bytes_of_text("not a picture"), "512"))),
            "Image load error: The image format could not be determined");
    }

    TEST_F(OwnCommandsTest, ProcessImageThroughTheCallScheme)
    {
        // The page's bytes arrive as a JSON array of numbers in the request body.
        std::string body = "{\"data\":" + Json(tiny_png).dump() + ",\"maxDimension\":1}";
        // The path is the command name after a slash, and Origin names the same origin as
        // view_uri.
        HttpRequest request {
            .method = "POST",
            .path = "/process_image",
            .headers = { { "Content-Type", "application/json" }, { "Calvora-Invoke-Key", test_key },
                { "Origin", "calvora-app://localhost" } },
            .body = Bytes(body.begin(), body.end()),
            .view_uri = "calvora-app://localhost/",
        };
        // Filled by the callback while handle_http runs; an answer that came later would leave it
        // empty and end the test at the assertion below.
        std::optional<HttpResponse> response;
        m_dispatcher.handle_http(std::move(request), [&](HttpResponse answer) { response = std::move(answer); });
        ASSERT_TRUE(response);
        bool octet_stream = false;
        for (auto const& [name, value] : response->headers)
            octet_stream |= name == "Content-Type" && value == "application/octet-stream";
        EXPECT_TRUE(octet_stream);
        EXPECT_EQ(std::string(response->body.begin(), response->body.begin() + 4), "RIFF");
    }

    class ServiceHostsCommandTest : public DispatcherFixture {
    protected:
        // The base class is constructed before m_hosts, so the handler captures this and reads
        // m_hosts only when it is called.
        ServiceHostsCommandTest()
            : DispatcherFixture([this](Call const& call, Responder const& respond) {
                return dispatch_service_hosts_command(m_hosts, call, respond);
            })
        {
        }

        // Three different ports, and a path on the second, make a swapped or shortened host show
        // up in the comparison.
        config::ServiceHosts m_hosts { "http://127.0.0.1:1", "http://127.0.0.1:2/v1", "http://127.0.0.1:3" };
    };

    TEST_F(ServiceHostsCommandTest, AnswersTheHostsWithoutAGrant)
    {
        EXPECT_EQ(json_body(dispatch(page_call("get_service_hosts"))),
            Json({ { "api", "http://127.0.0.1:1" }, { "generation", "http://127.0.0.1:2/v1" }, { "site", "http://127.0.0.1:3" } }));
        EXPECT_EQ(error_text(dispatch(page_call("get_display"))), "Command get_display not found");
    }

}
}
