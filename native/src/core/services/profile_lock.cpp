#include "core/services/profile_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace calvora::services {

ProfileLock::ProfileLock(State state, int fd)
    : m_state(state)
    , m_fd(fd)
{
}

ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : m_state(other.m_state)
    , m_fd(std::exchange(other.m_fd, -1))
{
}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_state = other.m_state;
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

// The file stays: removing it at exit would let a copy that is starting lock a file that is no longer there.
ProfileLock::~ProfileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

ProfileLock ProfileLock::take(std::filesystem::path const& directory)
{
    // A relative one would put the file wherever the program was started from.
    if (!directory.is_absolute())
        return { State::Unavailable, -1 };
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // Close-on-exec, so a program we start (the browser of a link) never keeps the library locked.
    int fd = ::open((directory / file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return { State::Unavailable, -1 };
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return { State::Held, fd };
    bool taken = errno == EWOULDBLOCK;
    ::close(fd);
    return { taken ? State::TakenByAnotherCopy : State::Unavailable, -1 };
}

}
