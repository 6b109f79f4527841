#include "core/db/sql_service.hpp"

#include "core/db/connection.hpp"
#include "core/db/migrator.hpp"
#include "core/tasks/serial_executor.hpp"

#include <exception>
#include <optional>
#include <system_error>

namespace calvora::db {

struct SqlService::OpenDatabase {
    std::unique_ptr<Connection> connection;
    // Declared after the connection so it is destroyed first: queued calls finish before the connection closes.
    tasks::SerialExecutor executor;
};

// The file must stay inside the configuration directory: the URL names a bare file there, never a path.
static Result<std::string> database_file_name(std::string const& db)
{
    auto colon = db.find(':');
    if (colon == std::string::npos || db.compare(0, colon, "sqlite") != 0)
        return Error { "invalid connection url: " + db };
    std::string name = db.substr(colon + 1);
    if (name.empty() || name == "." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos
        || name.find("..") != std::string::npos)
        return Error { "invalid connection url: " + db
            + " (the database must be a file name in the configuration directory)" };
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

SqlService::SqlService(ConfigDirResolver resolve_config_dir, std::chrono::milliseconds connection_wait_limit)
    : m_resolve_config_dir(std::move(resolve_config_dir))
    , m_connection_wait_limit(connection_wait_limit)
    , m_control(std::make_unique<tasks::SerialExecutor>())
{
}

SqlService::~SqlService()
{
    // Loads still queued may add databases, so they finish first.
    m_control.reset();
    std::unordered_map<std::string, std::unique_ptr<OpenDatabase>> databases;
    std::vector<std::unique_ptr<OpenDatabase>> retired;
    {
        std::lock_guard lock(m_mutex);
        databases.swap(m_databases);
        retired.swap(m_retired);
    }
}

void SqlService::register_migrations(std::string db_url, std::vector<MigrationStep> steps)
{
    std::lock_guard lock(m_mutex);
    m_pending_migrations.insert_or_assign(std::move(db_url), std::move(steps));
}

void SqlService::load(std::string db, Reply reply)
{
    m_control->post(
        [this, db = std::move(db), reply = std::move(reply)] { reply(guarded([&] { return open_database(db); })); });
}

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
        if (auto migrated = run_migrations(*connection.value(), std::move(*steps)); !migrated)
            return migrated.error();
    }

    auto opened = std::make_unique<OpenDatabase>();
    opened->connection = std::move(connection.value());
    std::lock_guard lock(m_mutex);
    std::erase_if(m_retired, [](auto const& database) { return database->executor.has_ended(); });
    auto& slot = m_databases[db];
    if (slot)
        retire(std::move(slot));
    slot = std::move(opened);
    return Json(db);
}

void SqlService::retire(std::unique_ptr<OpenDatabase> database)
{
    OpenDatabase* closing = database.get();
    closing->executor.post([closing] { closing->connection.reset(); });
    closing->executor.finish();
    m_retired.push_back(std::move(database));
}

void SqlService::enqueue(std::string const& db, std::function<Result<Json>(Connection&)> work, Reply reply)
{
    std::lock_guard lock(m_mutex);
    auto found = m_databases.find(db);
    if (found == m_databases.end()) {
        m_control->post([db, reply = std::move(reply)] { reply(Error { "database " + db + " not loaded" }); });
        return;
    }
    Connection* connection = found->second->connection.get();
    auto queued_at = std::chrono::steady_clock::now();
    found->second->executor.post(
        [connection, queued_at, limit = m_connection_wait_limit, work = std::move(work), reply = std::move(reply)] {
            if (std::chrono::steady_clock::now() - queued_at > limit) {
                reply(Error { "pool timed out while waiting for an open connection" });
                return;
            }
            reply(guarded([&] { return work(*connection); }));
        });
}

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
