#pragma once

#include "core/services/window_state.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace calvora::shell {

// Restores each window's size, position and state as it is created, follows its changes while it
// lives, and writes them all at exit. Main thread only.
class WindowStateTracker {
public:
    // Reads the state file of `config_directory` now.
    explicit WindowStateTracker(std::filesystem::path const& config_directory);
    ~WindowStateTracker();
    WindowStateTracker(WindowStateTracker const&) = delete;
    WindowStateTracker& operator=(WindowStateTracker const&) = delete;

    // Before the window is first shown.
    void attach(GtkWindow*, std::string label);

    // Refreshes the windows that still exist, then replaces the file. A failure loses only this run's state.
    void save();

private:
    struct Tracked;

    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);

    void refresh(Tracked&);

    services::WindowStateStore m_store;
    std::vector<std::unique_ptr<Tracked>> m_windows;
};

}
