/*
 * Brings a database's schema up to the given list of migration steps and keeps a table recording
 * what has been applied. run_migrations creates that table, refuses a history that does not fit
 * the steps, and then walks the steps in version order, skipping recorded ones. A new step's SQL
 * and its record commit in one transaction, and its running time is filled in afterwards. The
 * table is the state that lasts between runs; the checksum stored there ties a version to its SQL
 * text.
 */
#include "core/db/migrator.hpp"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string_view>

namespace calvora::db {

// The 384-bit digest fills the 48-byte array exactly. One added space in the SQL changes it, so
// the text of an applied step has to stay the same byte for byte.
Checksum migration_checksum(std::string const& sql)
{
    Checksum checksum {};
    unsigned int size = 0;
    EVP_Digest(sql.data(), sql.size(), checksum.data(), &size, EVP_sha384(), nullptr);
    return checksum;
}

static std::string const table = migration_table_name;

// Loads the history into memory before a step runs, so later lookups by version need no query.
static Result<std::map<std::int64_t, std::string>> recorded_checksums(Connection& connection)
{
    auto statement = connection.prepare("SELECT version, checksum FROM " + table + " ORDER BY version");
    if (!statement)
        return statement.error();
    std::map<std::int64_t, std::string> recorded;
    for (;;) {
        int status = sqlite3_step(statement.value().get());
        if (status == SQLITE_DONE)
            return recorded;
        if (status != SQLITE_ROW)
            return connection.database_error();
        // SQLite returns null for a zero-length blob; the empty literal then stands in, with size
        // 0. The pointer is fetched before the size, the order SQLite advises.
        auto const* bytes = static_cast<char const*>(sqlite3_column_blob(statement.value().get(), 1));
        auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.value().get(), 1));
        recorded.emplace(sqlite3_column_int64(statement.value().get(), 0), std::string(bytes ? bytes : "", size));
    }
}

// apply() writes its row with success TRUE inside the step's transaction, so a FALSE row does not
// come from there. The lowest such version is the one named in the error.
static Result<void> check_no_partial_migration(Connection& connection)
{
    auto statement
        = connection.prepare("SELECT version FROM " + table + " WHERE success = FALSE ORDER BY version LIMIT 1");
    if (!statement)
        return statement.error();
    int status = sqlite3_step(statement.value().get());
    if (status == SQLITE_ROW)
        return Error { "migration " + std::to_string(sqlite3_column_int64(statement.value().get(), 0))
            + " is partially applied; fix and remove row from `" + table + "` table" };
    if (status != SQLITE_DONE)
        return connection.database_error();
    return {};
}

// The -1 stored as execution time holds the place until run_migrations knows the real value.
static Result<void> apply(Connection& connection, MigrationStep const& step, Checksum const& checksum)
{
    auto record = connection.prepare("INSERT INTO " + table
        + " (version, description, success, checksum, execution_time) VALUES (?, ?, TRUE, ?, -1)");
    if (!record)
        return record.error();
    sqlite3_stmt* insert = record.value().get();
    sqlite3_bind_int64(insert, 1, step.version);
    // SQLITE_STATIC makes SQLite read the caller's memory without copying it, so step and checksum
    // must stay unchanged until the insert has run.
    sqlite3_bind_text64(insert, 2, step.description.data(), step.description.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_blob64(insert, 3, checksum.data(), checksum.size(), SQLITE_STATIC);

    if (auto begun = connection.run_script("BEGIN"); !begun)
        return begun;
    // A later stage runs only if the one before it succeeded, so `applied` keeps the first
    // failure. If the insert fails, COMMIT is skipped and the rollback also undoes the step's SQL.
    Result<void> applied = connection.run_script(step.sql);
    if (applied)
        applied = connection.run(insert);
    if (applied)
        applied = connection.run_script("COMMIT");
    if (!applied) {
        Error error { "while executing migration " + std::to_string(step.version) + ": " + applied.error().message };
        // A failure can have ended the transaction already; then this rollback has nothing to undo.
        (void)connection.run_script("ROLLBACK");
        return error;
    }
    return {};
}

// Takes the steps by value because it sorts them. If step 2 of 1, 2, 3 fails, step 1 stays
// committed and recorded, step 3 is not tried, and the next run resumes at 2.
Result<void> run_migrations(Connection& connection, std::vector<MigrationStep> steps)
{
    if (auto created = connection.run_script("CREATE TABLE IF NOT EXISTS " + table
            + " (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL DEFAULT "
              "CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL)");
        !created)
        return created;
    if (auto checked = check_no_partial_migration(connection); !checked)
        return checked;

    auto recorded = recorded_checksums(connection);
    if (!recorded)
        return recorded.error();
    // This runs before new steps are applied: with 1 and 2 recorded but 1 and 3 given, the error
    // names 2 and step 3 does not run.
    for (auto const& [version, checksum] : recorded.value()) {
        bool known = std::any_of(steps.begin(), steps.end(), [&](auto const& step) { return step.version == version; });
        if (!known)
            return Error { "migration " + std::to_string(version)
                + " was previously applied but is missing in the resolved migrations" };
    }

    // Steps sharing a version keep their given order. If that version is new, the second is not
    // found in `recorded`, which was read earlier, so it runs, breaks the primary key and is
    // rolled back.
    std::stable_sort(steps.begin(), steps.end(), [](auto const& a, auto const& b) { return a.version < b.version; });
    for (auto const& step : steps) {
        auto checksum = migration_checksum(step.sql);
        if (auto found = recorded.value().find(step.version); found != recorded.value().end()) {
            if (found->second != std::string_view(reinterpret_cast<char const*>(checksum.data()), checksum.size()))
                return Error { "migration " + std::to_string(step.version)
                    + " was previously applied but has been modified" };
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        if (auto applied = apply(connection, step, checksum); !applied)
            return applied;
        std::int64_t elapsed
            = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();

        // The measured time includes the commit, so it is written after it, in nanoseconds. If
        // this update fails, the step stays applied with -1 and the run stops.
        auto update = connection.prepare("UPDATE " + table + " SET execution_time = ? WHERE version = ?");
        if (!update)
            return update.error();
        sqlite3_bind_int64(update.value().get(), 1, elapsed);
        sqlite3_bind_int64(update.value().get(), 2, step.version);
        if (auto updated = connection.run(update.value().get()); !updated)
            return updated;
    }
    return {};
}

}
