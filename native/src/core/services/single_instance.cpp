#include "core/services/single_instance.hpp"

#include "core/bridge/arguments.hpp"
#include "core/system/file_descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace calvora::services {

namespace {

using system::FileDescriptor;

constexpr std::string_view separator { "\0\0", 2 };
// A later launch writes its whole message at once; one that stalls is dropped.
constexpr int read_timeout_ms = 2000;

bool peer_is_same_user(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

bool fill_address(std::filesystem::path const& path, sockaddr_un& address)
{
    auto const& text = path.native();
    if (text.size() >= sizeof address.sun_path)
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// The whole message, or nothing when the peer stalls, fails or sends too much.
std::optional<std::string> read_message(int fd)
{
    std::string message;
    char buffer[16384];
    for (;;) {
        pollfd waiting { fd, POLLIN, 0 };
        int ready = ::poll(&waiting, 1, read_timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return message;
        if (message.size() + static_cast<std::size_t>(got) > max_launch_message_size)
            return std::nullopt;
        message.append(buffer, static_cast<std::size_t>(got));
    }
}

// The lock that keeps starts apart, held on the file that is at `lock_path` now: an exiting copy may
// remove the file while we wait on it, and a lock on a removed file keeps nobody out. Empty when the
// lock cannot be had, or, with LOCK_NB, when another copy holds it.
FileDescriptor take_start_lock(std::string const& lock_path, int operation)
{
    for (;;) {
        FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock)
            return {};
        int locked;
        do
            locked = ::flock(lock.get(), operation);
        while (locked != 0 && errno == EINTR);
        if (locked != 0)
            return {};
        struct stat held {}, current {};
        if (::fstat(lock.get(), &held) != 0)
            return {};
        if (::lstat(lock_path.c_str(), &current) != 0) {
            if (errno != ENOENT)
                return {};
            continue;
        }
        if (current.st_dev == held.st_dev && current.st_ino == held.st_ino)
            return lock;
    }
}

std::string lock_path_of(std::filesystem::path const& socket_path)
{
    return socket_path.native() + ".lock";
}

}

std::string encode_launch_message(LaunchMessage const& message)
{
    std::string encoded = message.working_directory;
    encoded += separator;
    for (std::size_t i = 0; i < message.arguments.size(); ++i) {
        if (i > 0)
            encoded += '\0';
        encoded += message.arguments[i];
    }
    return encoded;
}

Result<LaunchMessage> decode_launch_message(std::string_view encoded)
{
    auto split = encoded.find(separator);
    if (split == std::string_view::npos)
        return Error { "the launch message has no separator" };
    LaunchMessage message;
    message.working_directory = encoded.substr(0, split);
    auto rest = encoded.substr(split + separator.size());
    if (rest.empty())
        return message;
    for (;;) {
        auto end = rest.find('\0');
        message.arguments.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return message;
}

std::string single_instance_socket_name(std::string_view identifier)
{
    std::string name(identifier);
    for (auto& c : name) {
        if (c == '.' || c == '-')
            c = '_';
    }
    return name + "_si.sock";
}

Result<std::filesystem::path> single_instance_directory(
    char const* runtime_directory, std::filesystem::path const& shared_base, uid_t uid)
{
    if (runtime_directory && runtime_directory[0] == '/')
        return std::filesystem::path(runtime_directory);
    auto directory = shared_base / ("com_calvora_Calvora-" + std::to_string(uid));
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return Error { "cannot create " + directory.string() + ": " + std::strerror(errno) };
    // Someone else may have made it first in the shared directory: use it only if it is ours alone.
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0)
        return Error { "cannot inspect " + directory.string() + ": " + std::strerror(errno) };
    if (!S_ISDIR(status.st_mode) || status.st_uid != uid || (status.st_mode & 077) != 0)
        return Error { directory.string() + " is not a private directory of this user" };
    return directory;
}

struct SingleInstanceGuard::Listener {
    FileDescriptor socket;
    FileDescriptor wake_read;
    FileDescriptor wake_write;
    std::filesystem::path path;
    dev_t device { 0 };
    ino_t inode { 0 };
    OnLaunch on_launch;
    std::thread thread;

    void run()
    {
        for (;;) {
            pollfd waiting[] = { { socket.get(), POLLIN, 0 }, { wake_read.get(), POLLIN, 0 } };
            if (::poll(waiting, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (waiting[1].revents)
                return;
            FileDescriptor peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer || !peer_is_same_user(peer.get()))
                continue;
            auto text = read_message(peer.get());
            if (!text)
                continue;
            auto message = decode_launch_message(*text);
            if (!message.is_error())
                on_launch(std::move(message).value());
        }
    }

    ~Listener()
    {
        // Only a started listener has files to remove; a failed start removes its own.
        if (!thread.joinable())
            return;
        char wake = 1;
        [[maybe_unused]] auto written = ::write(wake_write.get(), &wake, 1);
        thread.join();
        // Later launches waiting on us are refused now instead of waiting on a copy that is gone.
        socket.reset();
        // Under the start lock, so that no later launch is between finding no listener and binding. One
        // that holds the lock now is starting: it replaces our socket as a stale one, or the next
        // start does, so the files are left to them rather than the exit waiting.
        auto lock_path = lock_path_of(path);
        auto lock = take_start_lock(lock_path, LOCK_EX | LOCK_NB);
        if (!lock)
            return;
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode) {
            ::unlink(path.c_str());
            ::unlink(lock_path.c_str());
        }
    }
};

SingleInstanceGuard::SingleInstanceGuard(Role role, std::unique_ptr<Listener> listener)
    : m_role(role)
    , m_listener(std::move(listener))
{
}

SingleInstanceGuard SingleInstanceGuard::unguarded()
{
    return { Role::Unguarded, nullptr };
}

SingleInstanceGuard::SingleInstanceGuard(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard& SingleInstanceGuard::operator=(SingleInstanceGuard&&) noexcept = default;
SingleInstanceGuard::~SingleInstanceGuard() = default;

SingleInstanceGuard SingleInstanceGuard::start(
    std::filesystem::path const& socket_path, LaunchMessage const& ours, OnLaunch on_launch)
{
    // A relative path would put our files wherever the program was started from.
    sockaddr_un address {};
    if (!socket_path.is_absolute() || !fill_address(socket_path, address))
        return unguarded();

    // Two copies starting together must not both find no listener and both bind.
    auto lock = take_start_lock(lock_path_of(socket_path), LOCK_EX);
    if (!lock)
        return unguarded();

    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client)
        return unguarded();
    if (::connect(client.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) == 0) {
        // A listener run by someone else gets nothing of ours.
        if (!peer_is_same_user(client.get()))
            return unguarded();
        if (!send_all(client.get(), encode_launch_message(ours)))
            return unguarded();
        ::shutdown(client.get(), SHUT_WR);
        return { Role::HandedOver, nullptr };
    }
    if (errno != ENOENT && errno != ECONNREFUSED)
        return unguarded();
    client.reset();

    // Left behind by a copy that was killed.
    struct stat status {};
    if (::lstat(socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode))
        ::unlink(socket_path.c_str());

    auto listener = std::make_unique<Listener>();
    listener->path = socket_path;
    listener->on_launch = std::move(on_launch);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return unguarded();
    listener->wake_read = FileDescriptor(wake[0]);
    listener->wake_write = FileDescriptor(wake[1]);
    listener->socket = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener->socket)
        return unguarded();
    // Owner-only from the moment the file exists.
    auto old_mask = ::umask(077);
    int bound = ::bind(listener->socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
    ::umask(old_mask);
    if (bound != 0)
        return unguarded();
    if (::lstat(socket_path.c_str(), &status) != 0 || ::listen(listener->socket.get(), 8) != 0) {
        ::unlink(socket_path.c_str());
        return unguarded();
    }
    listener->device = status.st_dev;
    listener->inode = status.st_ino;
    listener->thread = std::thread([raw = listener.get()] { raw->run(); });
    return { Role::Primary, std::move(listener) };
}

SingleInstanceGuard start_single_instance(
    std::string_view identifier, LaunchMessage const& ours, SingleInstanceGuard::OnLaunch on_launch)
{
    auto directory = single_instance_directory(std::getenv("XDG_RUNTIME_DIR"), "/tmp", getuid());
    if (directory.is_error())
        return SingleInstanceGuard::unguarded();
    return SingleInstanceGuard::start(directory.value() / single_instance_socket_name(identifier), ours, std::move(on_launch));
}

LaunchMessage current_launch_message(int argc, char** argv)
{
    LaunchMessage message;
    std::error_code error;
    auto directory = std::filesystem::current_path(error);
    if (!error && bridge::is_valid_utf8(directory.native()))
        message.working_directory = directory.native();
    for (int i = 0; i < argc; ++i)
        message.arguments.emplace_back(argv[i]);
    return message;
}

}
