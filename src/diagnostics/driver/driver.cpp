/*
 * Carries out the steps of a diagnostics run on a live editor window and measures them. loaded
 * waits for a file's editor, positioned places the caret, measured_input sends the keys and hands
 * over to painted, which waits for the resulting paint, and capture takes the final state. The
 * waiting steps poll, look the window up anew on each round and fail when focus, display, font or
 * configuration no longer match the expected conditions. They learn of paints from the Probe
 * global, whose observations for an editor are erased once a step has found its paint.
 */
#include "diagnostics/driver/driver.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "benchmark/release.h"
#include "diagnostics/trace.h"
#include "editor/display/measurer.h"
#include "framework/input.h"
#include "framework/platform/platform.h"
#include "framework/window.h"
#include "settings.h"
#include "workspace/workspace.h"

namespace orv::diagnostics::driver {

namespace fw = orv::framework;

namespace {

// Paints are compared with this number to tell whether they show the current syntax. Without a
// highlighter it is 0, so such an editor's paints must carry 0 to match.
std::uint64_t generation_of(const editor::Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    return highlighter ? highlighter->version() : 0;
}

// An editor without a highlighter has nothing to wait for and counts as settled.
bool settled(const editor::Editor& editor)
{
    const auto* highlighter = editor.highlighter();
    return highlighter == nullptr || (!highlighter->dirty() && highlighter->is_settled());
}

// A second cursor or a selected range fails this even when its head is at the offset.
bool one_caret_at(const editor::Editor& editor, std::uint64_t offset)
{
    const auto& selections = editor.selections().selections();
    return selections.size() == 1 && selections.front().is_caret() && selections.front().head == offset;
}

// Null when there is no Probe or nothing is recorded for the editor, which callers take as not
// painted yet. The pointer leads into the probe's map, so it must not be used after clear_paints.
const std::deque<PaintObservation>* ring_of(const EditorHandle& editor, const fw::App& app)
{
    const auto* probe = app.try_global<Probe>();
    if (probe == nullptr)
        return nullptr;
    const auto found = probe->paints.find(editor.id());
    return found == probe->paints.end() ? nullptr : &found->second;
}

// The UTF-8 sequences of a text, each typed as one keystroke.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length: 0xE2 starts a sequence of three. A stray continuation
        // byte such as 0x80 counts as one, so the loop always moves on.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A sequence cut off by the end of the text is shortened to what is left, so 0xF0 with two
        // bytes remaining gives a piece of two.
        length = std::min(length, text.size() - at);
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

// Called only for operations that named() accepts, so the last line stands for "newline". For
// "paste-undo-redo" only the paste key is sent.
Result<fw::Keystroke> keystroke_for(std::string_view operation, fw::App& app)
{
    if (operation == "undo")
        return shortcut("z", app);
    if (operation == "redo")
        return shortcut("shift-z", app);
    if (operation == "paste-undo-redo")
        return shortcut("v", app);
    return fw::Keystroke::parse("enter", app.key_platform());
}

// These operations are sent as a single key, and others have their text typed. The list must agree
// with keystroke_for: a word missing here would have its text typed instead.
bool named(std::string_view operation)
{
    return operation == "undo" || operation == "redo" || operation == "paste-undo-redo" || operation == "newline";
}

}  // namespace

// Fails when either the window or its workspace is gone. The waiting steps call it on each poll
// instead of keeping the result, since the window can close between two polls.
Result<Opened> open_window(const WindowHandle& handle, fw::App& app)
{
    auto* window = app.window(handle.id);
    auto workspace = handle.workspace.upgrade();
    if (window == nullptr || !workspace)
        return fail("window not found");
    return Opened{*window, std::move(*workspace)};
}

// ---- the report's records ----

nlohmann::ordered_json to_json(const Conditions& c)
{
    // ordered_json keeps keys in the order they are added, so the order of these lines is the
    // order in the report.
    nlohmann::ordered_json out;
    out["window_width"] = c.window_width;
    out["window_height"] = c.window_height;
    out["scale_factor"] = c.scale_factor;
    out["requested_font_family"] = c.requested_font_family;
    out["font_family"] = c.font_family;
    out["font_size"] = c.font_size;
    out["soft_wrap"] = c.soft_wrap;
    out["hot_exit"] = c.hot_exit;
    return out;
}

nlohmann::ordered_json to_json(const Sample& s)
{
    nlohmann::ordered_json out;
    out["operation"] = s.operation;
    out["revision"] = s.revision;
    out["dispatch_ms"] = s.dispatch_ms;
    out["input_to_paint_ms"] = s.input_to_paint_ms;
    out["syntax_ready_observed_ms"] = s.syntax_ready_observed_ms;
    out["input_to_settled_paint_ms"] = s.input_to_settled_paint_ms;
    out["pending_snapshots"] = s.pending_snapshots;
    out["pending_deltas"] = s.pending_deltas;
    out["inputs_with_pending_syntax"] = s.inputs_with_pending_syntax;
    out["input_count"] = s.input_count;
    out["competing_load_pending"] = s.competing_load_pending;
    out["first_line"] = s.first_line;
    return out;
}

// A moment before the start gives 0, never a negative time. Whole seconds and the rest are
// converted apart: 1.25 s becomes 1 and 250,000,000 ns, then 1250.0.
double milliseconds_since(Instant start, Instant at)
{
    if (at < start)
        return 0.0;
    const auto elapsed = at - start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1e3;
}

// ---- the steps that do not wait ----

fw::Task<void> tick(fw::App& app) { return app.timer(tick_interval); }

// Reads the state as it is now, so that a later call can be compared with an earlier one. The
// configured font name and the family it resolves to are both kept, and a configuration error ends
// the step before any font is resolved.
Result<Conditions> conditions(fw::Window& window, fw::App& app)
{
    const auto& settings = app.global<settings::Settings>();
    if (settings.config_error())
        return fail("invalid diagnostics configuration");
    auto family = benchmark::resolved_font_family(editor::display::editor_font(settings), window.text_system());
    if (!family)
        return tl::unexpected(family.error());
    const auto& config = settings.config();
    const auto size = window.viewport_size();
    return Conditions{size.width,         size.height,      window.scale_factor(), config.font_family,
                      std::move(*family), config.font_size, config.soft_wrap,      config.hot_exit};
}

// Run before input and on every poll, because a measurement counts only while the window is active
// and its size, scale, fonts and settings are those of the expected conditions.
Result<void> check(fw::Window& window, fw::App& app, const Conditions& expected)
{
    if (!window.is_active())
        return fail("diagnostic window lost focus");
    auto now = conditions(window, app);
    if (!now)
        return tl::unexpected(now.error());
    if (*now != expected)
        return fail("diagnostic display, font, or configuration changed");
    return {};
}

// Has three outcomes: an error when the window is gone, an empty optional when no tab shows the
// path yet, and otherwise the first match in pane and tab order. Paths are compared as they stand,
// so the caller must pass the form the buffer holds.
Result<std::optional<EditorHandle>> editor_for(const WindowHandle& window, const std::filesystem::path& path,
                                               fw::App& app)
{
    auto opened = open_window(window, app);
    if (!opened)
        return tl::unexpected(opened.error());
    for (const auto& pane : opened->workspace.read(app).center().panes()) {
        for (const auto& tab : pane.read(app).items()) {
            const auto& editor = tab.item.as_editor();
            if (!editor)
                continue;
            const auto& shown = editor->read(app).buffer().path();
            if (shown && *shown == path)
                return std::optional(*editor);
        }
    }
    return std::optional<EditorHandle>();
}

// Removes the editor's whole entry, after which ring_of gives null until something is recorded
// again.
void clear_paints(fw::EntityId editor, fw::App& app)
{
    if (auto* probe = app.try_global<Probe>())
        probe->paints.erase(editor);
}

Result<fw::Keystroke> shortcut(std::string_view key, fw::App& app)
{
    return fw::Keystroke::parse("cmd-" + std::string(key), app.key_platform());
}

// Sends the input synchronously and checks its exact effect. The caret must end at cursor +
// text.size(), in bytes, also for named operations, whose text is not typed. A burst "abc" at
// offset 10 in version 7 must give revision 10 and the caret at 13.
Result<Dispatched> dispatch_change(std::string_view operation, std::string_view text, std::uint64_t cursor,
                                   const EditorHandle& editor, fw::Window& window, fw::App& app)
{
    Dispatched out;
    // Each input must raise the buffer version by one. A burst counts bytes while the loop below
    // types characters, so its text must consist of single-byte characters; other typed text must
    // be one character.
    out.input_count = operation == "burst" ? text.size() : 1;
    if (!window.is_focused(editor.read(app).focus_handle()))
        return fail("input editor lost focus");
    // The target is worked out before the first key, while the version is still the old one. The
    // clock is read after it, so this preparation is not measured.
    out.revision = editor.read(app).buffer().version() + out.input_count;
    out.started = app.dispatcher().now();
    const auto stream = editor.read(app).trace_stream();
    // Runs after each key, because the backlog can change from one key to the next. The two
    // pending figures keep the highest value seen, while inputs_with_pending_syntax counts the
    // keys that left the highlighter dirty.
    const auto observe = [&] {
        const auto* highlighter = editor.read(app).highlighter();
        if (highlighter == nullptr)
            return;
        const auto [waiting, edits] = highlighter->diagnostic_backlog();
        out.pending_snapshots = std::max(out.pending_snapshots, waiting);
        out.pending_deltas = std::max(out.pending_deltas, edits);
        if (highlighter->dirty())
            ++out.inputs_with_pending_syntax;
    };
    // The time runs from the first key to this call and so includes the observe calls in between.
    // A key that fails to parse is recorded too.
    const auto record = [&] {
        out.dispatch = app.dispatcher().now() - out.started;
        if (trace::active())
            trace::record("input.dispatch", stream, out.revision, out.started, out.dispatch);
    };
    if (named(operation)) {
        auto stroke = keystroke_for(operation, app);
        if (!stroke) {
            record();
            return tl::unexpected(stroke.error());
        }
        window.dispatch_input(fw::KeyDownEvent{*stroke, false});
        observe();
    } else {
        for (const auto character : characters(text)) {
            fw::Keystroke stroke;
            // The space key goes by its name, while key_char still carries the character to
            // insert.
            stroke.key = character == " " ? "space" : std::string(character);
            stroke.key_char = std::string(character);
            window.dispatch_input(fw::KeyDownEvent{stroke, false});
            observe();
        }
    }
    record();
    if (editor.read(app).buffer().version() != out.revision)
        return fail("input did not produce the expected revision");
    if (!one_caret_at(editor.read(app), cursor + text.size()))
        return fail("wrong cursor after input");
    return out;
}

// Takes the final state for later comparison, and fails unless the caret is in place and the
// syntax has settled. expected_text is only carried along here, not compared with the buffer.
Result<Snapshot> capture(const WindowHandle& window, const EditorHandle& editor, std::string expected_text,
                         std::uint64_t cursor, fw::App& app)
{
    if (auto opened = open_window(window, app); !opened)
        return tl::unexpected(opened.error());
    const auto& state = editor.read(app);
    if (!one_caret_at(state, cursor))
        return fail("final cursor did not match workload");
    if (!settled(state))
        return fail("final syntax was not settled");
    const auto& buffer = state.buffer();
    const auto* highlighter = state.highlighter();
    const auto lines = buffer.line_count();
    // The start, the middle and 20 lines before the end: 1000 lines give 0, 500 and 980. With
    // fewer than 20 the last falls back to 0, so 12 lines give 0, 6 and 0 and the first range is
    // taken twice.
    const std::size_t sample_lines[] = {0, lines / 2, lines >= 20 ? lines - 20 : 0};
    std::vector<HighlightSample> highlights;
    for (const auto line : sample_lines) {
        const ByteRange range{buffer.line_start(line), buffer.line_start(line + 20)};
        highlights.push_back({range, highlighter ? highlighter->highlights(range.start, range.end, buffer)
                                                 : std::vector<syntax::HighlightSpan>{}});
    }
    auto fork = buffer.fork();
    // An editor without a highlighter passes settled() above but is refused here, since the
    // snapshot needs a tree.
    if (highlighter == nullptr || highlighter->tree() == nullptr)
        return fail("missing syntax tree");
    return Snapshot{std::move(fork), std::move(highlights), std::move(expected_text),
                    syntax::highlighter::copy_tree(highlighter->tree()), state.language()};
}

// ---- the steps that wait ----

fw::Task<Result<EditorHandle>> loaded(WindowHandle window, Conditions expected, std::filesystem::path path,
                                      fw::App& app)
{
    // Taken at the call, so the time limit covers the whole wait and not a single poll.
    const auto started = app.dispatcher().now();
    return poll_until<EditorHandle>(
        [window, expected = std::move(expected), path = std::move(path),
         started](fw::App& a) -> std::optional<Result<EditorHandle>> {
            auto opened = open_window(window, a);
            if (!opened)
                return tl::unexpected(opened.error());
            if (auto checked = check(opened->window, a, expected); !checked)
                return tl::unexpected(checked.error());
            auto editor = editor_for(window, path, a);
            if (!editor)
                return tl::unexpected(editor.error());
            // Tested before the time limit, so an editor found on a late poll still counts.
            if (*editor)
                return **editor;
            if (a.dispatcher().now() - started >= wait_limit)
                return fail("file did not finish loading");
            return std::nullopt;
        },
        app);
}

// Moves the caret and waits until a settled paint shows it. Faults found before the move come back
// as a finished task, so the caller handles them like those found while polling.
fw::Task<Result<void>> positioned(WindowHandle window, Conditions expected, EditorHandle editor, std::uint64_t offset,
                                  fw::App& app)
{
    // Read before the selection changes, so that paints from before the move can be told apart
    // below.
    const auto started = app.dispatcher().now();
    auto opened = open_window(window, app);
    if (!opened)
        return ready<Result<void>>(tl::unexpected(opened.error()), app);
    if (auto checked = check(opened->window, app, expected); !checked)
        return ready<Result<void>>(checked, app);
    std::uint64_t target = 0;
    editor.update(app, [&](editor::Editor& state, editor::Editor::Cx& cx) {
        state.select({text::Selection{std::nullopt, offset, offset}}, 0, cx);
        // The next edit starts an undo step of its own.
        state.buffer_mut().clear_last_edit();
        // Read at the end of the update, so it is the version that the buffer must keep and a
        // paint must carry.
        target = state.buffer().version();
    });
    return poll_until<std::monostate>(
               [window, expected = std::move(expected), editor, offset, started,
                target](fw::App& a) -> std::optional<Result<std::monostate>> {
                   auto shown = open_window(window, a);
                   if (!shown)
                       return tl::unexpected(shown.error());
                   if (auto checked = check(shown->window, a, expected); !checked)
                       return tl::unexpected(checked.error());
                   const auto& state = editor.read(a);
                   if (!shown->window.is_focused(state.focus_handle()))
                       return fail("positioned editor lost focus");
                   if (!one_caret_at(state, offset))
                       return fail("navigation selected the wrong position");
                   if (state.buffer().version() != target)
                       return fail("buffer changed during navigation");
                   const auto* ring = ring_of(editor, a);
                   // The paint must be of this version, made since the move, with the offset in
                   // view: offset 5000 fits a paint from 4200 to 5600. It must also carry the
                   // highlighter's current generation, as a paint with older highlighting does not
                   // count.
                   const bool shows_target =
                       settled(state) && ring != nullptr &&
                       std::any_of(ring->begin(), ring->end(), [&](const PaintObservation& paint) {
                           return paint.revision == target && paint.at >= started && paint.visible_rows > 0 &&
                                  paint.first_offset <= offset && offset <= paint.last_offset && paint.settled &&
                                  paint.generation == generation_of(state);
                       });
                   if (shows_target) {
                       // Paints made by the navigation are dropped, so the next step starts
                       // without them.
                       clear_paints(editor.id(), a);
                       return std::monostate{};
                   }
                   if (a.dispatcher().now() - started >= wait_limit)
                       return fail("navigation never painted its target viewport");
                   return std::nullopt;
               },
               app)
        .then(app, [](Result<std::monostate> result, fw::App&) -> Result<void> {
            // The monostate only marks success within the poll, and callers get a plain
            // Result<void>.
            if (!result)
                return tl::unexpected(result.error());
            return {};
        });
}

// Waits for the paint of a revision the buffer has already reached, since a different version
// fails on the first poll. start is the moment of the input, and both the times and the limit
// count from it.
fw::Task<Result<Sample>> painted(WindowHandle window, Conditions expected, EditorHandle editor, std::uint64_t revision,
                                 Instant start, fw::App& app)
{
    struct Seen {
        std::optional<Instant> first_paint;
        std::optional<Instant> ready;
    };
    // Shared with the polling function so that the first moments seen last from one poll to the
    // next.
    auto seen = std::make_shared<Seen>();
    return poll_until<Sample>(
        [window, expected = std::move(expected), editor, revision, start,
         seen](fw::App& a) -> std::optional<Result<Sample>> {
            auto shown = open_window(window, a);
            if (!shown)
                return tl::unexpected(shown.error());
            if (auto checked = check(shown->window, a, expected); !checked)
                return tl::unexpected(checked.error());
            const auto& state = editor.read(a);
            if (state.buffer().version() != revision)
                return fail("buffer changed while awaiting its requested revision");
            const PaintObservation* matching = nullptr;
            const PaintObservation* settled_paint = nullptr;
            if (const auto* ring = ring_of(editor, a)) {
                // Excludes paints of other revisions, paints from before the input and those
                // without a visible row.
                const auto shows = [&](const PaintObservation& paint) {
                    return paint.revision == revision && paint.at >= start && paint.visible_rows > 0;
                };
                const auto found = std::find_if(ring->begin(), ring->end(), shows);
                matching = found == ring->end() ? nullptr : &*found;
                // The first settled paint can be later than the first matching one, or the same.
                const auto final_paint = std::find_if(ring->begin(), ring->end(), [&](const PaintObservation& paint) {
                    return shows(paint) && paint.settled && paint.generation == generation_of(state);
                });
                settled_paint = final_paint == ring->end() ? nullptr : &*final_paint;
            }
            const bool settled_now = settled(state);
            const auto now = a.dispatcher().now();
            // This is the time of the poll that noticed, not of the event. If the settled paint
            // came at 12 ms and the poll at 16 ms, the report shows 16 for syntax and 12 for the
            // paint.
            if (settled_now && !seen->ready)
                seen->ready = now;
            if (matching != nullptr && !seen->first_paint)
                seen->first_paint = matching->at;
            // Both optionals hold a value by now, as the two tests above have filled them on this
            // poll or an earlier one.
            if (matching != nullptr && settled_paint != nullptr && settled_now) {
                Sample sample;
                // The name for a measurement without input. measured_input replaces it and fills
                // in the fields that only the dispatch knows.
                sample.operation = "open";
                sample.revision = revision;
                sample.input_to_paint_ms = milliseconds_since(start, *seen->first_paint);
                sample.syntax_ready_observed_ms = milliseconds_since(start, *seen->ready);
                sample.input_to_settled_paint_ms = milliseconds_since(start, settled_paint->at);
                sample.first_line = settled_paint->first_line;
                clear_paints(editor.id(), a);
                return sample;
            }
            if (now - start >= wait_limit)
                return fail("timed out waiting for revision " + std::to_string(revision) +
                            " and its settled syntax paint");
            return std::nullopt;
        },
        app);
}

// Measures one operation from the key to its settled paint. For a paste, the clipboard is
// borrowed: saved, filled with the text, and put back after a failed dispatch or once the wait has
// ended.
fw::Task<Result<Sample>> measured_input(WindowHandle window, Conditions expected, EditorHandle editor,
                                        std::string operation, std::string text, std::uint64_t cursor, fw::App& app)
{
    auto opened = open_window(window, app);
    if (!opened)
        return ready<Result<Sample>>(tl::unexpected(opened.error()), app);
    auto* platform = app.platform();
    // What the clipboard held, to be put back whatever happens: none when nothing was saved.
    std::optional<fw::ClipboardItem> saved;
    if (operation == "paste-undo-redo") {
        // Checked before the clipboard is touched, so a failure here leaves nothing to put back.
        if (auto checked = check(opened->window, app, expected); !checked)
            return ready<Result<Sample>>(tl::unexpected(checked.error()), app);
        // When the read yields nothing, an empty item is kept, so that restore still replaces the
        // pasted text.
        saved = platform->read_from_clipboard().value_or(fw::ClipboardItem{});
        platform->write_to_clipboard(fw::ClipboardItem{text, std::nullopt});
    }
    // Captures by value because it also runs after this function has returned. For operations
    // other than the paste, saved is empty and it does nothing.
    const auto restore = [saved, platform] {
        if (saved)
            platform->write_to_clipboard(*saved);
    };
    // The check and the dispatch share one result, so either failure goes through the single
    // restore below.
    auto dispatched = [&]() -> Result<Dispatched> {
        if (auto checked = check(opened->window, app, expected); !checked)
            return tl::unexpected(checked.error());
        return dispatch_change(operation, text, cursor, editor, opened->window, app);
    }();
    if (!dispatched) {
        restore();
        return ready<Result<Sample>>(tl::unexpected(dispatched.error()), app);
    }
    return painted(std::move(window), std::move(expected), editor, dispatched->revision, dispatched->started, app)
        .then(app,
              [restore, operation = std::move(operation), dispatched = *dispatched](Result<Sample> sample,
                                                                                    fw::App&) -> Result<Sample> {
                  // Comes before the sample is looked at, so that a failed wait puts the clipboard
                  // back as well.
                  restore();
                  if (!sample)
                      return sample;
                  sample->operation = operation;
                  // Adding the duration to its own start lets the same conversion serve for a
                  // length of time.
                  sample->dispatch_ms =
                      milliseconds_since(dispatched.started, dispatched.started + dispatched.dispatch);
                  sample->pending_snapshots = dispatched.pending_snapshots;
                  sample->pending_deltas = dispatched.pending_deltas;
                  sample->inputs_with_pending_syntax = dispatched.inputs_with_pending_syntax;
                  sample->input_count = dispatched.input_count;
                  return sample;
              });
}

}  // namespace orv::diagnostics::driver
