#include "markdown/render/render.h"

#include <array>
#include <utility>

#include "framework/frame_context.h"
#include "framework/image.h"
#include "ui/icons.h"

namespace orv::markdown {

namespace {

using namespace framework;

// Reports its child's bounds once layout has placed it, every frame.
class LayoutProbe : public Element {
public:
    LayoutProbe(AnyElement child, std::function<void(Bounds)> placed)
        : m_child(std::move(child)), m_placed(std::move(placed))
    {
    }
    LayoutId request_layout(FrameContext& cx) override
    {
        m_layout_id = m_child->request_layout(cx);
        return m_layout_id;
    }
    void prepaint(Bounds bounds, FrameContext& cx) override
    {
        m_placed(bounds);
        m_child->prepaint(bounds, cx);
    }
    void paint(Bounds bounds, FrameContext& cx) override { m_child->paint(bounds, cx); }

private:
    AnyElement m_child;
    std::function<void(Bounds)> m_placed;
};

std::string child_path(std::string_view path, std::size_t index)
{
    std::string out(path);
    out += '.';
    out += std::to_string(index);
    return out;
}

std::vector<AnyElement> nested(const std::vector<Block>& blocks, const Style& style, std::string_view path,
                               std::size_t depth, Window& window)
{
    std::vector<AnyElement> children;
    children.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        children.push_back(render_block_at(blocks[i], style, child_path(path, i), depth + 1, false, window));
    return children;
}

struct CalloutLook {
    std::string_view icon;
    theme::Hsla theme::Theme::*colour;
};

CalloutLook callout_look(std::string_view kind)
{
    struct Row {
        std::initializer_list<std::string_view> kinds;
        CalloutLook look;
    };
    static const std::array<Row, 8> rows{{
        {{"tip", "hint", "important"}, {"info", &theme::Theme::success}},
        {{"bug", "fail", "error", "danger", "failure", "missing"}, {"circle-x", &theme::Theme::error}},
        {{"faq", "help", "question"}, {"circle-alert", &theme::Theme::accent}},
        {{"done", "check", "success"}, {"circle-check", &theme::Theme::success}},
        {{"cite", "tldr", "quote", "abstract", "summary"}, {"book-open", &theme::Theme::text_muted}},
        {{"attention", "warning", "caution"}, {"triangle-alert", &theme::Theme::warning}},
        {{"todo"}, {"list-checks", &theme::Theme::accent}},
        {{"example"}, {"list-tree", &theme::Theme::accent}},
    }};
    for (const auto& row : rows) {
        for (const auto name : row.kinds)
            if (name == kind)
                return row.look;
    }
    return {"info", &theme::Theme::accent};
}

std::string callout_title(const Callout& callout)
{
    if (!callout.title.empty())
        return callout.title;
    auto title = callout.kind;
    if (!title.empty() && title.front() >= 'a' && title.front() <= 'z')
        title.front() = static_cast<char>(title.front() - 'a' + 'A');
    return title;
}

float heading_factor(std::uint8_t level)
{
    switch (level) {
    case 1:
        return 2.0f;
    case 2:
        return 1.55f;
    case 3:
        return 1.3f;
    case 4:
        return 1.12f;
    default:
        return 1.0f;
    }
}

std::string list_text(const List& list)
{
    std::string out;
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        const auto& item = list.items[i];
        if (i > 0)
            out += '\n';
        out += list.ordered ? std::to_string(list.start + i) + ". " : "- ";
        if (item.checked == TaskState::Checked)
            out += "[x] ";
        else if (item.checked == TaskState::Unchecked)
            out += "[ ] ";
        for (std::size_t b = 0; b < item.blocks.size(); ++b) {
            if (b > 0)
                out += '\n';
            out += block_plain_text(item.blocks[b]);
        }
    }
    return out;
}

std::string table_text(const Table& table)
{
    const auto row_text = [](const std::vector<Cell>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += " | ";
            out += inline_display_text(cells[i], false, nullptr);
        }
        return out;
    };
    std::string out = row_text(table.header);
    for (const auto& row : table.rows)
        out += "\n" + row_text(row);
    return out;
}

}  // namespace

std::string block_plain_text(const Block& block)
{
    return std::visit(
        [](const auto& value) -> std::string {
            using B = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<B, Heading> || std::is_same_v<B, Paragraph>) {
                return inline_display_text(value.runs, false, nullptr);
            } else if constexpr (std::is_same_v<B, Code>) {
                return value.code;
            } else if constexpr (std::is_same_v<B, LinkedCode>) {
                return value.text;
            } else if constexpr (std::is_same_v<B, Mermaid>) {
                return value.source;
            } else if constexpr (std::is_same_v<B, Quote> || std::is_same_v<B, Callout> ||
                                 std::is_same_v<B, Footnote>) {
                std::string out;
                for (const auto& child : value.blocks) {
                    if (!out.empty())
                        out += '\n';
                    out += block_plain_text(child);
                }
                return out;
            } else if constexpr (std::is_same_v<B, List>) {
                return list_text(value);
            } else if constexpr (std::is_same_v<B, Table>) {
                return table_text(value);
            } else if constexpr (std::is_same_v<B, Html>) {
                return value.html;
            } else if constexpr (std::is_same_v<B, Image>) {
                return value.alt;
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                return value.text;
            } else {
                static_assert(std::is_same_v<B, Rule>);
                return {};
            }
        },
        block.value);
}

AnyElement record_layout(AnyElement element, AnchorKey key, std::optional<AnchorGeometry> geometry, const Style& style)
{
    if (!style.visual_layouts)
        return element;
    return std::make_unique<LayoutProbe>(
        std::move(element), [layouts = style.visual_layouts, key, geometry = std::move(geometry)](Bounds bounds) {
            (*layouts)[key] = {bounds, geometry};
        });
}

AnyElement render_block_at(const Block& block, const Style& style, std::string_view path, std::size_t depth, bool first,
                           Window& window)
{
    const auto& theme = *style.theme;
    const float radius = 0.375f * window.rem_size();
    const auto box = [&](std::uint64_t line) { return div().id(element_id(style, path, "block", line)).w_full(); };
    return std::visit(
        [&](const auto& value) -> AnyElement {
            using B = std::decay_t<decltype(value)>;
            const auto line = value.line;
            if constexpr (std::is_same_v<B, Heading>) {
                const float size = style.font_size * heading_factor(value.level);
                const float top = first ? 0.f : value.level <= 2 ? 22.f : 16.f;
                auto heading = box(line)
                                   .margin_edges({px(top), {}, px(10), {}})
                                   .text_size(px(size))
                                   .line_height(1.3f)
                                   .font_weight(FontWeight::Bold);
                if (value.level <= 2)
                    heading = Div(std::move(heading)
                                      .padding_edges({{}, {}, px(6), {}})
                                      .border_edges({0, 0, 1, 0}, color_of(theme.border_variant)));
                return into_any(std::move(heading).child(
                    render_inlines(value.runs, style, path, line, depth, theme.text, true, true)));
            } else if constexpr (std::is_same_v<B, Paragraph>) {
                return into_any(
                    box(line)
                        .margin_edges({{}, {}, px(12), {}})
                        .child(render_inlines(value.runs, style, path, line, depth, theme.text, false, true)));
            } else if constexpr (std::is_same_v<B, Quote>) {
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .padding_edges({{}, {}, {}, px(14)})
                                    .border_edges({0, 0, 0, 3}, color_of(theme.accent, 0.6f))
                                    .text_color(color_of(theme.text_muted))
                                    .children(nested(value.blocks, style, path, depth, window)));
            } else if constexpr (std::is_same_v<B, Callout>) {
                const auto look = callout_look(value.kind);
                const auto& colour = theme.*look.colour;
                auto title = div()
                                 .flex_row()
                                 .items(Align::Center)
                                 .gap(px(6))
                                 .margin_edges({{}, {}, px(value.blocks.empty() ? 0.f : 6.f), {}})
                                 .text_color(color_of(colour))
                                 .font_weight(FontWeight::Semibold)
                                 .child(ui::icon_sized(look.icon, 15, colour));
                auto title_font = style.text_font;
                title_font.weight = 600;
                title = Div(std::move(title).child(render_plain_text(callout_title(value), {2, &block},
                                                                     element_id(style, path, "callout-title", line),
                                                                     title_font, colour, style)));
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .rounded(radius)
                                    .bg(color_of(colour, 0.08f))
                                    .border_edges({0, 0, 0, 3}, color_of(colour))
                                    .padding_edges({px(8), px(14), px(8), px(14)})
                                    .child(std::move(title))
                                    .children(nested(value.blocks, style, path, depth, window)));
            } else if constexpr (std::is_same_v<B, Rule>) {
                return into_any(box(line).h(px(1)).bg(color_of(theme.border)).margin_edges({px(20), {}, px(20), {}}));
            } else if constexpr (std::is_same_v<B, Html>) {
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .font_family(style.code_font.families())
                                    .text_size(px(style.code_size))
                                    .text_color(color_of(theme.text_muted))
                                    .child(render_plain_text(value.html, {1, &value.html},
                                                             element_id(style, path, "html-text", line),
                                                             style.code_font, theme.text_muted, style)));
            } else if constexpr (std::is_same_v<B, FrontMatter>) {
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(16), {}})
                                    .padding(px(10))
                                    .rounded(radius)
                                    .bg(color_of(theme.surface))
                                    .font_family(style.code_font.families())
                                    .text_size(px(style.code_size))
                                    .text_color(color_of(theme.text_muted))
                                    .whitespace_nowrap()
                                    .child(render_plain_text(value.text, {1, &value.text},
                                                             element_id(style, path, "frontmatter-text", line),
                                                             style.code_font, theme.text_muted, style)));
            } else if constexpr (std::is_same_v<B, Footnote>) {
                return into_any(
                    box(line)
                        .flex_row()
                        .margin_edges({{}, {}, px(8), {}})
                        .gap(rems(0.5f))
                        .text_size(rems(0.875f))
                        .text_color(color_of(theme.text_muted))
                        .child(render_plain_text("[" + value.label + "]", {2, &block},
                                                 element_id(style, path, "footnote-label", line), style.text_font,
                                                 theme.text_muted, style))
                        .child(div().flex_col().flex_1().children(nested(value.blocks, style, path, depth, window))));
            } else if constexpr (std::is_same_v<B, Image>) {
                if (const auto local = local_image_path(value.url, style.base_dir)) {
                    auto image = file_image(*local)
                                     .id(element_id(style, path, "image", line))
                                     .max_w(fraction(1))
                                     .rounded(radius);
                    return into_any(
                        box(line)
                            .margin_edges({{}, {}, px(12), {}})
                            .child(record_layout(into_any(std::move(image)), {2, &block}, std::nullopt, style)));
                }
                auto text = value.alt.empty() ? value.url : value.alt + " \u2014 " + value.url;
                return into_any(box(line)
                                    .margin_edges({{}, {}, px(12), {}})
                                    .padding(px(10))
                                    .rounded(radius)
                                    .border(1, color_of(theme.border_variant))
                                    .text_color(color_of(theme.text_muted))
                                    .flex_row()
                                    .gap(rems(0.5f))
                                    .child(ui::icon_sized("image", 14, theme.text_muted))
                                    .child(render_plain_text(std::move(text), {2, &block},
                                                             element_id(style, path, "image-text", line),
                                                             style.text_font, theme.text_muted, style)));
            } else {
                // Code, linked code, diagrams, lists and tables: their text, until they get boxes of their own.
                const bool code =
                    std::is_same_v<B, Code> || std::is_same_v<B, LinkedCode> || std::is_same_v<B, Mermaid>;
                auto plain = box(line).margin_edges({{}, {}, px(12), {}}).text_color(color_of(theme.text));
                if (code)
                    plain =
                        Div(std::move(plain).font_family(style.code_font.families()).text_size(px(style.code_size)));
                return into_any(std::move(plain).child(
                    render_plain_text(block_plain_text(block), {2, &block}, element_id(style, path, "plain-text", line),
                                      code ? style.code_font : style.text_font, theme.text, style)));
            }
        },
        block.value);
}

}  // namespace orv::markdown
