#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "editor/element/editor_element.h"
#include "editor/element/paint_hooks.h"
#include "editor/vertical.h"
#include "framework/window.h"
#include "support.h"
#include "syntax/cache/cache.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/sources.h"
#include "ui/icons.h"

namespace orv::editor {
namespace {

namespace fw = orv::framework;

struct Root {
    fw::Entity<Editor> editor;
    fw::Div render(fw::Window&, fw::Context<Root>&) { return fw::div().size_full().child(EditorElement(editor)); }
};

// An editor drawn by its element alone, in a window of its own.
struct Drawn {
    fw::TestApp app;
    fw::Window* window = nullptr;
    fw::Entity<Editor> editor;

    explicit Drawn(std::string_view text, EditorMode mode = EditorMode::full(), fw::Size size = {400, 200},
                   syntax::LanguageId language = syntax::LanguageId::PlainText,
                   std::optional<HighlighterSource> source = std::nullopt)
    {
        app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        app.set_global(source.value_or(HighlighterSource{[](syntax::LanguageId id, std::uint64_t) {
            return wrap_highlighter(syntax::highlighter::Highlighter::new_blocking(id));
        }}));
        window = &app.open_test_window(size, [&](fw::Window& w, fw::App& a) {
            editor = a.new_entity<Editor>([&](fw::Context<Editor>& cx) {
                return Editor::with_buffer(text::Buffer(text), language, mode, w, cx);
            });
            return fw::AnyView(a.new_entity<Root>([&](auto&) { return Root{editor}; }));
        });
        app.run_until_parked();
    }
    template <class F>
    void update(F&& f)
    {
        editor.update(app, [&](Editor& e, Editor::Cx& cx) { f(e, cx); });
        app.run_until_parked();
    }
    const theme::Theme& theme() const { return *app.global<settings::Settings>().theme(); }

    std::vector<fw::Primitive> primitives() const
    {
        std::vector<fw::Primitive> all;
        for (const auto& layer : window->scene().layers())
            for (const auto& item : layer)
                all.push_back(item.primitive);
        return all;
    }
    // The first filled quad of that colour, or -1.
    long first_fill(const theme::Hsla& color) const
    {
        const auto wanted = ui::to_color(color);
        const auto all = primitives();
        for (std::size_t i = 0; i < all.size(); ++i) {
            const auto* quad = std::get_if<fw::QuadPrimitive>(&all[i]);
            if (quad && quad->background && *quad->background == wanted)
                return static_cast<long>(i);
        }
        return -1;
    }
    long first_glyphs() const
    {
        const auto all = primitives();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (std::holds_alternative<fw::GlyphRunPrimitive>(all[i]))
                return static_cast<long>(i);
        return -1;
    }
    long fill_count(const theme::Hsla& color) const
    {
        const auto wanted = ui::to_color(color);
        long count = 0;
        for (const auto& p : primitives()) {
            const auto* quad = std::get_if<fw::QuadPrimitive>(&p);
            count += quad && quad->background && *quad->background == wanted;
        }
        return count;
    }
    // Fills of the gutter's own rectangle (its colour may be the background's).
    long gutter_fills() const
    {
        const auto wanted = ui::to_color(theme().editor_gutter);
        const auto snapshot = editor.read(app).layout_snapshot();
        long count = 0;
        for (const auto& p : primitives()) {
            const auto* quad = std::get_if<fw::QuadPrimitive>(&p);
            count += quad && quad->background && *quad->background == wanted && snapshot &&
                     snapshot->gutter_width > 0 && quad->bounds.size.width == snapshot->gutter_width &&
                     quad->bounds.size.height == window->viewport_size().height;
        }
        return count;
    }
    long outlines() const
    {
        long count = 0;
        for (const auto& p : primitives()) {
            const auto* quad = std::get_if<fw::QuadPrimitive>(&p);
            count += quad && !quad->background && quad->border_widths.left == 1;
        }
        return count;
    }
};

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

void focus(Drawn& d)
{
    d.window->focus(d.editor.read(d.app).focus_handle());
    d.app.run_until_parked();
    d.window->draw();
}

TEST(EditorElementPaint, DrawsLayersInOrderInAFocusedCodeEditor)
{
    Drawn d(numbered_lines(40));
    d.update([](Editor& e, Editor::Cx& cx) { e.select({{std::nullopt, 0, 4}}, 0, cx); });
    focus(d);
    const auto& t = d.theme();
    const auto background = d.first_fill(t.editor_background);
    const auto selection = d.first_fill(t.editor_selection);
    const auto glyphs = d.first_glyphs();
    const auto cursor = d.first_fill(t.editor_cursor);
    const auto thumb = d.first_fill(t.scrollbar_thumb);
    ASSERT_GE(background, 0);
    EXPECT_LT(background, selection);
    EXPECT_LT(selection, glyphs);
    EXPECT_LT(glyphs, cursor);
    EXPECT_LT(cursor, thumb);
    // The gutter is filled again over text scrolled to its left, before the line numbers.
    EXPECT_EQ(d.gutter_fills(), 2);
    EXPECT_EQ(d.outlines(), 0);
}

TEST(EditorElementPaint, CursorsAndBackgroundsFollowModeAndFocus)
{
    struct Case {
        const char* name;
        EditorMode mode;
        bool focused;
        bool background;
        long filled_cursors;
        long outlines;
    };
    for (const auto& c : {Case{"unfocused code editor", EditorMode::full(), false, true, 0, 1},
                          Case{"focused code editor", EditorMode::full(), true, true, 1, 0},
                          Case{"unfocused input", EditorMode::single_line(), false, false, 0, 0},
                          Case{"focused input", EditorMode::single_line(), true, false, 1, 0}}) {
        Drawn d("text", c.mode);
        if (c.focused)
            focus(d);
        const auto& t = d.theme();
        EXPECT_EQ(d.first_fill(t.editor_background) >= 0, c.background) << c.name;
        EXPECT_EQ(d.gutter_fills(), c.background ? 2 : 0) << c.name;
        EXPECT_EQ(d.fill_count(t.editor_cursor), c.filled_cursors) << c.name;
        EXPECT_EQ(d.outlines(), c.outlines) << c.name;
    }
}

TEST(EditorElementPaint, LeavesTheFramesGeometryForHitTests)
{
    Drawn d(numbered_lines(40));
    const auto snapshot = d.editor.read(d.app).layout_snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_GE(snapshot->rows.size(), 3u);
    const auto& third = snapshot->rows[2];
    const fw::Point point{snapshot->origin.x + snapshot->text_left + 0.5f, snapshot->origin.y + third.y + 1};
    EXPECT_EQ(d.editor.read(d.app).offset_for_position(point), std::optional<std::uint64_t>(third.start));
}

TEST(EditorElementPaint, ThumbTakesTheHoverColourAnywhereOverTheTrack)
{
    Drawn d(numbered_lines(400));
    const auto& t = d.theme();
    EXPECT_GE(d.first_fill(t.scrollbar_thumb), 0);
    // Low on the track, far below the thumb of a view at the top.
    d.app.simulate_mouse_move(*d.window, {395, 190});
    d.app.run_until_parked();
    EXPECT_GE(d.first_fill(t.scrollbar_thumb_hover), 0);
    EXPECT_EQ(d.first_fill(t.scrollbar_thumb), -1);
}

// The colours of the glyph runs painted on the row of a line, in order.
std::vector<fw::Color> row_colours(const Drawn& d, std::uint64_t line)
{
    std::vector<fw::Color> colours;
    for (const auto& row : d.editor.read(d.app).layout_snapshot()->rows)
        if (row.line == line)
            for (const auto& run : row.shaped->runs)
                colours.push_back(run.color);
    return colours;
}

TEST(EditorElementRows, SpanStartingAboveTheViewStillColoursItsRows)
{
    std::string text = "int a;\n/* one\ntwo\nthree\nfour */\nint b;\n";
    for (int i = 0; i < 40; ++i)
        text += "int c" + std::to_string(i) + ";\n";
    Drawn d(text, EditorMode::full(), {400, 200}, syntax::LanguageId::Cpp);
    const auto comment = ui::to_color(d.theme().syntax_style("comment")->color);
    ASSERT_EQ(row_colours(d, 3), std::vector<fw::Color>{comment});
    d.update([](Editor& e, Editor::Cx&) {
        e.view().top_line = 2;
        e.view().pixel_offset = 0;
    });
    d.window->draw();
    EXPECT_EQ(row_colours(d, 3), std::vector<fw::Color>{comment});
    // Shaped lines are shared between frames by their text and runs: only the colour differs here.
    d.update([](Editor& e, Editor::Cx& cx) { go_to_line(e, 0, 0, cx); });
    EXPECT_EQ(row_colours(d, 3), std::vector<fw::Color>{comment});
}

// The window's own input path: hitboxes from paint, then the editor's listeners.
TEST(EditorElementInput, ClicksDragsAndTheWheelReachTheEditorThroughTheWindow)
{
    Drawn d(numbered_lines(200));
    auto snapshot = d.editor.read(d.app).layout_snapshot();
    const auto& rows = snapshot->rows;
    const auto at_row = [&](std::size_t row, float x) {
        return fw::Point{snapshot->origin.x + snapshot->text_left + x, snapshot->origin.y + rows[row].y + 2};
    };
    const auto press = [&](fw::Point p) {
        d.app.simulate_input(*d.window, fw::MouseDownEvent{p, fw::MouseButton::Left, {}, 1});
    };
    const auto release = [&](fw::Point p) {
        d.app.simulate_input(*d.window, fw::MouseUpEvent{p, fw::MouseButton::Left, {}, 1});
    };
    // Line 3 is "line 3": a click past its end puts the caret at the end, and focuses the editor.
    press(at_row(3, 300));
    release(at_row(3, 300));
    const auto line3_end = rows[3].start + 6;
    EXPECT_EQ(d.editor.read(d.app).selections().primary().head, line3_end);
    EXPECT_TRUE(d.window->is_focused(d.editor.read(d.app).focus_handle()));
    // Two presses on one spot make a double click: the word.
    d.app.advance_clock(std::chrono::seconds(2));
    for (int i = 0; i < 2; ++i) {
        press(at_row(3, 1));
        release(at_row(3, 1));
    }
    d.app.advance_clock(std::chrono::seconds(2));
    const auto word = d.editor.read(d.app).selections().primary();
    EXPECT_EQ(std::pair(word.anchor, word.head), std::pair(rows[3].start + 0, rows[3].start + 4));

    // A drag from line 1 to line 4 selects between the two points.
    press(at_row(1, 0.5f));
    d.app.simulate_mouse_move(*d.window, at_row(4, 0.5f), fw::MouseButton::Left);
    release(at_row(4, 0.5f));
    const auto dragged = d.editor.read(d.app).selections().primary();
    EXPECT_EQ(std::pair(dragged.anchor, dragged.head), std::pair(rows[1].start, rows[4].start));

    // Three rows' worth of wheel towards the end scrolls three rows.
    const float line_height = snapshot->line_height;
    d.app.simulate_input(*d.window, fw::ScrollWheelEvent{at_row(5, 10), {0, -3 * line_height}, {}});
    EXPECT_EQ(d.editor.read(d.app).view().top_line, 3u);
    // A press in the gutter changes nothing.
    const auto before = d.editor.read(d.app).selections().primary();
    press({snapshot->origin.x + 2, at_row(2, 0).y});
    release({snapshot->origin.x + 2, at_row(2, 0).y});
    EXPECT_EQ(d.editor.read(d.app).selections().primary(), before);
}

TEST(EditorElementPaint, ReportsEveryPaintToTheInstalledHooks)
{
    Drawn d(numbered_lines(200));
    std::vector<std::pair<std::uint64_t, std::size_t>> painted;  // first line, rows
    d.app.set_global(BenchmarkPaintHook{[&](fw::EntityId, std::uint64_t, std::uint64_t first_line, std::size_t rows) {
        painted.emplace_back(first_line, rows);
    }});
    d.update([](Editor& e, Editor::Cx& cx) {
        e.view().top_line = 50;
        cx.notify();
    });
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(painted.back().first, 50u);
    EXPECT_EQ(painted.back().second, d.editor.read(d.app).layout_snapshot()->rows.size());
}

// Parses in slices: reports unfinished work for the first few updates.
class SlicedHighlighter final : public Highlighter {
public:
    explicit SlicedHighlighter(std::shared_ptr<int> left) : m_left(std::move(left)) {}
    bool update(text::Buffer&) override { return *m_left <= 0 || --*m_left <= 0; }
    void set_language(syntax::LanguageId) override {}
    bool dirty() const override { return *m_left > 0; }

private:
    std::shared_ptr<int> m_left;
};

TEST(EditorElementPaint, PendingHighlightWorkAsksForTheNextFrame)
{
    auto left = std::make_shared<int>(0);
    Drawn d("text", EditorMode::full(), {400, 200}, syntax::LanguageId::Rust,
            HighlighterSource{[left](syntax::LanguageId, std::uint64_t) -> std::unique_ptr<Highlighter> {
                return std::make_unique<SlicedHighlighter>(left);
            }});
    // Five more slices of work, and no input: every frame asks for the next until it is done.
    *left = 5;
    d.window->draw();
    int frames = 0;
    while (d.window->needs_draw() && frames < 20) {
        d.window->draw();
        ++frames;
    }
    EXPECT_EQ(*left, 0);
    EXPECT_FALSE(d.window->needs_draw());
    EXPECT_GE(frames, 3);
}

// Runs the jobs other threads post until the window asks for a frame; false after a generous bound.
bool frame_asked_for(Drawn& d)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        static_cast<fw::TestDispatcher&>(d.app.dispatcher()).run_until_parked();
        if (d.window->needs_draw())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A keystroke in a file the parse worker parses: its frame shows the typed line in the old
// tree's colours, moved along, and asks for no next frame. The worker's tree, once in, draws the
// editor again only when it colours the rows on screen otherwise.
TEST(EditorElementPaint, AParseOnTheWorkerAsksForNoFrameAndItsTreeOnlyForChangedColours)
{
    std::string source;
    while (source.size() <= 2 * syntax::highlighter::worker_threshold_bytes)
        source += orv::test::rust_source;
    (void)syntax::cache::grammar(syntax::LanguageId::Rust);
    // Line 6 is a struct's field: text typed into its indent takes no colour of its own, a
    // comment's start turns the line into a comment.
    const struct Case {
        const char* name;
        std::string_view typed;
        bool redraws;
    } cases[] = {{"into the indent", "x", false}, {"a comment's start", "//", true}};
    for (const auto& c : cases) {
        Drawn d(source, EditorMode::full(), {400, 200}, syntax::LanguageId::Rust,
                HighlighterSource{make_syntax_highlighter});
        const auto settled = [&] {
            const auto* highlighter = d.editor.read(d.app).highlighter();
            return highlighter->has_tree() && !highlighter->dirty();
        };
        while (!settled()) {
            ASSERT_TRUE(frame_asked_for(d)) << c.name;
            d.window->draw();
        }
        const auto line_spans = [&] {
            const auto& buffer = d.editor.read(d.app).buffer();
            return d.editor.read(d.app).highlighter()->highlights(buffer.line_start(6), buffer.line_start(7), buffer);
        };
        auto shifted = line_spans();
        ASSERT_FALSE(shifted.empty()) << c.name;
        for (auto& span : shifted) {
            span.start += c.typed.size();
            span.end += c.typed.size();
        }
        const auto at = d.editor.read(d.app).buffer().line_start(6) + 2;
        d.editor.update(d.app, [&](Editor& e, Editor::Cx& cx) {
            e.select({{std::nullopt, at, at}}, 0, cx);
            e.insert(c.typed, cx);
        });
        d.window->draw();
        // On a loaded machine the worker may have answered before the frame.
        if (settled())
            continue;
        EXPECT_EQ(line_spans(), shifted) << c.name;
        EXPECT_FALSE(d.window->needs_draw()) << c.name;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!settled() && std::chrono::steady_clock::now() < give_up) {
            static_cast<fw::TestDispatcher&>(d.app.dispatcher()).run_until_parked();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(settled()) << c.name;
        EXPECT_EQ(d.window->needs_draw(), c.redraws) << c.name;
        EXPECT_EQ(line_spans() != shifted, c.redraws) << c.name;
    }
}

// What a watched highlighter was asked for, and whether it holds the worker's tree out.
struct Watch {
    std::vector<ByteRange> queried;
    bool hold = false;
    // The worker's tree came within the update that sent the edit, so no frame showed the edit
    // before it: on a loaded machine the worker can be that quick.
    bool landed_with_edit = false;
};

// The syntax highlighter with its span queries noted. While held, its updates take nothing in, so
// that a frame is drawn before the worker's tree comes, however fast the worker is.
class Watched final : public Highlighter {
public:
    Watched(std::unique_ptr<Highlighter> inner, std::shared_ptr<Watch> watch)
        : m_inner(std::move(inner)), m_watch(std::move(watch))
    {
    }
    bool update(text::Buffer& buffer) override
    {
        if (m_watch->hold)
            return !m_inner->dirty();
        const auto before = m_inner->version();
        const bool pending = !buffer.pending_deltas().empty();
        const bool done = m_inner->update(buffer);
        if (pending && done && m_inner->version() >= before + 2)
            m_watch->landed_with_edit = true;
        return done;
    }
    void set_language(syntax::LanguageId language) override { m_inner->set_language(language); }
    bool dirty() const override { return m_inner->dirty(); }
    bool continue_injections() override { return m_inner->continue_injections(); }
    void on_ready(std::function<void()> wake) override { m_inner->on_ready(std::move(wake)); }
    bool waits_for_wake() const override { return m_inner->waits_for_wake(); }
    bool show(std::size_t start, std::size_t end) override { return m_inner->show(start, end); }
    std::uint64_t version() const override { return m_inner->version(); }
    std::optional<std::vector<ByteRange>> changed_since(std::uint64_t version) const override
    {
        return m_inner->changed_since(version);
    }
    std::optional<std::vector<text::EditDelta>> edits_since(std::uint64_t version) const override
    {
        return m_inner->edits_since(version);
    }
    bool is_settled() const override { return m_inner->is_settled(); }
    std::vector<syntax::HighlightSpan> highlights(std::size_t start, std::size_t end,
                                                  const text::Buffer& buffer) const override
    {
        m_watch->queried.push_back({start, end});
        return m_inner->highlights(start, end, buffer);
    }
    std::optional<syntax::highlighter::BracketPair> bracket_ranges_at(std::size_t offset,
                                                                      const text::Buffer& buffer) const override
    {
        return m_inner->bracket_ranges_at(offset, buffer);
    }
    const TSTree* tree() const override { return m_inner->tree(); }

private:
    std::unique_ptr<Highlighter> m_inner;
    std::shared_ptr<Watch> m_watch;
};

// The worker's tree, once in, is checked against the last frame only where it differs from the
// tree that frame was coloured with. A change away from the rows on screen queries nothing and
// leaves their colours as they are, which are the new tree's; a change among them queries the
// rows from there on and draws them again.
TEST(EditorElementPaint, TheWorkersTreeIsCheckedOnlyOnTheRowsItChanged)
{
    std::string source;
    while (source.size() <= 2 * syntax::highlighter::worker_threshold_bytes)
        source += orv::test::rust_source;
    (void)syntax::cache::grammar(syntax::LanguageId::Rust);
    const struct Case {
        const char* name;
        std::uint64_t line;
        std::string_view typed;
        bool redraws;
    } cases[] = {{"a line turned into a comment below the view", 400, "//", false},
                 {"a string opened below the view", 400, "\"", false},
                 {"a field turned into a comment on screen", 6, "//", true}};
    for (const auto& c : cases) {
        // A case whose tree came with its edit shows nothing of this, and is run again.
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 10) << c.name;
            auto watch = std::make_shared<Watch>();
            Drawn d(source, EditorMode::full(), {400, 200}, syntax::LanguageId::Rust,
                    HighlighterSource{[watch](syntax::LanguageId language, std::uint64_t stream) {
                        return std::make_unique<Watched>(make_syntax_highlighter(language, stream), watch);
                    }});
            const auto settled = [&] {
                const auto* highlighter = d.editor.read(d.app).highlighter();
                return highlighter->has_tree() && !highlighter->dirty();
            };
            while (!settled()) {
                ASSERT_TRUE(frame_asked_for(d)) << c.name;
                d.window->draw();
            }
            const auto& buffer = d.editor.read(d.app).buffer();
            const auto at = buffer.line_start(c.line);
            d.editor.update(d.app, [&](Editor& e, Editor::Cx& cx) {
                e.apply_edits({text::Edit{std::string(c.typed), ByteRange{at, at}}}, text::UndoKind::Other, cx);
            });
            watch->hold = true;
            d.window->draw();
            const auto snapshot = d.editor.read(d.app).layout_snapshot();
            ASSERT_TRUE(snapshot && !snapshot->rows.empty()) << c.name;
            ASSERT_GT(snapshot->rows.back().line, 3u) << c.name;
            const auto shown = [&] {
                return d.editor.read(d.app).highlighter()->highlights(snapshot->rows.front().start,
                                                                      snapshot->rows.back().end, buffer);
            };
            const auto painted = shown();
            watch->queried.clear();
            watch->hold = false;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!settled() && std::chrono::steady_clock::now() < give_up) {
                static_cast<fw::TestDispatcher&>(d.app.dispatcher()).run_until_parked();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_TRUE(settled()) << c.name;
            if (watch->landed_with_edit)
                continue;
            const auto queried = std::exchange(watch->queried, {});
            EXPECT_EQ(d.window->needs_draw(), c.redraws) << c.name;
            EXPECT_EQ(shown() != painted, c.redraws) << c.name;
            if (c.redraws) {
                ASSERT_FALSE(queried.empty()) << c.name;
                // Not the rows above the struct's body.
                for (const auto& range : queried)
                    EXPECT_GE(range.start, buffer.line_start(c.line - 1)) << c.name;
            } else {
                EXPECT_TRUE(queried.empty()) << c.name;
            }
            break;
        }
    }
}

// A keystroke's frame asks the highlighter only for the rows the edit touched; the others keep
// the last frame's spans, moved with the edit, and the frame's colours are those a query of every
// row gives. So does the frame after the worker's tree, which asks only where that tree differs.
TEST(EditorElementPaint, AKeystrokesFrameQueriesOnlyTheRowsItTouched)
{
    std::string source;
    while (source.size() <= 2 * syntax::highlighter::worker_threshold_bytes)
        source += orv::test::rust_source;
    (void)syntax::cache::grammar(syntax::LanguageId::Rust);
    const struct Case {
        const char* name;
        std::uint64_t line;
        std::string_view typed;
        std::uint64_t removed;
    } cases[] = {{"a letter typed", 5, "x", 0},
                 {"a line opened", 4, "\n", 0},
                 {"a string opened", 5, "\"", 0},
                 {"a line joined to the one above", 6, "", 1}};
    for (const auto& c : cases) {
        auto watch = std::make_shared<Watch>();
        Drawn d(source, EditorMode::full(), {400, 200}, syntax::LanguageId::Rust,
                HighlighterSource{[watch](syntax::LanguageId language, std::uint64_t stream) {
                    return std::make_unique<Watched>(make_syntax_highlighter(language, stream), watch);
                }});
        const auto settled = [&] {
            const auto* highlighter = d.editor.read(d.app).highlighter();
            return highlighter->has_tree() && !highlighter->dirty();
        };
        while (!settled()) {
            ASSERT_TRUE(frame_asked_for(d)) << c.name;
            d.window->draw();
        }
        d.window->refresh();
        d.window->draw();
        const auto& buffer = d.editor.read(d.app).buffer();
        const auto at = buffer.line_start(c.line);
        d.editor.update(d.app, [&](Editor& e, Editor::Cx& cx) {
            e.apply_edits({text::Edit{std::string(c.typed), ByteRange{at - c.removed, at}}}, text::UndoKind::Other, cx);
        });
        watch->queried.clear();
        d.window->draw();
        const auto asked = std::exchange(watch->queried, {});
        const auto colours_hold = [&] {
            const auto& painted = d.editor.read(d.app).painted_highlights();
            ASSERT_TRUE(painted && painted->rows.size() > 6) << c.name;
            EXPECT_EQ(painted->spans, frame_highlight_spans(painted->rows, buffer, painted->soft_wrap,
                                                            *d.editor.read(d.app).highlighter()))
                << c.name;
        };
        colours_hold();
        // The rows about the edit, and a row the frame shows for the first time.
        ASSERT_FALSE(asked.empty()) << c.name;
        const auto& rows = d.editor.read(d.app).painted_highlights()->rows;
        std::uint64_t asked_bytes = 0;
        for (const auto& range : asked) {
            EXPECT_GE(range.start, buffer.line_start(c.line - 2)) << c.name;
            asked_bytes += range.end - range.start;
        }
        EXPECT_LT(asked_bytes, (rows.back().end - rows.front().start) / 2) << c.name;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!settled() && std::chrono::steady_clock::now() < give_up) {
            static_cast<fw::TestDispatcher&>(d.app.dispatcher()).run_until_parked();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(settled()) << c.name;
        d.window->refresh();
        d.window->draw();
        colours_hold();
    }
}

}  // namespace
}  // namespace orv::editor
