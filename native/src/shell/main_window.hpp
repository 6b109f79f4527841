/*
 * Ties one GTK window to one WebKit view: construction builds both on a shared web context, show
 * loads the start address before the window appears, and close asks the window to close as its
 * close button would.
 */
#pragma once

#include "config/app_config.hpp"
#include "core/paths/app_paths.hpp"
#include "core/scheme/page_files.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace calvora::shell {

enum class Automation {
    Off,
    Allowed,
};

// The one window "main" and the webview that shows the page in it.
class MainWindow {
public:
    MainWindow(config::HostConfiguration const&, paths::AppPaths const&, Automation);
    ~MainWindow();
    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    WebKitWebContext* context() const { return m_context; }
    WebKitWebView* view() const { return m_view; }
    GtkWindow* window() const { return m_window; }

    void show(std::string const& start_url);
    void close();

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);

    // Read again when an automation session starts, so the configuration must outlive this object.
    config::HostConfiguration const& m_configuration;
    // Owned: the destructor drops this reference.
    WebKitWebContext* m_context { nullptr };
    WebKitWebView* m_view { nullptr };
    GtkWindow* m_window { nullptr };
};

}
