#pragma once

#include "core/result.hpp"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::services {

// What a later launch hands to the running copy.
struct LaunchMessage {
    std::string working_directory;
    std::vector<std::string> arguments;

    bool operator==(LaunchMessage const&) const = default;
};

// A later launch's whole message must fit; larger ones are dropped unread.
inline constexpr std::size_t max_launch_message_size = 1024 * 1024;

// The working directory, two NUL bytes, then the arguments joined by one NUL byte each.
std::string encode_launch_message(LaunchMessage const&);
Result<LaunchMessage> decode_launch_message(std::string_view);

// "com.calvora.Calvora" gives "com_calvora_Calvora_si.sock".
std::string single_instance_socket_name(std::string_view identifier);

// Where the socket lives: the user's private runtime directory when there is one; otherwise a
// directory of ours under `shared_base` (normally "/tmp") that only `uid` may enter. An existing one
// is used only when it is a real directory owned by `uid` with no access for others.
Result<std::filesystem::path> single_instance_directory(
    char const* runtime_directory, std::filesystem::path const& shared_base, uid_t uid);

// Keeps one running copy per socket path. The first copy listens on the socket; a later one hands
// over its launch message and learns that it should end.
class SingleInstanceGuard {
public:
    enum class Role {
        // Another copy runs and now has our message.
        HandedOver,
        // We are the running copy and listen for later launches.
        Primary,
        // The guard could not be set up; the program runs without it.
        Unguarded,
    };

    // Runs on the listener's own thread, once per later launch.
    using OnLaunch = std::function<void(LaunchMessage)>;

    // `socket_path` must be absolute; any other runs unguarded and touches no file.
    static SingleInstanceGuard start(std::filesystem::path const& socket_path, LaunchMessage const& ours, OnLaunch);
    static SingleInstanceGuard unguarded();

    SingleInstanceGuard(SingleInstanceGuard&&) noexcept;
    SingleInstanceGuard& operator=(SingleInstanceGuard&&) noexcept;
    // Stops listening and removes the socket file, and its lock file, when it is still the one we bound.
    ~SingleInstanceGuard();

    Role role() const { return m_role; }

private:
    struct Listener;

    SingleInstanceGuard(Role, std::unique_ptr<Listener>);

    Role m_role;
    std::unique_ptr<Listener> m_listener;
};

// The guard for the program `identifier` at its usual place: see single_instance_directory.
SingleInstanceGuard start_single_instance(std::string_view identifier, LaunchMessage const& ours, SingleInstanceGuard::OnLaunch);

// The launch message of this process: its working directory (empty when unreadable or not UTF-8)
// and its arguments.
LaunchMessage current_launch_message(int argc, char** argv);

}
