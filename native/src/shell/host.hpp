#pragma once

namespace calvora::shell {

// Assembles the host, runs the event loop and returns the process's exit status.
int run(int argc, char** argv);

}
