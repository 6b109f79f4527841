#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>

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
// one thread at a time.
class Connection {
public:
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

    // The last failure as "error returned from database: (code: N) message".
    Error database_error() const;

    static constexpr std::size_t statement_cache_capacity = 100;

private:
    explicit Connection(sqlite3* handle);

    struct CachedStatement {
        std::string sql;
        StatementPtr statement;
        // Where the text after the first statement starts; usually only a ";" or blanks remain there.
        std::size_t tail_offset { 0 };
    };
    Result<void> run_query(std::string const& query, Json const& values, Json* rows);
    Result<CachedStatement*> cached_statement(std::string const& query);

    sqlite3* m_handle { nullptr };
    std::list<CachedStatement> m_cache; // most recently used first
    std::unordered_map<std::string, std::list<CachedStatement>::iterator> m_cache_index;
};

}
