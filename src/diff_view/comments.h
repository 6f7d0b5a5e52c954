#pragma once
// The diff view's review comments not yet sent: the drafts written against a load, in the order
// written, with the load the first of them was written on (the drafts base, which a partly sent
// review also leaves here), the drafts a changed request pushed off its lines, and the comment
// editor that writes the next one. A submission sends drafts by their place in this list and the
// host reports the places it took, so no draft is removed while one runs.
//
// Drafts set aside after a change of the request are the user's text: they are not shown and
// never sent, but the notes export still copies them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "diff_view/load.h"
#include "diff_view/rows.h"
#include "editor/editor.h"
#include "framework/app.h"
#include "review/gh.h"

namespace orv::diff_view {

inline constexpr std::string_view review_going_up = "A review is going up; save the comment once it is through";
inline constexpr std::string_view comment_saved = "Comment saved as pending; submit your review to publish";

// Where the comment editor opens for the active row; none when that row takes no comment.
std::optional<EditorAt> comment_target(std::span<const Row> rows, std::size_t active, const Loaded& loaded);

// The draft of `text` at `target`, with the old path and the other-side line from the load; none
// when the text is only white space.
std::optional<review::gh::DraftComment> make_draft(const EditorAt& target, std::string_view text, const Loaded* loaded);

// What the notes are about: "pull request #12", "unstaged changes", a texts source's title.
std::string notes_subject(const DiffSource& source);
// The notes as one Markdown document: the drafts by path, line and order of writing, then the
// set-aside ones the same way and without code, as they no longer sit on a line of the load.
std::string notes_document(std::string_view subject, std::span<const review::gh::DraftComment> drafts,
                           std::span<const review::gh::DraftComment> set_aside, const Loaded* loaded);
std::string notes_copied(std::size_t count);

// Texts that name the keys of the installed key map; a key that is not bound drops its clause.
std::string note_saved(const config::Config& config);
std::string no_notes_yet(const config::Config& config);
// "Ctrl+Enter to add · Escape to cancel", from the comment editor's own bindings.
std::string comment_editor_hint(const config::Config& config);
// The notice of drafts dropped from the lines of an older revision of the request.
std::string drafts_dropped(std::size_t count, const config::Config& config);

class Comments {
public:
    const std::vector<review::gh::DraftComment>& drafts() const { return m_drafts; }
    const std::vector<review::gh::DraftComment>& set_aside() const { return m_set_aside; }
    // The load the drafts were written against; none without drafts.
    const std::shared_ptr<const Loaded>& base() const { return m_base; }

    // The first draft of a batch takes `loaded` as its base.
    void add_draft(review::gh::DraftComment draft, std::shared_ptr<const Loaded> loaded = nullptr);
    // False for a place past the end. The last draft takes the base with it.
    bool remove_draft(std::size_t index);
    // The whole review went up.
    void clear_drafts();
    // The drafts at `posted` went up; the rest wait for the next attempt. A place past the end
    // names nothing.
    void drop_posted(std::span<const std::size_t> posted);
    // A partly sent review was written against `loaded`.
    void set_base(std::shared_ptr<const Loaded> loaded) { m_base = std::move(loaded); }
    // After a load: when the request's commits moved since the base, the drafts on its lines are
    // set aside and the rest stay, now based on `loaded`. Returns how many were set aside.
    std::size_t settle(const std::shared_ptr<const Loaded>& loaded);

    // ---- the comment editor ----
    struct OpenEditor {
        EditorAt target;
        framework::Entity<editor::Editor> field;
        framework::Subscription events;
        std::string hint;  // the keys that end it
    };
    const std::optional<OpenEditor>& editor() const { return m_editor; }
    // What the rows need of the open editor; null without one.
    const EditorAt* editor_at() const { return m_editor ? &m_editor->target : nullptr; }
    // Replaces an editor already open, with its text.
    void open_editor(OpenEditor open) { m_editor = std::move(open); }
    void close_editor() { m_editor.reset(); }

    // The editors' confirm and cancel, carried out at the start of the next frame.
    void request_submit() { m_submit_requested = true; }
    void request_cancel() { m_cancel_requested = true; }
    bool take_submit_request() { return std::exchange(m_submit_requested, false); }
    bool take_cancel_request() { return std::exchange(m_cancel_requested, false); }

private:
    std::vector<review::gh::DraftComment> m_drafts;
    std::vector<review::gh::DraftComment> m_set_aside;
    std::shared_ptr<const Loaded> m_base;
    std::optional<OpenEditor> m_editor;
    bool m_submit_requested = false;
    bool m_cancel_requested = false;
};

}  // namespace orv::diff_view
