#pragma once
// What an editor paint reports to the benchmark, to the visible tests and to the diagnostics
// run. Each hook is a global that exists only in the run that wants it; without it a paint
// reports nothing and costs one look-up.

#include <cstdint>
#include <functional>

#include "editor/element/element.h"
#include "framework/app.h"

namespace orv::editor {

class Editor;

struct BenchmarkPaintHook {
    std::function<void(framework::EntityId editor, std::uint64_t revision, std::uint64_t first_line,
                       std::size_t row_count)>
        painted;
};
struct VisibleTestPaintHook {
    std::function<void(framework::EntityId editor, std::uint64_t revision, std::size_t row_count,
                       bool highlighter_idle)>
        painted;
};
struct DiagnosticsPaintHook {
    std::function<void(float bounds_height, framework::EntityId editor, std::uint64_t revision,
                       std::uint64_t highlight_version, bool settled, const LayoutSnapshot& layout)>
        editor_painted;
};

struct PaintReport {
    framework::EntityId editor{};
    float bounds_height = 0;
    std::uint64_t revision = 0;
    std::uint64_t highlight_version = 0;
    bool highlight_settled = false;
    bool highlighter_idle = false;
    const LayoutSnapshot* layout = nullptr;
};

// Calls the installed hooks in their order: benchmark, visible tests, diagnostics.
void report_paint(const framework::AppContext& cx, const PaintReport& report);

}  // namespace orv::editor
