/*
 * Callers queue tasks under the mutex and wake the worker, which takes them from the front one at
 * a time until finish() was called and the queue is empty.
 */
#include "core/tasks/serial_executor.hpp"

#include <pthread.h>

namespace calvora::tasks {

SerialExecutor::SerialExecutor(char const* thread_name)
    : m_thread([this, thread_name] { run(thread_name); })
{
}

SerialExecutor::~SerialExecutor()
{
    finish();
    m_thread.join();
}

void SerialExecutor::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void SerialExecutor::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finishing = true;
    }
    m_wake.notify_one();
}

void SerialExecutor::run(char const* thread_name)
{
    if (thread_name)
        pthread_setname_np(pthread_self(), thread_name);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_finishing || !m_tasks.empty(); });
            // An empty queue here means finish() was called, since the wait ends for nothing else.
            if (m_tasks.empty())
                break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Outside the lock, so a task can itself call post().
        task();
    }
    m_ended = true;
}

}
