/*
 * Drives the paint hooks, both directly and through window refreshes, and reads back what the
 * Probe global recorded. install_probe sets up that global and returns the receiver for the first
 * workspace paint. Editor paints then go into one bounded ring per editor, with the visible row
 * figures worked out from the layout, while the first workspace paint goes out once, over the
 * channel and as a line on stdout. Without install_probe the hooks must leave the app untouched.
 */
#include "diagnostics/driver/probe.h"

#include <gtest/gtest.h>

#include "diagnostics/driver/driver.h"
#include "editor/element/element.h"
#include "framework/test_app.h"
#include "workspace/workspace_host.h"

namespace orv::diagnostics {
namespace {

namespace fw = orv::framework;

editor::LayoutSnapshot rows_at(fw::Point origin, std::initializer_list<float> tops)
{
    editor::LayoutSnapshot layout;
    layout.origin = origin;
    std::uint64_t line = 10;
    for (const float top : tops) {
        editor::RowLayout row;
        row.line = line;
        row.start = line * 100;
        row.end = line * 100 + 50;
        row.y = top;
        layout.rows.push_back(row);
        ++line;
    }
    return layout;
}

TEST(DiagnosticsProbe, FullRingDropsItsOldestAndAClearedEditorStartsAnew)
{
    fw::TestApp app;
    [[maybe_unused]] auto first = install_probe(app);
    const auto layout = rows_at({0, 0}, {0});
    const fw::EntityId editor{7};
    const fw::EntityId other{8};
    // Runs one past the capacity, so revision 1 is pushed out, revision 2 becomes the front and
    // the drop counter reaches 1.
    for (std::uint64_t revision = 1; revision <= paint_ring_size + 1; ++revision)
        editor_painted(editor, revision, 0, true, layout, 100, app);
    editor_painted(other, 1, 0, true, layout, 100, app);

    const auto& probe = app.global<Probe>();
    const auto& ring = probe.paints.at(editor);
    ASSERT_EQ(ring.size(), paint_ring_size);
    EXPECT_EQ(ring.front().revision, 2u);
    EXPECT_EQ(ring.back().revision, paint_ring_size + 1);
    EXPECT_EQ(probe.dropped_paints, 1u);
    EXPECT_EQ(probe.paints.at(other).size(), 1u);

    // Clearing removes the editor's whole entry from the map, but the drop counter belongs to the
    // probe and keeps its 1.
    driver::clear_paints(editor, app);
    EXPECT_FALSE(app.global<Probe>().paints.contains(editor));
    editor_painted(editor, 900, 0, true, layout, 100, app);
    EXPECT_EQ(app.global<Probe>().paints.at(editor).size(), 1u);
    EXPECT_EQ(app.global<Probe>().dropped_paints, 1u);
}

TEST(DiagnosticsProbe, VisibleRowsFollowTheElementsVisibleArea)
{
    const struct {
        const char* name;
        editor::LayoutSnapshot layout;
        float height;
        std::uint64_t visible_rows, first_line, first_offset, last_offset;
    } cases[] = {
        // A row partly above the top and one whose top lies past the bottom are left out.
        {"clipped at both ends", rows_at({0, 100}, {-5, 0, 20, 40, 60}), 50, 3, 11, 1100, 1350},
        {"row touching the bottom", rows_at({0, 0}, {0, 20, 40}), 40, 2, 10, 1000, 1150},
        {"no rows", rows_at({0, 0}, {}), 50, 0, 0, 0, 0},
        {"all below", rows_at({0, 0}, {80, 100}), 50, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        fw::TestApp app;
        [[maybe_unused]] auto first = install_probe(app);
        editor_painted(fw::EntityId{1}, 4, 9, false, c.layout, c.height, app);
        const auto& paint = app.global<Probe>().paints.at(fw::EntityId{1}).back();
        EXPECT_EQ(paint.visible_rows, c.visible_rows) << c.name;
        EXPECT_EQ(paint.first_line, c.first_line) << c.name;
        EXPECT_EQ(paint.first_offset, c.first_offset) << c.name;
        EXPECT_EQ(paint.last_offset, c.last_offset) << c.name;
        EXPECT_EQ(paint.revision, 4u) << c.name;
        EXPECT_EQ(paint.generation, 9u) << c.name;
        EXPECT_EQ(paint.at, app.now()) << c.name;
    }
}

TEST(DiagnosticsProbe, FirstWorkspacePaintIsSentAndPrintedOnceWithTwoWindows)
{
    workspace::test::WorkspaceWindow host;
    auto first = install_probe(host.app);
    testing::internal::CaptureStdout();
    host.window->refresh();
    host.app.run_until_parked();
    const auto painted_at = host.app.now();
    // Sets the two windows' paints 5 ms apart, so the time received below can only be that of the
    // first.
    host.app.advance_clock(std::chrono::milliseconds(5));
    host.app.open_test_window({800, 500}, [](fw::Window& w, fw::App& a) {
        return fw::AnyView(a.new_entity<workspace::Workspace>(
            [&](workspace::WorkspaceCx& cx) { return workspace::Workspace::create(std::nullopt, w, cx); }));
    });
    host.window->refresh();
    host.app.run_until_parked();
    const auto printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed, "ORV_BENCHMARK_FIRST_PAINT\n");
    EXPECT_EQ(first.try_receive(), painted_at);
    EXPECT_EQ(first.try_receive(), std::nullopt);
    EXPECT_FALSE(host.app.global<Probe>().first_paint);
}

// Nothing calls install_probe here. Whether reached by a refresh or called directly, the hooks
// must print nothing and must not create the global as a side effect.
TEST(DiagnosticsProbe, HooksDoNothingWithoutTheirGlobals)
{
    workspace::test::WorkspaceWindow host;
    host.add(0, host.editor_tab("a.rs"));
    testing::internal::CaptureStdout();
    host.window->refresh();
    host.app.run_until_parked();
    editor_painted(fw::EntityId{1}, 1, 0, true, rows_at({0, 0}, {0}), 10, host.app);
    workspace_painted(host.app);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(host.app.has_global<Probe>());
}

TEST(DiagnosticsProbe, ADroppedSenderClosesTheChannel)
{
    fw::TestApp app;
    auto first = install_probe(app);
    EXPECT_FALSE(first.closed());
    // Destroys the sender before anything was sent, so the receiver sees a closed channel and gets
    // nullopt instead of a time.
    app.global<Probe>().first_paint.reset();
    EXPECT_TRUE(first.closed());
    EXPECT_EQ(first.try_receive(), std::nullopt);
}

}  // namespace
}  // namespace orv::diagnostics
