/*
 * Measures the time from keystrokes and scrolling to the editor's paint and writes the results as
 * JSON. A sample is armed in the global probe before its input is dispatched; the paint hook calls
 * painted(), which recognizes the matching paint and sends the latency into a channel. The
 * dispatcher hands it to the waiting Run on a later turn, and that callback starts the next step.
 * The run goes from the first paint through typing to scrolling, then checks the editor against
 * the file on disk before it reports.
 */
#include "benchmark/release.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "about/about.h"
#include "base/utf8_text.h"
#include "editor/display/measurer.h"
#include "editor/editor.h"
#include "editor/element/paint_hooks.h"
#include "files/io.h"
#include "framework/input.h"
#include "framework/platform/platform.h"
#include "framework/window.h"
#include "settings.h"
#include "workspace/loading/loading.h"
#include "workspace/workspace.h"

namespace orv::benchmark {

namespace fw = orv::framework;
namespace fs = std::filesystem;

// A one-shot mailbox shared by a sender and its receiver. Either the value or the receiver may
// come first; flush() delivers once both are there.
struct Channel {
    std::optional<Result<Observation>> value;
    // Set while a receiver waits; called once.
    std::function<void(Result<Observation>, fw::App&)> deliver;
};

namespace {

const char* variable(const char* name) { return std::getenv(name); }

double milliseconds(fw::Clock::duration elapsed)
{
    // Whole seconds and the remainder are converted apart and then added: 1.5 s becomes 1 plus
    // 500000000 / 1e9, which gives 1500 ms.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanoseconds.count()) / 1e9) * 1000.0;
}

// Hands what the channel holds to its receiver on a later turn.
void flush(const std::shared_ptr<Channel>& channel, fw::App& app)
{
    // Both the sending and the receiving side call this, so the turn that comes too early finds
    // one half absent and does nothing. The application is held by reference and must still exist
    // when the turn runs.
    app.dispatcher().dispatch_main([channel, &app] {
        if (!channel->value || !channel->deliver)
            return;
        // Both halves are taken out before the call, so another flush already queued finds nothing
        // to deliver a second time.
        auto deliver = std::exchange(channel->deliver, nullptr);
        auto value = std::move(*channel->value);
        channel->value.reset();
        deliver(std::move(value), app);
    });
}

}  // namespace

// ---- configuration ----

bool isolated(const char* name)
{
    const char* value = variable(name);
    // Relative paths are refused along with unset, empty and ill-formed values. Whether the
    // directory exists is not checked.
    return value != nullptr && *value != '\0' && is_valid_utf8(value) && fs::path(value).is_absolute();
}

// The fallback stands in only for an unset variable; a value that is set but malformed is an
// error. "+25" gives 25, while "", "+" and "-5" fail.
Result<std::uint64_t> setting(const char* name, std::uint64_t fallback)
{
    const char* value = variable(name);
    if (value == nullptr)
        return fallback;
    const std::string_view text(value);
    if (!is_valid_utf8(text))
        return fail(std::string(name) + " is not valid Unicode");
    // std::from_chars() accepts no plus sign, so one is removed first. Messages still quote the
    // text as it was given.
    auto digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    const auto invalid = [&](std::string_view cause) {
        return fail("invalid " + std::string(name) + ": " + std::string(cause));
    };
    if (digits.empty())
        return invalid(text.empty() ? "the value is empty" : "no digits follow the sign");
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc::result_out_of_range)
        return invalid("'" + std::string(text) + "' is too large");
    // Parsing stops at the first byte that is no digit, so without the check of the end "12ms"
    // would pass as 12.
    if (error != std::errc() || end != digits.data() + digits.size())
        return invalid("'" + std::string(text) + "' is not an unsigned decimal number");
    return number;
}

// There are three outcomes: no value when the benchmark variable is unset, an error when it is set
// but the rest of the environment does not fit, and otherwise the configuration.
Result<std::optional<Config>> Config::from_env()
{
    const char* output = variable(diagnostics::harness::benchmark_variable);
    if (output == nullptr)
        return std::nullopt;
    if (variable("ORV_AUTOTEST") != nullptr)
        return fail("benchmark and autotest cannot run together");
    if (!isolated("ORV_CONFIG_DIR"))
        return fail("benchmark requires an isolated ORV_CONFIG_DIR");
    if (!isolated("ORV_RECOVERY_DIR"))
        return fail("benchmark requires an isolated ORV_RECOVERY_DIR");
    auto samples = setting(samples_variable, 100);
    if (!samples)
        return tl::unexpected(samples.error());
    auto idle = setting(idle_variable, 5000);
    if (!idle)
        return tl::unexpected(idle.error());
    if (*samples < 1 || *samples > 1000)
        return fail("benchmark samples must be between 1 and 1000");
    if (*idle < 1 || *idle > 60000)
        return fail("benchmark idle time must be between 1 and 60000 ms");
    return Config{output, *samples, *idle};
}

// ---- the channel ----

Sender& Sender::operator=(Sender&& other) noexcept
{
    if (this != &other) {
        // The channel held so far is closed first, so that its receiver hears of the end instead
        // of waiting for the timeout. Without the test for self-assignment a sender would close
        // its own channel.
        close();
        m_channel = std::move(other.m_channel);
        m_app = other.m_app;
    }
    return *this;
}

// Dropping a sender that has not sent counts as a failure, which its receiver is told.
Sender::~Sender() { close(); }

void Sender::send(Observation observation)
{
    if (!m_channel)
        return;
    m_channel->value = std::move(observation);
    // Giving up the channel makes this the sender's only result: a later send() or close() returns
    // at once.
    flush(std::exchange(m_channel, nullptr), *m_app);
}

void Sender::close()
{
    if (!m_channel)
        return;
    m_channel->value = Result<Observation>(fail("benchmark paint probe closed"));
    flush(std::exchange(m_channel, nullptr), *m_app);
}

// Sets a delivery against a timeout: the returned task is the timeout, and whichever comes first
// calls `done`.
fw::Task<void> receive(Receiver receiver, fw::App& app, Received done)
{
    // Both paths hold copies of `finish`, which share this one holder. The first to run empties
    // it, and the other then does nothing.
    struct Once {
        Received done;
    };
    auto once = std::make_shared<Once>(Once{std::move(done)});
    const auto finish = [once](Result<Observation> result, fw::App& a) {
        if (auto done_now = std::exchange(once->done, nullptr))
            done_now(std::move(result), a);
    };
    receiver.channel->deliver = finish;
    // The paint may have been reported before the receiver was set; this flush picks up such a
    // value.
    flush(receiver.channel, app);
    return app.timer(paint_limit).then(app, [finish, channel = receiver.channel](fw::App& a) {
        channel->deliver = nullptr;
        finish(fail("benchmark timed out waiting for editor paint; keep its window visible"), a);
    });
}

// ---- the probe ----

Receiver install(Instant started, fw::App& app)
{
    auto channel = std::make_shared<Channel>();
    // painted() takes from this probe which editor was opened and when, and ignores paints while
    // no editor is set.
    app.set_global(workspace::benchmark::Probe{});
    auto& probe = app.set_global(Probe{});
    // The first sample counts from the time the caller passes in. Its value 0 is not compared,
    // because `first_paint` accepts the paint before the version is looked at.
    probe.pending = Pending{Kind::Edit, 0, started, Sender(channel, app)};
    probe.first_paint = true;
    app.set_global(editor::BenchmarkPaintHook{
        [&app](fw::EntityId editor, std::uint64_t version, std::uint64_t first_row, std::size_t row_count) {
            painted(editor, version, first_row, row_count, app);
        }});
    return Receiver{std::move(channel)};
}

// Call this before dispatching the input: the latency counts from here, and a paint with no sample
// pending is ignored. install() must have set the probe.
Result<Receiver> arm(Kind kind, std::uint64_t value, fw::App& app)
{
    auto& probe = app.global<Probe>();
    if (probe.pending)
        return fail("another benchmark sample is pending");
    auto channel = std::make_shared<Channel>();
    probe.pending = Pending{kind, value, app.dispatcher().now(), Sender(channel, app)};
    return Receiver{std::move(channel)};
}

void painted(fw::EntityId editor, std::uint64_t version, std::uint64_t first_row, std::size_t row_count, fw::App& app)
{
    auto* probe = app.try_global<Probe>();
    const auto* opened = app.try_global<workspace::benchmark::Probe>();
    // Paints of other editors, paints without rows and paints that nobody waits for leave the
    // probe as it is.
    if (probe == nullptr || opened == nullptr || !opened->editor || *opened->editor != editor || row_count == 0 ||
        !probe->pending)
        return;
    // The opened editor's first paint with rows is the first paint, whatever version its text
    // reached by then: a loaded machine can see the text once more before the window draws it.
    const bool matches = probe->first_paint || (probe->pending->kind == Kind::Edit ? version == probe->pending->value
                                                                                   : first_row > probe->pending->value);
    // The sample stays pending, so a repaint of the old text or the old scroll position does not
    // end it.
    if (!matches)
        return;
    const auto now = app.dispatcher().now();
    // The sample is moved out and the slot emptied before sending, so that the next arm() is
    // accepted. Resetting alone would destroy the sender and report the probe as closed.
    auto pending = std::move(*probe->pending);
    probe->pending.reset();
    Observation observation{std::nullopt, milliseconds(now - pending.started)};
    if (!probe->first_paint) {
        pending.sender.send(observation);
        return;
    }
    probe->first_paint = false;
    // Without an opening time the field stays empty, and finish() later fails the run for it.
    if (opened->opened)
        observation.after_open = milliseconds(now - *opened->opened);
    pending.sender.send(observation);
    std::fwrite(first_paint_line.data(), 1, first_paint_line.size(), stdout);
    // Output to a pipe is buffered, so without the flush a reader would see the line late.
    std::fflush(stdout);
}

// ---- the report's pieces ----

Result<std::string> resolved_font_family(const fw::Font& font, fw::TextSystem& text)
{
    auto family = text.resolved_font_family(font);
    if (!family || family->empty())
        return fail("could not identify the resolved benchmark font");
    return std::move(*family);
}

std::uint64_t line_count(std::string_view text)
{
    if (text.empty())
        return 0;
    auto breaks = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    // A last line without a break still counts: "a\nb" has one break and two lines, "a\nb\n" two
    // breaks and two lines.
    return text.ends_with('\n') ? breaks : breaks + 1;
}

// ---- the run ----

namespace {

using Step = std::function<void()>;
using Measured = std::function<void(double)>;

// The run's state between its turns; every callback holds it.
class Run : public std::enable_shared_from_this<Run> {
public:
    Run(Config config, fw::WindowId window, std::optional<fw::Entity<workspace::Workspace>> workspace, fw::App& app)
        : m_config(std::move(config)), m_window(window), m_workspace(std::move(workspace)), m_app(app)
    {
    }

    void start(Receiver first)
    {
        if (auto* window = m_app.window(m_window))
            window->activate();
        // run() lets go of its pointer when it returns; the one captured here keeps the state
        // alive until the paint arrives.
        await(std::move(first), [self = shared_from_this()](Observation observation) {
            self->m_report["main_to_editor_paint_ms"] = observation.latency;
            self->m_file_open = observation.after_open;
            // Typing starts only in an active window, since type_char() fails the run in any
            // other.
            self->wait_until(
                [self] {
                    const auto* window = self->m_app.window(self->m_window);
                    return window != nullptr && window->is_active();
                },
                std::chrono::milliseconds(10), "benchmark window did not activate", [self] { self->take_editor(); });
        });
    }

private:
    void take_editor()
    {
        // Without a workspace, or with no active editor in it, `m_editor` stays empty and the run
        // ends here.
        if (m_workspace)
            m_editor = m_workspace->read(m_app).active_editor(m_app);
        if (!m_editor)
            return failed(Error{"no benchmark editor"});
        const auto& settings = m_app.global<settings::Settings>();
        if (settings.config_error())
            return failed(Error{"invalid benchmark configuration"});
        if (settings.config().hot_exit)
            return failed(Error{"benchmark must disable hot exit"});
        const auto* window = m_app.window(m_window);
        // finish() compares these with the window's final size and scale, so a change during the
        // run voids the report.
        m_size = window->viewport_size();
        m_scale = window->scale_factor();
        m_typed = "B";
        type_char('B', [self = shared_from_this()](double latency) {
            self->m_report["first_input_to_paint_ms"] = latency;
            // The idle time begins after highlighting has settled, which keeps leftover parsing
            // out of the next sample.
            self->wait_until(
                [self] { return self->settled(); }, std::chrono::milliseconds(20), "syntax parsing did not settle",
                [self] {
                    self->after(std::chrono::milliseconds(self->m_config.idle_ms), [self] { self->type_after_idle(); });
                });
        });
    }

    void type_after_idle()
    {
        type_char('E', [self = shared_from_this()](double latency) {
            self->m_report["after_idle_input_to_paint_ms"] = latency;
            self->m_typed += 'E';
            self->type_steady(0);
        });
    }

    // Types one character per call and goes on from the paint callback, so keystrokes never
    // overlap. The first `warmup_keystrokes` are typed but not recorded; after them exactly
    // `samples` latencies are kept.
    void type_steady(std::uint64_t index)
    {
        if (index == m_config.samples + warmup_keystrokes)
            return scroll(0);
        after(std::chrono::milliseconds(post_paint_delay_ms), [self = shared_from_this(), index] {
            // The text repeats from its start when the index passes its end.
            const char character = steady_text[index % steady_text.size()];
            self->type_char(character, [self, index, character](double latency) {
                // Warm-up characters are noted too, because they are in the buffer that finish()
                // compares.
                self->m_typed += character;
                if (index >= warmup_keystrokes)
                    self->m_steady.push_back(latency);
                self->type_steady(index + 1);
            });
        });
    }

    void scroll(int index)
    {
        if (index == scroll_samples)
            return finish();
        if (!window_active())
            return failed(Error{"benchmark window lost focus"});
        const auto& layout = m_editor->read(m_app).layout_snapshot();
        if (!layout || layout->rows.empty())
            return failed(Error{"no painted rows"});
        // The sample ends with a paint whose first row is greater than this line: from 40, a
        // repaint at 40 is passed over and one at 41 counts. If the view does not move, receive()
        // times out and the run fails.
        auto armed = arm(Kind::Scroll, layout->rows.front().line, m_app);
        if (!armed)
            return failed(armed.error());
        auto stroke = fw::Keystroke::parse("pagedown", m_app.key_platform());
        if (!stroke)
            return failed(stroke.error());
        m_app.window(m_window)->dispatch_input(fw::KeyDownEvent{*stroke, false});
        await(std::move(*armed), [self = shared_from_this(), index](Observation observation) {
            self->m_scroll.push_back(observation.latency);
            self->after(std::chrono::milliseconds(post_paint_delay_ms), [self, index] { self->scroll(index + 1); });
        });
    }

    // Sends one key press and passes on the time until the edited text is painted. The sample is
    // armed with the version the edit will produce, so the key has to raise the buffer's version
    // by exactly one.
    void type_char(char character, Measured measured)
    {
        if (!window_active())
            return failed(Error{"benchmark window lost focus"});
        const auto version = m_editor->read(m_app).buffer().version();
        auto armed = arm(Kind::Edit, version + 1, m_app);
        if (!armed)
            return failed(armed.error());
        fw::Keystroke stroke;
        // The blank goes by the name "space" as a key, while `key_char` carries the character
        // itself.
        stroke.key = character == ' ' ? "space" : std::string(1, character);
        stroke.key_char = std::string(1, character);
        m_app.window(m_window)->dispatch_input(fw::KeyDownEvent{stroke, false});
        // A key that was swallowed or made more than one edit is reported here, rather than as a
        // paint timeout later.
        if (m_editor->read(m_app).buffer().version() != version + 1)
            return failed(Error{"benchmark keystroke did not edit the buffer"});
        // A paint reported during the dispatch is not lost: the channel keeps its value until
        // receive() sets the receiver.
        await(std::move(*armed),
              [measured = std::move(measured)](Observation observation) { measured(observation.latency); });
    }

    // Verifies what the measurements did, then writes the report and quits.
    void finish()
    {
        const auto& editor = m_editor->read(m_app);
        const auto path = editor.buffer().path();
        if (!path)
            return failed(Error{"benchmark file has no path"});
        // The edits were made in the buffer and not saved by the run, so the file still holds the
        // text from before typing.
        auto fixture = files::read_all(*path);
        if (!fixture)
            return failed(fixture.error());
        if (fixture->size() <= 2 || !fixture->starts_with("// "))
            return failed(Error{"benchmark fixture must start with a comment"});
        auto expected = *fixture;
        // The typed text must stand right behind the opening "// ": with "BE" typed, "// x" has to
        // read "// BEx". This is why the fixture must begin with those three bytes.
        expected.insert(3, m_typed);
        if (editor.buffer().text().to_string() != expected || !editor.buffer().modified())
            return failed(Error{"benchmark edits did not match the workload"});
        const auto& view = editor.view();
        // All three parts at zero mean that the view is still at the very top.
        if (view.top_line == 0 && view.top_row == 0 && view.pixel_offset == 0)
            return failed(Error{"benchmark did not scroll"});
        const auto* window = m_app.window(m_window);
        if (window == nullptr || window->viewport_size() != m_size || window->scale_factor() != m_scale)
            return failed(Error{"benchmark window size or scale changed"});
        const auto& settings = m_app.global<settings::Settings>();
        auto family = resolved_font_family(editor::display::editor_font(settings), m_app.platform()->text_system());
        if (!family)
            return failed(family.error());
        if (!m_file_open)
            return failed(Error{"missing file-open timing"});

        // An ordered object keeps the keys in the order in which they are added here.
        nlohmann::ordered_json report;
        report["schema_version"] = 1;
        report["version"] = std::string(about::version());
#ifdef NDEBUG
        report["release_build"] = true;
#else
        report["release_build"] = false;
#endif
        report["idle_ms"] = m_config.idle_ms;
        report["post_paint_delay_ms"] = post_paint_delay_ms;
        report["warmup_keystrokes"] = warmup_keystrokes;
        // Size and line count describe the file on disk, without the typed characters.
        report["file_bytes"] = fixture->size();
        report["file_lines"] = line_count(*fixture);
        report["requested_font_family"] = settings.config().font_family;
        report["font_family"] = *family;
        report["font_size"] = settings.config().font_size;
        report["window_width"] = m_size.width;
        report["window_height"] = m_size.height;
        report["scale_factor"] = m_scale;
        report["main_to_editor_paint_ms"] = m_report["main_to_editor_paint_ms"];
        report["file_open_to_editor_paint_ms"] = *m_file_open;
        report["first_input_to_paint_ms"] = m_report["first_input_to_paint_ms"];
        report["after_idle_input_to_paint_ms"] = m_report["after_idle_input_to_paint_ms"];
        report["steady_input_to_paint_ms"] = m_steady;
        report["scroll_input_to_paint_ms"] = m_scroll;
        report["verified"] = true;
        const auto written = files::write_all(m_config.output, report.dump(2) + "\n",
                                              files::WriteOptions{.existing = files::Existing::Refuse});
        if (!written)
            return failed(Error{written.error().message()});
        // A normal quit follows only a written report; the failures above leave through failed().
        m_app.quit();
    }

    bool settled() const
    {
        const auto* highlighter = m_editor->read(m_app).highlighter();
        // An editor without a highlighter has nothing to wait for and counts as settled.
        return highlighter == nullptr || (!highlighter->dirty() && highlighter->is_settled());
    }

    bool window_active() const
    {
        // The window is looked up again on each call; one that no longer exists counts as
        // inactive.
        const auto* window = m_app.window(m_window);
        return window != nullptr && window->is_active();
    }

    void after(fw::Clock::duration delay, Step step)
    {
        m_wait = m_app.timer(delay).then(m_app, [step = std::move(step)](fw::App&) { step(); });
    }

    // Checks every `interval` until the condition holds, failing with `message` after the limit.
    void wait_until(std::function<bool()> condition, fw::Clock::duration interval, std::string message, Step then)
    {
        // The deadline is fixed once here and handed on unchanged from check to check, so the
        // limit covers the whole wait.
        poll(std::move(condition), interval, m_app.dispatcher().now() + paint_limit, std::move(message),
             std::move(then));
    }

    void poll(std::function<bool()> condition, fw::Clock::duration interval, Instant until, std::string message,
              Step then)
    {
        // The condition comes before the deadline, so it is tested at least once and a late
        // success still counts.
        if (condition())
            return then();
        if (m_app.dispatcher().now() >= until)
            return failed(Error{std::move(message)});
        // The lambda is mutable so that what it captured can be moved into the next check instead
        // of copied.
        after(interval, [self = shared_from_this(), condition = std::move(condition), interval, until,
                         message = std::move(message), then = std::move(then)]() mutable {
            self->poll(std::move(condition), interval, until, std::move(message), std::move(then));
        });
    }

    void await(Receiver receiver, std::function<void(Observation)> then)
    {
        m_wait = receive(std::move(receiver), m_app,
                         [self = shared_from_this(), then = std::move(then)](Result<Observation> got, fw::App&) {
                             // Both a closed probe and a timeout arrive here and end the process.
                             if (!got)
                                 return self->failed(got.error());
                             then(*got);
                         });
    }

    // Does not return, so the steps above can write `return failed(...)` and rely on nothing after
    // it being run.
    [[noreturn]] void failed(const Error& error) const
    {
        std::fprintf(stderr, "benchmark failed: %s\n", error.message.c_str());
        std::fflush(stderr);
        // std::_Exit() runs no destructors or exit handlers and need not flush the streams, hence
        // the flushes before it.
        std::fflush(stdout);
        // The report is not written, and nothing of the half-measured window is worth a clean quit.
        std::_Exit(1);
    }

    Config m_config;
    fw::WindowId m_window;
    std::optional<fw::Entity<workspace::Workspace>> m_workspace;
    // Held by reference: the application must outlive the run and its pending callbacks.
    fw::App& m_app;
    std::optional<fw::Entity<editor::Editor>> m_editor;
    // The characters typed so far, in order, for the comparison in finish().
    std::string m_typed;
    fw::Size m_size;
    float m_scale = 1;
    std::optional<double> m_file_open;
    // Keeps the single latencies until finish() copies them into the final report, which has its
    // own order.
    nlohmann::ordered_json m_report = nlohmann::ordered_json::object();
    std::vector<double> m_steady;
    std::vector<double> m_scroll;
    // The timer or timeout now waited for. Each new wait replaces the one before, so the steps run
    // one at a time.
    fw::Task<void> m_wait;
};

}  // namespace

void run(Config config, fw::WindowId window, std::optional<fw::Entity<workspace::Workspace>> workspace, Receiver first,
         fw::App& app)
{
    // The local pointer ends with this function; from then on the callbacks set up by start() own
    // the state.
    auto state = std::make_shared<Run>(std::move(config), window, std::move(workspace), app);
    state->start(std::move(first));
}

}  // namespace orv::benchmark
