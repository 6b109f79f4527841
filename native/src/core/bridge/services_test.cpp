/*
 * Drives the log, event, window and SQL commands through a real dispatcher, the way calls from the
 * page arrive, and compares replies word for word. Each fixture or test first registers the
 * commands it needs on m_dispatcher, then sends calls through dispatch, which waits for one
 * answer. Log output and database files land in the fixture's temporary directory, so effects can
 * be checked on disk as well as in replies. The callback script test needs no dispatcher and
 * checks the generated JavaScript text directly.
 */
#include "core/bridge/dispatcher.hpp"
#include "core/bridge/test_support.hpp"
#include "core/db/sql_service.hpp"
#include "core/log/logger.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace calvora::bridge {
namespace {

    using namespace testing;

    // Passes no table of own commands, so a test works with the commands it registers itself.
    class ServicesTest : public DispatcherFixture {
    protected:
        ServicesTest()
            : DispatcherFixture(nullptr)
        {
        }
    };

    // Shares the process-wide logger between SetUp, the commands and TearDown, so a test must not
    // keep a logger of its own installed.
    class LogCommandTest : public ServicesTest {
    protected:
        void SetUp() override
        {
            register_log_commands(m_dispatcher);
            auto logger = log::Logger::create(m_directory.path() / "log", "Calvora.log", nullptr);
            // A fatal failure here returns before value() is taken from an error; gtest then skips
            // the test body but still runs TearDown.
            ASSERT_FALSE(logger.is_error());
            log::install(std::move(logger).value());
        }
        // gtest runs this before the fixture is destroyed, so the logger is uninstalled while the
        // directory holding its file still exists.
        void TearDown() override { log::install(nullptr); }

        // Reads the whole file back as bytes. A missing file and an empty one both give an empty
        // string, so a test that expects no output need not care whether the file was created.
        std::string log_text() const
        {
            std::ifstream stream(m_directory.path() / "log" / "Calvora.log", std::ios::binary);
            std::ostringstream text;
            text << stream.rdbuf();
            return text.str();
        }
    };

    std::string strip_time(std::string const& text)
    {
        // "[YYYY-MM-DD][HH:MM:SS]" is 22 characters at the start of each line.
        std::istringstream lines(text);
        std::string line, result;
        // A line shorter than 22 characters makes substr throw std::out_of_range, which gtest
        // reports as a failure. The newline is put back because getline removes it.
        while (std::getline(lines, line))
            result += line.substr(22) + "\n";
        return result;
    }

    // Checks both ends of the reversed numbering: were it not reversed, page level 5 would come
    // out as trace instead of "[ERROR]".
    TEST_F(LogCommandTest, LevelsOneToFive)
    {
        struct Case {
            int level;
            char const* line; // nullptr: filtered out
        };
        Case const cases[] {
            { 1, nullptr },
            { 2, nullptr },
            { 3, "[INFO] info message\n" },
            { 4, "[WARN] warn message\n" },
            { 5, "[ERROR] error message\n" },
        };
        // Collects the expected lines in the order of the calls, so the one comparison at the end
        // covers the order of the lines and the absence of the filtered ones.
        std::string expected;
        for (auto const& [level, line] : cases) {
            std::string message = level == 3 ? "info message"
                : level == 4                 ? "warn message"
                : level == 5                 ? "error message"
                                             : "quiet";
            auto reply = dispatch(page_call("plugin:log|log", { { "level", level }, { "message", message } }));
            // Levels 1 and 2 get the same null reply as the rest, so the page is not told that its
            // message was filtered out.
            EXPECT_EQ(json_body(reply), nullptr) << level;
            if (line)
                expected += line;
        }
        EXPECT_EQ(strip_time(log_text()), expected);
    }

    // The extra fields must decode without an error, yet the printed line holds just the level and
    // the message.
    TEST_F(LogCommandTest, OptionalFieldsAreTakenButNotPrinted)
    {
        auto reply = dispatch(page_call("plugin:log|log",
            { { "level", 3 }, { "message", "x" }, { "location", "http://page/src/data/db.ts:12:3" },
                { "file", "db.ts" }, { "line", 12 }, { "keyValues", { { "a", "b" } } } }));
        EXPECT_EQ(reply.status, ReplyStatus::Ok);
        EXPECT_EQ(strip_time(log_text()), "[INFO] x\n");
    }

    TEST_F(LogCommandTest, InvalidArguments)
    {
        struct Case {
            Json arguments;
            char const* error;
        };
        // Each case has a single fault, so the expected text does not depend on the order in which
        // the arguments are checked. The last two show that a faulty optional argument is an error
        // too, not treated as absent.
        Case const cases[] {
            { { { "level", 0 }, { "message", "x" } },
                "invalid args `level` for command `log`: expected a level from 1 to 5, found the number 0" },
            { { { "level", 6 }, { "message", "x" } },
                "invalid args `level` for command `log`: expected a level from 1 to 5, found the number 6" },
            { { { "level", -1 }, { "message", "x" } },
                "invalid args `level` for command `log`: expected a level from 1 to 5, found the number -1" },
            { { { "level", "3" }, { "message", "x" } },
                "invalid args `level` for command `log`: expected a level from 1 to 5, found a string" },
            { { { "message", "x" } }, "command log missing required key level" },
            { { { "level", 3 } }, "command log missing required key message" },
            { { { "level", 3 }, { "message", 1 } },
                "invalid args `message` for command `log`: expected a string, found the number 1" },
            { { { "level", 3 }, { "message", "x" }, { "line", 1.5 } },
                "invalid args `line` for command `log`: expected a whole number from 0 to 4294967295, found the number "
                "1.5" },
            { { { "level", 3 }, { "message", "x" }, { "keyValues", { { "a", 1 } } } },
                "invalid args `keyValues` for command `log`: expected a string for `a`, found the number 1" },
        };
        for (auto const& [arguments, error] : cases)
            EXPECT_EQ(error_text(dispatch(page_call("plugin:log|log", arguments))), error) << arguments.dump();
        // A payload of raw bytes has no named arguments, so the error names "level", the first key
        // the command looks up.
        EXPECT_EQ(error_text(dispatch(page_call_with_bytes("plugin:log|log", { 1 }))),
            "command log expected a value for key level but the IPC call used a bytes payload");
        // None of the refused calls may leave a line behind, not even those whose level and
        // message were good.
        EXPECT_EQ(log_text(), "");
    }

    TEST_F(ServicesTest, ListenAndEmit)
    {
        EventHub events;
        register_event_commands(m_dispatcher, events);
        auto listen = [&](Json arguments) { return dispatch(page_call("plugin:event|listen", std::move(arguments))); };
        // 4000000000 is above 2147483647, the largest signed 32-bit number, so the handler must
        // stay unsigned all the way into the script.
        auto first = listen(
            { { "event", "deep-link://new-url" }, { "target", { { "kind", "Any" } } }, { "handler", 4000000000u } });
        auto second = listen({ { "event", "other" }, { "target", { { "kind", "Any" } } }, { "handler", 7 } });
        ASSERT_EQ(first.status, ReplyStatus::Ok);
        ASSERT_EQ(second.status, ReplyStatus::Ok);
        // The reply to listen is the listener's id, which has to tell two listeners apart.
        EXPECT_NE(json_body(first), json_body(second));

        auto scripts = events.emit("deep-link://new-url", Json::array({ "calvora://import/character/1" }));
        // Two listeners exist by now, so a single script shows that emit picks them by event name.
        ASSERT_EQ(scripts.size(), 1u);
        // The script calls the page with the handler number first; the id inside the object is the
        // one listen replied with.
        EXPECT_EQ(scripts[0],
            "window.__calvoraRunCallback(4000000000, {\"event\":\"deep-link://new-url\",\"id\":"
                + json_body(first).dump() + ",\"payload\":[\"calvora://import/character/1\"]})");
        EXPECT_TRUE(events.emit("nobody-listens", nullptr).empty());

        struct Case {
            Json arguments;
            char const* error;
        };
        // A missing "target" and a target without "kind" fail differently: the first is a missing
        // key, the second an invalid argument.
        Case const cases[] {
            { { { "target", { { "kind", "Any" } } }, { "handler", 1 } }, "command listen missing required key event" },
            { { { "event", "e" }, { "handler", 1 } }, "command listen missing required key target" },
            { { { "event", "e" }, { "target", Json::object() }, { "handler", 1 } },
                "invalid args `target` for command `listen`: missing field `kind`" },
            { { { "event", "e" }, { "target", { { "kind", "Any" } } } },
                "command listen missing required key handler" },
            { { { "event", "e" }, { "target", { { "kind", "Any" } } }, { "handler", -2 } },
                "invalid args `handler` for command `listen`: expected a whole number from 0 to 4294967295, found the "
                "number -2" },
        };
        for (auto const& [arguments, error] : cases)
            EXPECT_EQ(error_text(listen(arguments)), error) << arguments.dump();
    }

    // Feeds in text that would end a string, a call or a script element if it were pasted in raw,
    // then parses the argument back to show that it is still one JSON value.
    TEST(CallbackScript, HostilePayloadStaysData)
    {
        std::string hostile
            = "\"); alert(1); (\" </script><script>alert(2)</script> \xE2\x80\xA8 \xE2\x80\xA9 \\ \n \xFF end";
        // One hostile text is used as a key, because keys need the same escaping as values.
        auto script = callback_script(9, Json { { "text", hostile }, { "</script>", 1 } });
        std::string const prefix = "window.__calvoraRunCallback(9, ";
        ASSERT_TRUE(script.starts_with(prefix));
        ASSERT_TRUE(script.ends_with(")"));
        // Cuts off the call's opening and its closing parenthesis, leaving the JSON argument
        // alone.
        auto json_text = script.substr(prefix.size(), script.size() - prefix.size() - 1);
        // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative
        // and pass the comparison.
        for (unsigned char c : json_text)
            EXPECT_LT(c, 0x80) << "raw non-ASCII byte in script";
        // A raw '<' would let "</script>" end a script element around the code, so it must be
        // written as an escape.
        EXPECT_EQ(json_text.find('<'), std::string::npos);
        EXPECT_EQ(json_text.find('\n'), std::string::npos);
        auto parsed = Json::parse(json_text);
        // The invalid byte becomes U+FFFD; everything else comes back unchanged.
        std::string expected = hostile;
        expected.replace(expected.find('\xFF'), 1, "\xEF\xBF\xBD");
        EXPECT_EQ(parsed["text"], expected);
        EXPECT_EQ(parsed["</script>"], 1);
        // JavaScript before ES2019 took U+2028 and U+2029 for line ends inside string literals,
        // although JSON allows them raw, so they must appear as escapes.
        EXPECT_NE(json_text.find("\\u2028"), std::string::npos);
        EXPECT_NE(json_text.find("\\u2029"), std::string::npos);
    }

    TEST_F(ServicesTest, WindowClose)
    {
        int closed = 0;
        register_window_commands(m_dispatcher, [&] { ++closed; });
        EXPECT_EQ(error_text(dispatch(page_call("plugin:window|close"))), "command close missing required key label");
        EXPECT_EQ(error_text(dispatch(page_call("plugin:window|close", { { "label", "settings" } }))),
            "window settings not found");
        // Neither a missing label nor an unknown one may run the close callback; the count moves
        // to 1 with the label "main".
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(json_body(dispatch(page_call("plugin:window|close", { { "label", "main" } }))), nullptr);
        EXPECT_EQ(closed, 1);
    }

    class SqlCommandTest : public ServicesTest {
    protected:
        // The base class is built first, so m_directory already has its path here. The lambda
        // keeps its own copy of that path.
        SqlCommandTest()
            : m_sql(
                [directory = m_directory.path() / "config"]() -> Result<std::filesystem::path> { return directory; })
        {
            register_sql_commands(m_dispatcher, m_sql);
        }

        Reply sql(char const* command, Json arguments)
        {
            return dispatch(page_call(std::string("plugin:sql|") + command, std::move(arguments)));
        }

        // Being a member of the derived class, it is destroyed before the base's m_directory, so
        // the database files are removed after the service is gone.
        db::SqlService m_sql;
    };

    TEST_F(SqlCommandTest, LoadExecuteSelect)
    {
        // The reply to load repeats the connection string, which later calls pass as "db" to name
        // the database.
        EXPECT_EQ(json_body(sql("load", { { "db", "sqlite:data.db" } })), "sqlite:data.db");
        EXPECT_TRUE(std::filesystem::exists(m_directory.path() / "config" / "data.db"));
        auto db = Json { { "db", "sqlite:data.db" } };
        // Copies the shared "db" object on each call, so one statement's query and values do not
        // leak into the next.
        auto with = [&](char const* query, Json values) {
            auto arguments = db;
            arguments["query"] = query;
            arguments["values"] = std::move(values);
            return arguments;
        };
        EXPECT_EQ(json_body(sql("execute", with("CREATE TABLE t (z TEXT, a INTEGER, m REAL)", Json::array()))),
            Json::array({ 0, 0 }));
        EXPECT_EQ(
            json_body(sql("execute", with("INSERT INTO t VALUES (?, ?, ?)", { "x", 3, 2.5 }))), Json::array({ 1, 1 }));
        // Row members keep the result-column order, not name order.
        EXPECT_EQ(json_body(sql("select", with("SELECT z, a, m FROM t", Json::array()))).dump(),
            R"([{"z":"x","a":3,"m":2.5}])");
    }

    // Nothing is loaded in this test. The cases that name data.db still get argument errors, which
    // shows that the arguments are checked before the service is asked; only the complete call for
    // never.db gets as far as "not loaded".
    TEST_F(SqlCommandTest, ArgumentAndServiceErrors)
    {
        struct Case {
            char const* command;
            Json arguments;
            char const* error;
        };
        Case const cases[] {
            { "load", Json::object(), "command load missing required key db" },
            { "load", { { "db", "mysql://x" } }, "invalid connection url: mysql://x" },
            { "select", { { "db", "sqlite:data.db" }, { "values", Json::array() } },
                "command select missing required key query" },
            { "select", { { "db", "sqlite:data.db" }, { "query", "SELECT 1" } },
                "command select missing required key values" },
            { "execute", { { "query", "SELECT 1" }, { "values", Json::array() } },
                "command execute missing required key db" },
            { "execute", { { "db", "sqlite:data.db" }, { "query", "SELECT 1" }, { "values", Json::object() } },
                "invalid args `values` for command `execute`: expected an array, found an object" },
            { "execute", { { "db", "sqlite:never.db" }, { "query", "SELECT 1" }, { "values", Json::array() } },
                "database sqlite:never.db not loaded" },
        };
        for (auto const& [command, arguments, error] : cases)
            EXPECT_EQ(error_text(sql(command, arguments)), error) << command << " " << arguments.dump();
        // "db" is the first key looked up, so it is the one named when the payload is raw bytes.
        EXPECT_EQ(error_text(dispatch(page_call_with_bytes("plugin:sql|execute", { 1, 2 }))),
            "command execute expected a value for key db but the IPC call used a bytes payload");
    }

}
}
