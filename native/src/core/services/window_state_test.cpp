/*
 * Checks the saved window states from text to disk. The first two tests cover the JSON form, its
 * exact layout and the inputs it refuses; the third gives hand-made states and two monitors to the
 * restore plan; the last runs a store in a temporary directory. The brace initialisers follow the
 * member order of SavedWindowState: width, height, x, y, prev_x, prev_y, maximized, visible,
 * decorated, fullscreen.
 */
#include "core/services/window_state.hpp"

#include "core/bridge/test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace calvora::services {
namespace {

using bridge::testing::TemporaryDirectory;

TEST(WindowStateFile, WrittenPrettyWithMembersInOrder)
{
    WindowStates states { { "main", { 1024, 700, 100, 50, 90, 40, true, true, false, false } } };
    EXPECT_EQ(serialize_window_states(states), R"({
  "main": {
    "width": 1024,
    "height": 700,
    "x": 100,
    "y": 50,
    "prev_x": 90,
    "prev_y": 40,
    "maximized": true,
    "visible": true,
    "decorated": false,
    "fullscreen": false
  }
})");
    // The defaulted operator== compares every field, so the round trip would show a lost member.
    EXPECT_EQ(parse_window_states(serialize_window_states(states)), states);
}

TEST(WindowStateFile, AnythingIncompleteGivesNoState)
{
    auto const valid_main = R"("main":{"width":1,"height":2,"x":-3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
    // Proves the shared text valid, so that the truncated case below fails for its missing brace
    // alone.
    ASSERT_TRUE(parse_window_states(std::string("{") + valid_main + "}"));
    // In order: empty text, an array, an entry that is no object, a missing closing brace, no
    // fullscreen member, a negative width, an x above 2147483647, a fractional width, and a number
    // where a boolean belongs.
    for (std::string text : {
             std::string(""),
             std::string("[]"),
             std::string("{\"main\": 3}"),
             std::string("{") + valid_main,
             std::string(R"({"main":{"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true}})"),
             std::string(R"({"main":{"width":-1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
             std::string(R"({"main":{"width":1,"height":2,"x":3000000000,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
             std::string(R"({"main":{"width":1.5,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})"),
             std::string(R"({"main":{"width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":0,"visible":true,"decorated":true,"fullscreen":false}})"),
         })
        EXPECT_FALSE(parse_window_states(text)) << text;
}

TEST(WindowStateRestore, Plans)
{
    // Side by side: the second starts at x 1280, where the first ends, and reaches to 3200.
    std::vector<Rectangle> const monitors { { 0, 0, 1280, 800 }, { 1280, 0, 1920, 1080 } };
    EXPECT_FALSE(plan_restore(SavedWindowState {}, monitors));

    SavedWindowState moved { 900, 700, 100, 50, 0, 0, false, true, true, false };
    auto plan = plan_restore(moved, monitors).value();
    EXPECT_EQ(plan.position, (std::pair<std::int32_t, std::int32_t> { 100, 50 }));
    EXPECT_EQ(plan.size, (std::pair<std::uint32_t, std::uint32_t> { 900, 700 }));
    EXPECT_FALSE(plan.maximized);
    EXPECT_TRUE(plan.decorated);

    // A maximised window goes to its last normal place first.
    SavedWindowState maximised { 900, 700, 0, 0, 100, 50, true, true, true, false };
    plan = plan_restore(maximised, monitors).value();
    EXPECT_EQ(plan.position, (std::pair<std::int32_t, std::int32_t> { 100, 50 }));
    EXPECT_TRUE(plan.maximized);

    // On the second monitor, and partly off the first one's edge.
    EXPECT_TRUE(plan_restore({ 800, 600, 2000, 100, 0, 0, false, true, true, false }, monitors).value().position);
    // -700 + 800 = 100 and -500 + 600 = 100, so a corner of 100 by 100 pixels still lies on the
    // first monitor.
    EXPECT_TRUE(plan_restore({ 800, 600, -700, -500, 0, 0, false, true, true, false }, monitors).value().position);

    // A monitor that is gone: the size stays, the place is the system's.
    plan = plan_restore({ 800, 600, 5000, 100, 0, 0, false, true, true, true }, monitors).value();
    EXPECT_FALSE(plan.position);
    EXPECT_EQ(plan.size, (std::pair<std::uint32_t, std::uint32_t> { 800, 600 }));
    EXPECT_TRUE(plan.fullscreen);
    // -800 + 800 = 0 just touches the left edge, which is no overlap.
    EXPECT_FALSE(plan_restore({ 800, 600, -800, 100, 0, 0, false, true, true, false }, monitors).value().position);

    // Beyond what X11 carries.
    plan = plan_restore({ 40000, 600, 0, 0, 0, 0, false, false, false, false }, monitors).value();
    EXPECT_FALSE(plan.size);
    EXPECT_FALSE(plan.decorated);
    EXPECT_FALSE(plan.focus);
    // The rectangle at 10, 10 is on a monitor, but a maximized window uses prev_x, and -40000 is
    // below -32768.
    EXPECT_FALSE(plan_restore({ 800, 600, 10, 10, -40000, 5, true, true, true, false }, monitors).value().position);
    EXPECT_FALSE(plan_restore({ 0, 600, 10, 10, 0, 0, false, true, true, false }, monitors).value().size);
}

TEST(WindowStateStore, SavesAtomicallyAndReadsBack)
{
    TemporaryDirectory root;
    auto file = root.path() / "config" / "com.calvora.Calvora" / window_state_file_name;
    WindowStateStore store(file);
    EXPECT_FALSE(store.get("main"));
    EXPECT_FALSE(store.update("main", [](SavedWindowState&) {}));
    store.set("main", { 800, 600, 10, 20, 0, 0, false, true, true, false });
    EXPECT_TRUE(store.update("main", [](SavedWindowState& state) { state.maximized = true; }));
    ASSERT_FALSE(store.save().is_error());
    // The state file is alone in its directory, so no temporary file was left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);

    WindowStateStore reread(file);
    EXPECT_EQ(reread.get("main"), (SavedWindowState { 800, 600, 10, 20, 0, 0, true, true, true, false }));

    // The stream is a temporary that closes at the end of the statement, so the text is written
    // out before the next store reads it.
    std::ofstream(file) << "{ not json";
    EXPECT_FALSE(WindowStateStore(file).get("main"));
}

}
}
