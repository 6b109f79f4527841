#pragma once

#include <string>

namespace calvora::shell {

inline constexpr int fatal_exit_status = 101;

// Ends a start-up that cannot go on: the message on standard error, exit status 101.
[[noreturn]] void fatal_exit(std::string const& message);

}
