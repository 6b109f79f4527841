#pragma once

#include <functional>

namespace calvora::shell {

// Runs the task on the GTK main thread; safe to call from any thread.
void run_on_main_thread(std::function<void()> task);

}
