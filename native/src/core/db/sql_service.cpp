/*
 * Serves SQL calls on named SQLite files without blocking the caller. Loads and preloads go
 * through one control thread, which checks the URL, opens the file, runs pending migrations and
 * publishes the connection in m_databases. Later calls look the database up there and are queued
 * on its own worker thread, where they compete with a wait limit for the right to answer. m_mutex
 * guards the maps and the closing state shared by callers, the control thread and the destructor.
 * A replaced database is retired: its queue drains and its connection closes on its own thread.
 */
#include "core/db/sql_service.hpp"

#include "core/db/connection.hpp"
#include "core/db/migrator.hpp"
#include "core/db/waiting_call.hpp"
#include "core/tasks/serial_executor.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <system_error>

namespace calvora::db {

struct SqlService::OpenDatabase {
    std::unique_ptr<Connection> connection;
    // Declared after the connection so it is destroyed first: queued calls finish before the connection closes.
    tasks::SerialExecutor executor { "sql" };
};

// Spelled out in ASCII so the result does not depend on the locale. Slashes, backslashes, colons,
// question marks, spaces and NUL fail here.
static bool is_plain_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// The name must be longer than the extension, so ".db" alone is refused; "data.db-wal" fails
// because the extension is not at its end.
static bool has_database_extension(std::string const& name)
{
    static constexpr std::array<std::string_view, 3> extensions { ".db", ".sqlite", ".sqlite3" };
    return std::any_of(extensions.begin(), extensions.end(), [&](std::string_view extension) {
        return name.size() > extension.size() && name.ends_with(extension);
    });
}

// The URL names a database file directly inside the configuration directory: never a path, a hidden file, a
// special name such as ":memory:" or "file:", nor the host's own files there (window state, journals, locks).
static Result<std::string> database_file_name(std::string const& db)
{
    // Splits at the first colon: "sqlite:file:data.db" leaves the name "file:data.db", which its
    // second colon then disqualifies.
    auto colon = db.find(':');
    if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0)
        return Error { "invalid connection url: " + db };
    std::string name = db.substr(colon + 1);
    bool plain = !name.empty() && name.front() != '.' && name.find("..") == std::string::npos
        && std::all_of(name.begin(), name.end(), is_plain_name_character) && has_database_extension(name);
    if (!plain)
        return Error { "invalid connection url: " + db
            + " (the database must be a file name ending in .db, .sqlite or .sqlite3 in the configuration "
              "directory)" };
    return name;
}

// No exception may leave a worker thread; one that escapes a call becomes that call's error.
template<typename Work> static Result<Json> guarded(Work&& work)
{
    try {
        return work();
    } catch (std::exception const& exception) {
        return Error { exception.what() };
    }
}

SqlService::SqlService(ConfigDirResolver resolve_config_dir, SqlLimits limits)
    : m_resolve_config_dir(std::move(resolve_config_dir))
    , m_limits(limits)
    , m_wait_limit(std::make_unique<WaitLimit>(limits.connection_wait))
    , m_control(std::make_unique<tasks::SerialExecutor>())
{
}

// The stop deadline is set before the control thread is joined; otherwise a long migration there
// could hold up closing for its whole budget.
SqlService::~SqlService()
{
    auto stop_at = Connection::Clock::now() + m_limits.closing_grace;
    {
        std::lock_guard lock(m_mutex);
        // open_database tests this flag and sets m_opening under the same lock. A connection being
        // opened is therefore either seen here and given the deadline, or refused there.
        m_closing = true;
        if (m_opening)
            m_opening->stop_by(stop_at);
        for (auto const& [db, database] : m_databases)
            database->connection->stop_by(stop_at);
    }
    // Loads still queued may add databases, so they finish first.
    m_control.reset();
    // Moved into locals so that waiting for queued calls and closing the connections happens
    // without m_mutex held.
    std::unordered_map<std::string, std::unique_ptr<OpenDatabase>> databases;
    std::vector<std::unique_ptr<OpenDatabase>> retired;
    {
        std::lock_guard lock(m_mutex);
        databases.swap(m_databases);
        retired.swap(m_retired);
    }
}

// A second registration for a URL replaces the first, as long as no load has taken it yet.
void SqlService::register_migrations(std::string db_url, std::vector<MigrationStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_pending_migrations.insert_or_assign(std::move(db_url), std::move(steps));
}

// Shares the control thread with load(), so a load posted afterwards finds the finished result
// even if the opening was still under way when it was called.
void SqlService::preload(std::string db)
{
    m_control->post([this, db = std::move(db)]() mutable {
        auto opened = guarded([&] { return open_database(db); });
        m_preloaded.insert_or_assign(std::move(db), std::move(opened));
    });
}

void SqlService::load(std::string db, Reply reply)
{
    m_control->post([this, db = std::move(db), reply = std::move(reply)] {
        // extract() removes the entry, so the next load of this URL opens the file again.
        if (auto preloaded = m_preloaded.extract(db))
            return reply(std::move(preloaded.mapped()));
        reply(guarded([&] { return open_database(db); }));
    });
}

// Runs on the control thread, so two openings do not overlap and one m_opening pointer is enough.
Result<Json> SqlService::open_database(std::string const& db)
{
    auto file_name = database_file_name(db);
    if (!file_name)
        return file_name.error();
    auto directory = m_resolve_config_dir();
    if (!directory)
        return directory.error();
    std::error_code error;
    std::filesystem::create_directories(directory.value(), error);
    if (error)
        return Error { "could not create the configuration directory " + directory.value().string() + ": "
            + error.message() };

    auto connection = Connection::open(directory.value() / file_name.value());
    if (!connection)
        return connection.error();
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return Error { "database " + db + " not loaded: the program is closing" };
        m_opening = connection.value().get();
        // A page that loads its database again was reloaded: the work of the one before is stopped.
        if (auto earlier = m_databases.find(db); earlier != m_databases.end())
            earlier->second->connection->stop_by(Connection::Clock::now() + m_limits.closing_grace);
    }
    // Clears m_opening on every way out, exceptions included. On an early return it is destroyed
    // before `connection`, so the destructor of the service cannot reach a freed connection
    // through m_opening.
    struct ClearOpening {
        SqlService& service;
        ~ClearOpening()
        {
            std::lock_guard lock(service.m_mutex);
            service.m_opening = nullptr;
        }
    } clear_opening { *this };

    // Taken out before they run: within one run of the program only the first load of a URL migrates.
    std::optional<std::vector<MigrationStep>> steps;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_pending_migrations.find(db); found != m_pending_migrations.end()) {
            steps = std::move(found->second);
            m_pending_migrations.erase(found);
        }
    }
    if (steps) {
        // Migrations get their own, by default longer, budget. The ordinary one is set below
        // before the connection is published, so calls of the page do not run under the migration
        // budget.
        connection.value()->set_statement_budget(m_limits.migration_budget);
        if (auto migrated = run_migrations(*connection.value(), std::move(*steps)); !migrated)
            return migrated.error();
    }
    connection.value()->set_statement_budget(m_limits.statement_budget);

    auto opened = std::make_unique<OpenDatabase>();
    opened->connection = std::move(connection.value());
    // Declared after clear_opening, so it is released first; clear_opening then locks the same
    // non-recursive mutex.
    std::lock_guard lock(m_mutex);
    std::erase_if(m_retired, [](auto const& database) { return database->executor.has_ended(); });
    auto& slot = m_databases[db];
    if (slot)
        retire(std::move(slot));
    slot = std::move(opened);
    return Json(db);
}

// Closing is posted as the last job, after the calls already queued, which hold a raw pointer to
// the connection. Keeping the object in m_retired keeps that memory alive until the thread has
// ended.
void SqlService::retire(std::unique_ptr<OpenDatabase> database)
{
    OpenDatabase* closing = database.get();
    closing->executor.post([closing] { closing->connection.reset(); });
    closing->executor.finish();
    m_retired.push_back(std::move(database));
}

void SqlService::enqueue(std::string const& db, std::function<Result<Json>(Connection&)> work, Reply reply)
{
    // Held from the lookup through the post, so a reload cannot retire the database in between and
    // leave this job queued behind the one that closes the connection.
    std::lock_guard lock(m_mutex);
    auto found = m_databases.find(db);
    if (found == m_databases.end()) {
        m_control->post([db, reply = std::move(reply)] { reply(Error { "database " + db + " not loaded" }); });
        return;
    }
    Connection* connection = found->second->connection.get();
    // Shared by the wait limit and the queued job. If the time-out has answered first, claim()
    // fails and the query is not run at all.
    auto call = std::make_shared<WaitingCall>(std::move(reply));
    m_wait_limit->watch(call);
    found->second->executor.post([connection, call, work = std::move(work)] {
        if (call->claim())
            call->answer(guarded([&] { return work(*connection); }));
    });
}

// Query and values move into the job because it runs after this method has returned.
void SqlService::execute(std::string db, std::string query, Json values, Reply reply)
{
    enqueue(
        db,
        [query = std::move(query), values = std::move(values)](
            Connection& connection) { return connection.execute(query, values); },
        std::move(reply));
}

void SqlService::select(std::string db, std::string query, Json values, Reply reply)
{
    enqueue(
        db,
        [query = std::move(query), values = std::move(values)](
            Connection& connection) { return connection.select(query, values); },
        std::move(reply));
}

}
