/*
 * Exercises the SQL service from outside, against real database files in a temporary directory.
 * Most tests load a database through a Client, send statements and compare the whole answer as
 * text, with failures written as "error: ...". Tests about timing and order talk to the service
 * directly and hold futures, since they need calls in flight at the same time. Between them they
 * pin down URL checks, preloading, parameter and result conversion, refused statements, reloads,
 * time budgets and shutdown. The exact error texts are part of what is checked, so rewording a
 * message means changing the expectation too.
 */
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

    // Members are destroyed in reverse order, so the service closes its files before the temporary
    // directory goes away. Tests that replace m_service build a new Client, because m_db was made
    // from the first service.
    class SqlServiceTest : public ::testing::Test {
    protected:
        // Two levels that do not exist at the start, so a successful load has to create both.
        std::filesystem::path config_dir() const { return m_temp.path() / "nested" / "config"; }

        std::unique_ptr<SqlService> make_service(SqlLimits limits = {})
        {
            // The resolver holds its own copy of the path, so it does not reach back into the
            // fixture from the control thread.
            return std::make_unique<SqlService>(
                [dir = config_dir()]() -> Result<std::filesystem::path> { return dir; }, limits);
        }

        // Sends a call without waiting for it; the future gets its one reply.
        std::future<Answer> send_select(std::string const& query)
        {
            // std::function needs a copyable callable and a promise can only be moved, hence the
            // shared pointer. It also keeps the promise alive until the reply has run.
            auto promise = std::make_shared<std::promise<Answer>>();
            auto future = promise->get_future();
            m_service->select("sqlite:test.db", query, Json::array(),
                [promise](Answer answer) { promise->set_value(std::move(answer)); });
            return future;
        }

        TempDir m_temp;
        std::unique_ptr<SqlService> m_service = make_service();
        Client m_db { *m_service, "sqlite:test.db" };
    };

    TEST_F(SqlServiceTest, LoadCreatesTheConfigDirectoryAndTheFile)
    {
        // The service already exists at this point, so this shows that constructing it touches no
        // directory; the load does.
        ASSERT_FALSE(std::filesystem::exists(config_dir()));
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "test.db"));
    }

    // Covers both refusals of the URL check: a wrong scheme gives the short message, a bad file
    // name the one with the explanation added.
    TEST_F(SqlServiceTest, LoadRefusesEverythingButADatabaseFileInTheConfigDirectory)
    {
        struct Case {
            std::string db;
            std::string error;
        };
        std::string const outside
            = " (the database must be a file name ending in .db, .sqlite or .sqlite3 in the configuration directory)";
        auto refused = [&](std::string const& name) {
            return Case { "sqlite:" + name, "invalid connection url: sqlite:" + name + outside };
        };
        // The names fail for different reasons: a leading dot, a forbidden character, a missing or
        // incomplete extension, or nothing after the colon. The last entry passes its length, 10,
        // because the text holds a NUL after "sqlite:a" and would otherwise be cut there; the
        // error must repeat all ten characters.
        std::vector<Case> cases {
            refused(".window-state.json"),
            refused(".hidden.db"),
            refused("data.db-journal"),
            refused("data.db-wal"),
            refused("data.db-shm"),
            refused(":memory:"),
            refused("file:data.db"),
            refused("file:data.db?mode=memory"),
            refused("notes.txt"),
            refused(".db"),
            refused("data db.db"),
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
        // With the directory at nested/config, "../escape.db" would have landed in nested, which
        // is why the parent is searched.
        EXPECT_FALSE(std::filesystem::exists(config_dir().parent_path() / "escape.db"));
        EXPECT_FALSE(std::filesystem::exists(m_temp.path() / "absolute.db"));
        // The URL is checked before the directory is created, so the directory may well be absent;
        // if it exists, it must hold nothing.
        if (std::filesystem::exists(config_dir()))
            EXPECT_TRUE(std::filesystem::is_empty(config_dir()));

        // One name for each accepted extension, together also covering capitals, a digit, an
        // underscore and a hyphen.
        for (std::string name : { "data.db", "Library_2.sqlite", "old-copy.sqlite3" })
            EXPECT_EQ(text_of(Client(*m_service, "sqlite:" + name).load()), "\"sqlite:" + name + "\"");
    }

    TEST_F(SqlServiceTest, LoadFailsWhenTheConfigDirectoryIsUnavailable)
    {
        // A regular file where a parent directory is needed makes create_directories fail. The
        // expected "Not a directory" is the POSIX system's own wording.
        auto blocker = m_temp.path() / "file";
        std::ofstream(blocker) << "not a directory";
        struct Case {
            SqlService::ConfigDirResolver resolve;
            std::string error;
        };
        // The first case fails in the resolver, whose message is passed on unchanged; the second
        // resolves to a path that cannot be created, and the message names that path.
        std::vector<Case> cases {
            { []() -> Result<std::filesystem::path> { return Error { "no home directory" }; }, "no home directory" },
            { [&]() -> Result<std::filesystem::path> { return blocker / "config"; },
                "could not create the configuration directory " + (blocker / "config").string() + ": Not a directory" },
        };
        for (auto const& test : cases) {
            // The resolver is fixed at construction, so each case needs a service of its own.
            SqlService service(test.resolve);
            EXPECT_EQ(text_of(Client(service, "sqlite:test.db").load()), "error: " + test.error);
        }
    }

    TEST_F(SqlServiceTest, APreloadedDatabaseIsTakenOverByItsFirstLoadAndOpenedAgainByTheNext)
    {
        // Registered before the preload, because the opening takes the steps out when it runs. The
        // later insert into t works only if the preload has migrated.
        m_service->register_migrations(
            "sqlite:test.db", { { .version = 1, .description = "t", .sql = "CREATE TABLE t (id TEXT);" } });
        m_service->preload("sqlite:test.db");
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        ASSERT_TRUE(m_db.execute("BEGIN"));
        ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES ('uncommitted')"));
        // The first load took the preloaded connection over, so its transaction is still open.
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t")), R"([{"id":"uncommitted"}])");
        // A reload opens the database again: the old connection's transaction is gone, the table stays.
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t")), "[]");
    }

    // The resolver fails on its first call and succeeds from then on, so the counter tells who
    // called it.
    TEST_F(SqlServiceTest, TheFirstLoadAnswersWhyThePreloadFailedAndTheNextTriesAgain)
    {
        int attempts = 0;
        SqlService service([&]() -> Result<std::filesystem::path> {
            if (++attempts == 1)
                return Error { "no home directory yet" };
            return config_dir();
        });
        service.preload("sqlite:test.db");
        Client db(service, "sqlite:test.db");
        // Answered from the stored failure. Had this load opened the database itself, it would
        // have been the second attempt and succeeded.
        EXPECT_EQ(text_of(db.load()), "error: no home directory yet");
        EXPECT_EQ(text_of(db.load()), R"("sqlite:test.db")");
        // One attempt by the preload and one by the second load; the first load added none.
        EXPECT_EQ(attempts, 2);
    }

    // Both kinds of call share the lookup in enqueue(), and the error names the URL that was asked
    // for, not the one the fixture uses.
    TEST_F(SqlServiceTest, CallsOnADatabaseThatWasNeverLoadedAreRefused)
    {
        Client unknown(*m_service, "sqlite:other.db");
        std::string const error = "error: database sqlite:other.db not loaded";
        EXPECT_EQ(text_of(unknown.execute("SELECT 1")), error);
        EXPECT_EQ(text_of(unknown.select("SELECT 1")), error);
    }

    // The second number is the connection's last inserted row id, which outlives later statements:
    // after the second insert it stays 2 through the UPDATE, the DELETE that matches nothing and
    // the SELECT.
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

    // Text comparison makes the order of the keys count, so a JSON type that sorts them would fail
    // here.
    TEST_F(SqlServiceTest, SelectKeepsResultColumnOrderAndStorageClasses)
    {
        ASSERT_TRUE(m_db.load());
        // The large integer is one beyond what a double can hold exactly, so a detour through
        // floating point would show as ...992. The blob comes back as an array of byte values: 00,
        // ff, 10 become 0, 255, 16.
        EXPECT_EQ(text_of(m_db.select("SELECT 1 AS z_int, 'text' AS a_text, NULL AS m_null, 2.5 AS b_real, "
                                      "x'00ff10' AS c_blob, -9007199254740993 AS big")),
            R"([{"z_int":1,"a_text":"text","m_null":null,"b_real":2.5,"c_blob":[0,255,16],"big":-9007199254740993}])");
        // With a repeated column name the later value wins but keeps the first position: 1 is
        // overwritten by 3, and "a" still comes before "b".
        EXPECT_EQ(text_of(m_db.select("SELECT 1 AS a, 2 AS b, 3 AS a")), R"([{"a":3,"b":2}])");
        EXPECT_EQ(text_of(m_db.select("SELECT 1 WHERE 0")), "[]");
    }

    // select() is not limited to queries: an INSERT without RETURNING still writes its row and
    // answers an empty array, as the final SELECT confirms.
    TEST_F(SqlServiceTest, SelectRunsStatementsWithoutRowsAndReturningClauses)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL, n INTEGER)"));
        EXPECT_EQ(text_of(m_db.select("INSERT INTO t (id, n) VALUES (?, ?)", { "a", 1 })), "[]");
        EXPECT_EQ(text_of(m_db.select("INSERT INTO t (id, n) VALUES (?, ?) RETURNING id, n", { "b", 2 })),
            R"([{"id":"b","n":2}])");
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t ORDER BY id")), R"([{"id":"a"},{"id":"b"}])");
    }

    // typeof() on a bare parameter shows how the value was bound, since no column affinity can
    // convert it. Numbers arrive as real, even a whole 3; booleans, arrays and objects arrive as
    // text.
    TEST_F(SqlServiceTest, ParametersAreBoundByTheirJsonKind)
    {
        ASSERT_TRUE(m_db.load());
        struct Case {
            Json value;
            std::string stored;
        };
        // The object lists "b" before "a" and has to be stored that way, so its text keeps the
        // order in which the page wrote the keys.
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
        // The value is wrapped in an array so that an array value counts as one parameter. ?1
        // appears twice but needs a single value.
        for (auto const& test : cases)
            EXPECT_EQ(text_of(m_db.select("SELECT typeof(?1) AS type, ?1 AS value", Json::array({ test.value }))),
                test.stored)
                << test.value.dump();
    }

    // The counterpart to binding numbers as real: 3 is bound as 3.0, the INTEGER column turns it
    // back into an integer because nothing is lost, and the REAL column leaves it as it is.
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
        // Both rounds use the same table and connection. The ids carry the word that ended their
        // transaction, so the final query shows at once that the ROLLBACK pair vanished and the
        // COMMIT pair stayed.
        for (std::string end : { "ROLLBACK", "COMMIT" }) {
            ASSERT_TRUE(m_db.execute("BEGIN"));
            ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES (?)", { end + "-1" }));
            ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES (?)", { end + "-2" }));
            ASSERT_TRUE(m_db.execute(end));
        }
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t ORDER BY id")), R"([{"id":"COMMIT-1"},{"id":"COMMIT-2"}])");
    }

    // The inserts are sent without waiting for one another, so many can be queued at once. Their
    // row ids grow in the order of execution, and reading by rowid must therefore give 0 to 199 in
    // turn.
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
        // Every reply is awaited before the rows are read, so a failed insert is reported here and
        // not as a puzzling gap below.
        for (auto& reply : replies)
            ASSERT_TRUE(reply.get());
        Answer rows = m_db.select("SELECT n FROM t ORDER BY rowid");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows.value().size(), count);
        for (int n = 0; n < count; ++n)
            EXPECT_EQ(rows.value()[n]["n"], n);
    }

    // Repeats one INSERT text, so that a statement kept after a failure is used again with new
    // values.
    TEST_F(SqlServiceTest, DatabaseErrorsCarryTheExtendedCodeAndACachedStatementStaysUsable)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE characters (id TEXT PRIMARY KEY NOT NULL, n INTEGER NOT NULL)"));
        std::string const insert = "INSERT INTO characters (id, n) VALUES (?, ?)";
        EXPECT_EQ(text_of(m_db.execute(insert, { "a", 1 })), "[1,1]");
        // These are SQLite's extended codes. 1555 and 1299 share the low byte 19, the general
        // constraint error, and differ in the part above it: a primary key and a NOT NULL
        // violation.
        EXPECT_EQ(text_of(m_db.execute(insert, { "a", 2 })),
            "error: error returned from database: (code: 1555) UNIQUE constraint failed: characters.id");
        EXPECT_EQ(text_of(m_db.execute(insert, { "b", nullptr })),
            "error: error returned from database: (code: 1299) NOT NULL constraint failed: characters.n");
        // Row id 2 shows that the two failed inserts left no row behind.
        EXPECT_EQ(text_of(m_db.execute(insert, { "c", 3 })), "[1,2]");
        EXPECT_EQ(text_of(m_db.execute("SELEKT 1")),
            R"(error: error returned from database: (code: 1) near "SELEKT": syntax error)");

        // A failure part-way through a statement's rows must not leave it busy for the next call.
        std::string const checked
            = "SELECT n, CASE WHEN n = ? THEN json('not json') END AS bad FROM characters ORDER BY n";
        // Binding 3 makes the row with n = 3 reach json() and fail while the statement is running.
        // Binding 0 matches no row, so the same text then succeeds with null in both rows.
        EXPECT_EQ(
            text_of(m_db.select(checked, { 3 })), "error: error returned from database: (code: 1) malformed JSON");
        EXPECT_EQ(text_of(m_db.select(checked, { 0 })), R"([{"n":1,"bad":null},{"n":3,"bad":null}])");
        ASSERT_TRUE(m_db.execute("BEGIN"));
        // SQLite refuses to drop a table while a statement is still reading on the connection, so
        // success here means the failed SELECT was reset.
        EXPECT_TRUE(m_db.execute("DROP TABLE characters"));
        EXPECT_TRUE(m_db.execute("ROLLBACK"));
    }

    TEST_F(SqlServiceTest, PragmasRunThroughExecute)
    {
        ASSERT_TRUE(m_db.load());
        EXPECT_EQ(text_of(m_db.execute("PRAGMA journal_mode=DELETE;")), "[0,0]");
        EXPECT_EQ(text_of(m_db.select("PRAGMA journal_mode")), R"([{"journal_mode":"delete"}])");
        EXPECT_EQ(text_of(m_db.select("PRAGMA foreign_keys")), R"([{"foreign_keys":1}])");
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT)"));
        // Reading a setting, checking the data and switching foreign keys are permitted, as is
        // setting the journal mode to the value it already has, here quoted and in lower case.
        for (std::string allowed : { "PRAGMA journal_mode = 'delete'", "PRAGMA main.journal_mode", "PRAGMA synchronous",
                 "PRAGMA table_info(t)", "PRAGMA foreign_keys = OFF", "PRAGMA defer_foreign_keys = ON",
                 "PRAGMA foreign_key_check", "PRAGMA integrity_check", "PRAGMA user_version" })
            EXPECT_TRUE(m_db.select(allowed)) << allowed;
        // How a full export reads the tables and their columns.
        EXPECT_EQ(text_of(m_db.select("SELECT name FROM pragma_table_info(?)", { "t" })), R"([{"name":"id"}])");
        EXPECT_EQ(text_of(m_db.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> ?", { "x" })),
            R"([{"name":"t"}])");
    }

    TEST_F(SqlServiceTest, PragmasThatChangeDurabilityOrTrustAreRefused)
    {
        ASSERT_TRUE(m_db.load());
        std::string const refused = "error: error returned from database: (code: 23) not authorized: PRAGMA ";
        struct Case {
            std::string statement;
            std::string error;
        };
        // user_version can be read, as the test before this one does, but not set.
        std::vector<Case> cases {
            { "PRAGMA journal_mode = WAL", refused + "journal_mode = WAL is not allowed" },
            { "PRAGMA journal_mode=off", refused + "journal_mode = off is not allowed" },
            { "PRAGMA JOURNAL_MODE = MEMORY", refused + "JOURNAL_MODE = MEMORY is not allowed" },
            { "PRAGMA synchronous = OFF", refused + "synchronous = OFF is not allowed" },
            { "PRAGMA trusted_schema = ON", refused + "trusted_schema = ON is not allowed" },
            { "PRAGMA temp_store_directory = '/tmp'", refused + "temp_store_directory = /tmp is not allowed" },
            { "PRAGMA writable_schema = ON", refused + "writable_schema = ON is not allowed" },
            { "PRAGMA user_version = 7", refused + "user_version = 7 is not allowed" },
        };
        for (auto const& test : cases)
            EXPECT_EQ(text_of(m_db.execute(test.statement)), test.error) << test.statement;
        // The refused statements must have had no effect: both settings read back as before, where
        // 2 is SQLite's FULL level for synchronous.
        EXPECT_EQ(text_of(m_db.select("PRAGMA journal_mode")), R"([{"journal_mode":"delete"}])");
        EXPECT_EQ(text_of(m_db.select("PRAGMA synchronous")), R"([{"synchronous":2}])");
    }

    // In SQLite the one-argument form of this function returns a tokenizer's address and the
    // two-argument form registers one. Both are refused, whether the arguments are literal or
    // bound.
    TEST_F(SqlServiceTest, TheFullTextTokenizerHandsOutNoAddressAndTakesNone)
    {
        ASSERT_TRUE(m_db.load());
        std::string const refused = "error: error returned from database: (code: 23) not authorized: ";
        std::string const no_tokenizer
            = "error: error returned from database: (code: 1) not authorized to use function: fts3_tokenizer";
        EXPECT_EQ(text_of(m_db.select("SELECT hex(fts3_tokenizer('simple')) AS address")), no_tokenizer);
        // The bound-parameter form is the one SQLite's own switch leaves open.
        EXPECT_EQ(text_of(m_db.select("SELECT fts3_tokenizer(?, ?)", { "evil", Json::array() })), no_tokenizer);
        EXPECT_EQ(text_of(m_db.select("SELECT fts3_tokenizer('evil', x'4141414141414141')")), no_tokenizer);
        // Refused functions come back with the general code 1, refused virtual tables with the
        // authorization code 23, so two different prefixes are expected.
        EXPECT_EQ(text_of(m_db.execute("CREATE VIRTUAL TABLE t USING fts3(body, tokenize=evil)")),
            refused + "virtual tables (fts3) are not allowed");
        EXPECT_EQ(text_of(m_db.execute("CREATE VIRTUAL TABLE t USING fts5(body)")),
            refused + "virtual tables (fts5) are not allowed");
        // The refusals leave the connection usable for ordinary queries.
        EXPECT_EQ(text_of(m_db.select("SELECT 1 AS still")), R"([{"still":1}])");
    }

    TEST_F(SqlServiceTest, AQueryTextMayHoldSeveralStatements)
    {
        ASSERT_TRUE(m_db.load());
        // Each statement takes its parameters from what is left of the list. The first INSERT uses
        // "x"; the second then numbers the rest from 1, so ?1 is "y" and ?2 is "z", and it writes
        // z before y. The rows add up to 3, and the empty statement between them is skipped.
        EXPECT_EQ(text_of(m_db.execute(
                      "CREATE TABLE m (v); INSERT INTO m (v) VALUES (?); ; INSERT INTO m (v) VALUES (?2), (?1);",
                      { "x", "y", "z" })),
            "[3,3]");
        // A leading semicolon and a trailing comment are no statements of their own, and a text
        // with nothing to run is an empty result, not an error.
        EXPECT_EQ(
            text_of(m_db.select("; SELECT v FROM m ORDER BY rowid -- comment")), R"([{"v":"x"},{"v":"z"},{"v":"y"}])");
        EXPECT_EQ(text_of(m_db.select("-- nothing to run")), "[]");
    }

    TEST_F(SqlServiceTest, RefusesParameterListsThatDoNotFit)
    {
        ASSERT_TRUE(m_db.load());
        // The message names the first parameter without a value, counted from 1: two placeholders
        // and one value leave ?2 open.
        EXPECT_EQ(text_of(m_db.select("SELECT ?, ?", { 1 })),
            "error: wrong number of parameters, parameter ?2 requested but have only 1");
        EXPECT_EQ(text_of(m_db.select("SELECT ?", Json::object())), "error: values must be a JSON array");
        // The same connection answers a fitting call next; the whole number comes back as 1.0
        // because it was bound as real.
        EXPECT_EQ(text_of(m_db.select("SELECT ? AS v", { 1 })), R"([{"v":1.0}])");
    }

    // Sends 150 different texts, then asks again for the oldest and the newest. Whether a
    // statement is still cached or has to be prepared anew, its answer must be the same.
    TEST_F(SqlServiceTest, TheStatementCacheEvictsOldStatements)
    {
        ASSERT_TRUE(m_db.load());
        for (int n = 0; n < 150; ++n)
            ASSERT_TRUE(m_db.select("SELECT " + std::to_string(n) + " AS n"));
        EXPECT_EQ(text_of(m_db.select("SELECT 0 AS n")), R"([{"n":0}])");
        EXPECT_EQ(text_of(m_db.select("SELECT 149 AS n")), R"([{"n":149}])");
    }

    // The transaction is left open on purpose, so only closing the old connection can end it.
    TEST_F(SqlServiceTest, AReloadClosesTheOldConnectionAndRollsBackItsTransaction)
    {
        ASSERT_TRUE(m_db.load());
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT PRIMARY KEY NOT NULL)"));
        ASSERT_TRUE(m_db.execute("BEGIN"));
        ASSERT_TRUE(m_db.execute("INSERT INTO t (id) VALUES ('uncommitted')"));
        EXPECT_EQ(text_of(m_db.load()), R"("sqlite:test.db")");
        // SQLite allows one writer at a time, so this insert can succeed only after the old
        // connection has released its lock. Row id 1 shows that the uncommitted row is gone.
        EXPECT_EQ(text_of(m_db.execute("INSERT INTO t (id) VALUES ('after')")), "[1,1]");
        EXPECT_EQ(text_of(m_db.select("SELECT id FROM t")), R"([{"id":"after"}])");
    }

    TEST_F(SqlServiceTest, TheConnectionReachesNoOtherFileNorNativeCode)
    {
        ASSERT_TRUE(m_db.load());
        auto other = (m_temp.path() / "other.db").string();
        // The path is bound as a parameter, so the refusal has to come without the path appearing
        // in the SQL text. The check after it makes sure that no file was created on the way.
        EXPECT_EQ(text_of(m_db.execute("ATTACH DATABASE ? AS other", { other })),
            "error: error returned from database: (code: 23) not authorized: other database files are not allowed");
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(text_of(m_db.select("SELECT load_extension('libm.so.6')")),
            "error: error returned from database: (code: 1) not authorized to use function: load_extension");
        // VACUUM INTO is a second way to write another file and has its own message, so it is
        // tested apart from ATTACH.
        EXPECT_EQ(text_of(m_db.execute("VACUUM INTO ?", { other })),
            "error: error returned from database: (code: 23) authorization denied: other database files are not allowed");
        EXPECT_FALSE(std::filesystem::exists(other));
        ASSERT_TRUE(m_db.execute("CREATE TABLE t (id TEXT)"));
        // The table is created first so that the UPDATE names an existing row of the schema and
        // the refusal cannot be mistaken for a statement that matched nothing.
        EXPECT_EQ(text_of(m_db.execute("UPDATE sqlite_master SET sql = 'CREATE TABLE t (x)' WHERE name = 't'")),
            "error: error returned from database: (code: 1) table sqlite_master may not be modified");
    }

    // The recursion has no end condition and count(*) gives no row until its input ends, so this
    // statement runs until it is interrupted.
    std::string const runaway = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

    TEST_F(SqlServiceTest, ARunawayStatementIsInterruptedAtItsBudgetAndTheNextCallRuns)
    {
        // The other limits keep their defaults. A short budget makes the interruption come
        // quickly, and its 300 ms appear in the expected message.
        m_service = make_service({ .statement_budget = std::chrono::milliseconds(300) });
        Client db(*m_service, "sqlite:test.db");
        ASSERT_TRUE(db.load());
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(text_of(db.select(runaway)),
            "error: error returned from database: (code: 9) interrupted: the statement ran longer than its 300 ms "
            "budget");
        // Far above the budget, so a slow machine does not fail the test, while a statement that
        // escapes its budget does.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_EQ(text_of(db.select("SELECT 2 AS n")), R"([{"n":2}])");
        // A write cut short leaves nothing behind.
        ASSERT_TRUE(db.execute("CREATE TABLE t (n INTEGER)"));
        // This INSERT would go on without end too. Cut off by the budget, it is undone as a whole,
        // so the count below is 0 although rows had been produced.
        EXPECT_FALSE(db.execute("INSERT INTO t (n) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                "SELECT x FROM c"));
        EXPECT_EQ(text_of(db.select("SELECT count(*) AS n FROM t")), R"([{"n":0}])");
    }

    TEST_F(SqlServiceTest, AReloadStopsTheWorkOfTheOldPage)
    {
        // With a budget of an hour, the closing grace of 100 ms is what can stop the running
        // statement within this test.
        m_service = make_service({ .statement_budget = std::chrono::hours(1), .closing_grace = std::chrono::milliseconds(100) });
        Client db(*m_service, "sqlite:test.db");
        ASSERT_TRUE(db.load());
        // The first call occupies the worker thread and the second waits behind it, so the reload
        // meets one call in progress and one not yet started.
        auto running = send_select(runaway);
        auto queued = send_select("SELECT 1");
        EXPECT_EQ(text_of(db.load()), R"("sqlite:test.db")");
        std::string const closing = "error: error returned from database: (code: 9) interrupted: the database is closing";
        // A bounded wait reports a statement that was not stopped; calling get() straight away
        // would block on it.
        ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(text_of(running.get()), closing);
        // The queued call is cheap, but its turn comes after the closing deadline, so it is
        // answered with the same error and not left without a reply.
        EXPECT_EQ(text_of(queued.get()), closing);
        // The deadline belongs to the old connection; the one opened by the reload runs normally.
        EXPECT_EQ(text_of(db.select("SELECT 3 AS n")), R"([{"n":3}])");
    }

    // Same set-up as the reload test, but the deadline now comes from the destructor and no new
    // connection takes over.
    TEST_F(SqlServiceTest, ClosingTheServiceInterruptsARunningStatement)
    {
        m_service = make_service({ .statement_budget = std::chrono::hours(1), .closing_grace = std::chrono::milliseconds(100) });
        ASSERT_TRUE(Client(*m_service, "sqlite:test.db").load());
        auto running = send_select(runaway);
        auto queued = send_select("SELECT 1");
        // The destructor blocks until the workers are done, so it runs on another thread and this
        // one can limit its wait.
        auto closed = std::async(std::launch::async, [this] { m_service.reset(); });
        ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        std::string const closing = "error: error returned from database: (code: 9) interrupted: the database is closing";
        // Both replies must have been given by the time the destructor has returned, so these
        // calls do not wait.
        EXPECT_EQ(text_of(running.get()), closing);
        EXPECT_EQ(text_of(queued.get()), closing);
    }

    TEST_F(SqlServiceTest, ACallThatWaitsTooLongForTheConnectionTimesOut)
    {
        // The wait limit counts time in the queue, not running time, so 50 ms is enough for
        // queries that start at once.
        m_service = make_service({ .connection_wait = std::chrono::milliseconds(50) });
        Client db(*m_service, "sqlite:test.db");
        ASSERT_TRUE(db.load());

        // The first reply holds the worker thread, so the second call waits in the queue past the limit.
        std::promise<void> release;
        auto released = release.get_future().share();
        std::promise<Answer> first;
        auto first_answer = first.get_future();
        // Replies run on the database's worker thread, so waiting inside this one keeps the
        // connection busy although its query is done. The lambdas refer to local variables, so
        // both replies must have come before the test ends.
        m_service->select("sqlite:test.db", "SELECT 1", Json::array(), [&](Answer answer) {
            released.wait();
            first.set_value(std::move(answer));
        });
        std::promise<Answer> second;
        auto second_answer = second.get_future();
        m_service->select(
            "sqlite:test.db", "SELECT 2", Json::array(), [&](Answer answer) { second.set_value(std::move(answer)); });
        // Answered at its limit, while the connection is still busy.
        ASSERT_EQ(second_answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(text_of(second_answer.get()), "error: pool timed out while waiting for an open connection");
        // This has to come before the first answer is fetched: the first reply sets its promise
        // only after the release, so the other order would wait for ever.
        release.set_value();
        EXPECT_TRUE(first_answer.get());
        // The timed-out call is still in the queue when the worker is freed; it is passed over and
        // the next one gets its turn.
        EXPECT_EQ(text_of(db.select("SELECT 3 AS n")), R"([{"n":3}])");
    }

}
}
