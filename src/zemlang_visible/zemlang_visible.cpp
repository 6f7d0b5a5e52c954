/*
 * Shows prepared sources one at a time in a live editor and checks the parse tree, the highlight
 * spans or the effect of Enter once the text has been painted. Control moves as a chain of
 * callbacks: a step changes the buffer, arms the probe with the buffer's version and returns; the
 * paint hook then reports that version, and the signal wakes the step's check on a later turn. The
 * check starts the next case, or the first error ends the run. The probe and the outcome are app
 * globals, so the probe must be installed before the first case is armed.
 */
#include "zemlang_visible/zemlang_visible.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tree_sitter/api.h>

#include "base/utf8_text.h"
#include "diagnostics/harness.h"
#include "editor/editor.h"
#include "editor/element/paint_hooks.h"
#include "editor/vertical.h"
#include "files/io.h"
#include "framework/input.h"
#include "framework/window.h"
#include "workspace/workspace.h"
#include "zemlang_cases/zemlang_cases.h"

namespace orv::zemlang_visible {

namespace fw = orv::framework;
namespace fs = std::filesystem;
namespace cases = orv::zemlang_cases;

// Sending and starting to listen can happen in either order. Both sides call flush, and the one
// that comes second finds a settled state together with a receiver, and so delivers.
struct Signal {
    enum class State { Waiting, Sent, Closed };
    State state = State::Waiting;
    // Set while a receiver waits; called once.
    std::function<void(Result<void>, fw::App&)> deliver;
};

namespace {

// What a run that ended leaves for the process's exit.
struct Outcome {
    // Stored once the run ends. Until then the global is absent, so exit_status can tell a run
    // still under way from a failed one.
    int status = 1;
};

// Hands what the channel holds to its receiver on a later turn, never inside the paint.
void flush(const std::shared_ptr<Signal>& signal, fw::App& app)
{
    // The closure shares ownership of the signal, so the sender and the receiver may both be gone
    // when the turn comes. The state is read then, not at the time of queuing.
    app.dispatcher().dispatch_main([signal, &app] {
        if (signal->state == Signal::State::Waiting || !signal->deliver)
            return;
        // Emptied before the call, because two flushes may be queued for one signal and the second
        // must find nothing to deliver.
        auto deliver = std::exchange(signal->deliver, nullptr);
        deliver(signal->state == Signal::State::Sent ? Result<void>()
                                                     : Result<void>(fail("visible paint channel closed")),
                app);
    });
}

// An unsigned decimal number with an optional "+", in the words a failed parse has.
Result<std::uint64_t> parse_hold(std::string_view text)
{
    // An empty text and a lone "+" fail with different messages: the "+" gets past this test and
    // is caught once it has been stripped.
    if (text.empty())
        return fail("cannot parse integer from empty string");
    // from_chars takes no leading plus, so one is removed here: "+250" gives 250, while "++250"
    // keeps a sign and fails the digit test.
    auto digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("invalid digit found in string");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // After the digit test a value beyond 64 bits is the failure left to expect:
    // 18446744073709551616 lands here, one less is accepted.
    if (error == std::errc::result_out_of_range)
        return fail("number too large to fit in target type");
    if (error != std::errc() || end != digits.data() + digits.size())
        return fail("invalid digit found in string");
    return value;
}

std::string json_text(const nlohmann::ordered_json& value, int indent = -1)
{
    // Bytes that are not UTF-8 become the replacement character instead of making dump throw, so a
    // failure message quoting odd source text can still be reported. An indent of -1 gives a
    // single line.
    return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// ---- configuration ----

Result<Config> Config::from_env()
{
    if (!diagnostics::harness::isolated_folder("ORV_CONFIG_DIR"))
        return fail("visible tests require an isolated ORV_CONFIG_DIR");
    if (!diagnostics::harness::isolated_folder("ORV_RECOVERY_DIR"))
        return fail("visible tests require an isolated ORV_RECOVERY_DIR");
    const char* result = std::getenv(result_variable);
    if (result == nullptr)
        return fail("visible tests require ORV_ZEMLANG_VISIBLE_RESULT");
    Config config;
    config.result_path = result;
    // A value that is not UTF-8 counts as unset and leaves the hold at 0, whereas readable text
    // that is no number is an error. The limit is inclusive: 1000 passes, 1001 fails.
    if (const char* hold = std::getenv(hold_variable); hold != nullptr && is_valid_utf8(hold)) {
        auto parsed = parse_hold(hold);
        if (!parsed)
            return tl::unexpected(parsed.error());
        if (*parsed > max_hold_ms)
            return fail("visible test hold must be at most 1000 ms");
        config.hold_ms = *parsed;
    }
    // Presence alone decides, so an empty value or "0" also asks for the quit.
    config.quit = std::getenv(quit_variable) != nullptr;
    return config;
}

// ---- the probe ----

Sender& Sender::operator=(Sender&& other) noexcept
{
    if (this != &other) {
        // The channel held so far is closed before it is replaced, so its receiver hears of the
        // failure at once rather than waiting for the timeout.
        finish(false);
        m_signal = std::move(other.m_signal);
        m_app = other.m_app;
    }
    return *this;
}

Sender::~Sender() { finish(false); }

void Sender::send() { finish(true); }

void Sender::finish(bool sent)
{
    // The signal is null after a move or an earlier finish. This makes the destructor do nothing
    // after send, and lets a moved-from sender die without closing the channel it gave away.
    if (!m_signal)
        return;
    const auto signal = std::exchange(m_signal, nullptr);
    signal->state = sent ? Signal::State::Sent : Signal::State::Closed;
    flush(signal, *m_app);
}

Result<Receiver> arm(std::uint64_t version, fw::App& app)
{
    auto& probe = app.global<PaintProbe>();
    // Overwriting a pending entry would destroy its sender and close the other case's wait, so a
    // second arm is refused instead.
    if (probe.pending)
        return fail("a visible case is already pending");
    auto signal = std::make_shared<Signal>();
    // Both ends share one signal: the sender stays in the probe for painted to find, and the
    // receiver goes to the caller.
    probe.pending = Pending{Sender(signal, app), version};
    return Receiver{std::move(signal)};
}

void painted(fw::EntityId editor, std::uint64_t version, std::size_t rows, bool parse_current, fw::App& app)
{
    auto* probe = app.try_global<PaintProbe>();
    // A paint of an older version, with no rows or with an unfinished parse leaves the case
    // pending, so a later paint can still complete it.
    if (probe == nullptr || probe->editor != editor || rows == 0 || !parse_current || !probe->pending ||
        probe->pending->version != version)
        return;
    // The sender is taken out before the slot is cleared, so the reset destroys an empty one and
    // does not close the channel. The slot is then free for the next arm.
    auto pending = std::move(*probe->pending);
    probe->pending.reset();
    pending.sender.send();
}

fw::Task<void> wait_for_paint(Receiver receiver, fw::App& app, Done done)
{
    struct Once {
        Done done;
    };
    // The callback is copied into both the signal and the timer, and a std::function copy would
    // carry its own done. Sharing one holder lets whichever fires first empty it for the other.
    auto once = std::make_shared<Once>(Once{std::move(done)});
    const auto finish = [once](Result<void> result, fw::App& a) {
        if (auto done_now = std::exchange(once->done, nullptr))
            done_now(std::move(result), a);
    };
    receiver.signal->deliver = finish;
    // Catches a paint that was reported between arm and this call, when no receiver was set yet.
    flush(receiver.signal, app);
    // The timer is not stopped by a successful paint. If it still fires, done has already been
    // taken and finish does nothing; if it fires first, clearing deliver makes a late signal find
    // no receiver.
    return app.timer(paint_limit).then(app, [finish, signal = receiver.signal](fw::App& a) {
        signal->deliver = nullptr;
        finish(fail("timed out waiting for a painted, parsed editor; keep the Orv window visible"), a);
    });
}

Result<void> verify_tree(const editor::Editor& editor, std::string_view name)
{
    const auto* highlighter = editor.highlighter();
    const TSTree* tree = highlighter != nullptr ? highlighter->tree() : nullptr;
    if (tree == nullptr)
        return fail(fmt::format("{}: missing Zemlang syntax tree", name));
    const auto root = ts_tree_root_node(tree);
    if (!ts_node_has_error(root))
        return {};
    // Tree-sitter allocates this string with malloc and leaves it to the caller, so it is copied
    // into the message and then freed.
    char* text = ts_node_string(root);
    auto message = fmt::format("{}: {}", name, text);
    std::free(text);
    return fail(std::move(message));
}

fs::path temporary_path(const fs::path& result)
{
    // Replaces the last extension or adds one: "out/run.json" and "out/run" both give
    // "out/run.json.tmp". The folder stays the same, which keeps the later rename within one file
    // system.
    auto temporary = result;
    return temporary.replace_extension("json.tmp");
}

std::optional<int> exit_status(const fw::App& app)
{
    const auto* outcome = app.try_global<Outcome>();
    return outcome != nullptr ? std::optional(outcome->status) : std::nullopt;
}

// ---- the run ----

namespace {

using Step = std::function<void()>;

// The shown text is the run's own, not unsaved work: nothing of it is kept for recovery, where a
// later run in the same folders would reopen it over the run's editor.
void keep_as_saved(editor::Editor& editor)
{
    editor.buffer_mut().set_saved_text(editor.buffer().text());
    editor.buffer_mut().set_saved_version(editor.buffer().version());
}

// Walks the cases in three stages: highlights with sampled generated cases mixed in, the generated
// ones left over, then the newlines. Its callbacks hold shared pointers to it, and a step that
// fails calls end and schedules nothing more.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    Driver(Config config, fw::WindowId window, fw::WeakEntity<workspace::Workspace> workspace,
           fw::Entity<editor::Editor> editor, fw::App& app)
        : m_config(std::move(config)), m_window(window), m_workspace(std::move(workspace)), m_editor(std::move(editor)),
          m_app(app)
    {
    }

    void start()
    {
        auto loaded = cases::cases();
        if (!loaded)
            return end(loaded.error());
        m_manifest = std::move(*loaded);
        auto generated = cases::generated_cases();
        // With 32 × 17 × 4 = 2176 generated cases this keeps indexes 0, 32, up to 2144, which is
        // 68 of them.
        for (std::size_t at = 0; at < generated.size(); at += generated_stride)
            m_generated.push_back(std::move(generated[at]));
        m_total = m_manifest.highlights.size() + m_generated.size() + m_manifest.newlines.size();
        // Taken after loading, so the reported time covers showing and checking only.
        m_started = m_app.dispatcher().now();
        highlight(0);
    }

private:
    // The i-th highlight case, then the generated one due after it; the progress line after both.
    void highlight(std::size_t i)
    {
        if (i == m_manifest.highlights.size())
            return remaining_generated();
        // The reference is held across turns by the callback. It stays valid because the manifest
        // is not changed once start has filled it.
        const auto& c = m_manifest.highlights[i];
        ++m_shown;
        show_source(c.name, c.source, [self = shared_from_this(), &c, i] {
            const auto spans = self->checked_spans(c.name);
            if (!spans)
                return self->end(spans.error());
            for (const auto& [token, capture] : c.tokens)
                if (auto checked = cases::check_token(c.source, *spans, token, capture, c.name); !checked)
                    return self->end(checked.error());
            self->m_token_checks += c.tokens.size();
            self->hold([self, i] {
                const auto next = [self, i] {
                    if (self->m_shown % progress_every == 0) {
                        std::fprintf(stderr, "Zemlang visible: %zu/%zu cases painted\n", self->m_shown, self->m_total);
                        std::fflush(stderr);
                    }
                    self->highlight(i + 1);
                };
                // Generated case 0 follows highlight 31, case 1 follows highlight 63, and so on.
                // With 100 highlights three are mixed in this way, and remaining_generated shows
                // the other 65.
                if (i % generated_stride == generated_stride - 1 && self->m_next_generated < self->m_generated.size())
                    return self->show_generated(next);
                next();
            });
        });
    }

    void remaining_generated()
    {
        if (m_next_generated == m_generated.size())
            return newline(0);
        show_generated([self = shared_from_this()] { self->remaining_generated(); });
    }

    void newline(std::size_t i)
    {
        if (i == m_manifest.newlines.size())
            return end(std::nullopt);
        show_newline(m_manifest.newlines[i],
                     [self = shared_from_this(), i] { self->hold([self, i] { self->newline(i + 1); }); });
    }

    // Shows the next generated case, checks it and holds.
    void show_generated(Step then)
    {
        // The index moves on before the case is shown, so the following call takes the next one.
        // The vector is not resized after start, so the reference outlives the wait.
        const auto& g = m_generated[m_next_generated++];
        ++m_shown;
        show_source(g.name, g.source, [self = shared_from_this(), &g, then = std::move(then)] {
            const auto spans = self->checked_spans(g.name);
            if (!spans)
                return self->end(spans.error());
            auto checked = cases::check_generated(g, *spans);
            if (!checked)
                return self->end(checked.error());
            self->m_token_checks += *checked;
            self->hold(then);
        });
    }

    // The tree's check, then the spans of the whole text.
    Result<std::vector<syntax::HighlightSpan>> checked_spans(std::string_view name) const
    {
        const auto& editor = m_editor.read(m_app);
        // This also proves that the highlighter exists, which the dereference below relies on.
        if (auto tree = verify_tree(editor, name); !tree)
            return tl::unexpected(tree.error());
        const auto& buffer = editor.buffer();
        return editor.highlighter()->highlights(0, buffer.text().size(), buffer);
    }

    void put_text(std::string_view name, std::string_view text)
    {
        const auto title = fmt::format("Zemlang {}/{}: {}", m_shown, m_total, name);
        m_editor.update(m_app, [&](editor::Editor& editor, editor::Editor::Cx& cx) {
            editor.set_title_override(title);
            std::vector<ByteRange> before;
            // The ranges are collected while they still describe the old text. Afterwards one
            // default selection replaces them, since old offsets may lie beyond the end of a
            // shorter source.
            for (const auto& selection : editor.selections().selections())
                before.push_back({selection.start(), selection.end()});
            editor.buffer_mut().set_text(text, before);
            editor.set_selections({text::Selection{}}, 0);
            keep_as_saved(editor);
            editor.after_edit(cx);
        });
    }

    void show_source(std::string_view name, std::string_view source, Step then)
    {
        // The text goes in first because await_paint arms with the buffer's current version. In
        // the other order the run would wait for a paint of the previous case.
        put_text(name, source);
        await_paint(std::move(then));
    }

    void show_newline(const cases::NewlineCase& c, Step then)
    {
        const auto marker = c.before.find(cases::cursor_marker);
        if (marker == std::string::npos)
            return end(Error{fmt::format("{}: missing cursor", c.name)});
        ++m_shown;
        auto text = c.before;
        // The marker's byte offset becomes the caret once its three bytes are gone: "a▮b" turns
        // into "ab" with the caret at 1.
        text.erase(marker, cases::cursor_marker.size());
        put_text(c.name, text);
        m_editor.update(m_app, [&](editor::Editor& editor, editor::Editor::Cx& cx) {
            editor::select_and_reveal(editor, marker, marker, cx);
        });
        auto* window = m_app.window(m_window);
        if (window == nullptr)
            return end(Error{"window not found"});
        auto stroke = fw::Keystroke::parse("enter", m_app.key_platform());
        if (!stroke)
            return end(stroke.error());
        // Enter goes through the window's input dispatch, as a typed key would. The buffer's
        // version is read only after it, so the awaited paint is that of the edited text.
        window->dispatch_input(fw::KeyDownEvent{*stroke, false});
        m_editor.update(m_app, [](editor::Editor& editor, editor::Editor::Cx&) { keep_as_saved(editor); });
        await_paint([self = shared_from_this(), &c, then = std::move(then)] {
            const auto& editor = self->m_editor.read(self->m_app);
            auto shown = editor.buffer().text().to_string();
            // Putting the marker back at the primary caret lets one comparison cover both text and
            // caret: "a\n▮b" differs from "a\nb▮" although the text is the same.
            shown.insert(editor.selections().primary().head, cases::cursor_marker);
            if (shown != c.after)
                return self->end(Error{fmt::format("{}: expected {}, got {}", c.name, cases::debug_string(c.after),
                                                   cases::debug_string(shown))});
            then();
        });
    }

    void await_paint(Step then)
    {
        auto armed = arm(m_editor.read(m_app).buffer().version(), m_app);
        if (!armed)
            return end(armed.error());
        // Replaces the task of the previous wait, and with it a timeout that may still be running.
        m_wait = wait_for_paint(std::move(*armed), m_app,
                                [self = shared_from_this(), then = std::move(then)](Result<void> painted, fw::App&) {
                                    if (!painted)
                                        return self->end(painted.error());
                                    then();
                                });
    }

    void hold(Step then)
    {
        // Going on directly does not deepen the stack from case to case, because each paint is
        // delivered on a turn of its own.
        if (m_config.hold_ms == 0)
            return then();
        m_wait =
            m_app.timer(std::chrono::milliseconds(m_config.hold_ms)).then(m_app, [then = std::move(then)](fw::App&) {
                then();
            });
    }

    // The result file, the toast and the quit, whether the run passed or not.
    void end(std::optional<Error> error)
    {
        nlohmann::ordered_json result;
        if (!error) {
            const auto elapsed = m_app.dispatcher().now() - m_started;
            // Whole seconds are split off and the rest is cut to milliseconds: 2.3456789 s gives 2
            // × 1000 + 345 = 2345.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
            const auto highlights = m_manifest.highlights.size() + m_generated.size();
            std::fprintf(stderr,
                         "Zemlang visible: %zu highlights, %llu token checks, %zu newlines; all painted and passed "
                         "in %.2fs\n",
                         highlights, static_cast<unsigned long long>(m_token_checks), m_manifest.newlines.size(),
                         std::chrono::duration<double>(elapsed).count());
            result["status"] = "pass";
            result["highlights"] = highlights;
            result["token_checks"] = m_token_checks;
            result["newlines"] = m_manifest.newlines.size();
            result["elapsed_ms"] = static_cast<std::uint64_t>(seconds.count()) * 1000 +
                                   static_cast<std::uint64_t>(nanoseconds.count()) / 1'000'000;
        } else {
            std::fprintf(stderr, "Zemlang visible tests failed: %s\n", error->message.c_str());
            result["status"] = "fail";
            result["error"] = error->message;
        }
        std::fflush(stderr);
        // Written before the outcome is set, because a run that passed but could not store its
        // result must still exit with 1.
        const bool written = write(result);
        const bool passed = !error;
        toast(result);
        // Must precede the quit, since the process's exit reads it through exit_status.
        m_app.set_global(Outcome{passed && written ? 0 : 1});
        if (m_config.quit)
            m_app.quit();
    }

    bool write(const nlohmann::ordered_json& result) const
    {
        // The file is written beside its destination and then renamed onto it, so someone watching
        // the path does not find half a result. A failed write or rename is reported on standard
        // error.
        const auto temporary = temporary_path(m_config.result_path);
        if (auto written = files::write_all(temporary, json_text(result, 2)); !written) {
            std::fprintf(stderr, "could not write visible test result: %s\n",
                         files::error_text(written.error().error).c_str());
            return false;
        }
        std::error_code error;
        fs::rename(temporary, m_config.result_path, error);
        if (error) {
            std::fprintf(stderr, "could not write visible test result: %s\n", error.message().c_str());
            return false;
        }
        return true;
    }

    void toast(const nlohmann::ordered_json& result) const
    {
        // The user may have closed the window or the workspace during the run; the result file and
        // the status then have to do without the toast.
        const auto workspace = m_workspace.upgrade();
        if (m_app.window(m_window) == nullptr || !workspace)
            return;
        const bool passed = result["status"] == "pass";
        const auto count = [&](const char* key) {
            const auto found = result.find(key);
            return found != result.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
        };
        // Token checks are left out of the sum: 168 highlights and 12 newlines read as 180 cases.
        // The error is printed as JSON, so its line breaks appear escaped.
        auto text = passed ? fmt::format("Zemlang: {} cases passed", count("highlights") + count("newlines"))
                           : fmt::format("Zemlang tests failed: {}", json_text(result["error"]));
        workspace->update(m_app, [&](workspace::Workspace& w, workspace::Workspace::Cx& cx) {
            w.toast(std::move(text), !passed, cx);
        });
    }

    Config m_config;
    fw::WindowId m_window;
    fw::WeakEntity<workspace::Workspace> m_workspace;
    fw::Entity<editor::Editor> m_editor;
    fw::App& m_app;
    cases::Manifest m_manifest;
    std::vector<cases::GeneratedCase> m_generated;
    std::size_t m_next_generated = 0;
    std::size_t m_total = 0;
    // Raised before the title is made, so titles count from 1. It includes generated and newline
    // cases, as m_total does.
    std::size_t m_shown = 0;
    std::uint64_t m_token_checks = 0;
    fw::Clock::time_point m_started;
    // Holds one wait at a time, either for a paint or for the pause after a check. Dropping the
    // task ends its wait.
    fw::Task<void> m_wait;
};

}  // namespace

void run(fw::WindowId window_id, std::optional<fw::Entity<workspace::Workspace>> workspace, Config config, fw::App& app)
{
    auto* window = app.window(window_id);
    verify(window != nullptr && workspace.has_value(), "visible tests run in the window just opened");
    workspace->update(app, [&](workspace::Workspace& w, workspace::Workspace::Cx& cx) { w.new_file(*window, cx); });
    const auto editor = workspace->read(app).active_editor(app);
    verify(editor.has_value(), "a new file opens an editor");
    // Set before the first case, since verify_tree fails without a syntax tree.
    editor->update(
        app, [](editor::Editor& e, editor::Editor::Cx& cx) { e.change_language(syntax::LanguageId::Zemlang, cx); });
    window->activate();
    // Installed before the hook and the driver: painted looks the probe up, and arm requires it.
    app.set_global(PaintProbe{editor->id(), std::nullopt});
    app.set_global(editor::VisibleTestPaintHook{
        [&app](fw::EntityId painted_editor, std::uint64_t version, std::size_t rows, bool parse_current) {
            painted(painted_editor, version, rows, parse_current, app);
        }});
    auto driver = std::make_shared<Driver>(std::move(config), window_id, workspace->downgrade(), *editor, app);
    // A detached task on the main thread; the driver's callbacks keep it alive.
    app.spawn([driver](fw::App&) { driver->start(); }).detach();
}

}  // namespace orv::zemlang_visible
