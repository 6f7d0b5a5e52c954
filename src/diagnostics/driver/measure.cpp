/*
 * Drives one diagnostics workload through a live window and turns the outcome into a JSON
 * measurement. A shared Run carries the state from step to step: wait for the first paint, wait
 * for activation and take the conditions, open the fixture, repeat the samples, capture the
 * editors, then write the trace and verify. Each step is awaited through `then`, so the first
 * error completes the task and no later step starts. The run's model and cursor mirror what the
 * editor should hold, and every input must be applied to both or the final capture is given wrong
 * expectations. The functions ahead of the run choose edit positions and judge layouts and traces.
 */
#include "diagnostics/driver/measure.h"

#include <sys/resource.h>

#include <cmath>
#include <memory>

#include "diagnostics/driver/probe.h"
#include "diagnostics/driver/verification.h"
#include "files/io.h"
#include "framework/input.h"
#include "framework/window.h"
#include "workspace/workspace.h"

namespace orv::diagnostics::driver {

namespace fw = orv::framework;
namespace fs = std::filesystem;

// ---- the pieces that read only what they are given ----

Result<void> kind_conditions(Kind kind, const Conditions& conditions)
{
    // This cuts both ways: wrapped lines need soft wrap on, and every other kind fails if it is
    // on.
    if (conditions.soft_wrap != (kind == Kind::WrappedLines))
        return fail("wrong wrapping condition");
    // Only the load-during-input kind later waits for recovery work in the trace, so it needs hot
    // exit on and all other kinds need it off.
    if (conditions.hot_exit != (kind == Kind::LoadDuringInput))
        return fail("wrong recovery condition");
    return {};
}

// Called for the two launch kinds alone, so a kind other than ProjectLaunch means an empty launch,
// which must have no root.
Result<void> launch_state(Kind kind, bool editor_in_front, bool has_root)
{
    if (editor_in_front)
        return fail("launch-only workload unexpectedly opened a file");
    if (has_root != (kind == Kind::ProjectLaunch))
        return fail("wrong project launch state");
    return {};
}

// Cycles through the start, the middle and 1500 bytes before the end: 6000 bytes give 0, 3000 and
// 4500. A text under 1500 bytes gives 0 for the last, where the unsigned subtraction would wrap.
// The result is only a place to start searching and may lie in the middle of a line.
std::uint64_t anchor_position(std::string_view model, std::uint64_t index)
{
    switch (index % 3) {
    case 0:
        return 0;
    case 1:
        return model.size() / 2;
    default:
        return model.size() < 1500 ? 0 : model.size() - 1500;
    }
}

// Looks forward from the anchor first and backward only when nothing follows. With markers at 10
// and 500, anchor 300 gives 500 and an anchor past the last marker gives 500 too. The anchor must
// not exceed the text's size, or `substr` throws; anchor_position keeps to that.
std::optional<std::uint64_t> function_target(std::string_view model, std::uint64_t anchor)
{
    if (const auto after = model.find(function_marker, anchor); after != std::string_view::npos)
        return after;
    // Only a function that ends at or before the anchor: one that straddles it counts on neither side.
    if (const auto before = model.substr(0, anchor).rfind(function_marker); before != std::string_view::npos)
        return before;
    return std::nullopt;
}

namespace {

// Gives the offset just behind the marker, so that inserted text follows it directly. The search
// goes forward only.
std::optional<std::uint64_t> after_arithmetic(std::string_view model, std::uint64_t from)
{
    const auto found = model.find(arithmetic_marker, from);
    if (found == std::string_view::npos)
        return std::nullopt;
    return found + arithmetic_marker.size();
}

}  // namespace

// The edit and its anchor both depend on index % 3, so they stay paired: code edits search from
// the start, newlines from the middle, pastes from near the end. Index 4, for example, is a
// newline at the function nearest after the middle.
Result<Edit> edit_step(std::string_view model, std::uint64_t index)
{
    const auto target = function_target(model, anchor_position(model, index));
    if (!target)
        return fail("fixture has no function target");
    switch (index % 3) {
    case 0: {
        // Searching from the function onwards means that a marker lying only before it does not
        // count and the step fails.
        const auto position = after_arithmetic(model, *target);
        if (!position)
            return fail("fixture has no arithmetic");
        return Edit{"code", *position, "2"};
    }
    case 1:
        return Edit{"newline", *target, "\n"};
    default:
        return Edit{"paste-undo-redo", *target, pasted_function};
    }
}

// Unlike edit_step this does not fall back to an earlier match, so a text without the marker after
// the anchor fails the run. Indexes 0, 3 and 6 all search from the start and find the same marker,
// so each new burst goes in ahead of the earlier one.
Result<Edit> burst_step(std::string_view model, std::uint64_t index)
{
    const auto position = after_arithmetic(model, anchor_position(model, index));
    if (!position)
        return fail("fixture has no code target");
    return Edit{"burst", *position, burst_text};
}

std::uint64_t scroll_line(std::uint64_t index)
{
    // These are one-based line numbers. scroll_sample passes one less to offset_after_lines, so
    // 10'000 skips 9,999 line breaks.
    constexpr std::uint64_t lines[] = {10'000, 100'000, 190'000};
    return lines[index % 3];
}

// Returns the byte offset of the start of the line after `lines` line breaks. For "a\nb\nc", 0
// gives 0, 1 gives 2 and 2 gives 4. Asking for more breaks than there are gives the text's size,
// not an error.
std::uint64_t offset_after_lines(std::string_view model, std::uint64_t lines)
{
    std::uint64_t at = 0;
    for (std::uint64_t line = 0; line < lines; ++line) {
        const auto end = model.find('\n', at);
        if (end == std::string_view::npos)
            return model.size();
        at = end + 1;
    }
    return at;
}

// A page moves two rows less than are visible: 30 rows give 28. With two rows or fewer it is 1,
// which also keeps the unsigned subtraction from wrapping.
std::uint64_t page_step(const editor::LayoutSnapshot& layout)
{
    return layout.visible_rows > 2 ? layout.visible_rows - 2 : 1;
}

bool shows_wrapped_rows(const editor::LayoutSnapshot& layout)
{
    for (std::size_t row = 1; row < layout.rows.size(); ++row) {
        if (layout.rows[row - 1].line == layout.rows[row].line)
            return true;
    }
    return false;
}

// All three stages must be found under the same stream and revision. Work recorded for an earlier
// revision is not asked for, and one absent stage makes the caller look again.
bool background_finished(const trace::Trace& trace, std::uint64_t stream, std::uint64_t revision)
{
    for (const auto stage : {"recovery.capture", "recovery.write.completed", "gutter.diff.completed"}) {
        if (!trace.find_latest(stage, stream, revision))
            return false;
    }
    return true;
}

// Replaces only the last extension: "out/run.json" becomes "out/run.trace.json", and a name
// without an extension gains ".trace.json".
fs::path trace_path(const fs::path& output)
{
    auto path = output;
    path.replace_extension("trace.json");
    return path;
}

Result<void> write_trace(const fs::path& path, const trace::Report& report)
{
    std::string bytes;
    try {
        // The replace handler turns invalid UTF-8 in event text into replacement characters where
        // the default would throw. The indent of -1 keeps the output on one line.
        bytes = trace::to_json(report).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    bytes += '\n';
    const auto written = files::write_all(path, bytes, {.existing = files::Existing::Refuse});
    if (!written)
        return fail(written.error().message());
    return {};
}

// Adds up inputs, not samples: two samples of 5 inputs made during the load and one of 5 after it
// give 10.
std::uint64_t load_pending_inputs(const std::vector<Sample>& samples)
{
    std::uint64_t total = 0;
    for (const auto& sample : samples) {
        if (sample.competing_load_pending)
            total += sample.input_count;
    }
    return total;
}

nlohmann::ordered_json to_json(const Workload& workload)
{
    nlohmann::ordered_json out;
    out["schema_version"] = workload.schema_version;
    out["id"] = workload.id;
    out["kind"] = std::string(kind_name(workload.kind));
    out["fixture"] = workload.fixture;
    // A missing secondary is written as null, so the key is present for every workload.
    out["secondary"] = workload.secondary ? nlohmann::ordered_json(*workload.secondary) : nlohmann::ordered_json();
    out["samples"] = workload.samples;
    return out;
}

// This is the highest value the process has reached so far and does not fall when memory is
// released, so it matters when it is read.
Result<std::uint64_t> peak_rss()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return fail("getrusage failed");
    // Linux counts kibibytes; the report holds bytes.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// ---- the run ----

namespace {

// True for every kind that works on a fixture. ExistingWindow is among them although it takes no
// samples after opening the file.
bool is_input_kind(Kind kind) { return kind != Kind::EmptyLaunch && kind != Kind::ProjectLaunch; }

// State of one measurement, shared by the continuations of its steps. Each continuation holds a
// RunPtr, which keeps the run alive after `measure` has returned.
struct Run : std::enable_shared_from_this<Run> {
    Run(fw::App& a, Config c, InstantReceiver receiver, Instant started, WindowHandle w)
        : app(a), config(std::move(c)), first_paint_receiver(std::move(receiver)), main_started(started),
          window(std::move(w)), done(new_state<Measurement>(a))
    {
    }

    // Held by reference, so the application must outlive the run.
    fw::App& app;
    Config config;
    InstantReceiver first_paint_receiver;
    // Zero point for the first workspace paint and, except for ExistingWindow, for the open
    // sample.
    Instant main_started;
    WindowHandle window;
    State<Measurement> done;
    // The step awaited now; replacing it drops the one that just completed.
    fw::Task<void> pending;

    Instant first_paint;
    // Taken once, when the window has become active. Every later step is checked against these
    // values.
    Conditions conditions;
    std::vector<Sample> samples;
    std::vector<Snapshot> snapshots;
    fs::path fixture;
    std::optional<fs::path> secondary;
    Instant open_start;
    std::optional<EditorHandle> editor;
    // Buffer version right after loading. Scrolling does not change the text, so scroll samples
    // wait for paints of this same version.
    std::uint64_t loaded_revision = 0;
    // The text the editor should hold now, starting as the fixture's contents on disk. Edit
    // positions are computed from it and it becomes the expected text of the final capture.
    std::string model;
    // Byte offset in `model` where the caret should be after the latest input.
    std::uint64_t cursor = 0;
    std::uint64_t sample_count = 0;
    // Counts finished steps, not entries in `samples`: a paste step adds three entries but moves
    // this by one.
    std::uint64_t index = 0;
    std::optional<EditorHandle> secondary_editor;

    Kind kind() const { return config.workload.kind; }
    // Every end of the run, good or bad, comes through here and completes the task that `measure`
    // returned. Callers return straight afterwards, because dropping the pending step can release
    // the last reference to the run.
    void finish(Measurement result)
    {
        done->complete(std::move(result));
        // The awaited step holds the run: letting go of it frees both.
        pending = {};
    }
    void failed(Error error) { finish(tl::unexpected(std::move(error))); }
};

using RunPtr = std::shared_ptr<Run>;

// Awaits a step's result; a failure ends the run, a value goes on to `next`.
template <class T, class F>
void then(const RunPtr& run, fw::Task<Result<T>> task, F next)
{
    // There is room for one pending step only, so a step must call `then` once, as its last
    // action; a second call would drop the first wait. Unwrapping the result here lets each `next`
    // deal with success alone.
    run->pending = std::move(task).then(run->app, [run, next = std::move(next)](Result<T> result, fw::App&) mutable {
        if (!result)
            return run->failed(std::move(result.error()));
        if constexpr (std::is_void_v<T>)
            next(run);
        else
            next(run, std::move(*result));
    });
}

// The window is looked up anew for each use, as it can close between two steps and an Opened holds
// a plain reference to it.
Result<Opened> front(const Run& run) { return open_window(run.window, run.app); }

Result<void> checked(const Run& run)
{
    auto shown = front(run);
    if (!shown)
        return tl::unexpected(shown.error());
    return check(shown->window, run.app, run.conditions);
}

// The error_code overload reports a missing path as a failed Result where the other would throw.
// Resolving links and relative parts matters because editor_for compares paths exactly.
Result<fs::path> canonical(const std::string& path)
{
    std::error_code error;
    auto out = fs::canonical(path, error);
    if (error)
        return fail(error.message());
    return out;
}

// Reads in the background so that a large file does not hold up the main thread. The closure owns
// the path because it can run after the caller has returned.
fw::Task<Result<std::string>> read_text(fs::path path, fw::App& app)
{
    return app.background_spawn([path = std::move(path)] { return files::read_all_utf8(path); });
}

// A window that is gone is passed over here, and the next step that looks it up reports the
// failure. The outcome of each open is not read either: callers wait for the editor to appear with
// `loaded` or look for it with editor_for.
void open_files(const Run& run, std::initializer_list<const fs::path*> paths)
{
    auto shown = front(run);
    if (!shown)
        return;
    shown->workspace.update(run.app, [&](workspace::Workspace& state, workspace::WorkspaceCx& cx) {
        for (const auto* path : paths)
            (void)state.open_file_with(*path, std::nullopt, std::nullopt, shown->window, cx);
    });
}

void close(const RunPtr& run);
void next_sample(const RunPtr& run);
void after_samples(const RunPtr& run);

// ---- opening ----

void activation(const RunPtr& run)
{
    // The limit counts from here, so time spent waiting for the first paint does not use it up.
    const auto observed = run->app.dispatcher().now();
    then(run,
         poll_until<std::monostate>(
             [run, observed](fw::App& app) -> std::optional<Result<std::monostate>> {
                 auto shown = front(*run);
                 if (!shown)
                     return tl::unexpected(shown.error());
                 // Tested before the time limit, so a window that is active on the last look still
                 // succeeds.
                 if (shown->window.is_active())
                     return std::monostate{};
                 if (app.dispatcher().now() - observed >= wait_limit)
                     return fail("diagnostic window did not activate");
                 return std::nullopt;
             },
             run->app),
         [](const RunPtr& r, std::monostate) {
             auto shown = front(*r);
             if (!shown)
                 return r->failed(shown.error());
             auto taken = conditions(shown->window, r->app);
             if (!taken)
                 return r->failed(taken.error());
             r->conditions = std::move(*taken);
             if (auto fits = kind_conditions(r->kind(), r->conditions); !fits)
                 return r->failed(fits.error());
             // Launch workloads have nothing to type into: they check what the launch left in
             // front and close without any samples.
             if (!is_input_kind(r->kind())) {
                 const auto& state = shown->workspace.read(r->app);
                 // A pane can have no active item, which counts as no editor in front.
                 const auto* item = state.active_pane().read(r->app).active_item();
                 const bool editor_in_front = item != nullptr && item->item.as_editor().has_value();
                 if (auto launched = launch_state(r->kind(), editor_in_front, state.root().has_value()); !launched)
                     return r->failed(launched.error());
                 return close(r);
             }
             auto fixture = canonical(r->config.workload.fixture);
             if (!fixture)
                 return r->failed(fixture.error());
             r->fixture = std::move(*fixture);
             // Only this kind opens the fixture here and times it from the request. The others
             // wait for an editor without asking for one, and their open time includes the launch.
             if (r->kind() == Kind::ExistingWindow) {
                 r->open_start = r->app.dispatcher().now();
                 open_files(*r, {&r->fixture});
             } else {
                 r->open_start = r->main_started;
             }
             then(r, loaded(r->window, r->conditions, r->fixture, r->app), [](const RunPtr& r2, EditorHandle editor) {
                 r2->editor = editor;
                 r2->loaded_revision = editor.read(r2->app).buffer().version();
                 then(r2, painted(r2->window, r2->conditions, editor, r2->loaded_revision, r2->open_start, r2->app),
                      [](const RunPtr& r3, Sample sample) {
                          sample.operation = "open";
                          r3->samples.push_back(std::move(sample));
                          // The expected text is read only after the open sample is complete, so
                          // this read cannot disturb its timing.
                          then(r3, read_text(r3->fixture, r3->app), [](const RunPtr& r4, std::string text) {
                              r4->model = std::move(text);
                              // Until an input moves the caret, the expected position is wherever
                              // loading put it. ExistingWindow takes no samples, so its final
                              // capture uses this value.
                              r4->cursor = r4->editor->read(r4->app).selections().selections().front().head;
                              if (r4->kind() == Kind::LoadDuringInput) {
                                  if (!r4->config.workload.secondary)
                                      return r4->failed(Error{"missing secondary fixture"});
                                  auto secondary = canonical(*r4->config.workload.secondary);
                                  if (!secondary)
                                      return r4->failed(secondary.error());
                                  r4->secondary = std::move(*secondary);
                              }
                              // Zero sends next_sample straight to the final capture.
                              r4->sample_count = r4->kind() == Kind::ExistingWindow ? 0 : r4->config.workload.samples;
                              next_sample(r4);
                          });
                      });
             });
         });
}

void opening(const RunPtr& run)
{
    if (auto shown = front(*run); shown)
        shown->window.activate();
    else
        return run->failed(shown.error());
    const auto started = run->app.dispatcher().now();
    then(run,
         poll_until<Instant>(
             [run, started](fw::App& app) -> std::optional<Result<Instant>> {
                 // Receiving comes before the closed test, so a time sent just before the sender
                 // went away is still used. A closed, empty channel then fails at once and does
                 // not wait out the limit.
                 if (auto value = run->first_paint_receiver.try_receive())
                     return *value;
                 if (run->first_paint_receiver.closed())
                     return fail("workspace paint probe closed");
                 if (app.dispatcher().now() - started >= wait_limit)
                     return fail("workspace never painted");
                 return std::nullopt;
             },
             run->app),
         [](const RunPtr& r, Instant painted_at) {
             r->first_paint = painted_at;
             activation(r);
         });
}

// ---- the samples ----

void record(const RunPtr& run, Sample sample)
{
    // Ends one step of the sample loop. It must be reached exactly once per step, or positions
    // would be chosen for the wrong index.
    run->samples.push_back(std::move(sample));
    ++run->index;
    next_sample(run);
}

void edit_sample(const RunPtr& run)
{
    auto edit = edit_step(run->model, run->index);
    if (!edit)
        return run->failed(edit.error());
    then(run, positioned(run->window, run->conditions, *run->editor, edit->position, run->app),
         [edit = *edit](const RunPtr& r) {
             // The position refers to the text before the edit, where `positioned` has just put
             // the caret. The model takes the same insertion that is about to be typed: a one-byte
             // edit at 120 leaves the expected caret at 121.
             r->model.insert(edit.position, edit.text);
             r->cursor = edit.position + edit.text.size();
             then(r,
                  measured_input(r->window, r->conditions, *r->editor, std::string(edit.operation),
                                 std::string(edit.text), edit.position, r->app),
                  [edit](const RunPtr& r2, Sample sample) {
                      sample.competing_load_pending = false;
                      // Code and newline edits are complete after one input. A paste goes on to
                      // undo and redo, each measured as a sample of its own.
                      if (edit.operation != "paste-undo-redo")
                          return record(r2, std::move(sample));
                      // Stored directly, not through `record`, because the step is unfinished and
                      // the index must not move yet.
                      r2->samples.push_back(std::move(sample));
                      // Undo takes the paste out of the model and redo puts it back, with the
                      // caret following. The step therefore ends with the pasted text in place,
                      // and later steps search a longer model.
                      r2->model.erase(edit.position, edit.text.size());
                      r2->cursor = edit.position;
                      then(r2,
                           measured_input(r2->window, r2->conditions, *r2->editor, "undo", "", edit.position, r2->app),
                           [edit](const RunPtr& r3, Sample undone) {
                               r3->samples.push_back(std::move(undone));
                               r3->model.insert(edit.position, edit.text);
                               r3->cursor = edit.position + edit.text.size();
                               then(r3,
                                    measured_input(r3->window, r3->conditions, *r3->editor, "redo", "",
                                                   edit.position + edit.text.size(), r3->app),
                                    [](const RunPtr& r4, Sample redone) { record(r4, std::move(redone)); });
                           });
                  });
         });
}

void burst_sample(const RunPtr& run)
{
    auto edit = burst_step(run->model, run->index);
    if (!edit)
        return run->failed(edit.error());
    then(run, positioned(run->window, run->conditions, *run->editor, edit->position, run->app),
         [edit = *edit](const RunPtr& r) {
             r->model.insert(edit.position, edit.text);
             r->cursor = edit.position + edit.text.size();
             bool pending = false;
             if (r->kind() == Kind::LoadDuringInput) {
                 // The secondary file is requested once, with the first burst, so that its loading
                 // competes with the typing. The fixture is requested after it, and the bursts
                 // keep going to the fixture's editor.
                 if (r->index == 0)
                     open_files(*r, {&*r->secondary, &r->fixture});
                 // No editor for the secondary path yet means that its load is still pending. This
                 // is decided before the burst is sent, so a load that finishes during the burst
                 // still counts as pending for all its inputs.
                 auto found = editor_for(r->window, *r->secondary, r->app);
                 if (!found)
                     return r->failed(found.error());
                 pending = !found->has_value();
             }
             then(r,
                  measured_input(r->window, r->conditions, *r->editor, "burst", std::string(edit.text), edit.position,
                                 r->app),
                  [pending](const RunPtr& r2, Sample sample) {
                      sample.competing_load_pending = pending;
                      record(r2, std::move(sample));
                  });
         });
}

// What one Page Down leaves for scroll_sample to check once the result is painted.
struct PageDown {
    Instant start;
    fw::Clock::duration dispatch{};
    std::uint64_t row_before = 0;
    std::uint64_t expected_row = 0;
};

Result<PageDown> page_down(const Run& run, std::uint64_t line)
{
    auto shown = front(run);
    if (!shown)
        return tl::unexpected(shown.error());
    if (auto ok = check(shown->window, run.app, run.conditions); !ok)
        return tl::unexpected(ok.error());
    // The layout is needed before the key is sent: both the old first row and the page size
    // describe the view that the key acts on.
    const auto& layout = run.editor->read(run.app).layout_snapshot();
    if (layout == nullptr || layout->rows.empty())
        return fail("no scroll rows");
    PageDown out;
    out.row_before = layout->rows.front().line;
    out.start = run.app.dispatcher().now();
    const auto step = page_step(*layout);
    auto stroke = fw::Keystroke::parse("pagedown", run.app.key_platform());
    if (!stroke)
        return tl::unexpected(stroke.error());
    shown->window.dispatch_input(fw::KeyDownEvent{*stroke, false});
    // Covers only the handling of the key; the time to the paint comes from `painted`.
    out.dispatch = run.app.dispatcher().now() - out.start;
    out.expected_row = line + step - 1;
    return out;
}

void scroll_sample(const RunPtr& run)
{
    const auto line = scroll_line(run->index);
    then(run,
         positioned(run->window, run->conditions, *run->editor, offset_after_lines(run->model, line - 1), run->app),
         [line](const RunPtr& r) {
             auto paged = page_down(*r, line);
             if (!paged)
                 return r->failed(paged.error());
             then(r, painted(r->window, r->conditions, *r->editor, r->loaded_revision, paged->start, r->app),
                  [paged = *paged](const RunPtr& r2, Sample sample) {
                      // The buffer version is the same before and after paging, so it cannot show
                      // that the view moved. The first painted line must lie deeper than the one
                      // before the key.
                      if (sample.first_line <= paged.row_before)
                          return r2->failed(Error{"Page Down did not paint deeper rows"});
                      sample.operation = "deep-page-down";
                      sample.dispatch_ms = milliseconds_since(paged.start, paged.start + paged.dispatch);
                      sample.input_count = 1;
                      r2->cursor = offset_after_lines(r2->model, paged.expected_row);
                      // Page Down must leave one bare caret at the start of the expected line. An
                      // extra cursor, a selected range or another offset fails the run.
                      const auto& selections = r2->editor->read(r2->app).selections().selections();
                      if (selections.size() != 1 || selections.front().head != r2->cursor ||
                          !selections.front().is_caret())
                          return r2->failed(Error{"Page Down moved to the wrong cursor position"});
                      record(r2, std::move(sample));
                  });
         });
}

void next_sample(const RunPtr& run)
{
    // Head of the sample loop: `record` comes back here after each step until the index reaches
    // the count.
    if (run->index >= run->sample_count)
        return after_samples(run);
    switch (run->kind()) {
    case Kind::Edits:
    case Kind::WrappedLines:
        return edit_sample(run);
    case Kind::ParseBurst:
    case Kind::LoadDuringInput:
        return burst_sample(run);
    case Kind::DeepScroll:
        return scroll_sample(run);
    default:
        return after_samples(run);
    }
}

// ---- after the samples ----

void capture_primary(const RunPtr& run);
void secondary_steps(const RunPtr& run);

void background_wait(const RunPtr& run)
{
    // Asks for fresh gutter diffs first, since the wait below needs a completed diff for the
    // current revision.
    if (auto shown = front(*run); shown)
        shown->workspace.update(
            run->app, [](workspace::Workspace& state, workspace::WorkspaceCx& cx) { state.refresh_diff_gutters(cx); });
    else
        return run->failed(shown.error());
    const auto started = run->app.dispatcher().now();
    const auto& state = run->editor->read(run->app);
    // Stream and revision are fixed before the wait, so the trace is searched for one known state
    // of the buffer, and any change to it meanwhile fails the run.
    const auto stream = state.trace_stream();
    const auto revision = state.buffer().version();
    then(run,
         poll_until<std::monostate>(
             [run, started, stream, revision](fw::App& app) -> std::optional<Result<std::monostate>> {
                 if (auto ok = checked(*run); !ok)
                     return tl::unexpected(ok.error());
                 if (run->editor->read(app).buffer().version() != revision)
                     return fail("buffer changed during background completion");
                 // Paints during this wait belong to no sample. Clearing them on each look keeps
                 // them from piling up, as dropped paints fail the run in `close`.
                 clear_paints(run->editor->id(), app);
                 // Without an installed collector this cannot succeed, and the wait ends at its
                 // limit.
                 if (const auto* collector = trace::installed();
                     collector != nullptr && background_finished(*collector, stream, revision))
                     return std::monostate{};
                 if (app.dispatcher().now() - started >= wait_limit)
                     return fail("recovery and gutter work did not finish for revision " + std::to_string(revision));
                 return std::nullopt;
             },
             run->app),
         [](const RunPtr& r, std::monostate) { capture_primary(r); });
}

void after_samples(const RunPtr& run)
{
    // The setting alone proves nothing if all visible lines fit, so the layout must really contain
    // a line spread over several rows.
    if (run->kind() == Kind::WrappedLines) {
        const auto& state = run->editor->read(run->app);
        const auto& layout = state.layout_snapshot();
        if (!state.soft_wrap() || layout == nullptr || !shows_wrapped_rows(*layout))
            return run->failed(Error{"long-line workload never displayed wrapped rows"});
    }
    if (run->kind() == Kind::LoadDuringInput)
        return background_wait(run);
    capture_primary(run);
}

void capture_primary(const RunPtr& run)
{
    // The model and cursor kept up during the samples are handed over as the expected state, and
    // the snapshot is verified in `close`.
    auto snapshot = capture(run->window, *run->editor, run->model, run->cursor, run->app);
    if (!snapshot)
        return run->failed(snapshot.error());
    run->snapshots.push_back(std::move(*snapshot));
    if (run->kind() == Kind::LoadDuringInput)
        return secondary_steps(run);
    close(run);
}

void secondary_steps(const RunPtr& run)
{
    then(run, loaded(run->window, run->conditions, *run->secondary, run->app),
         [](const RunPtr& r, EditorHandle editor) {
             r->secondary_editor = editor;
             // The clock starts only once the file is loaded, so this sample times bringing its
             // editor to the front and not the load.
             const auto start = r->app.dispatcher().now();
             open_files(*r, {&*r->secondary});
             const auto revision = editor.read(r->app).buffer().version();
             then(r, painted(r->window, r->conditions, editor, revision, start, r->app),
                  [](const RunPtr& r2, Sample sample) {
                      sample.operation = "activate-loaded-secondary";
                      r2->samples.push_back(std::move(sample));
                      // Nothing was typed into the secondary editor, so the file on disk is its
                      // expected text and its present caret the expected one.
                      then(r2, read_text(*r2->secondary, r2->app), [](const RunPtr& r3, std::string text) {
                          const auto& editor3 = *r3->secondary_editor;
                          const auto head = editor3.read(r3->app).selections().selections().front().head;
                          auto snapshot = capture(r3->window, editor3, std::move(text), head, r3->app);
                          if (!snapshot)
                              return r3->failed(snapshot.error());
                          r3->snapshots.push_back(std::move(*snapshot));
                          close(r3);
                      });
                  });
         });
}

// ---- close ----

void close(const RunPtr& run)
{
    // A run disturbed since the last step fails here, before its trace is written.
    if (auto ok = checked(*run); !ok)
        return run->failed(ok.error());
    // Read before verification, so that memory used for checking the snapshots does not raise the
    // reported peak.
    const auto peak = peak_rss();
    if (!peak)
        return run->failed(peak.error());
    const auto* probe = run->app.try_global<Probe>();
    const auto dropped_paints = probe ? probe->dropped_paints : 0;
    auto report = trace::finish();
    // Written before the overflow tests, so a run that fails them still leaves its trace on disk.
    if (auto written = write_trace(trace_path(run->config.output), report); !written)
        return run->failed(written.error());
    if (dropped_paints != 0)
        return run->failed(Error{"diagnostic paint history overflowed"});
    if (report.dropped_events != 0)
        return run->failed(Error{"diagnostic trace overflowed"});
    auto trace_json = trace::to_json(report);
    // The snapshots are moved out, so the run's own list must not be used after this.
    then(run, verification(std::move(run->snapshots), run->app),
         [peak = *peak, dropped_paints, trace_json = std::move(trace_json)](const RunPtr& r) mutable {
             // Verification takes time, so the window and conditions are checked once more before
             // anything is reported.
             if (auto ok = checked(*r); !ok)
                 return r->failed(ok.error());
             nlohmann::ordered_json out;
             out["schema_version"] = 1;
             out["kind"] = "engineering-diagnostic";
             out["workload"] = to_json(r->config.workload);
#ifdef NDEBUG
             out["release_build"] = true;
#else
             out["release_build"] = false;
#endif
             // A constant is enough, because a failed verification ends the run in `then` and does
             // not get here.
             out["verified"] = true;
             out["conditions"] = to_json(r->conditions);
             const auto to_paint = milliseconds_since(r->main_started, r->first_paint);
             // JSON has no infinities or NaN, so such a time is written as null.
             out["main_to_workspace_paint_ms"] =
                 std::isfinite(to_paint) ? nlohmann::ordered_json(to_paint) : nlohmann::ordered_json();
             auto samples = nlohmann::ordered_json::array();
             for (const auto& sample : r->samples)
                 samples.push_back(to_json(sample));
             out["samples"] = std::move(samples);
             out["load_pending_inputs"] = load_pending_inputs(r->samples);
             out["peak_rss_bytes"] = peak;
             out["trace"] = std::move(trace_json);
             out["dropped_paints"] = dropped_paints;
             r->finish(std::move(out));
         });
}

}  // namespace

// Starts the run and returns at once with the task that will hold its result. The configuration is
// copied into the run, so the caller's need not outlive this call.
fw::Task<Measurement> measure(const Config& config, InstantReceiver first_paint, Instant main_started,
                              WindowHandle window, fw::App& app)
{
    auto run = std::make_shared<Run>(app, config, std::move(first_paint), main_started, std::move(window));
    // Shares the state that `finish` completes, so the result arrives even if `opening` fails
    // immediately.
    auto task = fw::Task<Measurement>(run->done);
    opening(run);
    return task;
}

}  // namespace orv::diagnostics::driver
