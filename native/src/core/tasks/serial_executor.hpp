#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace calvora::tasks {

// One worker thread that runs its tasks one after another in the order they were posted.
class SerialExecutor {
public:
    // `thread_name` (at most 15 bytes) names the worker thread where tools that list threads show it.
    explicit SerialExecutor(char const* thread_name = nullptr);
    // Runs what is still queued, then joins the thread.
    ~SerialExecutor();

    SerialExecutor(SerialExecutor const&) = delete;
    SerialExecutor& operator=(SerialExecutor const&) = delete;

    // Thread-safe. Not allowed after finish().
    void post(std::function<void()> task);
    // Thread-safe and non-blocking: the thread ends once the queue is empty.
    void finish();
    // True once the thread has run its last task, so that joining it no longer waits.
    bool has_ended() const { return m_ended.load(); }

private:
    void run(char const* thread_name);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_finishing { false };
    std::atomic<bool> m_ended { false };
    std::thread m_thread; // last, so it starts after the members it uses
};

}
