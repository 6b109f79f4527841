/*
 * Keeps a stored entry per window label in step with the live GTK window. Attaching restores the
 * saved entry, or records the window as it stands, and then connects the signal handlers, which
 * update the store in memory; only save writes the file. Positions and sizes are stored in
 * physical pixels, while GTK works in scaled ones, so values are multiplied by the window's scale
 * on the way in and divided on the way out. Much of the bookkeeping keeps the normal size and
 * place from being overwritten by those of a maximised or full-screen window.
 */
#include "shell/window_state.hpp"

#include "core/log/logger.hpp"

namespace calvora::shell {

// Serves as the user data of the window's signal handlers, so its address must stay fixed: each
// one is allocated on its own, and growth of the vector does not move it.
struct WindowStateTracker::Tracked {
    WindowStateTracker* owner { nullptr };
    // Becomes null once the window is destroyed; the entry in the store stays.
    GtkWindow* window { nullptr };
    std::string label;
    // Holds the flags of the latest window-state event, and none before the first.
    GdkWindowState state { static_cast<GdkWindowState>(0) };
    // The size before the latest resize, for a resize that turns out to have been a maximise.
    std::pair<std::uint32_t, std::uint32_t> size_before { 0, 0 };
    // Where the window last stood at its normal size: the place a maximised window returns to.
    std::pair<std::int32_t, std::int32_t> normal_position { 0, 0 };
};

namespace {

int scale_of(GtkWindow* window)
{
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

std::vector<services::Rectangle> monitors_in_physical_pixels(GtkWindow* window)
{
    std::vector<services::Rectangle> monitors;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
        // A monitor at x 1920, 1920 by 1080 with scale 2, becomes x 3840, 3840 by 2160.
        monitors.push_back({ area.x * scale, area.y * scale, area.width * scale, area.height * scale });
    }
    return monitors;
}

std::pair<std::int32_t, std::int32_t> outer_position(GtkWindow* window)
{
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    // At scale 2 a window at x 100 is stored as 200, which attach divides back to 100.
    return { x * scale_of(window), y * scale_of(window) };
}

std::pair<int, int> inner_size(GtkWindow* window)
{
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return { width * scale_of(window), height * scale_of(window) };
}

bool has(GdkWindowState state, GdkWindowState flag)
{
    return (state & flag) != 0;
}

// Only a framed, resizable window is maximised in the sense that it does not keep its own size; full
// screen likewise covers the normal size, which is what the next start should return to.
bool covers_normal_size(GtkWindow* window, GdkWindowState state)
{
    bool maximised = has(state, GDK_WINDOW_STATE_MAXIMIZED) && gtk_window_get_decorated(window)
        && gtk_window_get_resizable(window);
    return maximised || has(state, GDK_WINDOW_STATE_FULLSCREEN);
}

}

WindowStateTracker::WindowStateTracker(std::filesystem::path const& config_directory)
    : m_store(config_directory / services::window_state_file_name)
{
}

WindowStateTracker::~WindowStateTracker()
{
    // The handlers hold raw pointers to entries that are about to be freed, so they are
    // disconnected from windows that still exist.
    for (auto& tracked : m_windows) {
        if (tracked->window)
            g_signal_handlers_disconnect_by_data(tracked->window, tracked.get());
    }
}

void WindowStateTracker::attach(GtkWindow* window, std::string label)
{
    auto tracked = std::make_unique<Tracked>();
    tracked->owner = this;
    tracked->window = window;
    tracked->label = std::move(label);

    int scale = scale_of(window);
    if (auto saved = m_store.get(tracked->label)) {
        // Without a plan the window keeps the geometry it was created with.
        if (auto plan = services::plan_restore(*saved, monitors_in_physical_pixels(window))) {
            gtk_window_set_decorated(window, plan->decorated);
            if (plan->position)
                gtk_window_move(window, plan->position->first / scale, plan->position->second / scale);
            if (plan->size)
                gtk_window_resize(window, static_cast<int>(plan->size->first) / scale, static_cast<int>(plan->size->second) / scale);
            // Maximising comes after the move and the resize, so that the normal geometry is
            // already requested when the window is covered.
            if (plan->maximized)
                gtk_window_maximize(window);
            if (plan->fullscreen)
                gtk_window_fullscreen(window);
            gtk_window_set_focus_on_map(window, plan->focus);
        }
    } else {
        services::SavedWindowState current;
        auto [width, height] = inner_size(window);
        current.width = static_cast<std::uint32_t>(std::max(width, 0));
        current.height = static_cast<std::uint32_t>(std::max(height, 0));
        std::tie(current.x, current.y) = outer_position(window);
        current.decorated = gtk_window_get_decorated(window);
        // It is shown right after this.
        current.visible = true;
        m_store.set(tracked->label, current);
    }
    if (auto entry = m_store.get(tracked->label)) {
        tracked->size_before = { entry->width, entry->height };
        // For a maximised entry x and y are the place of the maximised window, so the place to
        // return to is in prev_x and prev_y.
        tracked->normal_position = entry->maximized ? std::pair { entry->prev_x, entry->prev_y } : std::pair { entry->x, entry->y };
    }

    // Connected after the restore calls, with a pointer that stays valid when the unique_ptr moves
    // into the vector.
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), tracked.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), tracked.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), tracked.get());
    m_windows.push_back(std::move(tracked));
}

gboolean WindowStateTracker::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    // The geometry of a minimised window is not recorded.
    if (has(tracked.state, GDK_WINDOW_STATE_ICONIFIED))
        return FALSE;
    auto position = outer_position(tracked.window);
    auto [width, height] = inner_size(tracked.window);
    bool covering = covers_normal_size(tracked.window, tracked.state);
    bool track_size = !covering && width > 0 && height > 0;
    // Until the window manager has put the window on screen, its position is only a passing one.
    bool track_position = gtk_widget_get_mapped(GTK_WIDGET(tracked.window));
    tracked.owner->m_store.update(tracked.label, [&](services::SavedWindowState& entry) {
        std::pair<std::uint32_t, std::uint32_t> size { width, height };
        if (track_position && position != std::pair { entry.x, entry.y }) {
            // A maximised window keeps the place it returns to.
            if (!covering) {
                entry.prev_x = entry.x;
                entry.prev_y = entry.y;
            }
            std::tie(entry.x, entry.y) = position;
            // A move that comes with a new size may be a maximise whose state has not arrived yet.
            // If a window of 800 by 600 at (100, 50) reports 1920 by 1080 at (0, 0),
            // normal_position stays (100, 50) and size_before becomes 800 by 600.
            if (!covering && size == std::pair { entry.width, entry.height })
                tracked.normal_position = position;
        }
        if (track_size && size != std::pair { entry.width, entry.height }) {
            tracked.size_before = { entry.width, entry.height };
            std::tie(entry.width, entry.height) = size;
        }
    });
    return FALSE;
}

gboolean WindowStateTracker::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    // Must be read before the state is replaced, as the change from uncovered to covered triggers
    // the correction below.
    bool was_covering = covers_normal_size(tracked.window, tracked.state);
    tracked.state = event->new_window_state;
    bool covering = covers_normal_size(tracked.window, tracked.state);
    auto [width, height] = inner_size(tracked.window);
    tracked.owner->m_store.update(tracked.label, [&](services::SavedWindowState& entry) {
        entry.maximized = has(tracked.state, GDK_WINDOW_STATE_MAXIMIZED);
        entry.fullscreen = has(tracked.state, GDK_WINDOW_STATE_FULLSCREEN);
        // The window manager may report the new size and place, even in several steps, before the state
        // that explains them.
        if (covering && !was_covering) {
            // In the example from on_configure the entry already holds 1920 by 1080, equal to the
            // window's size now, so 800 by 600 is put back and (100, 50) becomes the place to
            // return to.
            if (std::pair<std::uint32_t, std::uint32_t>(width, height) == std::pair { entry.width, entry.height })
                std::tie(entry.width, entry.height) = tracked.size_before;
            std::tie(entry.prev_x, entry.prev_y) = tracked.normal_position;
        }
    });
    return FALSE;
}

gboolean WindowStateTracker::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    // The window can still be queried here, before it is destroyed; returning FALSE lets the
    // closing go on.
    tracked.owner->refresh(tracked);
    return FALSE;
}

void WindowStateTracker::on_destroy(GtkWidget*, gpointer data)
{
    auto& tracked = *static_cast<Tracked*>(data);
    g_signal_handlers_disconnect_by_data(tracked.window, data);
    // From here on save and the destructor skip this window, and the store keeps its last recorded
    // values.
    tracked.window = nullptr;
}

void WindowStateTracker::refresh(Tracked& tracked)
{
    auto* window = tracked.window;
    bool iconified = has(tracked.state, GDK_WINDOW_STATE_ICONIFIED);
    // A maximised window without a frame or with a fixed size also counts here, although
    // on_configure follows its size.
    bool keeps_normal = covers_normal_size(window, tracked.state) || has(tracked.state, GDK_WINDOW_STATE_MAXIMIZED);
    auto [width, height] = inner_size(window);
    auto position = outer_position(window);
    m_store.update(tracked.label, [&](services::SavedWindowState& entry) {
        entry.maximized = has(tracked.state, GDK_WINDOW_STATE_MAXIMIZED);
        entry.fullscreen = has(tracked.state, GDK_WINDOW_STATE_FULLSCREEN);
        entry.decorated = gtk_window_get_decorated(window);
        entry.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        // The flags above are recorded in any case, but the size and place of a covered or
        // minimised window would replace the normal ones.
        if (keeps_normal || iconified)
            return;
        if (width > 0 && height > 0)
            std::tie(entry.width, entry.height) = std::pair<std::uint32_t, std::uint32_t>(width, height);
        std::tie(entry.x, entry.y) = position;
    });
}

void WindowStateTracker::save()
{
    for (auto& tracked : m_windows) {
        // A destroyed window is written with what its handlers last recorded.
        if (tracked->window)
            refresh(*tracked);
    }
    if (auto saved = m_store.save(); saved.is_error())
        log::write(log::Level::Warn, "The window state was not saved: " + saved.error().message);
}

}
