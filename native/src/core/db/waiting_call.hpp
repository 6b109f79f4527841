#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace calvora::db {

// A call queued for a connection. Whoever claims it first answers it: the worker that reaches it, or the
// WaitLimit when it waited too long. Claiming is thread-safe.
class WaitingCall {
public:
    using Reply = std::function<void(Result<nlohmann::ordered_json>)>;

    explicit WaitingCall(Reply reply)
        : m_reply(std::move(reply))
    {
    }

    // True for exactly one caller, who must then answer.
    bool claim() { return !m_claimed.exchange(true); }
    void answer(Result<nlohmann::ordered_json> result) { m_reply(std::move(result)); }

private:
    std::atomic<bool> m_claimed { false };
    Reply m_reply;
};

// Answers "pool timed out while waiting for an open connection" to every call still unclaimed when its wait
// limit passes, on a thread of its own, so a caller never waits longer than the limit for a busy connection.
class WaitLimit {
public:
    explicit WaitLimit(std::chrono::milliseconds limit);
    // Calls still watched are left to their workers.
    ~WaitLimit();

    WaitLimit(WaitLimit const&) = delete;
    WaitLimit& operator=(WaitLimit const&) = delete;

    // Thread-safe. Starts the call's wait now.
    void watch(std::shared_ptr<WaitingCall> const& call);

private:
    using Clock = std::chrono::steady_clock;

    void run();

    std::chrono::milliseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // In deadline order, since every call gets the same limit.
    std::deque<std::pair<Clock::time_point, std::weak_ptr<WaitingCall>>> m_watched;
    bool m_stopping { false };
    std::thread m_thread; // last, so it starts after the members it uses
};

}
