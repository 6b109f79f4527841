#include "shell/main_window.hpp"

#include "shell/glib_ptr.hpp"

#include <cstring>

namespace calvora::shell {

static bool is_page_uri(char const* uri)
{
    if (!uri)
        return false;
    std::string_view text(uri);
    return text.starts_with(config::page_start_url);
}

MainWindow::MainWindow(config::HostConfiguration const& configuration, paths::AppPaths const& paths, Automation automation)
    : m_configuration(configuration)
{
    // The page's local storage and IndexedDB must outlive the run, so they get a data directory of their own.
    auto data_directory = (paths.data / "webview").string();
    auto cache_directory = (paths.cache / "webview").string();
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_directory.c_str(), "base-cache-directory", cache_directory.c_str(), nullptr));
    m_context = webkit_web_context_new_with_website_data_manager(manager.get());

    if (automation == Automation::Allowed) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    auto const& settings = configuration.windows.front();
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, settings.title.c_str());
    gtk_window_set_default_size(m_window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    gtk_window_set_resizable(m_window, settings.resizable);
    gtk_widget_set_name(GTK_WIDGET(m_window), settings.label.c_str());

    auto icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(configuration.window_icon.data(),
        GDK_COLORSPACE_RGB, TRUE, 8, config::window_icon_size, config::window_icon_size, config::window_icon_size * 4,
        nullptr, nullptr));
    gtk_window_set_icon(m_window, icon.get());

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "is-controlled-by-automation",
        automation == Automation::Allowed, nullptr));
    auto* view_settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_enable_developer_extras(view_settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(view_settings, TRUE);
    // The page is text, painted fast enough in software. Composited layers are held as textures, in
    // main memory wherever GL is rendered in software: about 100 MiB more in the web process at idle
    // and twice the processor time when scrolling a long chat.
    webkit_settings_set_hardware_acceleration_policy(view_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A document kept for going back keeps its storage connections, and one left while it was creating
    // a store holds every later opening of that store forever. The page never goes back to a document.
    webkit_settings_set_enable_page_cache(view_settings, FALSE);
    // The page keeps the reader's place by moving the view as messages above it are drawn or measured,
    // and moving it ends a running scroll animation where it stands: animated, wheel and key steps came
    // up short. Without the animation every step lands at once, with the page's correction in its frame.
    webkit_settings_set_enable_smooth_scrolling(view_settings, FALSE);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect_swapped(m_view, "close", G_CALLBACK(gtk_widget_destroy), m_window);

    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
}

MainWindow::~MainWindow()
{
    if (m_context)
        g_object_unref(m_context);
}

void MainWindow::show(std::string const& start_url)
{
    webkit_web_view_load_uri(m_view, start_url.c_str());
    gtk_widget_show_all(GTK_WIDGET(m_window));
    // A window restored as not visible is shown without taking the focus; presenting it would ask for it.
    if (gtk_window_get_focus_on_map(m_window))
        gtk_window_present(m_window);
}

void MainWindow::close()
{
    gtk_window_close(m_window);
}

gboolean MainWindow::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // The window never leaves the page: a dropped file or a plain link must not replace it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = webkit_navigation_action_get_request(action);
    if (is_page_uri(webkit_uri_request_get_uri(request)))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data)
{
    auto* self = static_cast<MainWindow*>(user_data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->m_configuration.product_name.c_str());
    auto const& version = self->m_configuration.package.version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
        return static_cast<MainWindow*>(data)->m_view;
    }),
        self);
}

}
