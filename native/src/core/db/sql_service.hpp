#pragma once

#include "core/db/migration.hpp"
#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace calvora::tasks {
class SerialExecutor;
}

namespace calvora::db {

class Connection;
class WaitLimit;

struct SqlLimits {
    // How long a call may wait for its connection before it is answered with a time-out.
    std::chrono::milliseconds connection_wait { 30'000 };
    // How long one call of the page may run before it is interrupted.
    std::chrono::milliseconds statement_budget { 10'000 };
    std::chrono::milliseconds migration_budget { 120'000 };
    // How long a database whose page is gone (a reload, the end of the program) may finish what was queued.
    std::chrono::milliseconds closing_grace { 1'000 };
};

// The page's SQLite databases, named by "sqlite:<file name>" URLs and kept in the configuration directory.
// Each loaded database has one connection owned by one worker thread that runs that database's calls in arrival
// order, so a transaction begun by one call holds for the calls that follow it. Every method is thread-safe and
// returns at once; the reply is called exactly once, on a worker thread, within the limits.
class SqlService {
public:
    // Row objects keep the statement's column order, hence the ordered JSON type.
    using Reply = std::function<void(Result<nlohmann::ordered_json>)>;
    using ConfigDirResolver = std::function<Result<std::filesystem::path>()>;

    explicit SqlService(ConfigDirResolver resolve_config_dir, SqlLimits limits = {});
    // Gives queued calls the closing grace, interrupts what still runs, answers the rest and closes the
    // connections, so it always returns.
    ~SqlService();

    SqlService(SqlService const&) = delete;
    SqlService& operator=(SqlService const&) = delete;

    // The steps run at the first load of exactly this URL, and only then.
    void register_migrations(std::string db_url, std::vector<MigrationStep> steps);

    // Opens and migrates a database before the page asks for it. The first load of that URL then answers
    // what this opening came to (the URL, or why it failed) instead of opening the database again.
    void preload(std::string db);
    // Answers the URL. Loading a URL again (the page was reloaded) stops the work queued for the old connection.
    void load(std::string db, Reply reply);
    // Answers [rows affected, last inserted row id].
    void execute(std::string db, std::string query, nlohmann::ordered_json values, Reply reply);
    // Answers an array of row objects.
    void select(std::string db, std::string query, nlohmann::ordered_json values, Reply reply);

private:
    struct OpenDatabase;

    Result<nlohmann::ordered_json> open_database(std::string const& db);
    void enqueue(std::string const& db, std::function<Result<nlohmann::ordered_json>(Connection&)> work, Reply reply);
    // The caller holds m_mutex.
    void retire(std::unique_ptr<OpenDatabase> database);

    ConfigDirResolver m_resolve_config_dir;
    SqlLimits m_limits;

    std::mutex m_mutex;
    bool m_closing { false };
    // The connection a load is opening and migrating, so that the end of the program can interrupt it.
    Connection* m_opening { nullptr };
    std::unordered_map<std::string, std::vector<MigrationStep>> m_pending_migrations;
    std::unordered_map<std::string, std::unique_ptr<OpenDatabase>> m_databases;
    // What each preload came to, until the first load of its URL takes it; used on the control thread only.
    std::unordered_map<std::string, Result<nlohmann::ordered_json>> m_preloaded;
    // Replaced databases whose threads are still draining their queues.
    std::vector<std::unique_ptr<OpenDatabase>> m_retired;
    std::unique_ptr<WaitLimit> m_wait_limit;
    // Runs loads and answers refusals, so no reply is ever called on the caller's thread.
    std::unique_ptr<tasks::SerialExecutor> m_control;
};

}
