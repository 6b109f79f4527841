#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace calvora::db {

// Row objects keep their members in result-column order, so every JSON value here is ordered.
using Json = nlohmann::ordered_json;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One SQLite connection with the settings every database of the SQL service gets. Not thread-safe: it belongs to
// one thread at a time, except for stop_by().
class Connection {
public:
    using Clock = std::chrono::steady_clock;

    static Result<std::unique_ptr<Connection>> open(std::filesystem::path const& file);
    ~Connection();

    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;

    // Answers [rows affected, last inserted row id].
    Result<Json> execute(std::string const& query, Json const& values);
    // Answers the rows of every statement of the query as objects.
    Result<Json> select(std::string const& query, Json const& values);

    // Runs a script of several statements, unbound and uncached.
    Result<void> run_script(std::string const& script);
    Result<StatementPtr> prepare(std::string const& sql);
    // Steps to the end, dropping any rows.
    Result<void> run(sqlite3_stmt* statement);

    // The last failure as "error returned from database: (code: N) message", with the reason when this
    // connection refused or interrupted the statement itself.
    Error database_error() const;

    // How long each call above may run before it is interrupted.
    void set_statement_budget(std::chrono::milliseconds budget) { m_statement_budget = budget; }
    // Thread-safe. Interrupts whatever runs past `moment`, and every call that starts after it, for good.
    void stop_by(Clock::time_point moment);
    // Thread-safe.
    bool is_stopped() const { return Clock::now() >= stop_moment(); }

    static constexpr std::size_t statement_cache_capacity = 100;
    static constexpr std::chrono::milliseconds default_statement_budget { 10'000 };

private:
    explicit Connection(sqlite3* handle);

    static int authorize(void* self, int action, char const* first, char const* second, char const*, char const*);
    static int check_progress(void* self);
    // Arms the budget for one call; refuses when the connection is stopped.
    Result<void> begin_call();
    template<typename T> Result<T> explained(Result<T> result) const;
    Clock::time_point stop_moment() const { return Clock::time_point(Clock::duration(m_stop_at.load())); }

    struct CachedStatement {
        std::string sql;
        StatementPtr statement;
        // Where the text after the first statement starts; usually only a ";" or blanks remain there.
        std::size_t tail_offset { 0 };
    };
    Result<void> run_query(std::string const& query, Json const& values, Json* rows);
    Result<CachedStatement*> cached_statement(std::string const& query);

    sqlite3* m_handle { nullptr };
    std::chrono::milliseconds m_statement_budget { default_statement_budget };
    Clock::time_point m_deadline { Clock::time_point::max() };
    std::atomic<Clock::rep> m_stop_at { Clock::time_point::max().time_since_epoch().count() };
    // Why the last statement was refused or interrupted by us rather than by SQLite; empty otherwise.
    std::string m_failure_reason;
    std::list<CachedStatement> m_cache; // most recently used first
    std::unordered_map<std::string, std::list<CachedStatement>::iterator> m_cache_index;
};

}
