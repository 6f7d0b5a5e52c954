/*
 * Looks up the three hook globals in turn and passes each the part of the paint report it takes,
 * skipping one that is not set or holds an empty function.
 */
#include "editor/element/paint_hooks.h"

namespace orv::editor {

void report_paint(const framework::AppContext& cx, const PaintReport& report)
{
    // Dereferenced before any look-up, so the report needs a layout even when no hook is
    // installed.
    const auto& layout = *report.layout;
    if (const auto* hook = cx.try_global<BenchmarkPaintHook>(); hook && hook->painted)
        hook->painted(report.editor, report.revision, layout.rows.empty() ? 0 : layout.rows.front().line,
                      layout.rows.size());
    if (const auto* hook = cx.try_global<VisibleTestPaintHook>(); hook && hook->painted)
        hook->painted(report.editor, report.revision, layout.rows.size(), report.highlighter_idle);
    if (const auto* hook = cx.try_global<DiagnosticsPaintHook>(); hook && hook->editor_painted)
        hook->editor_painted(report.bounds_height, report.editor, report.revision, report.highlight_version,
                             report.highlight_settled, layout);
}

}  // namespace orv::editor
