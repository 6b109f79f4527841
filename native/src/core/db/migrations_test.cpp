/*
 * Runs the program's migrations, and some made-up ones, against real database files in temporary
 * directories. A run of the program is played by an SqlService: steps are registered first, then a
 * Client loads the database, which applies them, and queries show the outcome. A second service on
 * the same directory stands for the next start and must find what the first one recorded. Failures
 * are compared as text through text_of(), which puts "error: " before the message.
 */
#include "config/migrations.hpp"
#include "core/db/migrator.hpp"
#include "core/db/sql_service.hpp"
#include "core/db/sql_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace calvora::db {
namespace {

    using testing::Answer;
    using testing::Client;
    using testing::Json;
    using testing::TempDir;
    using testing::text_of;

    // Used both to register the steps and to open the database; the two names must agree for the
    // steps to run.
    std::string const database = "sqlite:data.db";

    class MigrationsTest : public ::testing::Test {
    protected:
        // A service for a new run of the program: the given steps registered, as at start-up.
        std::unique_ptr<SqlService> start(std::vector<MigrationStep> steps)
        {
            // The service gets its directory from this function; the path is copied into it, so it
            // does not refer back to m_temp.
            auto service = std::make_unique<SqlService>(
                [dir = m_temp.path()]() -> Result<std::filesystem::path> { return dir; });
            service->register_migrations(database, std::move(steps));
            return service;
        }

        // The history as an older build would have it. count must not exceed the length of the
        // list, because resize() would then append empty steps with version 0.
        static std::vector<MigrationStep> first_steps(std::size_t count)
        {
            auto steps = config::migration_list();
            steps.resize(count);
            return steps;
        }

        TempDir m_temp;
    };

    // The recorded checksum depends on the exact text, so a changed byte in a released step would
    // make existing databases refuse to load, as the "modified text" case below shows.
    TEST(MigrationTexts, AreEmbeddedByteForByteFromTheirFiles)
    {
        struct Expected {
            std::int64_t version;
            char const* description;
            char const* file;
            std::size_t size;
        };
        // The sizes are pinned apart from the files, so a length change made in a file and its
        // embedded copy together still fails.
        Expected const expected[] = {
            { 1, "create_initial_tables", "0001_create_initial_tables.sql", 1927 },
            { 2, "add_generation_preset_reasoning", "0002_add_generation_preset_reasoning.sql", 55 },
            { 3, "combine_character_greetings", "0003_combine_character_greetings.sql", 971 },
            { 4, "rename_character_fields", "0004_rename_character_fields.sql", 594 },
        };
        auto steps = config::migration_list();
        // Has to stop the test on a mismatch, since the loop indexes expected by the position in
        // steps.
        ASSERT_EQ(steps.size(), std::size(expected));
        for (std::size_t index = 0; index < steps.size(); ++index) {
            auto const& step = steps[index];
            EXPECT_EQ(step.version, expected[index].version);
            EXPECT_EQ(step.description, expected[index].description);
            EXPECT_EQ(step.sql.size(), expected[index].size) << expected[index].file;
            EXPECT_EQ(step.sql.back(), '\n');
            EXPECT_EQ(step.sql.find('\r'), std::string::npos);
            // Binary mode keeps line endings as they are on disk. A file that cannot be opened
            // reads as empty text and fails the comparison.
            std::ifstream file(std::filesystem::path(CALVORA_MIGRATIONS_DIR) / expected[index].file, std::ios::binary);
            std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            EXPECT_EQ(step.sql, on_disk) << expected[index].file;
        }
    }

    TEST_F(MigrationsTest, AFreshDatabaseRecordsEveryStepOnceAndTheNextRunAppliesNone)
    {
        // execution_time differs from run to run, so only its sign is selected. installed_on is
        // taken as it is, which lets the last comparison notice a row that was written again.
        std::string const history = "SELECT version, description, success, checksum, execution_time >= 0 AS measured, "
                                    "installed_on FROM _migrations ORDER BY version";
        // Declared outside the block so that it outlives the first service, which is gone before
        // the second one opens the file.
        Answer first_run = Error { "not run" };
        {
            auto service = start(config::migration_list());
            Client db(*service, database);
            ASSERT_EQ(text_of(db.load()), R"("sqlite:data.db")");
            first_run = db.select(history);
        }
        ASSERT_TRUE(first_run);
        auto steps = config::migration_list();
        ASSERT_EQ(first_run.value().size(), steps.size());
        for (std::size_t index = 0; index < steps.size(); ++index) {
            auto const& row = first_run.value()[index];
            EXPECT_EQ(row["version"], steps[index].version);
            EXPECT_EQ(row["description"], steps[index].description);
            EXPECT_EQ(row["success"], 1);
            auto checksum = migration_checksum(steps[index].sql);
            // A blob column is read as an array of numbers, so the expected checksum is turned
            // into the same form before comparing.
            EXPECT_EQ(row["checksum"], Json(std::vector<unsigned char>(checksum.begin(), checksum.end())));
            EXPECT_EQ(row["checksum"].size(), 48);
            EXPECT_EQ(row["measured"], 1);
        }

        auto service = start(config::migration_list());
        Client db(*service, database);
        ASSERT_TRUE(db.load());
        // Equal text, installed_on included, means the second load neither added nor rewrote a
        // row.
        EXPECT_EQ(text_of(db.select(history)), text_of(first_run));
    }

    // For each case a first service migrates a fresh database, the tamper SQL then edits its
    // history, and a second service must refuse to load it. An empty tamper or a null change_steps
    // leaves that side as it was.
    TEST_F(MigrationsTest, ARecordedHistoryThatDoesNotMatchTheStepsIsRefused)
    {
        struct Case {
            char const* name;
            std::string tamper;
            std::function<void(std::vector<MigrationStep>&)> change_steps;
            std::string error;
        };
        // steps[2] is version 3, and a single added space is enough to change it. Version 5 lies
        // beyond the four known steps. In the last case versions 2, 3 and 4 are all marked as
        // failed, and the error names the lowest.
        std::vector<Case> cases {
            { "modified text", "", [](auto& steps) { steps[2].sql += " "; },
                "migration 3 was previously applied but has been modified" },
            { "unknown version",
                "INSERT INTO _migrations (version, description, success, checksum, execution_time) "
                "VALUES (5, 'later', TRUE, x'00', 1)",
                nullptr, "migration 5 was previously applied but is missing in the resolved migrations" },
            { "half applied", "UPDATE _migrations SET success = FALSE WHERE version >= 2", nullptr,
                "migration 2 is partially applied; fix and remove row from `_migrations` table" },
        };
        for (auto const& test : cases) {
            // A directory for each case, since an edited history would spoil the cases after it.
            TempDir temp;
            auto steps = config::migration_list();
            // Does what start() does, but in the directory of this case instead of m_temp.
            auto make = [&](std::vector<MigrationStep> list) {
                auto service = std::make_unique<SqlService>(
                    [dir = temp.path()]() -> Result<std::filesystem::path> { return dir; });
                service->register_migrations(database, std::move(list));
                return service;
            };
            {
                // Takes a copy, so steps is still whole when change_steps edits it for the second
                // run.
                auto service = make(steps);
                Client db(*service, database);
                ASSERT_TRUE(db.load()) << test.name;
                if (!test.tamper.empty()) {
                    ASSERT_TRUE(db.execute(test.tamper)) << test.name;
                }
            }
            // Applied only after the first run has recorded the original texts; changing them
            // earlier would record the changed checksum and nothing would differ.
            if (test.change_steps)
                test.change_steps(steps);
            auto service = make(steps);
            EXPECT_EQ(text_of(Client(*service, database).load()), "error: " + test.error) << test.name;
        }
    }

    TEST_F(MigrationsTest, AFailingStepIsRolledBackAndKeepsTheStepsBeforeIt)
    {
        // Step 2 succeeds in its first statement and fails in its second, so a table `lost` left
        // behind would show that the step was not undone as a whole.
        std::vector<MigrationStep> steps {
            { 1, "first", "CREATE TABLE `kept` (`id` text);\n" },
            { 2, "broken", "CREATE TABLE `lost` (`id` text);\nINSERT INTO `missing` VALUES (1);\n" },
        };
        auto service = start(steps);
        Client db(*service, database);
        // The message names the step first and then carries the database's own error.
        EXPECT_EQ(text_of(db.load()),
            "error: while executing migration 2: error returned from database: (code: 1) no such table: missing");

        // The list was taken out before it ran, so the next load in this run migrates nothing and opens the file.
        ASSERT_TRUE(db.load());
        EXPECT_EQ(text_of(db.select("SELECT name FROM sqlite_master WHERE name IN ('kept', 'lost')")),
            R"([{"name":"kept"}])");
        // Only the finished step is in the history; the failed one leaves no row, not even one
        // marked as unsuccessful.
        EXPECT_EQ(text_of(db.select("SELECT version FROM _migrations")), R"([{"version":1}])");
    }

    TEST_F(MigrationsTest, AFreshDatabaseEndsInTheFinalSchema)
    {
        auto service = start(config::migration_list());
        Client db(*service, database);
        ASSERT_TRUE(db.load());

        // Indexes that SQLite makes by itself for keys are filtered out. The underscore sorts
        // before lower-case letters, so _migrations comes first.
        EXPECT_EQ(text_of(db.select("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_autoindex_%' "
                                    "ORDER BY name")),
            R"([{"type":"table","name":"_migrations"},{"type":"table","name":"characters"},)"
            R"({"type":"table","name":"chats"},{"type":"table","name":"generation_presets"},)"
            R"({"type":"table","name":"instruct_chats"},{"type":"table","name":"lore"},)"
            R"({"type":"table","name":"templates"}])");

        // name, type, notnull, default, primary key
        using Column = std::tuple<char const*, char const*, int, char const*, int>;
        // Defaults are listed as the SQL text of the declaration, not as values: '[]' keeps its
        // quotes and false stays a word. The column order counts too, because the rows are
        // compared as one text.
        std::vector<std::pair<char const*, std::vector<Column>>> const tables {
            { "characters",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "definition", "TEXT", 1, nullptr, 0 },
                    { "greetings", "TEXT", 1, "'[]'", 0 },
                    { "tagline", "TEXT", 1, nullptr, 0 },
                    { "creator_notes", "TEXT", 0, nullptr, 0 },
                    { "avatar", "TEXT", 0, nullptr, 0 },
                } },
            { "chats",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "user_character", "TEXT", 1, nullptr, 0 },
                    { "characters", "TEXT", 1, "'[]'", 0 },
                    { "lore", "TEXT", 1, "'[]'", 0 },
                    { "instruction", "TEXT", 0, nullptr, 0 },
                    { "create_date", "INTEGER", 1, nullptr, 0 },
                    { "messages", "TEXT", 1, "'[]'", 0 },
                    { "archived", "INTEGER", 1, "false", 0 },
                    { "total_tokens", "INTEGER", 1, "0", 0 },
                } },
            { "generation_presets",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "generation_provider", "TEXT", 1, nullptr, 0 },
                    { "generation_server", "TEXT", 1, nullptr, 0 },
                    { "generation_model", "TEXT", 1, nullptr, 0 },
                    { "generation_key", "TEXT", 0, nullptr, 0 },
                    { "provider_options", "TEXT", 0, nullptr, 0 },
                    { "max_tokens", "INTEGER", 0, nullptr, 0 },
                    { "temperature", "REAL", 0, nullptr, 0 },
                    { "seed", "INTEGER", 0, nullptr, 0 },
                    { "top_k", "REAL", 0, nullptr, 0 },
                    { "top_p", "REAL", 0, nullptr, 0 },
                    { "min_p", "REAL", 0, nullptr, 0 },
                    { "frequency_penalty", "REAL", 0, nullptr, 0 },
                    { "presence_penalty", "REAL", 0, nullptr, 0 },
                    { "reasoning", "TEXT", 0, nullptr, 0 },
                } },
            { "instruct_chats",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "system_prompt", "TEXT", 1, "'You are a helpful assistant.'", 0 },
                    { "create_date", "INTEGER", 1, nullptr, 0 },
                    { "archived", "INTEGER", 1, "false", 0 },
                    { "total_tokens", "INTEGER", 1, "0", 0 },
                    { "messages", "TEXT", 1, "'[]'", 0 },
                } },
            { "lore",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "entries", "TEXT", 1, "'[]'", 0 },
                } },
            { "templates",
                {
                    { "id", "TEXT", 1, nullptr, 1 },
                    { "last_update", "INTEGER", 1, nullptr, 0 },
                    { "name", "TEXT", 1, nullptr, 0 },
                    { "system_prompt", "TEXT", 1, nullptr, 0 },
                    { "template", "TEXT", 1, nullptr, 0 },
                } },
        };
        for (auto const& [table, columns] : tables) {
            Json expected = Json::array();
            // The members are added in the order of the SELECT below, since the comparison is on
            // text. A missing default needs its own branch: a JSON string must not be built from a
            // null pointer.
            for (auto const& [name, type, notnull, fallback, primary_key] : columns)
                expected.push_back({ { "name", name }, { "type", type }, { "notnull", notnull },
                    { "dflt_value", fallback ? Json(fallback) : Json(nullptr) }, { "pk", primary_key } });
            // upper() evens out the case in which a type was declared. "notnull" is quoted because
            // NOTNULL is also an SQL operator.
            EXPECT_EQ(text_of(db.select(std::string("SELECT name, upper(type) AS type, \"notnull\", dflt_value, pk "
                                                    "FROM pragma_table_info('")
                          + table + "')")),
                expected.dump())
                << table;
        }
        // The tables are expected to have no index beyond the ones SQLite adds for their keys.
        EXPECT_EQ(text_of(db.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                    "'sqlite_autoindex_%'")),
            "[]");
    }

    // The inserts name just the columns that are required and have no default. What comes back is
    // the evaluated default: '[]' without its quotes, and false as the integer 0.
    TEST_F(MigrationsTest, TheSchemaDefaultsFillOmittedColumns)
    {
        auto service = start(config::migration_list());
        Client db(*service, database);
        ASSERT_TRUE(db.load());
        ASSERT_TRUE(db.execute("INSERT INTO chats (id, last_update, name, user_character, create_date) "
                               "VALUES ('c', 1, 'Chat', 'u', 2)"));
        ASSERT_TRUE(
            db.execute("INSERT INTO instruct_chats (id, last_update, name, create_date) VALUES ('i', 1, 'I', 2)"));
        EXPECT_EQ(text_of(db.select("SELECT characters, lore, messages, archived, total_tokens FROM chats")),
            R"([{"characters":"[]","lore":"[]","messages":"[]","archived":0,"total_tokens":0}])");
        EXPECT_EQ(text_of(db.select("SELECT system_prompt, archived, total_tokens, messages FROM instruct_chats")),
            R"([{"system_prompt":"You are a helpful assistant.","archived":0,"total_tokens":0,"messages":"[]"}])");
    }

    // Starts from a database at version 2, which still has the old column names, fills it, and
    // then loads it with the full list so that only steps 3 and 4 run on existing rows.
    TEST_F(MigrationsTest, RebuildingCharactersFoldsGreetingsAndRenamesFields)
    {
        {
            auto service = start(first_steps(2));
            Client db(*service, database);
            ASSERT_TRUE(db.load());
            // The old columns description, first_message, short_description and
            // alternate_greetings exist only before steps 3 and 4, so the rows have to go in
            // during this first run.
            std::string const insert
                = "INSERT INTO characters (id, last_update, name, description, first_message, "
                  "short_description, alternate_greetings, avatar) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
            // The three rows cover the ways a first message can look: given, null and empty. Row b
            // also has unusual spacing in its list, to show whether that text is rewritten.
            ASSERT_TRUE(db.execute(insert, { "a", 11, "Ann", "def a", "F", "short a", R"(["A","B"])", "a.png" }));
            ASSERT_TRUE(
                db.execute(insert, { "b", 12, "Bo", "def b", nullptr, nullptr, R"([ "kept",  "as is" ])", nullptr }));
            ASSERT_TRUE(db.execute(insert, { "c", 13, "Cy", "def c", "", nullptr, "[]", nullptr }));
        }

        // Opens the same file after the first service is gone, as an updated program would.
        auto service = start(config::migration_list());
        Client db(*service, database);
        ASSERT_TRUE(db.load());
        // Row a gets its first message put in front: "F" and ["A","B"] become ["F","A","B"]. Row b
        // has none, so its list keeps even its spacing. Row c has an empty message, which is not
        // null and becomes the single entry [""]. A null short_description turns into an empty
        // tagline, a column that must not be null. Parsing and dumping removes the layout of the
        // expected text but leaves the spacing inside its strings.
        EXPECT_EQ(text_of(db.select("SELECT * FROM characters ORDER BY id")),
            Json::parse(R"([
            {"id":"a","last_update":11,"name":"Ann","definition":"def a","greetings":"[\"F\",\"A\",\"B\"]",
             "tagline":"short a","creator_notes":null,"avatar":"a.png"},
            {"id":"b","last_update":12,"name":"Bo","definition":"def b","greetings":"[ \"kept\",  \"as is\" ]",
             "tagline":"","creator_notes":null,"avatar":null},
            {"id":"c","last_update":13,"name":"Cy","definition":"def c","greetings":"[\"\"]",
             "tagline":"","creator_notes":null,"avatar":null}
        ])")
                .dump());
    }

}
}
