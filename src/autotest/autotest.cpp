/*
 * Turns a script into a list of steps and plays them against one window, pausing through timers of
 * the app. parse cuts the script up and step_of classifies each piece; start puts the steps into a
 * shared Run and spawns advance. Where a pause is due, advance sets a timer and returns, and the
 * timer's callback calls it again with the same Run, which therefore holds the position among the
 * steps and among the current strokes. Malformed input is logged, ignored or replaced by a
 * default, and the script goes on.
 */
#include "autotest/autotest.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "base/log.h"
#include "base/utf8_text.h"
#include "framework/input.h"
#include "framework/keymap.h"
#include "framework/window.h"

namespace orv::autotest {
namespace fw = orv::framework;
namespace {

// The whole text must be a number: "12px" stops before the "p" and gives nothing. from_chars also
// accepts "inf" and "nan", which size_of has to reject itself.
std::optional<float> float_of(std::string_view text)
{
    float value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The text arrives trimmed from parse, so "type: a " types " a": the space after the colon stays,
// the one at the end is gone.
Step step_of(std::string_view text)
{
    if (text.size() > 4) {
        if (text.starts_with("wait:"))
            return step::Wait{wait_of(trim_white_space(text.substr(5)))};
        if (text.starts_with("keys:")) {
            step::Keys keys;
            for (const auto piece : split_white_space(text.substr(5)))
                keys.pieces.emplace_back(piece);
            return keys;
        }
        if (text.starts_with("resize:"))
            return step::Resize{size_of(text.substr(7))};
        if (text.starts_with("type:"))
            return step::Type{std::string(text.substr(5))};
        if (text.starts_with("dump:"))
            return step::Dump{std::string(trim_white_space(text.substr(5)))};
    }
    if (text == "activate")
        return step::Activate{};
    if (text == "quit")
        return step::Quit{};
    return step::Unknown{std::string(text)};
}

fw::Keystroke typed(std::string character)
{
    fw::Keystroke stroke;
    stroke.key = character == " " ? "space" : character;
    stroke.key_char = std::move(character);
    return stroke;
}

// A keystroke from the script types what the same keys would on a keyboard.
void add_typed_text(fw::Keystroke& stroke)
{
    // With control, platform or alt held, the stroke is a shortcut and gets no text here.
    if (stroke.modifiers.control || stroke.modifiers.platform || stroke.modifiers.alt)
        return;
    // One-byte keys type themselves, so "a" with shift gives "A". Longer key names other than
    // "space" keep the key_char that parsing left.
    if (stroke.key.size() == 1)
        stroke.key_char =
            stroke.modifiers.shift ? std::string(1, static_cast<char>(std::toupper(stroke.key[0]))) : stroke.key;
    else if (stroke.key == "space")
        stroke.key_char.emplace(1, ' ');
}

// Owned jointly by the pending callbacks: each captures the shared pointer, so the Run lives as
// long as something can still resume it.
struct Run {
    std::vector<Step> steps;
    fw::WindowId window;
    Hooks hooks;
    std::size_t next = 0;
    // The strokes of the step now running, and how far it has got.
    std::vector<std::pair<fw::Keystroke, std::chrono::milliseconds>> strokes;
    std::size_t next_stroke = 0;
};

void advance(const std::shared_ptr<Run>& run, fw::App& app);

void after(std::chrono::milliseconds pause, const std::shared_ptr<Run>& run, fw::App& app)
{
    app.timer(pause).then(app, [run](fw::App& later) { advance(run, later); }).detach();
}

// Sends one stroke of the running step; true while the step has strokes left.
bool send_stroke(const std::shared_ptr<Run>& run, fw::App& app)
{
    if (run->next_stroke >= run->strokes.size())
        return false;
    // The index moves on before the stroke is dispatched, so the next call takes the following
    // stroke. The window is looked up by id each time; once it is gone, strokes are dropped but
    // their pauses still elapse.
    const auto& [stroke, pause] = run->strokes[run->next_stroke++];
    if (auto* window = app.window(run->window))
        window->dispatch_input(fw::KeyDownEvent{stroke, false});
    after(pause, run, app);
    return true;
}

// Runs steps until one has to wait.
void advance(const std::shared_ptr<Run>& run, fw::App& app)
{
    // A resumed call first finishes the strokes of the step it left; the next step starts once
    // none remain.
    if (send_stroke(run, app))
        return;
    while (run->next < run->steps.size()) {
        // Counting the step as done before it runs lets the callback after a wait continue with
        // the following step instead of waiting again.
        const auto& current = run->steps[run->next++];
        run->strokes.clear();
        run->next_stroke = 0;
        auto* window = app.window(run->window);
        if (const auto* wait = std::get_if<step::Wait>(&current)) {
            after(wait->pause, run, app);
            return;
        }
        if (const auto* keys = std::get_if<step::Keys>(&current)) {
            for (const auto& piece : keys->pieces) {
                auto stroke = fw::Keystroke::parse(piece, app.key_platform());
                if (!stroke) {
                    log::target("orv").error("autotest: bad keystroke {}", piece);
                    continue;
                }
                add_typed_text(*stroke);
                run->strokes.emplace_back(std::move(*stroke), after_keystroke);
            }
        } else if (const auto* text = std::get_if<step::Type>(&current)) {
            std::size_t i = 0;
            // One stroke per character, not per byte: a two-byte "é" is sent whole.
            while (i < text->text.size()) {
                const auto length = decode_utf8(text->text, i).length;
                run->strokes.emplace_back(typed(text->text.substr(i, length)), after_character);
                i += length;
            }
        } else if (const auto* resize = std::get_if<step::Resize>(&current)) {
            if (window && resize->size)
                window->resize(*resize->size);
        } else if (const auto* dump = std::get_if<step::Dump>(&current)) {
            if (window && run->hooks.dump)
                run->hooks.dump(dump->path, run->window, app);
        } else if (std::holds_alternative<step::Activate>(current)) {
            if (window)
                window->activate();
        } else if (std::holds_alternative<step::Quit>(current)) {
            if (run->hooks.quit)
                run->hooks.quit(app);
        } else if (const auto* unknown = std::get_if<step::Unknown>(&current)) {
            log::target("orv").error("autotest: unknown step {}", unknown->text);
        }
        // Steps that queued no strokes fall through here, and the loop runs the next one in the
        // same call.
        if (send_stroke(run, app))
            return;
    }
}

}  // namespace

std::chrono::milliseconds wait_of(std::string_view count)
{
    // from_chars takes no leading plus sign, so it is removed first.
    if (count.starts_with('+'))
        count.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), value);
    // Parsing as unsigned makes "-5" fail and fall back to the default. The upper bound keeps the
    // cast below from turning a huge count negative.
    if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
        value > static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max()))
        return default_wait;
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(value));
}

std::optional<fw::Size> size_of(std::string_view rest)
{
    // Splits at the first "x": "800x600" gives 800 and 600, while "8x6x4" leaves "6x4" as the
    // height, which float_of refuses.
    const auto x = rest.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = float_of(rest.substr(0, x));
    const auto height = float_of(rest.substr(x + 1));
    if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height) || *width <= 0 || *height <= 0)
        return std::nullopt;
    return fw::Size{*width, *height};
}

std::vector<Step> parse(std::string_view script)
{
    std::vector<Step> out;
    std::size_t start = 0;
    while (start <= script.size()) {
        // There is no escape for ";", so one inside a typed text ends that step and begins
        // another.
        auto end = script.find(';', start);
        if (end == std::string_view::npos)
            end = script.size();
        const auto text = trim_white_space(script.substr(start, end - start));
        if (!text.empty())
            out.push_back(step_of(text));
        // For the last piece end is the script's size, so start passes it and the loop stops.
        // After a closing ";" one empty piece remains, which is dropped.
        start = end + 1;
    }
    return out;
}

void start(std::string script, fw::WindowId window, fw::App& app, Hooks hooks)
{
    auto run = std::make_shared<Run>();
    run->steps = parse(script);
    run->window = window;
    run->hooks = std::move(hooks);
    app.spawn([run](fw::App& later) { advance(run, later); }).detach();
}

}  // namespace orv::autotest
