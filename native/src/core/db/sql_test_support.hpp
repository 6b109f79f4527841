#pragma once

#include "core/db/sql_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace calvora::db::testing {

using Json = nlohmann::ordered_json;
using Answer = Result<Json>;

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "calvora-db-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Waits for the one reply of a service call. The promise is shared so that a late reply never touches a dead one.
template<typename Call> Answer await_reply(Call&& call)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    call([promise](Answer answer) { promise->set_value(std::move(answer)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        return Error { "no reply within 60 seconds" };
    return future.get();
}

inline std::string text_of(Answer const& answer)
{
    return answer ? answer.value().dump() : "error: " + answer.error().message;
}

// Short forms of the calls for tests.
class Client {
public:
    Client(SqlService& service, std::string db)
        : m_service(service)
        , m_db(std::move(db))
    {
    }

    Answer load() const
    {
        return await_reply([&](auto reply) { m_service.load(m_db, reply); });
    }
    Answer execute(std::string const& query, Json values = Json::array()) const
    {
        return await_reply([&](auto reply) { m_service.execute(m_db, query, values, reply); });
    }
    Answer select(std::string const& query, Json values = Json::array()) const
    {
        return await_reply([&](auto reply) { m_service.select(m_db, query, values, reply); });
    }

private:
    SqlService& m_service;
    std::string m_db;
};

}
