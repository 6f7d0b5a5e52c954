#include "editor/wrap.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <unicode/utf8.h>

namespace orv::editor {

namespace {

constexpr std::size_t max_continuation_indent = 256;

bool is_word_char(char32_t c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    if ((c >= 0xC0 && c <= 0x24F) || (c >= 0x400 && c <= 0x4FF) || c == 0x22EF)
        return true;
    switch (c) {
    case '#': case '$': case '%': case '\'': case ',': case '-': case '.': case ':':
    case '=': case '@': case '^': case '_': case '~':
        return true;
    default:
        return false;
    }
}

std::uint64_t hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

} // namespace

std::vector<std::size_t> wrap_breaks(std::string_view text, const display::CharWidths& widths, float wrap_width)
{
    std::vector<std::size_t> breaks;
    float width = 0;
    std::size_t last_break = 0;
    std::optional<std::size_t> candidate;  // a break opportunity before this offset
    float candidate_width = 0;             // the width reached before it
    std::optional<std::size_t> first_non_space;
    std::optional<std::size_t> indent;
    char32_t previous = 0;

    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const auto offset = static_cast<std::size_t>(index);
        char32_t c = bytes[index];
        if (c < 0x80) {
            ++index;
        } else {
            UChar32 code = 0;
            U8_NEXT_OR_FFFD(bytes, index, length, code);
            c = static_cast<char32_t>(code);
        }
        if (c == '\n')
            continue;
        if (first_non_space) {
            const bool word = is_word_char(c);
            if ((word && previous == ' ') || (!word && c != ' ')) {
                candidate = offset;
                candidate_width = width;
            }
        }
        if (c != ' ' && !first_non_space)
            first_non_space = offset;
        const float char_width = widths.of(c);
        width += char_width;
        if (width > wrap_width && offset > last_break) {
            if (!indent && first_non_space)
                indent = std::min(*first_non_space - last_break, max_continuation_indent);
            if (candidate) {
                last_break = *candidate;
                width -= candidate_width;
                candidate.reset();
            } else {
                last_break = offset;
                width = char_width;
            }
            if (indent)
                width += widths.space() * static_cast<float>(*indent);
            breaks.push_back(last_break);
            continue;  // the overflowing character does not become the previous one
        }
        previous = c;
    }
    return breaks;
}

std::vector<Row> rows_from_breaks(std::size_t start, std::size_t length, const std::vector<std::size_t>& breaks)
{
    std::vector<Row> rows;
    std::size_t previous = 0;
    for (const std::size_t at : breaks) {
        if (at > previous && at < length) {
            rows.push_back({start + previous, start + at});
            previous = at;
        }
    }
    rows.push_back({start + previous, start + length});
    return rows;
}

void SoftWrap::toggle()
{
    m_enabled = !m_enabled;
    m_rows.clear();
}

void SoftWrap::set_enabled(Switch value)
{
    const bool enabled = value == Switch::On;
    if (enabled != m_enabled)
        toggle();
}

bool SoftWrap::update_wrap_width(float width)
{
    if (m_wrap_width && std::abs(*m_wrap_width - width) <= 0.5f)
        return false;
    m_wrap_width = width;
    m_rows.clear();
    return true;
}

std::vector<Row> SoftWrap::rows_for_line(const WrapContext& context, std::size_t line)
{
    const auto& rope = context.buffer.text();
    const std::size_t start = context.buffer.line_start(line);
    const std::size_t end = rope.line_content_end(line);
    if (start == end || !m_enabled || !m_wrap_width)
        return {Row{start, end}};

    const std::string text = rope.text_in(start, end);
    const std::uint64_t hash = hash_text(text);
    auto found = m_rows.find(line);
    if (found == m_rows.end() || found->second.text_hash != hash) {
        const auto display = display::DisplayText::build(text, context.tab_size, 0);
        std::vector<std::size_t> breaks;
        if (!display.text.empty()) {
            for (const std::size_t at : wrap_breaks(display.text, context.measurer.char_widths(), *m_wrap_width)) {
                const std::size_t source = display.to_source(at);
                if (source > 0 && source < text.size())
                    breaks.push_back(source);
            }
        }
        found = m_rows.insert_or_assign(line, WrapEntry{hash, std::move(breaks)}).first;
    }
    return rows_from_breaks(start, text.size(), found->second.breaks);
}

DisplayPosition SoftWrap::display_position(const WrapContext& context, std::size_t offset)
{
    offset = std::min(offset, context.buffer.text().size());
    const std::size_t line = context.buffer.offset_to_point(offset).row;
    if (display::is_long_line(context.buffer, line, state())) {
        const std::size_t column = context.columns.visual_column(context.buffer, line, offset, context.tab_size);
        return {line, 0, static_cast<double>(column) * context.measurer.cell_width()};
    }
    const auto rows = rows_for_line(context, line);
    const auto holding = std::find_if(rows.begin(), rows.end(), [offset](const Row& r) { return r.end > offset; });
    const auto index = holding == rows.end() ? rows.size() - 1 : static_cast<std::size_t>(holding - rows.begin());
    const Row& row = rows[index];
    const auto display = display::display_text_for(context.buffer, row.start, row.end, context.tab_size);
    const std::size_t position = display.to_display(std::min(offset - std::min(offset, row.start), row.end - row.start));
    return {line, index, context.measurer.x_for_index(display.text, position)};
}

std::size_t SoftWrap::offset_for_x(const WrapContext& context, std::size_t line, std::size_t row, double x)
{
    const auto& rope = context.buffer.text();
    if (display::is_long_line(context.buffer, line, state()))
        return context.columns.offset_at_visual_column(context.buffer, line, x / context.measurer.cell_width(),
                                                       context.tab_size);
    const auto rows = rows_for_line(context, line);
    const Row& chosen = rows[std::min(row, rows.size() - 1)];
    const auto display = display::display_text_for(context.buffer, chosen.start, chosen.end, context.tab_size);
    const std::size_t index =
        std::min(context.measurer.index_for_x(display.text, static_cast<float>(std::max(x, 0.0))), display.text.size());
    const std::size_t source = display.to_source(index);
    std::size_t offset = std::min(chosen.start + std::min(source, chosen.end - chosen.start), rope.size());
    while (offset > 0 && offset < rope.size() && (static_cast<unsigned char>(rope.byte_at(offset)) & 0xC0) == 0x80)
        --offset;
    return offset;
}

} // namespace orv::editor
