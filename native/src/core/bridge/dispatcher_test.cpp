/*
 * Follows a page call from the request to its single reply: decoding of the command path, checks
 * on the caller, the grant check, the handler lookup, argument decoding and the encoding of the
 * answer. The fixture tests start from a valid call, change a part of it and compare the exact
 * reply text. HttpTest and ChannelTest derive from DispatcherTest, so both transports feed the
 * same kind of dispatcher and the same two sample handlers. A test that needs more behaviour
 * registers its own handler first, under a name that passes the ACL. The plain TEST cases call
 * free functions directly.
 */
#include "core/bridge/arguments.hpp"
#include "core/bridge/body_compression.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/test_support.hpp"
#include "core/commands/commands.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <stdexcept>

namespace calvora::bridge {
namespace {

    using namespace testing;

    TEST(DecodeCommandPath, DecodesExactlyOnce)
    {
        struct Case {
            char const* raw;
            char const* decoded;
        };
        // "%2525" is the escape "%25" followed by the text "25", so one pass gives "%25"; a second
        // pass would wrongly leave a lone percent sign. A plus stays a plus, because this is a
        // path and not form data. The leading slash may be absent, and hex digits may have either
        // case.
        Case const cases[] {
            { "/plugin%3Asql%7Cselect", "plugin:sql|select" },
            { "plugin%3asql%7cselect", "plugin:sql|select" },
            { "/get_display", "get_display" },
            { "/%2525", "%25" },
            { "/a+b%20c", "a+b c" },
            { "/plugin%3Adeep-link%7Cget_current", "plugin:deep-link|get_current" },
            { "/%C3%A9", "\xC3\xA9" },
        };
        for (auto const& [raw, decoded] : cases) {
            auto result = decode_command_path(raw);
            // The streamed text is evaluated only when the assertion fails, so error() is not read
            // from a successful result.
            ASSERT_FALSE(result.is_error()) << raw << ": " << result.error().message;
            EXPECT_EQ(result.value(), decoded) << raw;
        }
        // The first two leave no command name. The next four hold cut-off or non-hex escapes. The
        // last two have well-formed escapes, but the decoded bytes are not valid UTF-8: C3 lacks
        // its second byte, and FF never occurs in UTF-8.
        for (auto bad : { "/", "", "/%", "/%2", "/abc%G1", "/%zz", "/%C3", "/%FF%FE" })
            EXPECT_TRUE(decode_command_path(bad).is_error()) << bad;
    }

    TEST(InvokeKey, HexOf128RandomBits)
    {
        auto first = make_invoke_key();
        auto second = make_invoke_key();
        ASSERT_FALSE(first.is_error());
        ASSERT_FALSE(second.is_error());
        // 128 bits at four bits per hex digit make 32 digits.
        EXPECT_EQ(first.value().size(), 32u);
        // find_first_not_of gives npos only if each character is in the set, so upper-case digits
        // would fail here.
        EXPECT_EQ(first.value().find_first_not_of("0123456789abcdef"), std::string::npos);
        // Two random 128-bit keys practically never coincide, so equal ones would mean that the
        // random source repeats itself.
        EXPECT_NE(first.value(), second.value());
    }

    TEST(Arguments, ErrorTexts)
    {
        // The payload has a `db` of the wrong type, no `query` and no `location`, one situation
        // for each of the three lookups below.
        auto call = page_call("plugin:sql|select", { { "db", 5 }, { "values", Json::array() } });
        auto db = required_argument<std::string>(call, "db");
        ASSERT_TRUE(db.is_error());
        // The message names the command by the part after the bar, "select", not by the full
        // "plugin:sql|select".
        EXPECT_EQ(db.error().message, "invalid args `db` for command `select`: expected a string, found the number 5");
        auto query = required_argument<std::string>(call, "query");
        ASSERT_TRUE(query.is_error());
        EXPECT_EQ(query.error().message, "command select missing required key query");
        auto absent = optional_argument<std::string>(call, "location");
        ASSERT_FALSE(absent.is_error());
        // An absent optional key is a success that holds no value, which callers must tell apart
        // from an error.
        EXPECT_FALSE(absent.value().has_value());

        // A bytes payload has no keys at all. Even the optional lookup must then report an error,
        // because reading it as "absent" would hide that the page sent the wrong kind of payload.
        auto bytes_call = page_call_with_bytes("process_image", { 1, 2, 3 });
        auto const bytes_text
            = "command process_image expected a value for key data but the IPC call used a bytes payload";
        auto data = required_argument<Bytes>(bytes_call, "data");
        ASSERT_TRUE(data.is_error());
        EXPECT_EQ(data.error().message, bytes_text);
        auto optional = optional_argument<std::string>(bytes_call, "data");
        ASSERT_TRUE(optional.is_error());
        EXPECT_EQ(optional.error().message, bytes_text);
    }

    TEST(Arguments, WholeNumbersAndBytes)
    {
        struct Case {
            char const* json;
            bool fits_u32;
            bool fits_bytes;
        };
        // 4294967295 is the largest 32-bit value, and one more no longer fits. "2.0" is refused
        // although it is whole, because the parser stores it as a floating-point number. An empty
        // array is valid as an empty byte string, while one bad element spoils the whole array.
        Case const cases[] {
            { "0", true, false },
            { "4294967295", true, false },
            { "4294967296", false, false },
            { "-1", false, false },
            { "1.5", false, false },
            { "2.0", false, false },
            { "\"7\"", false, false },
            { "null", false, false },
            { "[]", false, true },
            { "[0,1,255]", false, true },
            { "[0,256]", false, false },
            { "[0,-1]", false, false },
            { "[1.0]", false, false },
            { "[\"1\"]", false, false },
            { "[[1]]", false, false },
        };
        for (auto const& [text, fits_u32, fits_bytes] : cases) {
            auto value = Json::parse(text);
            std::uint32_t number;
            // decode_value returns an error text or nothing, so the negation means that the value
            // was decoded.
            EXPECT_EQ(!decode_value(value, number), fits_u32) << text;
            Bytes bytes;
            EXPECT_EQ(!decode_value(value, bytes), fits_bytes) << text;
        }
        Bytes bytes;
        EXPECT_FALSE(decode_value(Json::parse("[0,1,255]"), bytes));
        EXPECT_EQ(bytes, (Bytes { 0, 1, 255 }));
        // Hand-built JSON holds signed numbers.
        EXPECT_FALSE(decode_value(Json::array({ 3, 200 }), bytes));
        // The buffer still held three bytes from the decoding above, so this also shows that the
        // old content is replaced and not extended.
        EXPECT_EQ(bytes, (Bytes { 3, 200 }));
        // The index in the text counts from zero: 5 is at index 0 and 300 at index 1.
        EXPECT_EQ(*decode_value(Json::parse("[5,300]"), bytes),
            "expected a whole number from 0 to 255 at index 1, found the number 300");
    }

    // Supplies a dispatcher that combines the real plain commands with two stand-alone plugin
    // handlers, so routing can be tested without a database or a log. Derived fixtures inherit
    // these registrations.
    class DispatcherTest : public DispatcherFixture {
    protected:
        DispatcherTest()
            : DispatcherFixture(commands::dispatch_command)
        {
            // Echoes the command and its arguments, which lets a test compare what reached the
            // handler. std::get throws for a bytes payload, so this command must be called with
            // JSON.
            m_dispatcher.add_command("sql", "select", [](Call call, Responder respond) {
                respond(Reply::json({ { "command", call.command }, { "arguments", std::get<Json>(call.payload) } }));
            });
            m_dispatcher.add_command("log", "log", [](Call, Responder respond) { respond(Reply::json(nullptr)); });
        }
    };

    TEST_F(DispatcherTest, AclAndRoutingTable)
    {
        struct Case {
            char const* command;
            char const* error; // nullptr: answered ok
        };
        // The grant is checked before the lookup: `sql|close` is refused by the ACL although a
        // `sql` service exists, while `fs|read_file` passes the ACL and fails only because the
        // service is not registered. A plain name such as `get_displays` has no ACL text and
        // simply is not found. "plugin:sql", with no bar, still counts as a plugin command and is
        // refused.
        Case const cases[] {
            { "plugin:sql|select", nullptr },
            { "plugin:log|log", nullptr },
            { "get_display", nullptr },
            { "get_displays", "Command get_displays not found" },
            { "plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL" },
            { "plugin:sql|close", "Command plugin:sql|close not allowed by ACL" },
            { "plugin:fs|remove", "Command plugin:fs|remove not allowed by ACL" },
            { "plugin:nothing|here", "Command plugin:nothing|here not allowed by ACL" },
            { "plugin:sql", "Command plugin:sql not allowed by ACL" },
            // Granted, but no service of that name is registered here.
            { "plugin:fs|read_file", "plugin fs not found" },
            { "plugin:window|close", "plugin window not found" },
            // Granted, the service exists, the command does not.
            { "plugin:sql|load", "Command plugin:sql|load not found" },
        };
        for (auto const& [command, error] : cases) {
            auto reply = dispatch(page_call(command));
            if (error) {
                EXPECT_EQ(error_text(reply), error) << command;
            } else {
                EXPECT_EQ(reply.status, ReplyStatus::Ok) << command;
            }
        }
    }

    TEST_F(DispatcherTest, GrantsHoldOnlyForTheMainWindow)
    {
        auto call = page_call("plugin:sql|select");
        // Only the label differs from the call that the table above expects to succeed, so the
        // refusal can come only from the window.
        call.window_label = "other";
        EXPECT_EQ(error_text(dispatch(call)), "Command plugin:sql|select not allowed by ACL");
    }

    TEST_F(DispatcherTest, CallersOtherThanThePageAreRefused)
    {
        struct Case {
            char const* what;
            // Edits a call that is otherwise valid, so the error text shows which of the checks
            // refused it.
            std::function<void(Call&)> change;
            char const* error;
        };
        auto const key_error = "call refused: the invoke key is missing or wrong";
        auto const origin_error = "call refused: the request does not come from the program's page";
        auto const view_error = "call refused: the calling view does not show the program's page";
        // The key must match in full length and case: a prefix, an extra digit and upper-case
        // letters are all refused. The look-alike origin and view begin with the right text and go
        // on with ".example.com", so a plain prefix comparison would let them through. A view
        // address needs the slash after the host, which is what ends the host name.
        Case const cases[] {
            { "no key", [](Call& call) { call.invoke_key.clear(); }, key_error },
            { "wrong key", [](Call& call) { call.invoke_key = "0123456789abcdef0123456789abcdee"; }, key_error },
            { "key prefix", [](Call& call) { call.invoke_key = "0123456789abcdef"; }, key_error },
            { "key with more", [](Call& call) { call.invoke_key += "0"; }, key_error },
            { "upper-case key", [](Call& call) { call.invoke_key = "0123456789ABCDEF0123456789ABCDEF"; }, key_error },
            { "no origin", [](Call& call) { call.origin.clear(); }, origin_error },
            { "remote origin", [](Call& call) { call.origin = "https://example.com"; }, origin_error },
            { "look-alike origin", [](Call& call) { call.origin = "calvora-app://localhost.example.com"; },
                origin_error },
            { "null origin", [](Call& call) { call.origin = "null"; }, origin_error },
            { "remote view", [](Call& call) { call.view_uri = "https://example.com/"; }, view_error },
            { "look-alike view", [](Call& call) { call.view_uri = "calvora-app://localhost.example.com/"; },
                view_error },
            { "view without path", [](Call& call) { call.view_uri = "calvora-app://localhost"; }, view_error },
        };
        // The last command has no grant, and `process_image` comes without its argument, yet the
        // expected text is the same for all four. The caller checks therefore have to run before
        // the ACL and before any argument is read.
        for (auto command : { "get_display", "process_image", "plugin:sql|select", "plugin:window|set_title" }) {
            for (auto const& [what, change, error] : cases) {
                auto call = page_call(command);
                change(call);
                EXPECT_EQ(error_text(dispatch(call)), error) << command << ", " << what;
            }
        }
    }

    TEST_F(DispatcherTest, ReleaseBuildRefusesThePageDevelopmentServer)
    {
        // GTEST_SKIP returns from the test body, so the loop below runs only if no development
        // server is configured.
        if (config::development_server)
            GTEST_SKIP() << "a development build shows the page from there";
        // With the first view both the origin and the view are wrong, and the text still speaks of
        // the origin, so the origin is judged first. The second view is the right one, which shows
        // that a good view does not make up for a wrong origin.
        for (auto view : { "http://localhost:5169/", "calvora-app://localhost/" }) {
            auto call = page_call("get_display");
            call.origin = "http://localhost:5169";
            call.view_uri = view;
            EXPECT_EQ(error_text(dispatch(call)), "call refused: the request does not come from the program's page");
        }
    }

    TEST_F(DispatcherTest, EveryCallIsAnsweredExactlyOnce)
    {
        // The `kind` argument selects how the handler misbehaves. An absent kind reads as an empty
        // string and acts like "silent".
        m_dispatcher.add_command("event", "listen", [](Call call, Responder respond) {
            auto kind = std::get<Json>(call.payload).value("kind", "");
            if (kind == "twice") {
                respond(Reply::json(1));
                respond(Reply::json(2));
            } else if (kind == "throws") {
                throw std::runtime_error("boom");
            } else if (kind == "answer-then-throw") {
                respond(Reply::json(1));
                throw std::runtime_error("late");
            }
            // "silent": drops the responder.
        });
        struct Case {
            char const* kind;
            ReplyStatus status;
            char const* error;
        };
        // The first answer stands: a second one is dropped, and an exception after it does not
        // turn it into an error. An exception before any answer becomes an error with its what()
        // text, and a handler that lets go of its responder unused still produces an error, so the
        // page does not wait forever.
        Case const cases[] {
            { "twice", ReplyStatus::Ok, nullptr },
            { "throws", ReplyStatus::Error, "command failed: boom" },
            { "answer-then-throw", ReplyStatus::Ok, nullptr },
            { "silent", ReplyStatus::Error, "Command plugin:event|listen ended without an answer" },
        };
        for (auto const& [kind, status, error] : cases) {
            auto reply = dispatch(page_call("plugin:event|listen", { { "kind", kind } }));
            EXPECT_EQ(reply.status, status) << kind;
            if (error) {
                EXPECT_EQ(error_text(reply), error);
            }
        }
    }

    TEST_F(DispatcherTest, ResponderKeptByAWorkerAnswersLater)
    {
        std::vector<std::thread> workers;
        // The thread gets its own copy of the responder, so the handler returns while that copy is
        // alive. The "ended without an answer" reply must therefore depend on the last copy going
        // away, not on the handler returning.
        m_dispatcher.add_command("event", "listen",
            [&](Call, Responder respond) { workers.emplace_back([respond] { respond(Reply::text("later")); }); });
        Answers answers;
        m_dispatcher.dispatch(page_call("plugin:event|listen"), answers.responder());
        auto reply = answers.first();
        // Joining before the count means that an extra answer, sent while the worker winds down,
        // would already be included. Destroying a std::thread that is still joinable would also
        // end the program.
        for (auto& worker : workers)
            worker.join();
        EXPECT_EQ(std::get<std::string>(reply.body), "later");
        EXPECT_EQ(answers.count(), 1u);
    }

    // Compares names exactly and returns the first match. The marker "<absent>" keeps a header
    // that was not sent apart from one with an empty value.
    std::string header(HttpResponse const& response, std::string const& name)
    {
        for (auto const& [key, value] : response.headers) {
            if (key == name)
                return value;
        }
        return "<absent>";
    }

    std::string body_text(HttpResponse const& response)
    {
        return std::string(response.body.begin(), response.body.end());
    }

    // Builds a POST that passes the caller checks; the path must already be percent-encoded. The
    // order of the headers matters, because one test removes the invoke key by its position.
    HttpRequest page_request(std::string path, std::string body, std::string content_type = "application/json")
    {
        return {
        .method = "POST",
        .path = std::move(path),
        .headers = {
            { "Content-Type", std::move(content_type) },
            { "Calvora-Invoke-Key", test_key },
            { "Calvora-Callback", "12" },
            { "Calvora-Error", "13" },
            { "Origin", "calvora-app://localhost" },
        },
        .body = Bytes(body.begin(), body.end()),
        .view_uri = "calvora-app://localhost/chats/1",
    };
    }

    class HttpTest : public DispatcherTest {
    protected:
        // Runs one request and expects exactly one response by the time handle_http returns.
        // Handlers used with it must answer before they return, because the callback writes into a
        // local vector.
        HttpResponse handle(HttpRequest request)
        {
            std::vector<HttpResponse> responses;
            m_dispatcher.handle_http(
                std::move(request), [&](HttpResponse response) { responses.push_back(std::move(response)); });
            EXPECT_EQ(responses.size(), 1u);
            // The size check above does not stop the function, so an empty list needs this
            // fallback: front() on an empty vector is undefined.
            return responses.empty() ? HttpResponse {} : responses.front();
        }
    };

    TEST_F(HttpTest, JsonCallAndReply)
    {
        // %3A and %7C are the colon and the bar, so the path names `plugin:sql|select`.
        auto response = handle(page_request("/plugin%3Asql%7Cselect", R"({"db":"sqlite:data.db","values":[1,"a"]})"));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(header(response, "Calvora-Ipc-Status"), "ok");
        EXPECT_EQ(header(response, "Content-Type"), "application/json");
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "calvora-app://localhost");
        // A browser shows a cross-origin script only a few basic response headers, so the custom
        // ones have to be listed here before the page can read them.
        EXPECT_EQ(header(response, "Access-Control-Expose-Headers"), "Calvora-Ipc-Status, Calvora-Body-Encoding, Calvora-Body-Size");
        // This compares text and not parsed JSON, so it also pins the key order and the absence of
        // spaces.
        EXPECT_EQ(body_text(response),
            R"({"command":"plugin:sql|select","arguments":{"db":"sqlite:data.db","values":[1,"a"]}})");
    }

    TEST_F(HttpTest, HeadersMatchWithoutCaseAndContentTypeParameters)
    {
        // Media types ignore case, and the charset parameter must not stop the body from being
        // read as JSON.
        auto request = page_request("/get_display", "{}", "Application/JSON; charset=UTF-8");
        // Rewrites the invoke key's name in lower case and the origin's in upper case. Had the
        // lookup been sensitive to case, the caller checks would refuse the call.
        for (auto& [name, value] : request.headers)
            name = name == "Calvora-Invoke-Key" ? "calvora-invoke-key" : name == "Origin" ? "ORIGIN" : name;
        auto response = handle(request);
        EXPECT_EQ(header(response, "Calvora-Ipc-Status"), "ok");
    }

    TEST_F(HttpTest, ReplyKindsAndErrors)
    {
        // Returns the bytes in reverse, so the result proves that the handler really received them
        // and that the reply is not just the request body passed back.
        m_dispatcher.add_command("event", "listen", [](Call call, Responder respond) {
            auto const& bytes = std::get<Bytes>(call.payload);
            respond(Reply::bytes(Bytes(bytes.rbegin(), bytes.rend())));
        });
        // The explicit length 4 is needed because the data contains a zero byte; without it the
        // string would end after two bytes.
        auto bytes = handle(
            page_request("/plugin%3Aevent%7Clisten", std::string("\x01\x02\x00\xFF", 4), "application/octet-stream"));
        EXPECT_EQ(header(bytes, "Calvora-Ipc-Status"), "ok");
        EXPECT_EQ(header(bytes, "Content-Type"), "application/octet-stream");
        EXPECT_EQ(bytes.body, (Bytes { 0xFF, 0x00, 0x02, 0x01 }));

        struct Case {
            std::string path;
            std::string body;
            std::string error;
        };
        // The failures come from different stages: the ACL, the command lookup, the body parser
        // and the path decoder, which meets a lone "%" at the end.
        Case const cases[] {
            { "/plugin%3Awindow%7Cset_title", "{}", "Command plugin:window|set_title not allowed by ACL" },
            { "/nope", "{}", "Command nope not found" },
            { "/plugin%3Asql%7Cselect", "{not json", "invalid IPC body: not valid JSON" },
            { "/plugin%3Asql%7C%", "{}", "invalid command path: malformed percent escape" },
        };
        for (auto const& [path, body, error] : cases) {
            auto response = handle(page_request(path, body));
            // A failed command is still HTTP 200. The page learns of the failure from
            // Calvora-Ipc-Status, and the body is then plain text even though the request was
            // JSON.
            EXPECT_EQ(response.status, 200) << path;
            EXPECT_EQ(header(response, "Calvora-Ipc-Status"), "error") << path;
            EXPECT_EQ(header(response, "Content-Type"), "text/plain; charset=utf-8") << path;
            EXPECT_EQ(body_text(response), error) << path;
        }
    }

    TEST_F(HttpTest, UnpairedSurrogateEscapeReadsAsReplacementCharacter)
    {
        // What the page's JSON.stringify sends for a text cut inside an emoji.
        auto response = handle(page_request("/plugin%3Asql%7Cselect", R"({"db":"sqlite:data.db","values":["cut \ud83d"]})"));
        EXPECT_EQ(header(response, "Calvora-Ipc-Status"), "ok");
        EXPECT_EQ(Json::parse(body_text(response))["arguments"]["values"][0], "cut \xEF\xBF\xBD");
    }

    TEST_F(HttpTest, UncheckedCallerGetsRefusalBeforeBodyIsRead)
    {
        // The body is broken on purpose. A checked caller would get "invalid IPC body", so the
        // refusal text below shows that the key is checked first.
        auto request = page_request("/plugin%3Asql%7Cselect", "{not json");
        // Index 1 is the invoke key in the header list that page_request builds.
        request.headers.erase(request.headers.begin() + 1);
        auto response = handle(request);
        EXPECT_EQ(header(response, "Calvora-Ipc-Status"), "error");
        EXPECT_EQ(body_text(response), "call refused: the invoke key is missing or wrong");

        auto remote = page_request("/get_display", "{}");
        remote.view_uri = "https://example.com/";
        EXPECT_EQ(body_text(handle(remote)), "call refused: the calling view does not show the program's page");
    }

    TEST_F(HttpTest, MethodsOtherThanPost)
    {
        // Carries neither key nor origin and must still be answered, since browsers send a
        // preflight without the custom headers of the real request.
        auto preflight = handle({ .method = "OPTIONS",
            .path = "/plugin%3Asql%7Cselect",
            .headers = { { "Access-Control-Request-Headers", "content-type,calvora-invoke-key,path" } } });
        EXPECT_EQ(preflight.status, 200);
        EXPECT_EQ(header(preflight, "Access-Control-Allow-Origin"), "calvora-app://localhost");
        EXPECT_EQ(header(preflight, "Access-Control-Allow-Methods"), "POST, OPTIONS");
        // The requested names are returned exactly as they were asked for, even `path`, which is
        // not in the fixed list used when the request names none.
        EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "content-type,calvora-invoke-key,path");
        auto bare_preflight = handle({ .method = "OPTIONS", .path = "/get_display" });
        EXPECT_EQ(header(bare_preflight, "Access-Control-Allow-Headers"),
            "Content-Type, Calvora-Invoke-Key, Calvora-Callback, Calvora-Error, Calvora-Accept-Body-Encoding");

        // HTTP method names are case-sensitive, so "post" is not POST. These requests carry no key
        // either, and the 405 shows that the method is judged before the caller.
        for (auto method : { "GET", "PUT", "DELETE", "HEAD", "post" }) {
            auto response = handle({ .method = method, .path = "/get_display" });
            EXPECT_EQ(response.status, 405) << method;
            EXPECT_EQ(body_text(response), "only POST and OPTIONS are allowed") << method;
        }
    }

    // Unpacks a compressed response for comparison. It takes the buffer size from
    // Calvora-Body-Size, so that header must give the unpacked length; if it is absent, std::stoul
    // throws on "<absent>" and the test fails.
    Bytes inflated(HttpResponse const& response)
    {
        Bytes out(std::stoul(header(response, "Calvora-Body-Size")));
        // uncompress reads the buffer's capacity from this variable and overwrites it with the
        // number of bytes written, hence the comparison afterwards.
        uLongf size = out.size();
        EXPECT_EQ(uncompress(out.data(), &size, response.body.data(), response.body.size()), Z_OK);
        EXPECT_EQ(size, out.size());
        return out;
    }

    TEST_F(HttpTest, LargeRepliesTravelCompressedOnlyWhenAskedFor)
    {
        // The command answers in the kind and size the request's body names.
        m_dispatcher.add_command("event", "listen", [](Call call, Responder respond) {
            auto const& request = std::get<Json>(call.payload);
            auto size = request.at("size").get<std::size_t>();
            auto kind = request.at("kind").get<std::string>();
            std::string text;
            // Each line ends with the current length, so the lines differ from one another but
            // still compress well.
            while (text.size() < size)
                text += "The tide came in slowly over the stones. " + std::to_string(text.size()) + "\n";
            // The loop may overshoot by part of a line; cutting back gives the exact size that the
            // threshold check below relies on.
            text.resize(size);
            if (kind == "json")
                return respond(Reply::json(text));
            if (kind == "error")
                return respond(Reply::error(text));
            if (kind == "noise") {
                Bytes noise(size);
                // A fixed start value gives the same noise in each run. The unsigned
                // multiplication wraps modulo 2^32, and the top byte is used because the low bits
                // of such a generator repeat after short periods.
                std::uint32_t state = 12345;
                for (auto& byte : noise) {
                    state = state * 1664525u + 1013904223u;
                    byte = static_cast<std::uint8_t>(state >> 24);
                }
                return respond(Reply::bytes(std::move(noise)));
            }
            respond(Reply::bytes(Bytes(text.begin(), text.end())));
        });
        auto call = [&](std::size_t size, std::string const& kind, bool accept) {
            auto request = page_request(
                "/plugin%3Aevent%7Clisten", Json { { "size", size }, { "kind", kind } }.dump());
            // The name is in lower case and the value has a capital, so this also requires both to
            // match without regard to case.
            if (accept)
                request.headers.emplace_back("calvora-accept-body-encoding", "Deflate");
            return handle(std::move(request));
        };
        constexpr std::size_t large = 3 * 1024 * 1024;

        for (auto kind : { "json", "bytes", "error" }) {
            auto plain = call(large, kind, false);
            auto packed = call(large, kind, true);
            EXPECT_EQ(header(plain, "Calvora-Body-Encoding"), "<absent>") << kind;
            EXPECT_EQ(header(packed, "Calvora-Body-Encoding"), "deflate") << kind;
            // Compression may change the body and its encoding headers, but neither the outcome
            // nor the content type.
            EXPECT_EQ(header(packed, "Calvora-Ipc-Status"), header(plain, "Calvora-Ipc-Status")) << kind;
            EXPECT_EQ(header(packed, "Content-Type"), header(plain, "Content-Type")) << kind;
            EXPECT_LT(packed.body.size(), plain.body.size() / 4) << kind;
            // Compares with the uncompressed response and not with the handler's text, because the
            // JSON reply is longer than `large`: it adds quotes and escapes the line breaks.
            EXPECT_EQ(inflated(packed), plain.body) << kind;
        }
        // Small bodies, and bodies that do not shrink, are not worth the page's work.
        auto small = call(min_compressed_body_size - 1, "bytes", true);
        EXPECT_EQ(header(small, "Calvora-Body-Encoding"), "<absent>");
        EXPECT_EQ(small.body.size(), min_compressed_body_size - 1);
        // Far above the limit, so only the lack of any gain can keep this body uncompressed.
        auto noise = call(large, "noise", true);
        EXPECT_EQ(header(noise, "Calvora-Body-Encoding"), "<absent>");
        EXPECT_EQ(noise.body.size(), large);
    }

    TEST(BodyCompression, RoundTripsAndRefusesWhatDoesNotShrink)
    {
        // An empty body cannot get smaller, so there is no result, and callers must be ready to
        // send the original.
        EXPECT_FALSE(compress_body({}).has_value());
        Bytes text(2 * 1024 * 1024, 'x');
        auto packed = compress_body(text);
        ASSERT_TRUE(packed.has_value());
        Bytes out(text.size());
        uLongf size = out.size();
        // uncompress expects the zlib wrapper around the deflate data, so a raw deflate stream
        // would fail here.
        ASSERT_EQ(uncompress(out.data(), &size, packed->data(), packed->size()), Z_OK);
        EXPECT_EQ(out, text);
    }

    class ChannelTest : public DispatcherTest {
    protected:
        // Sends one message from a valid view and returns the parsed answer. As with
        // HttpTest::handle, the answer has to arrive before the call returns.
        Json send(Json message, std::string origin = "calvora-app://localhost")
        {
            std::vector<std::string> answers;
            m_dispatcher.handle_channel_message(message.dump(), std::move(origin), "calvora-app://localhost/",
                [&](std::string answer) { answers.push_back(answer); });
            EXPECT_EQ(answers.size(), 1u);
            return answers.empty() ? Json() : Json::parse(answers.front());
        }
    };

    TEST_F(ChannelTest, SameDispatchAsTheScheme)
    {
        auto reply = send({ { "command", "plugin:sql|select" }, { "key", test_key }, { "payloadKind", "json" },
            { "payload", { { "db", "sqlite:data.db" } } }, { "headers", { { "Accept", "application/json" } } } });
        EXPECT_EQ(reply,
            Json::parse(
                R"({"status":"ok","kind":"json","body":{"command":"plugin:sql|select","arguments":{"db":"sqlite:data.db"}}})"));

        m_dispatcher.add_command("event", "listen", [](Call call, Responder respond) {
            auto bytes = std::get<Bytes>(call.payload);
            // The message names the header "Path" and the handler asks for "path"; if the two did
            // not match, the final byte would not be 02.
            bytes.push_back(static_cast<std::uint8_t>(call.headers["path"].size()));
            respond(Reply::bytes(std::move(bytes)));
        });
        // "AAH/" is 00 01 FF; with a header of two characters the answer is 00 01 FF 02, "AAH/Ag==".
        auto bytes = send({ { "command", "plugin:event|listen" }, { "key", test_key }, { "payloadKind", "bytes" },
            { "payload", "AAH/" }, { "headers", { { "Path", "ab" } } } });
        EXPECT_EQ(bytes, Json::parse(R"({"status":"ok","kind":"bytes","body":"AAH/Ag=="})"));

        // A refusal arrives as kind "text" with status "error", although the payload was JSON.
        auto refused = send({ { "command", "plugin:window|set_title" }, { "key", test_key }, { "payloadKind", "json" },
            { "payload", Json::object() } });
        EXPECT_EQ(refused,
            Json::parse(
                R"({"status":"error","kind":"text","body":"Command plugin:window|set_title not allowed by ACL"})"));
    }

    TEST_F(ChannelTest, UnpairedSurrogateEscapeReadsAsReplacementCharacter)
    {
        std::vector<std::string> answers;
        // The message is written as raw text because send() takes a Json value, which cannot hold
        // a lone surrogate. This is the second half of a pair, while the HTTP test uses a first
        // half.
        m_dispatcher.handle_channel_message(std::string(R"({"command":"plugin:sql|select","key":")") + test_key
                + R"(","payloadKind":"json","payload":{"db":"sqlite:data.db","values":["\ude00 cut"]}})",
            "calvora-app://localhost", "calvora-app://localhost/", [&](std::string answer) { answers.push_back(answer); });
        ASSERT_EQ(answers.size(), 1u);
        auto reply = Json::parse(answers.front());
        EXPECT_EQ(reply["status"], "ok");
        EXPECT_EQ(reply["body"]["arguments"]["values"][0], "\xEF\xBF\xBD cut");
    }

    TEST_F(ChannelTest, MalformedOrUncheckedMessages)
    {
        struct Case {
            Json message;
            std::string origin;
            std::string error;
        };
        Json const good = { { "command", "get_display" }, { "key", test_key }, { "payloadKind", "json" },
            { "payload", Json::object() } };
        // Copies the valid message and sets one field, so each case differs from `good` in a
        // single place.
        auto with = [&](char const* name, Json value) {
            auto message = good;
            message[name] = std::move(value);
            return message;
        };
        // The last case keeps the object payload while announcing bytes, and it gets the base64
        // message rather than the general one.
        Case const cases[] {
            { good, "https://example.com", "call refused: the request does not come from the program's page" },
            { with("key", "nope"), "calvora-app://localhost", "call refused: the invoke key is missing or wrong" },
            { with("command", 5), "calvora-app://localhost", "invalid IPC message" },
            { Json::array(), "calvora-app://localhost", "invalid IPC message" },
            { with("payloadKind", "text"), "calvora-app://localhost", "invalid IPC message" },
            { with("payloadKind", "bytes"), "calvora-app://localhost",
                "invalid IPC message: the bytes payload is not base64" },
        };
        for (auto const& [message, origin, error] : cases) {
            auto reply = send(message, origin);
            EXPECT_EQ(reply["status"], "error") << message.dump();
            EXPECT_EQ(reply["body"], error) << message.dump();
        }
        auto bad_base64 = with("payloadKind", "bytes");
        // In turn: a single character carries only six bits, less than a byte; padding stands
        // before data; there is padding without data; and "*" is outside the alphabet.
        for (auto text : { "A", "AA=A", "====", "AAA*" }) {
            bad_base64["payload"] = text;
            EXPECT_EQ(send(bad_base64)["body"], "invalid IPC message: the bytes payload is not base64") << text;
        }
        // Empty base64 is an empty body, which reaches the command.
        bad_base64["payload"] = "";
        bad_base64["command"] = "process_image";
        // The text comes from argument decoding, which shows that the empty payload passed the
        // base64 step and stayed a bytes payload.
        EXPECT_EQ(send(bad_base64)["body"],
            "command process_image expected a value for key data but the IPC call used a bytes payload");
    }

    TEST(HttpResponse, JsonWithInvalidUtf8IsStillSent)
    {
        // FF is not valid UTF-8, and a strict JSON dump would throw on it. It is replaced by
        // U+FFFD, and the quotes around the result belong to the JSON string.
        auto response = make_http_response(Reply::json(std::string("a\xFF")));
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "\"a\xEF\xBF\xBD\"");
    }

}
}
