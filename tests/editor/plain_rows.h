#pragma once
// Snapshot rows for a text without wrapping or folds: one row per line, each `row_height` high.

#include <memory>
#include <vector>

#include "editor/element/element.h"
#include "text/buffer.h"

namespace orv::editor::test {

inline std::vector<RowLayout> plain_rows(const text::Buffer& buffer, float row_height)
{
    std::vector<RowLayout> rows;
    for (std::uint64_t line = 0; line < buffer.line_count(); ++line) {
        auto text = buffer.line_text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        RowLayout row;
        row.display = std::make_shared<display::DisplayText>(display::DisplayText::build(text, 4, 0));
        row.line = line;
        row.start = buffer.line_start(line);
        row.end = row.start + text.size();
        row.y = static_cast<float>(line) * row_height;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orv::editor::test
