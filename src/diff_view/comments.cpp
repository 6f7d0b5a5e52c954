/*
 * Takes review comments from the editor to drafts, and from drafts to a Markdown document.
 * add_comment finds a target in the active row and opens an editor there; submit_comment turns its
 * text into a draft. Comments keeps the drafts together with the load they were written against,
 * and when a load with other refs arrives, settle moves the drafts that do not survive to a
 * set-aside list, which export_notes still writes out. Editor events just leave requests, which
 * serve_comment_requests acts on later, where a window is at hand.
 */
#include "diff_view/comments.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/editors.h"
#include "diff_view/render.h"
#include "keymap.h"
#include "review/progress.h"
#include "settings.h"

namespace orv::diff_view {

using git::diff::LineKind;

namespace {

const git::diff::FileDiff* file_at_path(const Loaded* loaded, std::string_view path)
{
    if (!loaded)
        return nullptr;
    const auto found = std::find_if(loaded->files.begin(), loaded->files.end(), [&](const git::diff::FileDiff& file) {
        return review::progress::display_path(file) == path;
    });
    return found == loaded->files.end() ? nullptr : &*found;
}

// A line's anchor: the new side where the line has a number there, else the old side.
std::optional<EditorAt> line_anchor(const std::string& path, const git::diff::DiffLine& line)
{
    if (line.new_line)
        return EditorAt{Anchor{path, "RIGHT", *line.new_line}, std::nullopt};
    if (line.old_line)
        return EditorAt{Anchor{path, "LEFT", *line.old_line}, std::nullopt};
    return std::nullopt;
}

// The line of the load a note is about, trimmed; none when the load no longer has it.
std::optional<std::string> code_of(const review::gh::DraftComment& draft, const Loaded* loaded)
{
    const auto* file = file_at_path(loaded, draft.path);
    if (!file)
        return std::nullopt;
    // A LEFT draft matches deleted lines only. A context line can have an old number as well, but
    // line_anchor puts a line with a new number on the new side.
    const bool right = draft.side == "RIGHT";
    for (const auto& hunk : file->hunks)
        for (const auto& line : hunk.lines) {
            const bool matches = right
                                     ? line.new_line && *line.new_line == draft.line
                                     : line.kind == LineKind::Deleted && line.old_line && *line.old_line == draft.line;
            if (matches)
                return std::string(trim_white_space(line.text));
        }
    return std::nullopt;
}

// Paths in byte order, lines in order, and drafts of one line in the order written.
std::vector<const review::gh::DraftComment*> in_document_order(std::span<const review::gh::DraftComment> drafts)
{
    std::vector<const review::gh::DraftComment*> sorted;
    sorted.reserve(drafts.size());
    for (const auto& draft : drafts)
        sorted.push_back(&draft);
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        return std::tie(a->path, a->line) < std::tie(b->path, b->line);
    });
    return sorted;
}

void write_notes(std::string& out, std::span<const review::gh::DraftComment> drafts, const Loaded* loaded)
{
    const std::string* path = nullptr;
    for (const auto* draft : in_document_order(drafts)) {
        // The sorted order brings the drafts of one file together, so comparing with the previous
        // path gives each file one heading per call.
        if (!path || *path != draft->path) {
            path = &draft->path;
            out += fmt::format("\n## {}\n\n", *path);
        }
        std::vector<std::string_view> lines;
        std::string_view body = draft->body;
        // Splits at each newline and yields at least one line, which the use of lines.front()
        // below relies on. A CR LF pair ends a line whole; a carriage return at the end of the
        // body stays.
        for (std::size_t start = 0;;) {
            const auto end = body.find('\n', start);
            auto line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (end != std::string_view::npos && line.ends_with('\r'))
                line.remove_suffix(1);
            lines.push_back(line);
            if (end == std::string_view::npos)
                break;
            start = end + 1;
        }
        if (const auto code = loaded ? code_of(*draft, loaded) : std::nullopt)
            out += fmt::format("- line {}: `{}`\n  {}\n", draft->line, *code, lines.front());
        else
            out += fmt::format("- line {}: {}\n", draft->line, lines.front());
        // Two spaces keep the further lines inside the same Markdown list item.
        for (std::size_t i = 1; i < lines.size(); ++i)
            out += fmt::format("  {}\n", lines[i]);
    }
}

}  // namespace

// Only thread, line and hunk header rows can be commented on; any other row, or an active index
// past the end, gives none.
std::optional<EditorAt> comment_target(std::span<const Row> rows, std::size_t active, const Loaded& loaded)
{
    if (active >= rows.size())
        return std::nullopt;
    const auto& row = rows[active];
    if (const auto* thread = std::get_if<row::Shared<row::Thread>>(&row)) {
        std::optional<std::uint64_t> reply_to;
        // The thread holds indexes into the load's comments. A reply goes to its first comment;
        // with an empty thread or an index out of range the anchor alone is kept, without a reply
        // id.
        if (!(*thread)->comments.empty() && (*thread)->comments.front() < loaded.comments.size())
            reply_to = loaded.comments[(*thread)->comments.front()].id;
        return EditorAt{(*thread)->anchor, reply_to};
    }
    if (const auto* line = std::get_if<row::Line>(&row)) {
        const auto& file = loaded.files[line->file];
        const auto& hunk = file.hunks[line->hunk];
        const auto path = review::progress::display_path(file);
        // The right line of a split row is the new side; a deletion alone there is its old side.
        for (const auto at : {line->right, line->left})
            if (at)
                if (auto anchor = line_anchor(path, hunk.lines[*at]))
                    return anchor;
        return std::nullopt;
    }
    if (const auto* header = std::get_if<row::HunkHeader>(&row)) {
        const auto& file = loaded.files[header->file];
        const auto& lines = file.hunks[header->hunk].lines;
        // A hunk header stands for the hunk's first changed line. After three context lines, a
        // deletion with old number 14 and no new number gives LEFT 14.
        const auto changed = std::find_if(
            lines.begin(), lines.end(), [](const git::diff::DiffLine& line) { return line.kind != LineKind::Context; });
        if (changed == lines.end())
            return std::nullopt;
        return line_anchor(review::progress::display_path(file), *changed);
    }
    return std::nullopt;
}

std::optional<review::gh::DraftComment> make_draft(const EditorAt& target, std::string_view text, const Loaded* loaded)
{
    // Text of white space alone makes no draft, and submit_comment then leaves the editor open.
    const auto body = trim_white_space(text);
    if (body.empty())
        return std::nullopt;
    review::gh::DraftComment draft;
    draft.in_reply_to = target.reply_to;
    draft.path = target.anchor.path;
    draft.side = target.anchor.key;
    draft.line = target.anchor.line;
    draft.body = std::string(body);
    // The present path serves as the old one too, unless the load knows the file under an earlier
    // path.
    draft.old_path = target.anchor.path;
    if (const auto* file = file_at_path(loaded, target.anchor.path)) {
        if (file->old_path)
            draft.old_path = *file->old_path;
        draft.other_line = other_side_line(*file, draft.side, draft.line);
    }
    return draft;
}

std::string notes_subject(const DiffSource& source)
{
    // Any source type not named here must have a title, or the last branch does not compile.
    return std::visit(
        [](const auto& shown) -> std::string {
            using S = std::decay_t<decltype(shown)>;
            if constexpr (std::is_same_v<S, source::Request>)
                return fmt::format("{} {}", shown.kind == forge::Kind::GitHub ? "pull request" : "merge request",
                                   host_number(shown.kind, shown.number));
            else if constexpr (std::is_same_v<S, source::Uncommitted>)
                return "uncommitted changes";
            else if constexpr (std::is_same_v<S, source::Staging>)
                return shown.next_commit ? "staged changes" : "unstaged changes";
            else if constexpr (std::is_same_v<S, source::SinceBaseline>)
                return "changes since the review baseline";
            else
                return shown.title;
        },
        source);
}

std::string notes_document(std::string_view subject, std::span<const review::gh::DraftComment> drafts,
                           std::span<const review::gh::DraftComment> set_aside, const Loaded* loaded)
{
    auto out = fmt::format("# Review notes on {}\n", subject);
    write_notes(out, drafts, loaded);
    // The set-aside drafts belong to an older revision, so they are written without a load: their
    // line numbers could point at other code in the new one. A file with drafts in both lists gets
    // two headings.
    write_notes(out, set_aside, nullptr);
    return out;
}

std::string notes_copied(std::size_t count)
{
    return fmt::format("Copied {} note{} as Markdown", count, count == 1 ? "" : "s");
}

namespace {

// Asks for the keys that hold in the view while nothing is being edited; the callers treat an
// empty answer as no binding and leave the hint out.
std::string review_key(const config::Config& config, std::string_view action)
{
    return keymap::hint_keys(config, action, "DiffView && !editing");
}

}  // namespace

std::string note_saved(const config::Config& config)
{
    const auto key = review_key(config, "review::ExportNotes");
    return key.empty() ? std::string("Note saved") : fmt::format("Note saved; {} copies every note as Markdown", key);
}

std::string no_notes_yet(const config::Config& config)
{
    const auto key = review_key(config, "review::AddComment");
    return key.empty() ? std::string("No notes yet")
                       : fmt::format("No notes yet; {} adds one on the current line", key);
}

std::string comment_editor_hint(const config::Config& config)
{
    const auto add = keymap::hint_keys(config, "review::SubmitComment", "CommentEditor");
    const auto cancel = keymap::hint_keys(config, "review::CancelComment", "CommentEditor");
    std::vector<std::string> parts;
    if (!add.empty())
        parts.push_back(fmt::format("{} to add", add));
    if (!cancel.empty())
        parts.push_back(fmt::format("{} to cancel", cancel));
    return fmt::format("{}", fmt::join(parts, " · "));
}

std::string drafts_dropped(std::size_t count, const config::Config& config)
{
    const bool one = count == 1;
    auto text = fmt::format("The request changed since your pending {} {} written; {} on lines of the old revision "
                            "{} dropped. Review the new changes and comment again",
                            one ? "comment" : "comments", one ? "was" : "were", count, one ? "was" : "were");
    if (const auto key = review_key(config, "review::ExportNotes"); !key.empty())
        text += fmt::format(". {} still copies their text.", key);
    return text;
}

void Comments::add_draft(review::gh::DraftComment draft, std::shared_ptr<const Loaded> loaded)
{
    // The first draft fixes the load that settle later compares with; further drafts keep it.
    if (m_drafts.empty())
        m_base = std::move(loaded);
    m_drafts.push_back(std::move(draft));
}

bool Comments::remove_draft(std::size_t index)
{
    if (index >= m_drafts.size())
        return false;
    m_drafts.erase(m_drafts.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_drafts.empty())
        m_base.reset();
    return true;
}

void Comments::clear_drafts()
{
    m_drafts.clear();
    m_base.reset();
}

void Comments::drop_posted(std::span<const std::size_t> posted)
{
    // The indexes refer to the list before any removal, so they are marked first and erased in one
    // pass; erasing one at a time would shift the rest. With four drafts, posted 0 and 2 leaves
    // the old 1 and 3. Repeated or out-of-range indexes change nothing.
    std::vector<bool> gone(m_drafts.size(), false);
    for (const auto index : posted)
        if (index < gone.size())
            gone[index] = true;
    std::size_t at = 0;
    std::erase_if(m_drafts, [&](const review::gh::DraftComment&) { return gone[at++]; });
}

std::size_t Comments::settle(const std::shared_ptr<const Loaded>& loaded)
{
    // Without drafts, or without a request detail on both sides, there are no refs to compare and
    // the drafts stay.
    if (m_drafts.empty() || !m_base || !loaded || !m_base->detail || !loaded->detail)
        return 0;
    if (request_refs(*m_base->detail) == request_refs(*loaded->detail))
        return 0;
    const auto kept = prune_drafts(m_drafts);
    // Earlier settles may have left drafts here, so the result is the growth: from 2 to 5 returns
    // 3.
    const auto before = m_set_aside.size();
    for (auto& draft : m_drafts)
        if (std::find(kept.begin(), kept.end(), draft) == kept.end())
            m_set_aside.push_back(std::move(draft));
    m_drafts = kept;
    // Moves on even when no draft was dropped, so the next call compares with this load.
    m_base = loaded;
    return m_set_aside.size() - before;
}

// ---- the view's side ----

namespace {

namespace fw = orv::framework;

const config::Config& config_of(fw::AppContext& cx)
{
    if (const auto* settings = cx.try_global<settings::Settings>())
        return settings->config();
    static const config::Config defaults;
    return defaults;
}

}  // namespace

void DiffView::add_comment(fw::Window& window, Cx& cx)
{
    end_before(Refocus::No, cx);
    // The target is read from the active row, and the result view has none, so the rows come back
    // first.
    if (m_result_view.on()) {
        m_result_view.turn_off();
        m_layout.set_rendered_markdown(false);
        rebuild_rows();
    }
    if (!m_shown.loaded())
        return;
    // A value, not a pointer into the rows: rebuild_rows below replaces them.
    auto target = comment_target(m_shown.rows(), m_shown.active(), *m_shown.loaded());
    if (!target)
        return;
    auto field = editors::comment_editor(target->reply_to.has_value(), window, cx);
    // Enter and Cancel leave a request, served later with a window at hand; other events return
    // before the redraw.
    auto events = cx.subscribe(field, [](DiffView& view, const editor::EditorEvent& sent, Cx& inner) {
        if (std::holds_alternative<editor::event::Enter>(sent))
            view.m_comments.request_submit();
        else if (std::holds_alternative<editor::event::Cancel>(sent))
            view.m_comments.request_cancel();
        else
            return;
        inner.notify();
    });
    window.focus(field.read(cx).focus_handle());
    m_comments.open_editor(
        {std::move(*target), std::move(field), std::move(events), comment_editor_hint(config_of(cx))});
    // The editor must be open before this, so that the rebuilt list has a row for it; the loop
    // then finds that row by its kind, since its index is not known here.
    rebuild_rows();
    const auto& rows = m_shown.rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::holds_alternative<row::Shared<row::CommentEditor>>(rows[i])) {
            m_shown.list_handle()->reveal_item(i);
            break;
        }
    cx.notify();
}

void DiffView::submit_comment(fw::Window& window, Cx& cx)
{
    if (m_submit.submitting()) {
        notice(std::string(review_going_up), true, cx);
        return;
    }
    const auto& open = m_comments.editor();
    if (!open)
        return;
    auto draft = make_draft(open->target, open->field.read(cx).buffer().text().to_string(), m_load.loaded().get());
    if (!draft)
        return;
    m_comments.add_draft(std::move(*draft), m_load.loaded());
    notice(std::holds_alternative<source::Request>(m_source) ? std::string(comment_saved) : note_saved(config_of(cx)),
           false, cx);
    window.focus(m_focus);
    m_comments.close_editor();
    rebuild_rows();
    cx.notify();
}

void DiffView::cancel_comment(fw::Window& window, Cx& cx)
{
    // One cancel closes one thing: the comment editor if it is open, else the review panel. The
    // rows hold the editor but not the panel, so the second case needs no rebuild.
    if (m_comments.editor()) {
        m_comments.close_editor();
        window.focus(m_focus);
        rebuild_rows();
        cx.notify();
    } else if (m_submit.panel_open()) {
        (void)m_submit.toggle_panel();
        window.focus(m_focus);
        cx.notify();
    }
}

void DiffView::serve_comment_requests(fw::Window& window, Cx& cx)
{
    // Submit is served first, so with both requests pending the text has its chance to be saved
    // before the editor closes.
    if (m_comments.take_submit_request())
        submit_comment(window, cx);
    if (m_comments.take_cancel_request())
        cancel_comment(window, cx);
}

void DiffView::remove_draft(std::size_t index, Cx& cx)
{
    // drop_posted takes indexes into the draft list; a removal while a review is going up would
    // shift them.
    if (m_submit.submitting() || !m_comments.remove_draft(index))
        return;
    // A verdict that stood on the host belonged to the drafts now gone.
    if (m_comments.drafts().empty())
        m_submit.forget_partial();
    rebuild_rows();
    cx.notify();
}

void DiffView::settle_drafts(Cx& cx)
{
    // Settling also rewrites the draft list, so it waits until no review is going up.
    if (m_submit.submitting())
        return;
    if (const auto dropped = m_comments.settle(m_load.loaded()))
        notice(drafts_dropped(dropped, config_of(cx)), true, cx);
}

void DiffView::export_notes(Cx& cx)
{
    const auto& drafts = m_comments.drafts();
    const auto& set_aside = m_comments.set_aside();
    if (drafts.empty() && set_aside.empty()) {
        notice(no_notes_yet(config_of(cx)), true, cx);
        return;
    }
    auto document = notes_document(notes_subject(m_source), drafts, set_aside, m_load.loaded().get());
    if (auto* platform = cx.app().platform())
        platform->write_to_clipboard(fw::ClipboardItem{std::move(document), std::nullopt});
    notice(notes_copied(drafts.size() + set_aside.size()), false, cx);
}

void DiffView::submit_review(std::string event, Cx& cx)
{
    // The summary editor exists once the panel has been opened; before that a verdict goes out
    // with an empty summary.
    auto summary = m_summary_editor ? m_summary_editor.read(cx).buffer().text().to_string() : std::string();
    start_submit(std::move(event), std::move(summary), cx);
}

void DiffView::approve(Cx& cx) { submit_review("APPROVE", cx); }

void DiffView::request_changes(Cx& cx) { submit_review("REQUEST_CHANGES", cx); }

}  // namespace orv::diff_view
