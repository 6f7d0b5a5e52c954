#pragma once
// A display geometry for tests: every byte is one cell of 10 pixels, and under soft wrap a line
// breaks into rows of a fixed number of cells.

#include <algorithm>
#include <cmath>

#include "editor/editor.h"

namespace orv::editor::test {

class MonospaceGeometry final : public Geometry {
public:
    static constexpr double cell = 10;

    explicit MonospaceGeometry(std::uint64_t wrap_columns = 0) : m_wrap(wrap_columns) {}

    std::vector<ByteRange> rows_for_line(const Editor& editor, std::uint64_t line) override
    {
        const auto& rope = editor.buffer().text();
        const auto start = rope.line_start(static_cast<std::size_t>(line));
        const auto end = rope.line_content_end(static_cast<std::size_t>(line));
        if (!editor.soft_wrap() || m_wrap == 0 || end - start <= m_wrap)
            return {{start, end}};
        std::vector<ByteRange> rows;
        for (auto at = start; at < end; at += m_wrap)
            rows.push_back({at, std::min<std::size_t>(at + m_wrap, end)});
        return rows;
    }

    DisplayPoint display_position(const Editor& editor, std::uint64_t offset) override
    {
        const auto point = editor.buffer().text().offset_to_point(static_cast<std::size_t>(offset));
        const auto rows = rows_for_line(editor, point.row);
        std::uint64_t row = 0;
        while (row + 1 < rows.size() && offset >= rows[row + 1].start)
            ++row;
        return {point.row, row, static_cast<double>(offset - rows[row].start) * cell};
    }

    std::uint64_t offset_for_x(const Editor& editor, std::uint64_t line, std::uint64_t row, double x) override
    {
        const auto rows = rows_for_line(editor, line);
        const auto r = std::min<std::uint64_t>(row, rows.size() - 1);
        // A wrapped row ends before the first cell of the next one.
        const auto last = r + 1 < rows.size() ? rows[r].end - 1 : rows[r].end;
        const auto column = static_cast<std::uint64_t>(std::lround(std::max(0.0, x) / cell));
        return std::min<std::uint64_t>(rows[r].start + column, last);
    }

private:
    std::uint64_t m_wrap;
};

}  // namespace orv::editor::test
