#include "core/db/sql_service.hpp"
#include "core/db/sql_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace calvora::db {
namespace {

    using testing::Answer;
    using testing::await_reply;
    using testing::Client;
    using testing::Json;
    using testing::TempDir;
    using testing::text_of;

    class SqlServiceTest : public ::testing::Test {
    protected:
        std::filesystem::path config_dir() const { return m_temp.path() / "nested" / "config"; }

        std::unique_ptr<SqlService> make_service(std::chrono::milliseconds wait_limit = std::chrono::seconds(30))
        {
            return std::make_unique<SqlService>(
                [dir = config_dir()]() -> Result<std::filesystem::path> { return dir; }, wait_limit);
        }

        TempDir m_temp;
        std::unique_ptr<SqlService> m_service = make_service();
        Client m_db { *m_service, "sqlite:test.db" };
    };

    TEST_F(SqlServiceTest, LoadCreatesTheConfigDirectoryAndTheFile)
    {
        ASSERT_FALSE(std::filesystem::exists(config_dir()));
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "test.db"));
    }

    TEST_F(SqlServiceTest, LoadRefusesUrlsOutsideTheConfigDirectory)
    {
        struct Case {
            std::string db;
            std::string error;
        };
        std::string const outside = " (the database must be a file name in the configuration directory)";
        std::vector<Case> cases {
            { "postgres:test.db", "invalid connection url: postgres:test.db" },
            { "test.db", "invalid connection url: test.db" },
            { "sqlite:../escape.db", "invalid connection url: sqlite:../escape.db" + outside },
            { "sqlite:" + (m_temp.path() / "absolute.db").string(),
                "invalid connection url: sqlite:" + (m_temp.path() / "absolute.db").string() + outside },
            { "sqlite:sub/inner.db", "invalid connection url: sqlite:sub/inner.db" + outside },
            { "sqlite:sub\\inner.db", "invalid connection url: sqlite:sub\\inner.db" + outside },
            { "sqlite:", "invalid connection url: sqlite:" + outside },
            { "sqlite:.", "invalid connection url: sqlite:." + outside },
            { "sqlite:..", "invalid connection url: sqlite:.." + outside },
            { std::string("sqlite:a\0b", 10), "invalid connection url: " + std::string("sqlite:a\0b", 10) + outside },
        };
        for (auto const& test : cases) {
            Answer answer = Client(*m_service, test.db).load();
            EXPECT_EQ(text_of(answer), "error: " + test.error) << test.db;
        }
        EXPECT_FALSE(std::filesystem::exists(config_dir().parent_path() / "escape.db"));
        EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "absolute.db"));
    }

    TEST_F(SqlServiceTest, LoadFailsWhenTheConfigDirectoryIsUnavailable)
    {
        auto blocker = m_temp.path() / "file";
        std::ofstream(blocker) << "not a directory";
        struct Case {
            SqlService::ConfigDirResolver resolve;
            std::string error;
        };
        std::vector<Case> cases {
            { []() -> Result<std::filesystem::path> { return Error { "no home directory" }; }, "no home directory" },
            { [&]() -> Result<std::filesystem::path> { return blocker / "config"; },
                "could not create the configuration directory " + (blocker / "config").string() + ": Not a directory" },
        };
        for (auto const& test : cases) {
            SqlService service(test.resolve);
            EXPECT_EQ(text_of(Client(service, "sqlite:test.db").load()), "error: " + test.error);
        }
    }

    TEST_F(SqlServiceTest, CallsOnADatabaseThatWasNeverLoadedAreRefused)
    {
        Client unknown(*m_service, "sqlite:other.db");
        std::string const error = "error: database sqlite:other.db not loaded";
        EXPECT_EQ(text_of(unknown.execute("SELECT 1")), error);
        EXPECT_EQ(text_of(unknown.select("SELECT 1")), error);
    }

    TEST_F(SqlServiceTest, ExecuteAnswersRowsAffectedAndLastRowId)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL, v INTEGER)")), "[0,0]");
        EXPECT_EQ(text_of(m_db.execute("INSERT INTO t (id, v) VALUES (?, ?)", { "a", 1 })), "[1,1]");
        EXPECT_EQ(text_of(m_db.execute("INSERT INTO t (id, v) VALUES (?, ?)", { "b", 2 })), "[1,2]");
        EXPECT_EQ(text_of(m_db.execute("UPDATE t SET v = v + 1")), "[2,2]");
        EXPECT_EQ(text_of(m_db.execute("DELETE FROM t WHERE id = ?", { "missing" })), "[0,2]");
        EXPECT_EQ(text_of(m_db.execute("SELECT * FROM t")), "[0,2]");
    }

    TEST_F(SqlServiceTest, SelectKeepsResultColumnOrderAndStorageClasses)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.select("SELECT 1 AS z_int, 'text' AS a_text, NULL AS m_null, 2.5 AS b_real, "
                                      "x'00ff10' AS c_blob, -9007199254740993 AS big")),
            R"([{"z_int":1,"a_text":"text","m_null":null,"b_real":2.5,"c_blob":[0,255,16],"big":-9007199254740993}])");
        EXPECT_EQ(text_of(m_db.select("SELECT 1 AS a, 2 AS b, 3 AS a")), R"([{"a":3,"b":2}])");
        EXPECT_EQ(text_of(m_db.select("SELECT 1 WHERE 0")), "[]");
    }

    TEST_F(SqlServiceTest, SelectRunsStatementsWithoutRowsAndReturningClauses)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL, n INTEGER)"));
        EXPECT_EQ(text_of(m_db.select("INSERT INTO t (id, n) VALUES (?, ?)", { "a", 1 })), "[]");
        EXPECT_EQ(text_of(m_db.select("INSERT INTO t (id, n) VALUES (?, ?) RETURNING id, n", { "b", 2 })),
            R"([{"id":"b","n":2}])");
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t ORDER BY id")), R"([{"id":"a"},{"id":"b"}])");
    }

    TEST_F(SqlServiceTest, ParametersAreBoundByTheirJsonKind)
    {
        ASSERT_TRUE(m_db.load());
        struct Case {
            Json value;
            std::string stored;
        };
        std::vector<Case> cases {
            { nullptr, R"([{"type":"null","value":null}])" },
            { "text", R"([{"type":"text","value":"text"}])" },
            { 3, R"([{"type":"real","value":3.0}])" },
            { 2.5, R"([{"type":"real","value":2.5}])" },
            { true, R"([{"type":"text","value":"true"}])" },
            { false, R"([{"type":"text","value":"false"}])" },
            { Json::array({ 1, "a" }), R"([{"type":"text","value":"[1,\"a\"]"}])" },
            { Json::parse(R"({"b":1,"a":[]})"), R"([{"type":"text","value":"{\"b\":1,\"a\":[]}"}])" },
        };
        for (auto const& test : cases)
            EXPECT_EQ(text_of(m_db.select("SELECT typeof(?1) AS type, ?1 AS value", Json::array({ test.value }))),
                test.stored)
                << test.value.dump();
    }

    TEST_F(SqlServiceTest, AWholeNumberReadsBackByTheColumnAffinity)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (i INTEGER, r REAL)"));
        ASSERT_TRUE(m_db.execute("INSERT INTO t (i, r) VALUES (?, ?)", { 3, 3 }));
        EXPECT_EQ(text_of(m_db.select("SELECT i, r, typeof(i) AS ti, typeof(r) AS tr FROM t")),
            R"([{"i":3,"r":3.0,"ti":"integer","tr":"real"}])");
    }

    TEST_F(SqlServiceTest, ATransactionSpansSeparateCalls)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL)"));
        for (std::string end : { "ROLLBACK", "COMMIT" }) {
            ASSERT_TRUE(m_db.execute("BEGIN"));
            ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES (?)", { end + "-1" }));
            ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES (?)", { end + "-2" }));
            ASSERT_TRUE(m_db.execute(end));
        }
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t ORDER BY id")), R"([{"id":"COMMIT-1"},{"id":"COMMIT-2"}])");
    }

    TEST_F(SqlServiceTest, CallsRunInArrivalOrder)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (n INTEGER)"));
        constexpr int count = 200;
        std::vector<std::future<Answer>> replies;
        for (int n = 0; n < count; ++n) {
            auto promise = std::make_shared<std::promise<Answer>>();
            replies.push_back(promise->get_future());
            m_service->execute("sqlite:test.db", "INSERT INTO t (n) VALUES (?)", { n },
                [promise](Answer answer) { promise->set_value(std::move(answer)); });
        }
        for (auto& reply : replies)
            ASSERT_TRUE(reply.get());
        Answer rows = m_db.select("SELECT n FROM t ORDER BY rowid");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows.value().size(), count);
        for (int n = 0; n < count; ++n)
            EXPECT_EQ(rows.value()[n]["n"], n);
    }

    TEST_F(SqlServiceTest, DatabaseErrorsCarryTheExtendedCodeAndACachedStatementStaysUsable)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE characters (id TEXT PRIMARY KEY NOT NULL, n INTEGER NOT NULL)"));
        std::string const insert = "INSERT INTO characters (id, n) VALUES (?, ?)";
        EXPECT_EQ(text_of(m_db.execute(insert, { "a", 1 })), "[1,1]");
        EXPECT_EQ(text_of(m_db.execute(insert, { "a", 2 })),
            "error: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
        EXPECT_EQ(text_of(m_db.execute(insert, { "b", nullptr })),
            "error: error returned from database: (code: 1299) NOT NULL constraint failed: characters.n");
        EXPECT_EQ(text_of(m_db.execute(insert, { "c", 3 })), "[1,2]");
        EXPECT_EQ(text_of(m_db.execute("SELEKT 1")),
            R"(error: error returned from database: (code: 1) near "SELEKT": syntax error)");

        // A failure part-way through a statement's rows must not leave it busy for the next call.
        std::string const checked
            = "SELECT n, CASE WHEN n = ? THEN json('not json') END AS bad FROM characters ORDER BY n";
        EXPECT_EQ(
            text_of(m_db.select(checked, { 3 })), "error: error returned from database: (code: 1) malformed JSON");
        EXPECT_EQ(text_of(m_db.select(checked, { 0 })), R"([{"n":1,"bad":null},{"n":3,"bad":null}])");
        ASSERT_TRUE(m_db.execute("BEGIN"));
        EXPECT_TRUE(m_db.execute("DROP TABLE characters"));
        EXPECT_TRUE(m_db.execute("ROLLBACK"));
    }

    TEST_F(SqlServiceTest, PragmasRunThroughExecute)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.execute("PRAGMA journal_mode=DELETE;")), "[0,0]");
        EXPECT_EQ(text_of(m_db.select("PRAGMA journal_mode")), R"([{"journal_mode":"delete"}])");
        EXPECT_EQ(text_of(m_db.select("PRAGMA foreign_keys")), R"([{"foreign_keys":1}])");
    }

    TEST_F(SqlServiceTest, AQueryTextMayHoldSeveralStatements)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.execute(
                      "CREATE TABLE m (v); INSERT INTO m (v) VALUES (?); ; INSERT INTO m (v) VALUES (?2), (?1);",
                      { "x", "y", "z" })),
            "[3,3]");
        EXPECT_EQ(
            text_of(m_db.select("; SELECT v FROM m ORDER BY rowid -- comment")), R"([{"v":"x"},{"v":"z"},{"v":"y"}])");
        EXPECT_EQ(text_of(m_db.select("-- nothing to run")), "[]");
    }

    TEST_F(SqlServiceTest, RefusesParameterListsThatDoNotFit)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.select("SELECT ?, ?", { 1 })),
            "error: wrong number of parameters, parameter ?2 requested but have only 1");
        EXPECT_EQ(text_of(m_db.select("SELECT ?", Json::object())), "error: values must be a JSON array");
        EXPECT_EQ(text_of(m_db.select("SELECT ? AS v", { 1 })), R"([{"v":1.0}])");
    }

    TEST_F(SqlServiceTest, TheStatementCacheEvictsOldStatements)
    {
        ASSERT_TRUE(m_db.load());
        for (int n = 0; n < 150; ++n)
            ASSERT_TRUE(m_db.select("SELECT " + std::to_string(n) + " AS n"));
        EXPECT_EQ(text_of(m_db.select("SELECT 0 AS n")), R"([{"n":0}])");
        EXPECT_EQ(text_of(m_db.select("SELECT 149 AS n")), R"([{"n":149}])");
    }

    TEST_F(SqlServiceTest, AReloadClosesTheOldConnectionAndRollsBackItsTransaction)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL)"));
        ASSERT_TRUE(m_db.execute("BEGIN"));
        ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES ('uncommitted')"));
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        EXPECT_EQ(text_of(m_db.execute("INSERT INTO t (id) VALUES ('after')")), "[1,1]");
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t")), R"([{"id":"after"}])");
    }

    TEST_F(SqlServiceTest, TheConnectionReachesNoOtherFileNorNativeCode)
    {
        ASSERT_TRUE(m_db.load());
        auto other = (m_temp.path() / "other.db").string();
        EXPECT_EQ(text_of(m_db.execute("ATTACH DATABASE ? AS other", { other })),
            "error: error returned from database: (code: 1) too many attached databases - max 0");
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(text_of(m_db.select("SELECT load_extension('libm.so.6')")),
            "error: error returned from database: (code: 1) not authorized");
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT)"));
        ASSERT_TRUE(m_db.execute("PRAGMA writable_schema = ON"));
        EXPECT_EQ(text_of(m_db.execute("UPDATE sqlite_master SET sql = 'CREATE TABLE t (x)' WHERE name = 't'")),
            "error: error returned from database: (code: 1) table sqlite_master may not be modified");
    }

    TEST_F(SqlServiceTest, ACallThatWaitsTooLongForTheConnectionTimesOut)
    {
        m_service = make_service(std::chrono::milliseconds(50));
        Client db(*m_service, "sqlite:test.db");
        ASSERT_TRUE(db.load());

        // The first reply holds the worker thread, so the second call waits in the queue past the limit.
        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<Answer> first;
        auto first_answer = first.get_future();
        m_service->select("sqlite:test.db", "SELECT 1", Json::array(), [&](Answer answer) {
            released.wait();
            first.set_value(std::move(answer));
        });
        std::promise<Answer> second;
        auto second_answer = second.get_future();
        m_service->select(
            "sqlite:test.db", "SELECT 2", Json::array(), [&](Answer answer) { second.set_value(std::move(answer)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        release.set_value();
        EXPECT_TRUE(first_answer.get());
        EXPECT_EQ(text_of(second_answer.get()), "error: pool timed out while waiting for an open connection");
        EXPECT_EQ(text_of(db.select("SELECT 3 AS n")), R"([{"n":3}])");
    }

}
}
