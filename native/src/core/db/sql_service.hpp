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

// The page's SQLite databases, named by "sqlite:<file name>" URLs and kept in the configuration directory.
// Each loaded database has one connection owned by one worker thread that runs that database's calls in arrival
// order, so a transaction begun by one call holds for the calls that follow it. Every method is thread-safe and
// returns at once; the reply is called exactly once, on a worker thread.
class SqlService {
public:
    // Row objects keep the statement's column order, hence the ordered JSON type.
    using Reply = std::function<void(Result<nlohmann::ordered_json>)>;
    using ConfigDirResolver = std::function<Result<std::filesystem::path>()>;

    explicit SqlService(ConfigDirResolver resolve_config_dir,
        std::chrono::milliseconds connection_wait_limit = std::chrono::seconds(30));
    // Lets every queued call finish and answer, then closes the connections.
    ~SqlService();

    SqlService(SqlService const&) = delete;
    SqlService& operator=(SqlService const&) = delete;

    // The steps run at the first load of exactly this URL, and only then.
    void register_migrations(std::string db_url, std::vector<MigrationStep> steps);

    // Answers the URL.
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
    std::chrono::milliseconds m_connection_wait_limit;

    std::mutex m_mutex;
    std::unordered_map<std::string, std::vector<MigrationStep>> m_pending_migrations;
    std::unordered_map<std::string, std::unique_ptr<OpenDatabase>> m_databases;
    // Replaced databases whose threads are still draining their queues.
    std::vector<std::unique_ptr<OpenDatabase>> m_retired;
    // Runs loads and answers refusals, so no reply is ever called on the caller's thread.
    std::unique_ptr<tasks::SerialExecutor> m_control;
};

}
