/*
 * Passes the arguments to the shell and returns its result.
 */
#include "shell/host.hpp"

int main(int argc, char** argv)
{
    return calvora::shell::run(argc, argv);
}
