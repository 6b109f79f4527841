#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvora::services {

inline constexpr char const* window_state_file_name = ".window-state.json";

// Sizes and positions in physical pixels; the position is the outer top-left corner.
struct SavedWindowState {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::int32_t x { 0 };
    std::int32_t y { 0 };
    std::int32_t prev_x { 0 };
    std::int32_t prev_y { 0 };
    bool maximized { false };
    bool visible { true };
    bool decorated { true };
    bool fullscreen { false };

    bool operator==(SavedWindowState const&) const = default;
};

using WindowStates = std::map<std::string, SavedWindowState, std::less<>>;

// Pretty-printed with two spaces, members in their fixed order.
std::string serialize_window_states(WindowStates const&);
// Anything that is not a complete, well-typed state map gives nothing.
std::optional<WindowStates> parse_window_states(std::string_view);

struct Rectangle {
    std::int64_t x { 0 };
    std::int64_t y { 0 };
    std::int64_t width { 0 };
    std::int64_t height { 0 };
};

// What to apply to a window as it is created. Empty members are left to the system.
struct RestorePlan {
    bool decorated { true };
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    bool maximized { false };
    bool fullscreen { false };
    bool focus { true };
};

// X11 carries window coordinates and sizes in 16 bits.
inline constexpr std::int64_t largest_window_size = 32767;

// Nothing for the default state. The saved position is used only when the saved rectangle overlaps a
// monitor; sizes of 0 or beyond what X11 can carry are left to the system.
std::optional<RestorePlan> plan_restore(SavedWindowState const&, std::vector<Rectangle> const& monitors);

// The states of the run, read once at start and written once at exit. Thread-safe.
class WindowStateStore {
public:
    // A missing, unreadable or invalid file gives an empty store.
    explicit WindowStateStore(std::filesystem::path file);

    std::optional<SavedWindowState> get(std::string_view label) const;
    void set(std::string const& label, SavedWindowState);
    // Changes an existing entry under the lock; answers whether there was one.
    bool update(std::string_view label, std::function<void(SavedWindowState&)> const&);

    // Creates the directory when missing and replaces the file in one step, so a crash mid-write
    // leaves the previous file whole.
    Result<void> save() const;

private:
    std::filesystem::path m_file;
    mutable std::mutex m_mutex;
    WindowStates m_states;
};

}
