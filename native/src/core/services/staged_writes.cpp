/*
 * Builds each file up in a hidden sibling and swaps it in once the last piece is on disk. The
 * first piece goes through begin(), which checks the target, creates the sibling and records the
 * pair in m_staged; later pieces find the sibling there and append to it. A failure after that
 * drops both entry and sibling, so the writer has to start over with a first piece. The mutex
 * covers the map, not the writing.
 */
#include "core/services/staged_writes.hpp"

#include "core/system/file_descriptor.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace calvora::services {

namespace {

using system::FileDescriptor;

std::string write_failure(std::string const& path, int error)
{
    return "failed to write bytes to file at path: " + path + " with error: " + std::strerror(error);
}

std::string open_failure(std::string const& path, std::string_view reason)
{
    return "failed to open file at path: " + path + " with error: " + std::string(reason);
}

// A hidden name beside the target that no one else picks: its name, a random part and ".part".
std::filesystem::path name_beside(std::filesystem::path const& target)
{
    std::uint64_t random = 0;
    // Without enough random bytes the name falls back on the process id and a stack address;
    // O_EXCL in begin() still refuses a name that is taken.
    if (::getrandom(&random, sizeof random, 0) != sizeof random)
        random = static_cast<std::uint64_t>(::getpid()) ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&random));
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random));
    // In the same folder, so that the final rename stays within one file system.
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

// Returns 0 or the errno of the failed write. A short write only moves `done` on: if 4 of 10 bytes
// went out, the next round sends 6 from offset 4.
int write_all(int fd, std::span<std::uint8_t const> data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        auto count = ::write(fd, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return errno;
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

}

StagedWrites::~StagedWrites()
{
    for (auto const& [target, beside] : m_staged)
        ::unlink(beside.c_str());
}

Result<std::filesystem::path> StagedWrites::begin(std::filesystem::path const& target, std::string const& path)
{
    // What a plain write would refuse to open is refused here too: a link, a folder, a pipe or a device.
    struct stat status {};
    std::optional<mode_t> replaced_mode;
    // lstat() reports a link itself, where stat() would follow it.
    if (::lstat(target.c_str(), &status) == 0) {
        if (S_ISLNK(status.st_mode))
            return Error { open_failure(path, std::strerror(ELOOP)) };
        if (S_ISDIR(status.st_mode))
            return Error { open_failure(path, std::strerror(EISDIR)) };
        if (!S_ISREG(status.st_mode))
            return Error { open_failure(path, "not a regular file") };
        replaced_mode = status.st_mode & 07777;
    }
    auto beside = name_beside(target);
    FileDescriptor file(::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file)
        return Error { open_failure(path, std::strerror(errno)) };
    // The new file keeps the permissions of the one it replaces.
    if (replaced_mode)
        ::fchmod(file.get(), *replaced_mode);
    std::lock_guard lock(m_mutex);
    // A first piece for a target already in progress starts over and discards the older sibling.
    if (auto earlier = m_staged.find(target); earlier != m_staged.end())
        ::unlink(earlier->second.c_str());
    m_staged[target] = beside;
    return beside;
}

void StagedWrites::forget(std::filesystem::path const& target, std::filesystem::path const& beside)
{
    std::lock_guard lock(m_mutex);
    // The entry may by now belong to a newer write of the same target, so the sibling has to match
    // too.
    if (auto found = m_staged.find(target); found != m_staged.end() && found->second == beside)
        m_staged.erase(found);
}

Result<void> StagedWrites::write(std::filesystem::path const& target, std::string const& path, Piece piece,
    Ending ending, std::span<std::uint8_t const> data)
{
    std::filesystem::path beside;
    if (piece == Piece::First) {
        auto begun = begin(target, path);
        if (begun.is_error())
            return begun.error();
        beside = std::move(begun).value();
    } else {
        std::lock_guard lock(m_mutex);
        auto found = m_staged.find(target);
        if (found == m_staged.end())
            return Error { open_failure(path, "no write of this file is in progress") };
        beside = found->second;
    }
    auto fail = [&](int error) -> Result<void> {
        forget(target, beside);
        ::unlink(beside.c_str());
        return Error { write_failure(path, error) };
    };
    // O_APPEND puts the piece after the earlier ones; without O_CREAT a sibling that has vanished
    // is an error, not a fresh, shorter file.
    FileDescriptor file(::open(beside.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return fail(errno);
    if (auto error = write_all(file.get(), data))
        return fail(error);
    if (ending == Ending::MoreToCome)
        return {};
    // On disk before it takes the old file's place, so a crash cannot leave an empty file there.
    if (::fsync(file.get()) != 0)
        return fail(errno);
    if (::rename(beside.c_str(), target.c_str()) != 0)
        return fail(errno);
    forget(target, beside);
    return {};
}

}
