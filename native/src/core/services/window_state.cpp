/*
 * Keeps the last geometry and flags of windows as JSON and works out how to bring them back. The
 * store parses its file on construction, serves get(), set() and update() from a map under one
 * mutex, and writes the map out when save() is called. Parsing is all or nothing: one bad entry
 * discards the states of the whole file. plan_restore() uses neither the file nor the lock; it
 * turns one saved state and the monitor list into what to apply.
 */
#include "core/services/window_state.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace calvora::services {

namespace {

using Json = nlohmann::ordered_json;

// Refuses a missing key, a fraction or a value outside T and then leaves `out` as it was. The
// library holds parsed non-negative numbers as unsigned, so these are compared as 64-bit unsigned
// and negative ones as signed: 3000000000 exceeds the int32 limit of 2147483647, and -1 is below
// the 0 of a uint32.
template<typename T>
bool read_integer(Json const& object, char const* key, T& out)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer())
        return false;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(value);
        return true;
    }
    auto value = found->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min())
        || value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(value);
    return true;
}

bool read_boolean(Json const& object, char const* key, bool& out)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean())
        return false;
    out = found->get<bool>();
    return true;
}

std::optional<SavedWindowState> parse_state(Json const& object)
{
    if (!object.is_object())
        return std::nullopt;
    SavedWindowState state;
    // The chain stops at the first member that fails; the half-filled state is then dropped.
    bool complete = read_integer(object, "width", state.width) && read_integer(object, "height", state.height)
        && read_integer(object, "x", state.x) && read_integer(object, "y", state.y)
        && read_integer(object, "prev_x", state.prev_x) && read_integer(object, "prev_y", state.prev_y)
        && read_boolean(object, "maximized", state.maximized) && read_boolean(object, "visible", state.visible)
        && read_boolean(object, "decorated", state.decorated) && read_boolean(object, "fullscreen", state.fullscreen);
    if (!complete)
        return std::nullopt;
    return state;
}

// Strict comparisons, so rectangles that merely touch do not overlap: x -800 with width 800 ends
// at 0, which is not past a monitor's edge at 0.
bool intersects(Rectangle const& a, Rectangle const& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// The signed 16-bit range, -32768 to 32767.
bool fits_x11(std::int64_t coordinate)
{
    return coordinate >= -largest_window_size - 1 && coordinate <= largest_window_size;
}

}

std::string serialize_window_states(WindowStates const& states)
{
    Json document = Json::object();
    for (auto const& [label, state] : states) {
        document[label] = Json {
            { "width", state.width },
            { "height", state.height },
            { "x", state.x },
            { "y", state.y },
            { "prev_x", state.prev_x },
            { "prev_y", state.prev_y },
            { "maximized", state.maximized },
            { "visible", state.visible },
            { "decorated", state.decorated },
            { "fullscreen", state.fullscreen },
        };
    }
    return document.dump(2);
}

std::optional<WindowStates> parse_window_states(std::string_view text)
{
    // With exceptions switched off, bad JSON comes back as a discarded value.
    auto document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    WindowStates states;
    for (auto const& [label, value] : document.items()) {
        auto state = parse_state(value);
        if (!state)
            return std::nullopt;
        states.emplace(label, *state);
    }
    return states;
}

std::optional<RestorePlan> plan_restore(SavedWindowState const& state, std::vector<Rectangle> const& monitors)
{
    if (state == SavedWindowState {})
        return std::nullopt;
    RestorePlan plan;
    plan.decorated = state.decorated;
    plan.maximized = state.maximized;
    plan.fullscreen = state.fullscreen;
    plan.focus = state.visible;
    bool size_fits = state.width > 0 && state.height > 0 && state.width <= largest_window_size
        && state.height <= largest_window_size;
    if (size_fits)
        plan.size = std::pair { state.width, state.height };
    Rectangle saved { state.x, state.y, state.width, state.height };
    bool on_a_monitor = false;
    for (auto const& monitor : monitors)
        on_a_monitor = on_a_monitor || intersects(saved, monitor);
    // The overlap was tested with x and y, but a maximized window is placed at prev_x and prev_y,
    // so it is the chosen pair that must fit X11.
    auto target = state.maximized ? std::pair { state.prev_x, state.prev_y } : std::pair { state.x, state.y };
    if (on_a_monitor && fits_x11(target.first) && fits_x11(target.second))
        plan.position = target;
    return plan;
}

WindowStateStore::WindowStateStore(std::filesystem::path file)
    : m_file(std::move(file))
{
    std::ifstream stream(m_file, std::ios::binary);
    if (!stream)
        return;
    std::ostringstream text;
    text << stream.rdbuf();
    if (auto states = parse_window_states(text.str()))
        m_states = std::move(*states);
}

std::optional<SavedWindowState> WindowStateStore::get(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_states.find(label);
    if (found == m_states.end())
        return std::nullopt;
    return found->second;
}

void WindowStateStore::set(std::string const& label, SavedWindowState state)
{
    std::lock_guard lock(m_mutex);
    m_states[label] = state;
}

// `change` runs while the mutex is held, so it must not call back into this store: the mutex is
// not recursive.
bool WindowStateStore::update(std::string_view label, std::function<void(SavedWindowState&)> const& change)
{
    std::lock_guard lock(m_mutex);
    auto found = m_states.find(label);
    if (found == m_states.end())
        return false;
    change(found->second);
    return true;
}

Result<void> WindowStateStore::save() const
{
    std::string text;
    {
        // The text is a snapshot, so the slow disk work below does not block the other methods.
        std::lock_guard lock(m_mutex);
        text = serialize_window_states(m_states);
    }
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    if (error)
        return Error { "cannot create " + m_file.parent_path().string() + ": " + error.message() };
    // mkstemp() overwrites the six X's in place, so `temporary` holds the real name afterwards.
    // Staying in the same directory lets rename() replace the target in one step.
    std::string temporary = m_file.native() + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Error { "cannot create a file beside " + m_file.string() + ": " + std::strerror(errno) };
    std::string_view rest = text;
    bool written = true;
    while (written && !rest.empty()) {
        auto count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            rest.remove_prefix(static_cast<std::size_t>(count));
    }
    // Synced before the rename, so that a crash after it finds the data on disk. errno is kept at
    // once because close() may change it.
    written = written && ::fsync(fd) == 0;
    int saved_errno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), m_file.c_str()) != 0) {
        // When `written` holds, it was rename() that failed, so errno is taken here before
        // unlink() can change it.
        saved_errno = written ? errno : saved_errno;
        ::unlink(temporary.c_str());
        return Error { "cannot write " + m_file.string() + ": " + std::strerror(saved_errno) };
    }
    return {};
}

}
