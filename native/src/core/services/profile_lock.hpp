#pragma once

#include <filesystem>

namespace calvora::services {

// Keeps one running program per library: a lock on a file in the configuration directory, held for the whole
// run and dropped by the system when the process ends, however it ends. The single-instance socket lives in the
// session's runtime directory, so two sessions (or two runtime directories) sharing one home would otherwise
// both open the same database.
class ProfileLock {
public:
    enum class State {
        // We hold the lock for this run.
        Held,
        // Another running program holds it.
        TakenByAnotherCopy,
        // The lock file cannot be made; the program runs without it.
        Unavailable,
    };

    // Creates the directory when missing. A directory that is not absolute gives no lock.
    static ProfileLock take(std::filesystem::path const& directory);

    ProfileLock(ProfileLock&&) noexcept;
    ProfileLock& operator=(ProfileLock&&) noexcept;
    ~ProfileLock();

    State state() const { return m_state; }

    static constexpr char const* file_name = ".instance.lock";

private:
    ProfileLock(State, int fd);

    State m_state;
    int m_fd { -1 };
};

}
