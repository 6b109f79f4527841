/*
 * Supplies what the bridge tests share: calls that look like the page's own, a collector for
 * replies, checks that unpack a reply, and a dispatcher over a temporary directory. A test builds
 * a call with page_call and hands it to DispatcherFixture::dispatch, which blocks until an answer
 * arrives, so commands answered at once and those answered from another thread are tested alike.
 */
#pragma once

#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

namespace calvora::bridge::testing {

// page_call and DispatcherFixture must use the same key, as the dispatcher is constructed with it
// and each call carries it.
inline constexpr char const* test_key = "0123456789abcdef0123456789abcdef";

// A call as the program's own page makes it.
inline Call page_call(std::string command, Json arguments = Json::object())
{
    Call call;
    call.command = std::move(command);
    call.payload = std::move(arguments);
    call.invoke_key = test_key;
    call.origin = std::string(page_origin);
    call.view_uri = std::string(page_origin) + "/index.html";
    return call;
}

inline Call page_call_with_bytes(std::string command, Bytes bytes)
{
    auto call = page_call(std::move(command));
    call.payload = std::move(bytes);
    return call;
}

// Collects every answer, so a test can tell one answer from two. The state is shared so that a late
// answer never touches a finished test.
class Answers {
public:
    Responder responder()
    {
        return [state = m_state](Reply reply) {
            std::lock_guard lock(state->mutex);
            state->replies.push_back(std::move(reply));
            state->arrived.notify_all();
        };
    }

    // Waits for the first answer (SQL answers come from a worker thread).
    Reply first()
    {
        // The wait releases the mutex so that a responder can add its reply. An answer that came
        // earlier satisfies the condition at once, so its notification cannot be missed.
        std::unique_lock lock(m_state->mutex);
        bool arrived
            = m_state->arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !m_state->replies.empty(); });
        EXPECT_TRUE(arrived) << "no answer";
        return arrived ? m_state->replies.front() : Reply::error("no answer");
    }

    // Counts the answers so far; one that arrives later is not included.
    std::size_t count()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->replies.size();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Reply> replies;
    };
    std::shared_ptr<State> m_state { std::make_shared<State>() };
};

inline std::string error_text(Reply const& reply)
{
    EXPECT_EQ(reply.status, ReplyStatus::Error);
    // A body of another type gives a placeholder, so the caller's comparison fails instead of
    // std::get throwing.
    auto const* text = std::get_if<std::string>(&reply.body);
    return text ? *text : std::string("<not a text>");
}

inline Json json_body(Reply const& reply)
{
    EXPECT_EQ(reply.status, ReplyStatus::Ok)
        << (reply.kind() == ReplyKind::Text ? std::get<std::string>(reply.body) : "");
    auto const* json = std::get_if<Json>(&reply.body);
    return json ? *json : Json("<not JSON>");
}

// A temporary directory removed with the object.
class TemporaryDirectory {
public:
    TemporaryDirectory()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/calvora-bridge-XXXXXX";
        if (mkdtemp(pattern))
            m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline config::PermissionSet make_permissions(std::filesystem::path const& root)
{
    auto set = config::PermissionSet::create(
        { root / "config", root / "data", root / "data", root / "cache", root / "log" });
    EXPECT_FALSE(set.is_error());
    return std::move(set).value();
}

// A dispatcher over fresh application directories; `dispatch` expects exactly one answer.
class DispatcherFixture : public ::testing::Test {
protected:
    explicit DispatcherFixture(OwnCommandTable own_commands = nullptr)
        : m_permissions(make_permissions(m_directory.path()))
        , m_dispatcher(test_key, m_permissions, std::move(own_commands))
    {
    }

    Reply dispatch(Call call)
    {
        Answers answers;
        m_dispatcher.dispatch(std::move(call), answers.responder());
        auto reply = answers.first();
        EXPECT_EQ(answers.count(), 1u);
        return reply;
    }

    // Members are built in this order and the later ones use the earlier, so it must not change;
    // destruction runs backwards and removes the directory last.
    TemporaryDirectory m_directory;
    config::PermissionSet m_permissions;
    Dispatcher m_dispatcher;
};

}
