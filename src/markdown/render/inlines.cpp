/*
 * Turns the inline runs of a parsed Markdown block into one flat string with font runs, clickable
 * byte ranges and their targets, and then into an element. inline_text builds those pieces,
 * render_inlines names them, and render_styled_text hands them either to the preview's selectable
 * element or to a plain rich text element, whose clicks end in activate_target.
 * append_display_text builds the same string without styling, so a change to the text in one must
 * be made in the other. Task chips and checkboxes skip that path and call the preview directly.
 * Handlers hold the preview weakly and lock it on each click.
 */
#include "markdown/render/inlines.h"

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "base/utf8_text.h"
#include "ui/icons.h"

namespace orv::markdown {

namespace {

// Two bytes in UTF-8, so whatever measures a text containing it must count bytes and not
// characters.
constexpr std::string_view nbsp = "\u00a0";

// Every kind but a commit counts as a request, so a kind added later lands on the request side
// here.
bool is_request(const TaskRef& reference) { return reference.kind != TaskRef::Kind::Commit; }

// The match is case-sensitive and on the prefix alone; a "wiki:" link or a path is not a web link.
bool is_web(std::string_view link) { return link.starts_with("http://") || link.starts_with("https://"); }

// Appends the text with every newline drawn as a space.
void append_flat(std::string& out, std::string_view text)
{
    // Only the bytes appended here are rewritten, since earlier ones may hold a '\n' put there by
    // a line break run, which must stay. One byte replaces one byte, so lengths do not change.
    const auto start = out.size();
    out += text;
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(), '\n', ' ');
}

// The chip text of a status word: its spaces no place to wrap, one no-break space on each side.
std::string chip_text(std::string_view word)
{
    // The word "changes requested" becomes 22 bytes: 16 letters, two for the inner space and two
    // for the padding on each side.
    std::string text(nbsp);
    for (const char c : word) {
        if (c == ' ')
            text += nbsp;
        else
            text += c;
    }
    text += nbsp;
    return text;
}

// Gives null both when there is no map and when the map lacks the reference. The pointer leads
// into the map, so it holds only while the map lives unchanged.
const TaskStatus* status_of(const TaskRef& reference, const StatusMap* statuses)
{
    if (!statuses)
        return nullptr;
    const auto found = statuses->find(reference);
    return found == statuses->end() ? nullptr : &found->second;
}

}  // namespace

// The name "inl", number 2005, scope "main" and path "3.0.1" give "inl-2005@main/3.0.1".
std::string element_id(const Style& style, std::string_view path, std::string_view name, std::uint64_t number)
{
    std::string id(name);
    id += '-';
    id += std::to_string(number);
    id += '@';
    id += style.scope;
    id += '/';
    id += path;
    return id;
}

framework::Font font_of(const settings::FontDescription& font)
{
    // The weight crosses between the two types by its number, with no table in between, so both
    // must number their weights alike.
    return {font.families(), static_cast<framework::FontWeight>(static_cast<int>(font.weight)),
            font.style == settings::FontStyle::Italic ? framework::FontStyle::Italic : framework::FontStyle::Normal};
}

// The factor scales the alpha the colour already has: 0.12 on a colour of alpha 0.5 gives 0.06.
framework::Color color_of(const theme::Hsla& color, float alpha_factor)
{
    auto hsla = color;
    hsla.a *= alpha_factor;
    return ui::to_color(hsla);
}

std::optional<std::string> status_word(const TaskRef& reference, const TaskStatus& status)
{
    // Tested before the kind of reference, because a missing request and a missing commit read the
    // same.
    if (std::holds_alternative<TaskStatus::Missing>(status.value))
        return "not found";
    if (is_request(reference)) {
        const auto* request = std::get_if<TaskStatus::Request>(&status.value);
        if (!request)
            return std::nullopt;
        // The order of the tests is the precedence: a merged or closed request says so whatever
        // its draft flag or decision, and a draft that has been approved still reads "draft". A
        // decision other than the two named falls through to "open".
        if (request->state == PrState::Merged)
            return "merged";
        if (request->state == PrState::Closed)
            return "closed";
        if (request->draft)
            return "draft";
        if (request->decision == "APPROVED")
            return "approved";
        if (request->decision == "CHANGES_REQUESTED")
            return "changes requested";
        return "open";
    }
    const auto* commit = std::get_if<TaskStatus::Commit>(&status.value);
    if (!commit)
        return std::nullopt;
    // Merged wins over being on the head, so a commit that is both reads "merged".
    if (commit->merged)
        return "merged";
    if (commit->on_head)
        return "on branch";
    return "unmerged";
}

// Keeps two rules that its callers rely on: the run lengths add up to the size of the text, in
// bytes, and ranges and targets grow together, so that index i means the same in both. Needs a
// theme in the style, which is dereferenced without a test.
InlineText inline_text(const Runs& runs, const Style& style, const theme::Hsla& colour, bool force_bold,
                       bool with_status)
{
    const auto& theme = *style.theme;
    const auto text_font = font_of(style.text_font);
    const auto code_font = font_of(style.code_font);
    InlineText out;
    out.runs.reserve(runs.size());
    for (const auto& run : runs) {
        // Remembered before the append, because the run's length and its clickable range are both
        // measured from here.
        const auto start = out.text.size();
        if (run.line_break)
            out.text += '\n';
        else
            append_flat(out.text, run.text);

        framework::RichRun piece;
        piece.length = out.text.size() - start;
        piece.font = run.code ? code_font : text_font;
        // Weight and slant come from the run and replace those of the configured font, which keeps
        // only its families here.
        piece.font.weight = force_bold || run.bold ? framework::FontWeight::Semibold : framework::FontWeight::Normal;
        piece.font.style = run.italic ? framework::FontStyle::Italic : framework::FontStyle::Normal;

        // Where several marks meet on a link or tag, one background wins: code before highlight,
        // highlight before tag. A plain link gets none.
        if (run.link || run.tag) {
            piece.color = color_of(theme.text_accent);
            if (run.code)
                piece.background = color_of(theme.surface);
            else if (run.mark)
                piece.background = color_of(theme.warning, 0.35f);
            else if (run.tag)
                piece.background = color_of(theme.accent, 0.12f);
        } else if (run.code) {
            // The theme may have no style for literals; code then takes the ordinary text colour.
            const auto literal = theme.syntax_style("text.literal");
            piece.color = color_of(literal ? literal->color : theme.text);
            piece.background = color_of(theme.surface);
        } else {
            piece.color = color_of(run.footnote ? theme.text_muted : colour);
            if (run.mark)
                piece.background = color_of(theme.warning, 0.35f);
        }
        const framework::TextDecoration accent_line{1, color_of(theme.text_accent, 0.5f), false};
        if (run.link)
            piece.underline = accent_line;
        // The line takes the colour of the surrounding text and not the run's own, so a struck
        // link has an accent underline and a normal strike.
        if (run.strikethrough)
            piece.strikethrough = framework::TextDecoration{1, color_of(colour), false};

        // A request wins over a link around it: the click goes to the request, and the link
        // travels along inside the target. Only one of the two branches runs, so one run never
        // adds two ranges.
        if (run.task_ref && is_request(*run.task_ref)) {
            out.ranges.emplace_back(start, out.text.size());
            out.targets.emplace_back(Target{Target::Request{*run.task_ref, run.link}});
        } else if (run.link) {
            out.ranges.emplace_back(start, out.text.size());
            // Made in place: GCC 12 takes the move of a whole temporary for a read of the other
            // alternative's fields.
            out.targets.emplace_back().value.emplace<Target::Link>(*run.link);
        }
        // Commits are drawn like links, though only a link around them makes them clickable.
        if (run.task_ref) {
            piece.color = color_of(theme.text_accent);
            piece.underline = accent_line;
        }
        // Must come before the chip's runs, since runs are matched to the text by order. The range
        // above was closed before the chip too, so a click on the chip is outside it.
        out.runs.push_back(std::move(piece));

        if (!with_status || !run.task_ref)
            continue;
        const auto* status = status_of(*run.task_ref, style.statuses.get());
        if (!status)
            continue;
        const auto word = status_word(*run.task_ref, *status);
        if (!word)
            continue;
        const auto look = ref_look(*run.task_ref, *status, theme);
        out.text += ' ';
        // The space in front of the chip is a run of its own, one byte long, so the chip's
        // background does not reach it. Unlike the chip's padding it is an ordinary space, where a
        // line may wrap.
        out.runs.push_back({1, text_font, color_of(colour)});
        const auto chip = chip_text(*word);
        out.text += chip;
        auto chip_font = text_font;
        chip_font.weight = framework::FontWeight::Semibold;
        // The length is in bytes: "merged" makes a run of 10, six letters and four bytes of
        // padding.
        out.runs.push_back({chip.size(), std::move(chip_font), color_of(look.color), color_of(look.color, 0.12f)});
    }
    return out;
}

framework::AnyElement render_inlines(const Runs& runs, const Style& style, std::string_view path, std::uint64_t key_a,
                                     std::uint64_t key_b, const theme::Hsla& colour, bool force_bold, bool with_status,
                                     framework::TextAlign align)
{
    auto pieces = inline_text(runs, style, colour, force_bold, with_status);
    // Tested on the built text and not on the runs, as a block may have runs that are all empty.
    if (pieces.text.empty())
        return framework::into_any(framework::div());
    // The key takes the address of the caller's runs, so they must be the parsed document's own; a
    // copy would not be found among the selectable texts. The number keeps key_a and key_b apart
    // while key_b stays below 1000: 2 and 5 give 2005.
    return render_styled_text(std::move(pieces.text), std::move(pieces.runs), {0, &runs},
                              element_id(style, path, "inl", key_a * 1000 + key_b), std::move(pieces.ranges),
                              std::move(pieces.targets), style, align);
}

std::vector<framework::RichRun> split_runs(std::vector<framework::RichRun> runs, std::size_t from, std::size_t to,
                                           framework::Color background)
{
    if (from >= to)
        return runs;
    std::vector<framework::RichRun> out;
    // A selection has two ends and each can cut one run in two, so at most two runs are added.
    out.reserve(runs.size() + 2);
    std::size_t at = 0;
    for (auto& run : runs) {
        const auto start = at, end = at + run.length;
        at = end;
        // A run that only touches the selection counts as outside: one ending at `from` or
        // starting at `to` passes through unchanged.
        if (end <= from || start >= to) {
            out.push_back(std::move(run));
            continue;
        }
        // Two runs of 5 bytes with [3, 7) selected come out as 3, 2, 2 and 3 bytes, the middle two
        // on the new background. The total length stays the same.
        const auto inside_start = std::max(start, from), inside_end = std::min(end, to);
        if (inside_start > start) {
            auto before = run;
            before.length = inside_start - start;
            out.push_back(std::move(before));
        }
        auto inside = run;
        inside.length = inside_end - inside_start;
        inside.background = background;
        out.push_back(std::move(inside));
        if (end > inside_end) {
            // The original is cut down and moved last, after the copies for the other parts have
            // been taken from it.
            run.length = end - inside_end;
            out.push_back(std::move(run));
        }
    }
    return out;
}

framework::AnyElement render_styled_text(std::string text, std::vector<framework::RichRun> runs, AnchorKey key,
                                         std::string id, Ranges ranges, std::vector<Target> targets, const Style& style,
                                         framework::TextAlign align)
{
    const auto range = style.selection_content ? style.selection_content->range_of(key) : std::nullopt;
    // The selectable element is used only when the text is known to the selection and the preview,
    // focus and layout store are all there; otherwise the text is drawn plainly, still with its
    // clicks.
    if (range && !style.preview.expired() && style.focus && style.text_layouts) {
        if (style.selection) {
            // The selection is in offsets of the joined text and the runs count from this text's
            // start, hence the clip and the shift. A text at [100, 120) under a selection of [90,
            // 105) is highlighted at its own [0, 5).
            const auto from = std::max(style.selection->first, range->first);
            const auto to = std::min(style.selection->second, range->second);
            if (from < to)
                runs = split_runs(std::move(runs), from - range->first, to - range->first,
                                  color_of(style.theme->editor_selection));
        }
        return style.selection_content->element({std::move(text), std::move(runs), key, std::move(id), *range,
                                                 std::move(ranges), std::move(targets), align},
                                                style);
    }
    auto element = framework::rich_text(std::move(text), std::move(runs)).id(std::move(id)).align(align);
    if (ranges.empty())
        return framework::into_any(std::move(element));
    // Takes the targets by value, since it runs long after this call. The preview may be gone by
    // then; lock() then gives null, and activate_target falls back to web links.
    return framework::into_any(std::move(element).on_range_click(
        std::move(ranges), [targets = std::move(targets),
                            preview = style.preview](std::size_t range, framework::Window&, framework::App& app) {
            if (range < targets.size())
                activate_target(targets[range], preview.lock(), app);
        }));
}

framework::AnyElement render_plain_text(std::string text, AnchorKey key, std::string id,
                                        const settings::FontDescription& font, const theme::Hsla& colour,
                                        const Style& style)
{
    // The one run spans the whole text, and its size is read here because the next statement moves
    // the text away.
    std::vector<framework::RichRun> runs{{text.size(), font_of(font), color_of(colour)}};
    return render_styled_text(std::move(text), std::move(runs), key, std::move(id), {}, {}, style);
}

void append_display_text(std::string& out, const Runs& runs, bool with_status, const StatusMap* statuses)
{
    // Settled once for all runs: with no statuses to look up, no run can get a chip.
    const bool statuses_known = with_status && statuses && !statuses->empty();
    for (const auto& run : runs) {
        if (run.line_break)
            out += '\n';
        else
            append_flat(out, run.text);
        if (!statuses_known || !run.task_ref)
            continue;
        const auto* status = status_of(*run.task_ref, statuses);
        if (!status)
            continue;
        if (const auto word = status_word(*run.task_ref, *status)) {
            // The same space and chip as inline_text adds, under the same conditions; offsets into
            // one text would not fit the other if they differed.
            out += ' ';
            out += chip_text(*word);
        }
    }
}

std::string inline_display_text(const Runs& runs, bool with_status, const StatusMap* statuses)
{
    std::string out;
    append_display_text(out, runs, with_status, statuses);
    return out;
}

std::optional<std::filesystem::path> local_image_path(std::string_view source,
                                                      const std::optional<std::filesystem::path>& base)
{
    if (source.starts_with("http://") || source.starts_with("https://") || source.empty())
        return std::nullopt;
    const std::filesystem::path named(source);
    // Without a base a relative name would depend on where Orv was started from.
    if (!base && named.is_relative())
        return std::nullopt;
    // An absolute source replaces the base when joined: with base /docs, "img/a.png" gives
    // /docs/img/a.png, while "/tmp/a.png" stays as it is.
    auto path = base ? *base / named : named;
    // Only a regular file: a FIFO or a device would keep the decoder waiting.
    std::error_code error;
    // With the error code passed in, a missing or unreadable path gives false and does not throw.
    if (!std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

// Walks depth first and appends as it goes, so `out` keeps what it already held. Kinds of block
// not named below add nothing; a new kind that holds blocks needs a branch here or its diagrams
// are passed over.
void mermaid_sources(const std::vector<Block>& blocks, std::vector<std::string>& out)
{
    for (const auto& block : blocks) {
        std::visit(
            [&](const auto& value) {
                using B = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<B, Mermaid>) {
                    out.push_back(value.source);
                } else if constexpr (std::is_same_v<B, Quote> || std::is_same_v<B, Callout> ||
                                     std::is_same_v<B, Footnote>) {
                    mermaid_sources(value.blocks, out);
                } else if constexpr (std::is_same_v<B, List>) {
                    for (const auto& item : value.items)
                        mermaid_sources(item.blocks, out);
                }
            },
            block.value);
    }
}

void activate_target(const Target& target, const std::shared_ptr<PreviewActions>& preview, framework::App& app)
{
    if (const auto* link = std::get_if<Target::Link>(&target.value)) {
        if (preview) {
            // With a preview, links of every form go to it, web links included.
            preview->open_link(link->link, app);
        } else if (is_web(link->link)) {
            // A failure to open is only logged; the click has no other effect.
            if (auto opened = app.open_url(link->link); !opened)
                log::target("orv::markdown").warn("opening {}: {}", link->link, opened.error().message);
        }
        return;
    }
    // The variant has two alternatives, so what is not a link is a request. Without a preview it
    // does nothing, even when it carries a link.
    const auto& request = std::get<Target::Request>(target.value);
    if (preview)
        preview->open_request(request.reference, request.link, app);
}

// Built from the reference's own text, which stands for the location in these two kinds: number 12
// appends "/pull/12" or "/-/merge_requests/12". Other kinds give none, and the request is then
// opened by its reference alone.
std::optional<std::string> chip_link(const TaskRef& reference)
{
    if (reference.kind == TaskRef::Kind::PrAt)
        return reference.text + "/pull/" + std::to_string(reference.number);
    if (reference.kind == TaskRef::Kind::MrAt)
        return reference.text + "/-/merge_requests/" + std::to_string(reference.number);
    return std::nullopt;
}

std::string chip_title(std::string_view title)
{
    constexpr std::size_t most = 48;
    std::size_t at = 0;
    for (std::size_t count = 0; at < title.size(); ++count) {
        // Reached only while text remains, so a title of exactly 48 characters is returned whole
        // and one of 49 loses its last to the ellipsis. The position moves by whole decoded
        // characters, so a cut never splits one.
        if (count == most)
            return std::string(title.substr(0, at)) + "\u2026";
        at += decode_utf8(title, at).length;
    }
    return std::string(title);
}

std::vector<framework::AnyElement> task_chips(const ListItem& item, const Style& style, std::string_view path,
                                              float rem_size)
{
    using namespace framework;
    const auto& theme = *style.theme;
    const auto preview = style.preview.lock();
    std::vector<AnyElement> chips;
    chips.reserve(item.task_refs.size());
    for (std::size_t i = 0; i < item.task_refs.size(); ++i) {
        // Must refer into the item itself, because its address becomes the chip's anchor key
        // further down.
        const auto& reference = item.task_refs[i];
        const auto* status = status_of(reference, style.statuses.get());
        // A reference without a known status still gets a chip here, unlike in running text, where
        // nothing is appended for it.
        const auto look = ref_look(reference, status ? std::optional<TaskStatus>(*status) : std::nullopt, theme);
        const auto colour = color_of(look.color);
        // The index in the id keeps two chips of the same reference apart.
        auto chip = div()
                        .id(element_id(style, path, "task-ref", i))
                        .flex_row()
                        .flex_none()
                        .items(Align::Center)
                        .padding_edges({px(1), px(6), px(1), px(6)})
                        .gap(px(4))
                        .rounded(0.375f * rem_size)
                        .bg(color_of(look.color, 0.12f))
                        .text_size(px(0.78f * style.font_size))
                        .text_color(colour)
                        .child(ui::icon_sized(look.icon, 11, look.color))
                        .child(div().font_family(style.code_font.families()).child(text(look.label)));
        if (look.word)
            chip = framework::Div(std::move(chip).child(text(*look.word)));
        if (look.title && !look.title->empty())
            chip = framework::Div(std::move(chip).child(
                div().text_color(color_of(theme.text_muted)).child(text(chip_title(*look.title)))));
        // Commit chips stay inert, as do all chips without a preview.
        if (is_request(reference) && preview) {
            const auto hovered = color_of(look.color, 0.22f);
            // The handler holds its own copy of the reference and so does not depend on the
            // document being alive when it runs.
            chip = framework::Div(std::move(chip)
                                      .cursor(CursorStyle::PointingHand)
                                      .hover([hovered](framework::Style& s) { s.background = hovered; })
                                      .on_mouse_down(MouseButton::Left, [weak = style.preview, reference](
                                                                            const MouseDownEvent&, Window&, App& app) {
                                          if (const auto preview = weak.lock())
                                              preview->open_request(reference, chip_link(reference), app);
                                      }));
        }
        // The bounds are stored each time they are reported, overwriting the chip's earlier entry.
        // The handler shares ownership of the map. A chip at top 100 and 18 high is recorded from
        // 97 to 121.
        if (style.visual_layouts) {
            chip = framework::Div(
                std::move(chip).on_bounds([layouts = style.visual_layouts, key = AnchorKey{2, &reference}](Bounds b) {
                    // A little taller than the chip, so that the line it sits on counts as its own.
                    (*layouts)[key] = {{{b.left(), b.top() - 3}, {b.size.width, b.size.height + 6}}, std::nullopt};
                }));
            chips.push_back(into_any(div().flex_row().flex_none().child(std::move(chip))));
        } else {
            chips.push_back(into_any(std::move(chip)));
        }
    }
    return chips;
}

framework::Div task_checkbox(framework::Div box, const ListItem& item, const Style& style,
                             const theme::Hsla& hover_border)
{
    using namespace framework;
    // The box is returned as it came, without cursor, hover or handler.
    if (style.preview.expired() || item.from_html)
        return box;
    const auto border = color_of(hover_border);
    return std::move(box)
        .cursor(CursorStyle::PointingHand)
        .hover([border](framework::Style& s) { s.border_color = border; })
        .on_mouse_down(MouseButton::Left,
                       [weak = style.preview, line = item.line](const MouseDownEvent&, Window&, App& app) {
                           if (const auto preview = weak.lock())
                               preview->toggle_task(line, app);
                       });
}

}  // namespace orv::markdown
