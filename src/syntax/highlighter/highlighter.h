#pragma once
// The syntax tree of one text, kept up to date while the text is edited, and the highlight
// spans of any byte range. Edits are replayed into the tree; parsing runs on the calling thread
// in short slices, or on the "orv-parse" worker for large texts. Callers poll `update` and
// `continue_injections` and re-query spans when `version` moves; while only the worker's tree is
// awaited, a caller that asked to be woken for it need not poll. Until that tree is in, the edited
// old tree colours the text: spans past an edit move with it, and a token typed into keeps its colour.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "syntax/cache/cache.h"
#include "syntax/captures.h"
#include "syntax/highlighter/injection.h"
#include "syntax/highlighter/layer.h"
#include "syntax/highlighter/preview.h"
#include "syntax/highlighter/window.h"
#include "syntax/highlighter/worker.h"
#include "syntax/language.h"
#include "text/buffer.h"

namespace orv::syntax::highlighter {

// Texts longer than this parse on the worker.
constexpr std::size_t worker_threshold_bytes = 262'144;
constexpr auto slice_budget = std::chrono::milliseconds(6);
constexpr auto rebuild_budget = std::chrono::milliseconds(18);

struct BracketPair {
    ByteRange open;
    ByteRange close;
    friend bool operator==(const BracketPair&, const BracketPair&) = default;
};

// Where edits applied in order have touched, in the text after the last: each edit's new text
// with its ends, moved by the edits after it.
std::vector<ByteRange> touched_by(std::span<const text::EditDelta> edits);

class Highlighter {
public:
    // For editors: grammars are polled, never waited for.
    explicit Highlighter(LanguageId language, cache::Cache grammars = cache::Cache::global());
    // The same, tracing on its editor's stream, so that its updates join the editor's events.
    static Highlighter for_editor(LanguageId language, std::uint64_t stream,
                                  cache::Cache grammars = cache::Cache::global());
    // For one-shot highlighting of finished text: waits for grammars and never uses a worker.
    static Highlighter new_blocking(LanguageId language, cache::Cache grammars = cache::Cache::global());
    // The worker's own highlighter, tracing on its owner's stream.
    static Highlighter for_worker(LanguageId language, std::uint64_t stream, cache::Cache grammars);

    Highlighter(Highlighter&&) noexcept;
    Highlighter& operator=(Highlighter&&) noexcept;
    ~Highlighter();

    void set_language(LanguageId language);
    // Takes the buffer's pending edits and brings the tree up to date; true once settled.
    bool update(text::Buffer& buffer);
    // One slice of injection parsing; true while work remains.
    bool continue_injections();
    std::vector<HighlightSpan> highlights(ByteOffset start, ByteOffset end, const text::Buffer& buffer) const;
    // Where the view is. An editor's text past the tree budget is parsed only in a window around
    // it: true when the view left the window, which the next update parses anew.
    bool show(ByteRange shown);
    // The part of the text the tree covers, for a text parsed in a window.
    std::optional<ByteRange> parse_window() const { return m_window.range; }
    bool is_settled() const;
    std::optional<BracketPair> bracket_ranges_at(ByteOffset offset, const text::Buffer& buffer) const;
    std::vector<ByteRange> node_ancestry(ByteOffset start, ByteOffset end) const;
    Backlog diagnostic_backlog() const;
    // Called from the worker's thread whenever a tree it parsed waits to be collected by `update`;
    // it must only pass the news on to this highlighter's thread.
    void on_tree_ready(std::function<void()> wake);
    // Nothing is left to do on this thread until the worker's tree comes: the request is sent and
    // the old tree colours the text meanwhile. With `on_tree_ready` set, no polling is needed.
    bool awaits_worker() const;
    // Takes the tree and injections out; with a worker they are freed on its thread.
    void retire_syntax();

    LanguageId language() const { return m_language; }
    const std::optional<Layer>& main() const { return m_main; }
    const std::vector<Injection>& injections() const { return m_injections; }
    const std::optional<JsonPreview>& json_preview() const { return m_json_preview; }
    std::optional<std::uint64_t> json_preview_generation() const { return m_json_preview_generation; }
    const std::optional<WindowPreview>& window_preview() const { return m_window_preview; }
    const BackgroundParse* worker() const { return m_worker ? &*m_worker : nullptr; }
    std::uint64_t version() const { return m_version; }
    // Where the spans may differ from those at `version`: none when it is the current one; the
    // ranges the worker found when only its tree has come in since; nothing when not known.
    std::optional<std::span<const ByteRange>> changed_since(std::uint64_t version) const;
    // The edits replayed into the tree since `version`, in order, when nothing else has moved the
    // spans since: then they are those of that version moved with the edits, except where an edit
    // touches. A worker's tree that came in between counts as the text replaced by itself where
    // it differs and where the edits it took in touched. Nothing when that is not known.
    std::optional<std::span<const text::EditDelta>> edits_since(std::uint64_t version) const;
    std::uint64_t generation() const { return m_generation; }
    std::uint64_t stream() const { return m_stream; }
    std::uint64_t buffer_version() const { return m_buffer_version; }
    bool dirty() const { return m_dirty; }

private:
    enum class Mode : std::uint8_t { Budgeted, Blocking };
    Highlighter(LanguageId language, Mode mode, std::uint64_t stream, cache::Cache grammars);

    GrammarFetch fetch() const { return m_blocking ? GrammarFetch::Blocking : GrammarFetch::Poll; }
    std::optional<cache::Ready> fetch_grammar(LanguageId language) const;
    void install_main(std::optional<GrammarHandle> grammar);
    void apply_edits(std::span<const text::EditDelta> edits);
    bool uses_worker(const text::Buffer& buffer) const;
    // The worker's answer, or nothing when this update must parse on the calling thread.
    std::optional<bool> update_on_worker(const text::Buffer& buffer, std::span<const text::EditDelta> edits);
    void install(Parsed parsed);
    void advance_json_preview(const text::Buffer& buffer);
    void drop_json_preview();
    void advance_window_preview(const text::Buffer& buffer);
    void shift_window_preview(std::span<const text::EditDelta> edits);
    void drop_window_preview();
    bool update_here(const text::Buffer& buffer);
    void rebuild_injections_after(const text::Buffer& buffer, Clock::time_point parse_started);
    void stop_worker();
    bool windowed(const text::Buffer& buffer) const;
    bool update_window(const text::Buffer& buffer);
    void shift_parse_window(std::span<const text::EditDelta> edits);

    LanguageId m_language;
    std::optional<Layer> m_main;
    std::vector<Injection> m_injections;
    // Approximate colours for the start of a large JSON text until the worker's tree arrives.
    std::optional<JsonPreview> m_json_preview;
    // The generation the preview was last built for: one attempt per edit batch, even a failed one.
    std::optional<std::uint64_t> m_json_preview_generation;
    // Colours for the rows on screen of a text on the worker until the worker's tree arrives.
    std::optional<WindowPreview> m_window_preview;
    std::optional<BackgroundParse> m_worker;
    std::function<void()> m_wake;
    // The window of a text past the tree budget.
    struct Window {
        std::optional<ByteRange> range;
        ByteRange shown;
        ByteOffset text_size = 0;
        bool range_stale = false;  // the parser has not been given the range yet
    };
    Window m_window;
    // The generation the worker parsed the tree for, while the tree is that one, edited since.
    std::optional<std::uint64_t> m_tree_generation;
    // What the last tree from the worker changed, when its version is still the current one.
    struct Changes {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::vector<ByteRange> ranges;
    };
    std::optional<Changes> m_changes;
    // The edits replayed into the tree from one version to a later one, while only they came
    // between, with the version each left.
    struct Edits {
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        std::vector<text::EditDelta> deltas;
        std::vector<std::uint64_t> versions;
        std::size_t since_tree = 0;  // the first of the edits replayed into the tree now in
    };
    std::optional<Edits> m_edits;
    // The version the worker's last tree came in at.
    std::uint64_t m_tree_version = 0;
    std::uint64_t m_version = 0;
    std::uint64_t m_generation = 0;
    std::uint64_t m_stream = 0;
    std::uint64_t m_buffer_version = 0;
    bool m_dirty = true;
    bool m_worker_disabled = false;
    bool m_blocking = false;
    cache::Cache m_grammars;
};

}  // namespace orv::syntax::highlighter
