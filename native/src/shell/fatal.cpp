#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace calvora::shell {

void fatal_exit(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(fatal_exit_status);
}

}
