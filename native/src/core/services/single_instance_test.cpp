/*
 * Checks the launch message format, the choice of socket directory and the life of
 * SingleInstanceGuard, using real sockets, locks and files in temporary directories. Several
 * copies are played inside one process: the first start on a path listens from its own thread, and
 * later starts on that path connect to it and hand over. Arrivals carries the messages from that
 * thread back to the test. The later tests hold the start lock by hand to fix the order of a start
 * and an exit that would otherwise race.
 */
#include "core/services/single_instance.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

namespace calvora::services {
namespace {

using bridge::testing::TemporaryDirectory;

TEST(LaunchMessage, RoundTripsAndKeepsTheWireFormat)
{
    LaunchMessage message { "/home/u", { "/usr/bin/calvora", "calvora://import/lore/x", "", "last" } };
    auto encoded = encode_launch_message(message);
    // The length is given because the text holds NUL bytes. The decoder splits at the first NUL
    // pair only, so the second pair, before "last", reads as an empty argument: 7 + 2 + 16 + 1 +
    // 23 + 2 + 4 = 55 bytes.
    EXPECT_EQ(encoded, std::string("/home/u\0\0/usr/bin/calvora\0calvora://import/lore/x\0\0last", 55));
    EXPECT_EQ(decode_launch_message(encoded).value(), message);

    LaunchMessage no_directory { "", { "/usr/bin/calvora" } };
    EXPECT_EQ(encode_launch_message(no_directory), std::string("\0\0/usr/bin/calvora", 18));
    EXPECT_EQ(decode_launch_message(encode_launch_message(no_directory)).value(), no_directory);
    // Nothing after the separator means no arguments, not one empty argument.
    EXPECT_EQ(decode_launch_message(std::string("/x\0\0", 4)).value(), (LaunchMessage { "/x", {} }));
    EXPECT_TRUE(decode_launch_message("no separator").is_error());
}

TEST(SingleInstance, SocketNameAndDirectory)
{
    EXPECT_EQ(single_instance_socket_name("com.calvora.Calvora"), "com_calvora_Calvora_si.sock");
    EXPECT_EQ(single_instance_socket_name("a-b.c"), "a_b_c_si.sock");

    TemporaryDirectory base;
    // An absolute runtime directory is returned as given, without being created or inspected.
    EXPECT_EQ(single_instance_directory("/run/user/1000", base.path(), getuid()).value(), "/run/user/1000");
    // A relative runtime directory is ignored, as the base-directory rules require.
    auto own = single_instance_directory("relative", base.path(), getuid());
    ASSERT_FALSE(own.is_error()) << own.error().message;
    struct stat status {};
    ASSERT_EQ(::stat(own.value().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The second call finds the directory already there and accepts it, since its owner and mode
    // still fit.
    EXPECT_EQ(single_instance_directory(nullptr, base.path(), getuid()).value(), own.value());

    // Someone else's directory, or one others may enter, or a link, is not used.
    ::chmod(own.value().c_str(), 0755);
    EXPECT_TRUE(single_instance_directory(nullptr, base.path(), getuid()).is_error());
    // Another uid gives another directory name, so this call makes a new directory with mode 0700.
    // It is refused for its owner alone.
    EXPECT_TRUE(single_instance_directory(nullptr, base.path(), getuid() + 1).is_error());
    std::filesystem::remove(own.value());
    // The link points to a real directory of ours, yet it is refused because lstat looks at the
    // link itself.
    std::filesystem::create_directory_symlink(base.path(), own.value());
    EXPECT_TRUE(single_instance_directory(nullptr, base.path(), getuid()).is_error());
}

// Gathers messages on the listener's thread for the test's thread to wait on. The callback keeps a
// pointer to this object, so declare it before the guard: the guard is then destroyed first and
// joins its thread while the object still exists.
class Arrivals {
public:
    SingleInstanceGuard::OnLaunch callback()
    {
        return [this](LaunchMessage message) {
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(message));
            m_arrived.notify_all();
        };
    }
    std::vector<LaunchMessage> wait_for(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Gives up after ten seconds and returns what has arrived, so a lost message fails the
        // comparison instead of hanging the test.
        m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_messages.size() >= count; });
        return m_messages;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<LaunchMessage> m_messages;
};

TEST(SingleInstance, LaterLaunchesHandOverToTheRunningCopy)
{
    TemporaryDirectory directory;
    auto path = directory.path() / "app_si.sock";
    Arrivals arrivals;
    auto first = SingleInstanceGuard::start(path, { "/a", { "calvora" } }, arrivals.callback());
    ASSERT_EQ(first.role(), SingleInstanceGuard::Role::Primary);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 077, 0u);

    LaunchMessage second { "/b", { "calvora", "calvora://import/character/x" } };
    // Far larger than the 16384-byte read buffer, so the listener has to join many reads into one
    // message.
    LaunchMessage third { "", { "calvora", std::string(300000, 'a') } };
    EXPECT_EQ(SingleInstanceGuard::start(path, second, [](LaunchMessage) {}).role(), SingleInstanceGuard::Role::HandedOver);
    EXPECT_EQ(SingleInstanceGuard::start(path, third, [](LaunchMessage) {}).role(), SingleInstanceGuard::Role::HandedOver);
    // One thread serves the connections in the order they were made, so the order of the messages
    // is fixed.
    EXPECT_EQ(arrivals.wait_for(2), (std::vector<LaunchMessage> { second, third }));
}

TEST(SingleInstance, OversizedAndStalledMessagesAreDropped)
{
    TemporaryDirectory directory;
    auto path = directory.path() / "app_si.sock";
    Arrivals arrivals;
    auto guard = SingleInstanceGuard::start(path, {}, arrivals.callback());
    ASSERT_EQ(guard.role(), SingleInstanceGuard::Role::Primary);

    auto connect_raw = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    // Holds the connection open without finishing: the listener gives up and serves the next one.
    int stalled = connect_raw();
    // These bytes would decode as a full message, but only the end of the stream completes one.
    // The listener drops it after two seconds of silence.
    ASSERT_EQ(::send(stalled, "/x\0\0", 4, MSG_NOSIGNAL), 4);
    // The argument alone fills the limit, and the directory and separator add 10 bytes, which
    // takes the message over it. The role still says HandedOver, because the sender knows only
    // that its bytes were sent.
    EXPECT_EQ(SingleInstanceGuard::start(path, { "/too-big", { std::string(max_launch_message_size, 'x') } }, [](LaunchMessage) {})
                  .role(),
        SingleInstanceGuard::Role::HandedOver);
    LaunchMessage fine { "/fine", { "calvora" } };
    EXPECT_EQ(SingleInstanceGuard::start(path, fine, [](LaunchMessage) {}).role(), SingleInstanceGuard::Role::HandedOver);
    // The fine message is served last, so either of the others, had it been accepted, would stand
    // ahead of it here.
    EXPECT_EQ(arrivals.wait_for(1), std::vector<LaunchMessage> { fine });
    ::close(stalled);
}

TEST(SingleInstance, StaleSocketIsReplacedAndTheFileGoesAtExit)
{
    TemporaryDirectory directory;
    auto path = directory.path() / "app_si.sock";
    // What a killed copy leaves: a bound socket file nobody listens on.
    int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(dead);
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        Arrivals arrivals;
        // Connecting to the dead socket is refused, which tells start that the file is stale and
        // may be unlinked before binding.
        auto guard = SingleInstanceGuard::start(path, {}, arrivals.callback());
        EXPECT_EQ(guard.role(), SingleInstanceGuard::Role::Primary);
        EXPECT_EQ(SingleInstanceGuard::start(path, { "/b", {} }, [](LaunchMessage) {}).role(),
            SingleInstanceGuard::Role::HandedOver);
        // Wait before the guard goes: its wake byte can stop the listener while a connection is
        // still queued, and that message would be lost.
        EXPECT_EQ(arrivals.wait_for(1).size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".lock"));
}

// The start lock as another copy holds it.
int hold_start_lock(std::filesystem::path const& socket_path)
{
    // A separate open conflicts with the one start makes, even within this process. Closing the
    // returned descriptor releases the lock.
    int fd = ::open((socket_path.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
}

TEST(SingleInstance, AStartWaitsForTheLockOnTheFileThatIsThereNow)
{
    TemporaryDirectory directory;
    auto path = directory.path() / "app_si.sock";
    // An exiting copy holds the lock, and a start waits on that file.
    int exiting = hold_start_lock(path);
    auto start = std::async(std::launch::async, [&] { return SingleInstanceGuard::start(path, {}, [](LaunchMessage) {}).role(); });
    // Gives the start time to open the first lock file and block on it before that file is
    // removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The exiting copy removes the lock file; another start makes a new one and is now between finding
    // no listener and binding.
    std::filesystem::remove(path.string() + ".lock");
    // This makes a new file with another inode. When the first lock is released, the waiting start
    // sees that its file is no longer the one at the path, opens the new one and waits again.
    int other = hold_start_lock(path);
    ::close(exiting);
    EXPECT_EQ(start.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "a start went ahead on a lock that no longer keeps anyone out";
    ::close(other);
    EXPECT_EQ(start.get(), SingleInstanceGuard::Role::Primary);
}

TEST(SingleInstance, AnExitDuringALaterStartLeavesTheFilesToIt)
{
    TemporaryDirectory directory;
    auto path = directory.path() / "app_si.sock";
    int starting = -1;
    {
        auto guard = SingleInstanceGuard::start(path, {}, [](LaunchMessage) {});
        ASSERT_EQ(guard.role(), SingleInstanceGuard::Role::Primary);
        // Taken only after start has returned, since start holds this lock until then. The guard's
        // destructor tries the lock without waiting, so it leaves the files behind instead of
        // blocking on this same thread.
        starting = hold_start_lock(path);
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(path.string() + ".lock"));
    ::close(starting);
    // The socket left behind has no listener, so this start replaces it and becomes the running
    // copy.
    EXPECT_EQ(SingleInstanceGuard::start(path, {}, [](LaunchMessage) {}).role(), SingleInstanceGuard::Role::Primary);
}

TEST(SingleInstance, WithoutAUsableSocketTheProgramRunsUnguarded)
{
    TemporaryDirectory directory;
    // With 120 characters in the name alone, the path does not fit in sun_path, and start gives up
    // before making a lock file.
    EXPECT_EQ(SingleInstanceGuard::start(directory.path() / std::string(120, 'x'), {}, [](LaunchMessage) {}).role(),
        SingleInstanceGuard::Role::Unguarded);
    // The parent directory is not created, so opening the lock file fails.
    EXPECT_EQ(SingleInstanceGuard::start(directory.path() / "missing" / "a.sock", {}, [](LaunchMessage) {}).role(),
        SingleInstanceGuard::Role::Unguarded);

    // No usable place must not mean files in whatever folder the program was started from.
    auto started_in = std::filesystem::current_path();
    // Any file made from a relative path would now land in the temporary directory, where the last
    // check would find it.
    std::filesystem::current_path(directory.path());
    for (std::filesystem::path relative : { "", "app_si.sock" }) {
        EXPECT_EQ(SingleInstanceGuard::start(relative, {}, [](LaunchMessage) {}).role(), SingleInstanceGuard::Role::Unguarded)
            << relative;
    }
    // Go back before the temporary directory is removed, so later tests do not run in a folder
    // that is gone.
    std::filesystem::current_path(started_in);
    EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

}
}
