/*
 * Keeps the syntax tree of one buffer in step with its edits and answers queries for highlights,
 * brackets and enclosing nodes from it. Each update takes the pending edits, applies them to what
 * has been parsed, and then parses in one of three ways: in time slices on this thread, on a
 * background worker, or over a window around the view when the text is very large. Until a whole
 * tree exists, previews can supply colours. The generation counts changes of text or language and
 * matches worker results to requests; the version counts changes of the highlights, so views can
 * tell what to repaint.
 */
#include "syntax/highlighter/highlighter.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/log.h"
#include "diagnostics/trace.h"

namespace orv::syntax::highlighter {

namespace trace = diagnostics::trace;

namespace {

spdlog::logger& logger() { return log::target("orv::syntax::highlighter"); }

// The languages whose embedded regions are searched for after a parse on this thread.
bool has_injections(LanguageId language)
{
    return language == LanguageId::Markdown || language == LanguageId::Php || language == LanguageId::PhpOnly;
}

// The reader keeps a reference to the rope and must not outlive it. Offsets are clamped to the
// rope, so a node reaching past the end of the text yields a shorter or empty view.
NodeTextReader rope_reader(const text::Rope& rope)
{
    return [&rope](TSNode node, std::string& scratch) -> std::string_view {
        const ByteOffset start = std::min<ByteOffset>(ts_node_start_byte(node), rope.size());
        const ByteOffset end = std::clamp<ByteOffset>(ts_node_end_byte(node), start, rope.size());
        if (start == end)
            return {};
        // A node that lies within one chunk is viewed in place, without a copy.
        if (const auto chunk = rope.chunk_at(start); chunk && end <= chunk->start + chunk->text.size())
            return chunk->text.substr(start - chunk->start, end - start);
        // A node that spans chunks is copied together into the scratch string, so the view holds
        // only until that string changes.
        scratch = rope.text_in(start, end);
        return scratch;
    };
}

bool is_open_bracket(char c) { return c == '(' || c == '[' || c == '{'; }
bool is_close_bracket(char c) { return c == ')' || c == ']' || c == '}'; }
// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 masked with 0xC0 gives 0x80, while a
// letter such as 0x41 gives 0x40.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

ByteRange range_of(TSNode node) { return {ts_node_start_byte(node), ts_node_end_byte(node)}; }

enum class Order : std::uint8_t { FirstToLast, LastToFirst };

// The first one-byte leaf child, in the order, that holds a bracket of the kind.
template <class Pick>
std::optional<ByteRange> bracket_child(TSNode node, const text::Rope& rope, Order order, Pick is_bracket)
{
    const std::uint32_t count = ts_node_child_count(node);
    for (std::uint32_t step = 0; step < count; ++step) {
        const TSNode child = ts_node_child(node, order == Order::LastToFirst ? count - 1 - step : step);
        const auto range = range_of(child);
        // A bracket token is a leaf of exactly one byte. The size check comes before byte_at, so a
        // node past the end of the rope is never read.
        if (ts_node_child_count(child) != 0 || range.end != range.start + 1 || range.end > rope.size())
            continue;
        if (is_bracket(rope.byte_at(range.start)))
            return range;
    }
    return std::nullopt;
}

}  // namespace

Highlighter::Highlighter(LanguageId language, cache::Cache grammars)
    : Highlighter(language, Mode::Budgeted, trace::next_stream(), std::move(grammars))
{
}

Highlighter Highlighter::for_editor(LanguageId language, std::uint64_t stream, cache::Cache grammars)
{
    return Highlighter(language, Mode::Budgeted, stream, std::move(grammars));
}

Highlighter Highlighter::new_blocking(LanguageId language, cache::Cache grammars)
{
    return Highlighter(language, Mode::Blocking, trace::next_stream(), std::move(grammars));
}

Highlighter Highlighter::for_worker(LanguageId language, std::uint64_t stream, cache::Cache grammars)
{
    return Highlighter(language, Mode::Blocking, stream, std::move(grammars));
}

// If the grammar is still being compiled, no layer is installed here and update asks for it again.
Highlighter::Highlighter(LanguageId language, Mode mode, std::uint64_t stream, cache::Cache grammars)
    : m_language(language), m_stream(stream), m_blocking(mode == Mode::Blocking), m_grammars(std::move(grammars))
{
    if (const auto ready = fetch_grammar(language); ready && ready->grammar)
        install_main(ready->grammar);
}

// Exchanging empties the source, where a plain move would leave its optionals engaged with
// moved-from values. Its destructor then has no tree, worker or preview left to retire.
Highlighter::Highlighter(Highlighter&& other) noexcept
    : m_language(other.m_language), m_main(std::exchange(other.m_main, std::nullopt)),
      m_injections(std::exchange(other.m_injections, {})),
      m_json_preview(std::exchange(other.m_json_preview, std::nullopt)),
      m_json_preview_generation(std::exchange(other.m_json_preview_generation, std::nullopt)),
      m_window_preview(std::exchange(other.m_window_preview, std::nullopt)),
      m_worker(std::exchange(other.m_worker, std::nullopt)), m_wake(std::exchange(other.m_wake, {})),
      m_window(std::exchange(other.m_window, {})),
      m_tree_generation(std::exchange(other.m_tree_generation, std::nullopt)),
      m_changes(std::exchange(other.m_changes, std::nullopt)), m_edits(std::exchange(other.m_edits, std::nullopt)),
      m_tree_version(other.m_tree_version), m_version(other.m_version), m_generation(other.m_generation),
      m_stream(other.m_stream), m_buffer_version(other.m_buffer_version), m_dirty(other.m_dirty),
      m_worker_disabled(other.m_worker_disabled), m_blocking(other.m_blocking), m_grammars(other.m_grammars)
{
}

Highlighter& Highlighter::operator=(Highlighter&& other) noexcept
{
    if (this == &other)
        return *this;
    // This object's own syntax goes first, while its worker is still there to receive it; only
    // then can the worker be replaced.
    retire_syntax();
    stop_worker();
    m_language = other.m_language;
    m_main = std::exchange(other.m_main, std::nullopt);
    m_injections = std::exchange(other.m_injections, {});
    m_json_preview = std::exchange(other.m_json_preview, std::nullopt);
    m_json_preview_generation = std::exchange(other.m_json_preview_generation, std::nullopt);
    m_window_preview = std::exchange(other.m_window_preview, std::nullopt);
    m_worker = std::exchange(other.m_worker, std::nullopt);
    m_wake = std::exchange(other.m_wake, {});
    m_window = std::exchange(other.m_window, {});
    m_tree_generation = std::exchange(other.m_tree_generation, std::nullopt);
    m_changes = std::exchange(other.m_changes, std::nullopt);
    m_edits = std::exchange(other.m_edits, std::nullopt);
    m_tree_version = other.m_tree_version;
    m_version = other.m_version;
    m_generation = other.m_generation;
    m_stream = other.m_stream;
    m_buffer_version = other.m_buffer_version;
    m_dirty = other.m_dirty;
    m_worker_disabled = other.m_worker_disabled;
    m_blocking = other.m_blocking;
    m_grammars = other.m_grammars;
    return *this;
}

Highlighter::~Highlighter()
{
    // The trees are handed over before the worker stops, since retire_syntax can only pass them to
    // a running worker.
    retire_syntax();
    stop_worker();
}

std::optional<cache::Ready> Highlighter::fetch_grammar(LanguageId language) const
{
    return highlighter::fetch_grammar(m_grammars, language, fetch());
}

// The old layer goes even if no new one can be made, so a failure leaves plain text and not the
// colours of another grammar. The tree generation goes with it, because it described the old
// layer's tree.
void Highlighter::install_main(std::optional<GrammarHandle> grammar)
{
    m_main.reset();
    m_tree_generation.reset();
    if (!grammar)
        return;
    auto layer = Layer::create(std::move(*grammar));
    if (!layer) {
        logger().warn("{}", layer.error().message);
        return;
    }
    m_main = std::move(*layer);
}

// Starts over for another language, including the window. The worker is stopped because it was
// spawned for the old language, and a worker disabled earlier gets another chance. The change and
// edit records need no reset: raising the version makes their end version stale, and every reader
// checks it.
void Highlighter::set_language(LanguageId language)
{
    if (language == m_language)
        return;
    retire_syntax();
    drop_json_preview();
    m_language = language;
    const auto ready = fetch_grammar(language);
    install_main(ready ? ready->grammar : std::nullopt);
    m_window = {};
    m_injections.clear();
    stop_worker();
    m_dirty = true;
    m_worker_disabled = false;
    ++m_version;
    ++m_generation;
}

// Returns true when nothing is left to parse, false when it should be called again. Edits are
// applied before the grammar check, so the generation and version advance even while the grammar
// is still compiling.
bool Highlighter::update(text::Buffer& buffer)
{
    m_buffer_version = buffer.version();
    m_window.text_size = buffer.text().size();
    const trace::Span span(m_blocking ? "syntax.worker_slice" : "syntax.editor_update", m_stream, buffer.version());
    // This takes the edits out of the buffer, so the same batch must serve both the local tree and
    // the worker's request.
    const auto edits = buffer.take_pending_deltas();
    if (!edits.empty())
        apply_edits(edits);
    if (!m_main) {
        const auto ready = fetch_grammar(m_language);
        if (!ready)
            return false;
        install_main(ready->grammar);
        if (!m_main) {
            m_dirty = false;  // no grammar: the text stays plain
            return true;
        }
    }
    // A set window is checked first, so that a text which has shrunk below the limit still passes
    // through update_window once to leave it.
    if (m_window.range || windowed(buffer))
        return update_window(buffer);
    // No answer means the worker is unavailable, and parsing falls through to this thread.
    if (uses_worker(buffer))
        if (const auto answer = update_on_worker(buffer, edits))
            return *answer;
    return update_here(buffer);
}

// Gives the ranges the edits touched, in the coordinates of the text after the last one. Replacing
// 2..4 by 2..7 moves an earlier range 10..20 to 13..23. Replacing 15..25 by 15..18 cuts 10..20 to
// 10..18 and then adds 15..18. Ranges may overlap, as they are not merged.
std::vector<ByteRange> touched_by(std::span<const text::EditDelta> edits)
{
    std::vector<ByteRange> touched;
    for (const auto& edit : edits) {
        for (auto& range : touched) {
            // Subtracting the old end before adding the new one cannot wrap below zero, because
            // the range starts at or after the old end.
            if (range.start >= edit.old_end_byte) {
                range.start = range.start - edit.old_end_byte + edit.new_end_byte;
                range.end = range.end - edit.old_end_byte + edit.new_end_byte;
            } else if (range.end >= edit.start_byte) {
                range.start = std::min(range.start, edit.start_byte);
                range.end = range.end >= edit.old_end_byte ? range.end - edit.old_end_byte + edit.new_end_byte
                                                           : edit.new_end_byte;
            }
        }
        touched.push_back({edit.start_byte, edit.new_end_byte});
    }
    return touched;
}

// Enough for the edits between two frames; a longer run starts over.
constexpr std::size_t max_kept_edits = 1024;

// Brings the tree, injections, windows and edit log up to date with the new text. The new
// generation makes any answer the worker still owes outdated.
void Highlighter::apply_edits(std::span<const text::EditDelta> edits)
{
    ++m_generation;
    drop_json_preview();
    m_dirty = true;
    // A batch this large is cheaper to parse afresh than to replay into the old tree.
    if (m_worker && replaced_bytes(edits) > max_replaced_bytes)
        retire_syntax();
    if (m_main) {
        // A parse stopped by its deadline would otherwise resume on the text as it was before the
        // edits.
        m_main->reset_parser();
        for (const auto& edit : edits)
            m_main->apply_edit(edit);
    }
    adjust_injections(m_injections, edits);
    shift_parse_window(edits);
    shift_window_preview(edits);
    // Only one whole tree, edited in place, keeps the spans away from the edits as they were.
    const bool moved_only = m_main && m_main->tree() && m_injections.empty() && !m_window.range && !m_window_preview;
    if (!moved_only)
        m_edits.reset();
    else if (!m_edits || m_edits->to != m_version || m_edits->deltas.size() >= max_kept_edits)
        m_edits = Edits{m_version, m_version, {}, {}};
    ++m_version;
    if (m_edits) {
        m_edits->to = m_version;
        m_edits->deltas.insert(m_edits->deltas.end(), edits.begin(), edits.end());
        // Each delta records the version its batch produced. The versions therefore ascend, which
        // the binary search in edits_since relies on.
        m_edits->versions.insert(m_edits->versions.end(), edits.size(), m_version);
    }
}

bool Highlighter::uses_worker(const text::Buffer& buffer) const
{
    if (m_blocking || m_worker_disabled)
        return false;
    // Once started, the worker stays in use even if the text shrinks below the threshold.
    return m_worker || buffer.text().size() > worker_threshold_bytes;
}

// Gives whether the highlights are up to date, or nothing when there is no usable worker; the
// caller then parses here, and no new worker is tried until the language changes.
std::optional<bool> Highlighter::update_on_worker(const text::Buffer& buffer, std::span<const text::EditDelta> edits)
{
    if (!m_worker) {
        auto spawned = BackgroundParse::spawn(m_language, m_stream, m_grammars);
        if (!spawned) {
            logger().warn("could not start syntax worker: {}", spawned.error().message);
            m_worker_disabled = true;
            return std::nullopt;
        }
        m_worker.emplace(std::move(*spawned));
        if (m_wake)
            m_worker->on_result(m_wake);
    }
    advance_json_preview(buffer);
    advance_window_preview(buffer);
    // One request per generation: repeated updates without new edits only wait for the answer.
    if (m_worker->requested() != m_generation)
        m_worker->send(buffer.text(), edits, m_generation, buffer.version(), m_window.shown);
    if (auto parsed = m_worker->collect()) {
        // A result for an older generation describes text that has since changed. It is not
        // installed, and its tree goes back to the worker.
        if (parsed->generation == m_generation)
            install(std::move(*parsed));
        else
            m_worker->retire(std::move(parsed->tree), std::move(parsed->injections));
    }
    // Checked after collecting, so a result posted before the worker stopped is still used.
    if (m_worker->stopped()) {
        logger().warn("syntax worker stopped; using budgeted parsing");
        stop_worker();
        m_worker_disabled = true;
        return std::nullopt;
    }
    return !m_dirty;
}

// Replaces the current tree with the worker's and records what differs, so that views can repaint
// only that. It needs a running worker, which takes the replaced tree and injections.
void Highlighter::install(Parsed parsed)
{
    TreePtr replaced_tree = m_main ? m_main->take_tree() : nullptr;
    // The worker's ranges hold against the tree it posted before; that must be the one replaced.
    const bool known = replaced_tree && parsed.since && parsed.since == m_tree_generation && m_injections.empty() &&
                       parsed.injections.empty();
    if (known) {
        // The tree counts as the text replaced by itself where it differs from the last tree
        // edited and where those edits touched; so every edit since that tree must be known.
        if (m_edits && m_edits->to == m_version && (m_edits->since_tree > 0 || m_edits->from == m_tree_version)) {
            // Only deltas after since_tree count; the earlier ones were already covered when the
            // previous tree was installed.
            auto touched = touched_by(std::span(m_edits->deltas).subspan(m_edits->since_tree));
            touched.insert(touched.end(), parsed.changed.begin(), parsed.changed.end());
            // The records end at the version that the increment further down is about to produce.
            m_edits->to = m_version + 1;
            for (const auto& range : touched) {
                // Equal old and new ends mark a stretch as replaced without moving any text after
                // it.
                m_edits->deltas.push_back({range.start, range.end, range.end, {}, {}, {}});
                m_edits->versions.push_back(m_version + 1);
            }
            m_edits->since_tree = m_edits->deltas.size();
        } else {
            m_edits.reset();
        }
        m_changes = Changes{m_version, m_version + 1, std::move(parsed.changed)};
    } else {
        m_changes.reset();
        m_edits.reset();
    }
    // Remembered so that the next result can be checked against the tree it was compared with.
    // Without a layer there is no tree to compare.
    m_tree_generation = m_main && parsed.tree ? std::optional(parsed.generation) : std::nullopt;
    auto replaced_injections = std::exchange(m_injections, std::move(parsed.injections));
    if (m_main)
        m_main->set_tree(std::move(parsed.tree));
    m_dirty = false;
    m_json_preview.reset();
    drop_window_preview();
    ++m_version;
    m_tree_version = m_version;
    m_worker->retire(std::move(replaced_tree), std::move(replaced_injections));
}

// The preview serves only until a whole tree exists. The generation is noted before creation, so a
// text that yields no preview is not tried again until it changes.
void Highlighter::advance_json_preview(const text::Buffer& buffer)
{
    if (m_language == LanguageId::Json && m_main && !m_main->tree() && m_json_preview_generation != m_generation) {
        m_json_preview_generation = m_generation;
        m_json_preview = JsonPreview::create(buffer, m_main->grammar_handle());
    }
    if (m_json_preview && m_json_preview->advance())
        ++m_version;
}

// Clearing the generation too lets the next update create a fresh preview. Resetting the preview
// alone, as install does, prevents that for the same text.
void Highlighter::drop_json_preview()
{
    m_json_preview.reset();
    m_json_preview_generation.reset();
}

void Highlighter::advance_window_preview(const text::Buffer& buffer)
{
    if (!m_main || m_main->tree())
        return;
    const text::Rope& text = buffer.text();
    // A preview that no longer covers the view is dropped first, so that a new one can be made
    // around the current position.
    if (m_window_preview && !window_covers(m_window_preview->range(), m_window.shown, text.size()))
        drop_window_preview();
    // The start of a JSON text has its own preview, and one slice of parsing per update is the budget.
    if (m_language == LanguageId::Json && m_window.shown.start < json_preview_bytes)
        return;
    // The JSON preview has first claim on the slice; the window preview waits until it has a tree.
    if (m_json_preview && !m_json_preview->has_tree())
        return;
    if (!m_window_preview) {
        auto created = WindowPreview::create(text, m_window.shown, m_main->grammar_handle());
        if (!created)
            return;
        m_window_preview.emplace(std::move(*created));
    }
    if (m_window_preview->advance(text))
        ++m_version;
}

void Highlighter::shift_window_preview(std::span<const text::EditDelta> edits)
{
    if (!m_window_preview)
        return;
    m_window_preview->apply_edits(edits);
    // Grown by a paste, it is parsed anew around the view rather than on and on.
    const auto range = m_window_preview->range();
    if (range.end - range.start > 2 * parse_window_bytes)
        drop_window_preview();
}

// The tree is taken out before the preview is destroyed, so the worker can receive it. Without a
// worker it is freed here when the pointer goes out of scope.
void Highlighter::drop_window_preview()
{
    if (!m_window_preview)
        return;
    TreePtr tree = m_window_preview->take_tree();
    m_window_preview.reset();
    if (m_worker)
        m_worker->retire(std::move(tree), {});
}

// Parses for at most one slice and needs a layer to be installed. Returns true once the tree
// matches the text.
bool Highlighter::update_here(const text::Buffer& buffer)
{
    if (!m_dirty)
        return true;
    const auto started = Clock::now();
    switch (m_main->parse(buffer.text(), started + slice_budget)) {
    case ParseOutcome::Complete:
        m_dirty = false;
        // This tree did not come from the worker, so ranges the worker reports against an earlier
        // tree must not be applied to it.
        m_tree_generation.reset();
        // Previews left from a worker that has since stopped.
        m_json_preview.reset();
        drop_window_preview();
        ++m_version;
        if (has_injections(m_language))
            rebuild_injections_after(buffer, started);
        return true;
    case ParseOutcome::Cancelled:  // the next call resumes where this one stopped
    case ParseOutcome::Failed:
        return false;
    }
    return false;
}

// The old injections are passed in along with the new regions. The budget counts from the start of
// the main parse, so a slow parse leaves less time for the embedded languages.
void Highlighter::rebuild_injections_after(const text::Buffer& buffer, Clock::time_point parse_started)
{
    const auto regions = discover_regions(m_language, ts_tree_root_node(m_main->tree()), buffer.text());
    m_injections = rebuild_injections(std::exchange(m_injections, {}), regions, buffer.text(),
                                      parse_started + rebuild_budget, fetch(), m_grammars, m_version);
}

// Returns whether work remains. With a worker the injections arrive together with its tree, so
// there is nothing to parse here and only the dirty flag counts.
bool Highlighter::continue_injections()
{
    if (m_worker)
        return m_dirty;
    const trace::Span span("syntax.injections", m_stream);
    const auto deadline = Clock::now() + slice_budget;
    bool remaining = false;
    // Every injection gets its call: past the deadline it still polls its grammar.
    for (auto& injection : m_injections)
        remaining = injection.parse(deadline, m_version) || remaining;
    return remaining;
}

// Picks the best source available: the whole tree with its injections, else the JSON preview, else
// the window preview. With none of them the list is empty and the text stays plain.
std::vector<HighlightSpan> Highlighter::highlights(ByteOffset start, ByteOffset end, const text::Buffer& buffer) const
{
    const text::Rope& rope = buffer.text();
    // The end is clamped first and the start then to it, so a range beyond the text becomes empty
    // and not reversed.
    end = std::min(end, rope.size());
    start = std::min(start, end);
    const bool has_tree = m_main && m_main->tree();
    // With both previews present, the JSON one answers only requests that start before its limit.
    if (!has_tree && m_json_preview && (!m_window_preview || start < m_json_preview->limit()))
        return m_json_preview->highlights(start, end);
    if (!has_tree && m_window_preview && m_window_preview->layer().tree()) {
        const auto window = m_window_preview->range();
        // Only the part of the request inside the window can be answered. A request wholly outside
        // collapses to an empty range.
        const auto from = std::clamp(start, window.start, window.end);
        const auto to = std::clamp(end, from, window.end);
        if (from == to)
            return {};
        const Layer& layer = m_window_preview->layer();
        std::vector<CaptureSpan> spans;
        syntax::collect_captures(layer.grammar(), ts_tree_root_node(layer.tree()), {from, to, 0, 0}, rope_reader(rope),
                                 spans);
        return flatten(std::move(spans), from, to);
    }
    std::vector<CaptureSpan> spans;
    if (has_tree)
        syntax::collect_captures(m_main->grammar(), ts_tree_root_node(m_main->tree()), {start, end, 0, 0},
                                 rope_reader(rope), spans);
    // Injections are collected at depth 1, so they win over the main text on identical ranges.
    for (const auto& injection : m_injections)
        injection.collect_captures(start, end, 0, 1, spans);
    return flatten(std::move(spans), start, end);
}

// An empty span means nothing changed; no value means the difference is unknown and everything
// should be repainted. Only the single step made by the last install is known. The span views a
// member, so it must be used before the next update.
std::optional<std::span<const ByteRange>> Highlighter::changed_since(std::uint64_t version) const
{
    if (version == m_version)
        return std::span<const ByteRange>{};
    if (m_changes && m_changes->from == version && m_changes->to == m_version)
        return std::span<const ByteRange>(m_changes->ranges);
    return std::nullopt;
}

// Gives the deltas that lead from the given version to the current one, or nothing if the log does
// not reach back that far.
std::optional<std::span<const text::EditDelta>> Highlighter::edits_since(std::uint64_t version) const
{
    if (version == m_version)
        return std::span<const text::EditDelta>{};
    if (!m_edits || m_edits->to != m_version || version < m_edits->from || version > m_version)
        return std::nullopt;
    // With recorded versions 5, 5, 6 and a view at 5, the search lands on index 2, and only the
    // last delta is returned.
    const auto later = std::upper_bound(m_edits->versions.begin(), m_edits->versions.end(), version);
    return std::span<const text::EditDelta>(m_edits->deltas)
        .subspan(static_cast<std::size_t>(later - m_edits->versions.begin()));
}

bool Highlighter::is_settled() const
{
    return !m_dirty && std::all_of(m_injections.begin(), m_injections.end(),
                                   [](const Injection& injection) { return injection.is_ready(); });
}

// Finds the bracket pair for a cursor position, trying the byte after the cursor before the one in
// front of it. The pair comes from the tree and not from counting characters, so brackets inside a
// string token are not matched with those around it.
std::optional<BracketPair> Highlighter::bracket_ranges_at(ByteOffset offset, const text::Buffer& buffer) const
{
    if (!m_main || !m_main->tree())
        return std::nullopt;
    const text::Rope& rope = buffer.text();
    const TSNode root = ts_tree_root_node(m_main->tree());
    const std::array candidates{offset, offset == 0 ? ByteOffset{0} : offset - 1};
    for (const ByteOffset candidate : candidates) {
        if (candidate >= rope.size() || is_continuation_byte(rope.byte_at(candidate)))
            return std::nullopt;
        const char c = rope.byte_at(candidate);
        if (!is_open_bracket(c) && !is_close_bracket(c))
            continue;
        const auto at = static_cast<std::uint32_t>(candidate);
        TSNode node = ts_node_descendant_for_byte_range(root, at, at + 1);
        if (ts_node_is_null(node))
            return std::nullopt;
        // A node of one byte is the bracket token itself; its partner is a sibling, so the search
        // moves to the parent.
        if (ts_node_end_byte(node) - ts_node_start_byte(node) == 1) {
            node = ts_node_parent(node);
            if (ts_node_is_null(node))
                return std::nullopt;
        }
        // The first opening and the last closing child form the pair. For a node over "(x)" at
        // 1..4 these are 1..2 and 3..4.
        const auto open = bracket_child(node, rope, Order::FirstToLast, is_open_bracket);
        const auto close = bracket_child(node, rope, Order::LastToFirst, is_close_bracket);
        // The byte under test must be one end of the pair; otherwise the other candidate gets its
        // turn.
        if (open && close && (candidate == open->start || candidate == close->start))
            return BracketPair{*open, *close};
    }
    return std::nullopt;
}

// Lists the ranges around a selection from the innermost node out to the root. A parent that
// covers the same bytes as its child is skipped, so each range is wider than the one before.
// Comparing with the last entry is enough because ancestors nest.
std::vector<ByteRange> Highlighter::node_ancestry(ByteOffset start, ByteOffset end) const
{
    std::vector<ByteRange> ranges;
    if (!m_main || !m_main->tree())
        return ranges;
    const auto clamp = [](std::size_t value) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(value, std::numeric_limits<std::uint32_t>::max()));
    };
    TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(m_main->tree()), clamp(start), clamp(end));
    while (!ts_node_is_null(node)) {
        const auto range = range_of(node);
        if (ranges.empty() || ranges.back() != range)
            ranges.push_back(range);
        node = ts_node_parent(node);
    }
    return ranges;
}

// The callback is kept as well as passed on, because a worker started later receives it when it is
// spawned.
void Highlighter::on_tree_ready(std::function<void()> wake)
{
    m_wake = std::move(wake);
    if (m_worker)
        m_worker->on_result(m_wake);
}

// True while only the worker's answer can bring progress: the current generation has been
// requested, and the older tree still supplies colours.
bool Highlighter::awaits_worker() const
{
    // Without a tree the previews still advance here, one slice per update.
    return m_worker && m_dirty && m_worker->requested() == m_generation && m_main && m_main->tree() &&
           !m_worker->stopped();
}

Backlog Highlighter::diagnostic_backlog() const { return m_worker ? m_worker->backlog() : Backlog{}; }

// Lets go of everything parsed but keeps the layer itself. With a worker the tree and injections
// are handed to it; without one they are freed here.
void Highlighter::retire_syntax()
{
    drop_window_preview();
    m_tree_generation.reset();
    TreePtr tree = m_main ? m_main->take_tree() : nullptr;
    auto injections = std::exchange(m_injections, {});
    if (m_worker)
        m_worker->retire(std::move(tree), std::move(injections));
}

void Highlighter::stop_worker() { m_worker.reset(); }

// A blocking highlighter parses the whole text whatever its size.
bool Highlighter::windowed(const text::Buffer& buffer) const
{
    return !m_blocking && buffer.text().size() > whole_parse_limit_bytes;
}

// Keeps a parse window around the view while the text is over the limit. Entering, moving and
// leaving the window all drop the current syntax and raise the version; an update that does none
// of these just continues the parse.
bool Highlighter::update_window(const text::Buffer& buffer)
{
    const text::Rope& text = buffer.text();
    m_window.text_size = text.size();
    const bool leaves_window = !windowed(buffer);
    const bool moves =
        !leaves_window && (!m_window.range || !window_covers(*m_window.range, m_window.shown, text.size()));
    if (leaves_window || moves) {
        // A whole tree left from before the text grew past the budget goes to the worker to free.
        retire_syntax();
        // Windows are parsed on this thread, so the worker has no further use once it has received
        // the old tree.
        stop_worker();
        drop_json_preview();
        m_main->reset_parser();
        m_window.range = leaves_window ? std::nullopt : std::optional(window_around(text, m_window.shown));
        m_window.range_stale = true;
        m_dirty = true;
        ++m_version;
    }
    // The flag is also set when edits shift the window, so the layer learns its new range before
    // parsing goes on. No range stands for the whole text, which is what leaving the window needs.
    if (m_window.range_stale) {
        m_main->set_range(m_window.range, text);
        m_window.range_stale = false;
    }
    // Back under the budget: the next update parses the whole text as any other.
    if (leaves_window)
        return false;
    // The start of a JSON text has colours sooner from its small preview than from the window.
    if (m_language == LanguageId::Json && m_window.shown.start < json_preview_bytes)
        advance_json_preview(buffer);
    return update_here(buffer);
}

// Moves the window along with the edits. The layer is told later, by update_window, which has the
// new text at hand.
void Highlighter::shift_parse_window(std::span<const text::EditDelta> edits)
{
    if (!m_window.range)
        return;
    m_window.range = shift_window(*m_window.range, edits);
    m_window.range_stale = true;
}

// Records the visible range and returns whether that calls for an update.
bool Highlighter::show(ByteRange shown)
{
    m_window.shown = shown;
    // The next update parses a new window around the view.
    if (m_window_preview && !window_covers(m_window_preview->range(), shown, m_window.text_size))
        return true;
    // If the highlighter is already dirty, the update still due will look at the new view anyway.
    if (!m_window.range || m_dirty || window_covers(*m_window.range, shown, m_window.text_size))
        return false;
    // Marking it dirty makes the next update parse; update_window then sees that the view is not
    // covered and moves the window.
    m_dirty = true;
    return true;
}

}  // namespace orv::syntax::highlighter
