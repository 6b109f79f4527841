/*
 * Keeps one thread asleep until the oldest watched deadline, then claims and answers that call
 * unless a worker got there first.
 */
#include "core/db/waiting_call.hpp"

namespace calvora::db {

WaitLimit::WaitLimit(std::chrono::milliseconds limit)
    : m_limit(limit)
    , m_thread([this] { run(); })
{
}

WaitLimit::~WaitLimit()
{
    {
        // Setting the flag under the lock keeps run() from missing it between its test and its
        // wait.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void WaitLimit::watch(std::shared_ptr<WaitingCall> const& call)
{
    {
        std::lock_guard lock(m_mutex);
        m_watched.emplace_back(Clock::now() + m_limit, call);
    }
    m_wake.notify_one();
}

void WaitLimit::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_watched.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto deadline = m_watched.front().first;
        if (Clock::now() < deadline) {
            m_wake.wait_until(lock, deadline);
            continue;
        }
        auto call = m_watched.front().second.lock();
        m_watched.pop_front();
        // A call already answered by its worker is gone or claimed; either way it is not ours.
        if (!call || !call->claim())
            continue;
        // The reply runs unlocked, so it may call watch() without deadlock and doesn't hold up
        // other callers.
        lock.unlock();
        call->answer(Error { "pool timed out while waiting for an open connection" });
        lock.lock();
    }
}

}
