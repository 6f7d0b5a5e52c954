/*
 * Checks rich text by drawing it in a test window and reading back two results: the primitives in
 * the window's scene, and the RichTextLayout that the text fills in. Most tests go through Drawn,
 * which opens the window on a Host view; a layout handle shared with the test then tells where
 * rows and characters ended up, so it is read only after the window is open. One test asks the
 * window's text system directly for wrap offsets, and the last sends mouse events through the app.
 */
#include "framework/rich_text.h"

#include <gtest/gtest.h>

#include "framework/test_app.h"

namespace orv::framework {
namespace {

const Font regular{{"DejaVu Sans"}, FontWeight::Normal, FontStyle::Normal};
const Font bold{{"DejaVu Sans"}, FontWeight::Bold, FontStyle::Normal};

// A view drawing one rich text in a box of the given width.
struct Host {
    float width = 400;
    std::function<RichText()> make;
    Div render(Window&, Context<Host>&)
    {
        return div().flex_col().child(div().id("box").w(px(width)).text_size(px(16)).child(make()));
    }
};

// Opens a window on a Host and gives access to what it drew. The order of the members matters:
// view's initialiser calls app.new_entity, so app must be declared first, and it is then destroyed
// after view.
struct Drawn {
    TestApp app;
    Entity<Host> view;
    Window* window = nullptr;

    // The Host keeps the function and calls it at each render, so whatever it captures by
    // reference, such as a test's layout handle, must be declared before the Drawn and outlive it.
    Drawn(float width, std::function<RichText()> make)
        : view(app.new_entity<Host>([&](auto&) {
              return Host{width, std::move(make)};
          }))
    {
        window = &app.open_test_window({800, 400}, [this](Window&, App&) { return AnyView(view); });
    }
    // Collects copies of the scene items that hold a P, layer by layer and in each layer's order;
    // get_if gives null for the other kinds, which are skipped. Tests index the result by that
    // order.
    template <class P>
    std::vector<P> primitives() const
    {
        std::vector<P> found;
        for (const auto& layer : window->scene().layers())
            for (const auto& item : layer)
                if (const auto* primitive = std::get_if<P>(&item.primitive))
                    found.push_back(*primitive);
        return found;
    }
    // Gives the first element recorded as text. With none there is nothing to refer to, so it
    // throws, which fails the test.
    const ElementRecord& text() const
    {
        for (const auto& record : window->elements())
            if (record.kind == "text")
                return record;
        throw std::runtime_error("no text drawn");
    }
};

TEST(RichText, RunsDrawInTheirOwnColoursBackgroundsAndDecorations)
{
    const auto red = Color::rgb(0xff0000), blue = Color::rgb(0x0000ff), green = Color::rgb(0x00ff00);
    const auto shade = Color::rgb(0xeeeeee);
    const auto layout = std::make_shared<RichTextLayout>();
    Drawn drawn(400, [&] {
        // The run lengths add up to the whole text, 6 + 5 + 7 + 4 = 22, which puts "link " at 6 to
        // 11, "struck " at 11 to 18 and "wavy" at 18 to 22.
        return rich_text("plain link struck wavy",
                         {{6, regular, red},
                          {5, bold, blue, shade, TextDecoration{1, blue.with_alpha(0.5f), false}},
                          {7, regular, green, std::nullopt, std::nullopt, TextDecoration{1, green, false}},
                          {4, regular, red, std::nullopt, TextDecoration{2, red, true}}})
            .track_layout(layout);
    });
    std::vector<Color> glyphs;
    for (const auto& run : drawn.primitives<GlyphRunPrimitive>())
        glyphs.push_back(run.color);
    EXPECT_EQ(glyphs, (std::vector<Color>{red, blue, green, red}));
    const auto quads = drawn.primitives<QuadPrimitive>();
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].background, shade);
    // The background spans "link " and nothing else.
    EXPECT_FLOAT_EQ(quads[0].bounds.left(), layout->position_of(6)->x);
    EXPECT_FLOAT_EQ(quads[0].bounds.right(), layout->position_of(11)->x);

    const auto lines = drawn.primitives<UnderlinePrimitive>();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].color, blue.with_alpha(0.5f));
    EXPECT_FALSE(lines[0].wavy);
    EXPECT_EQ(lines[0].bounds.size.height, 1);
    // The strike runs through the letters, above the underline's place.
    EXPECT_EQ(lines[1].color, green);
    EXPECT_LT(lines[1].bounds.top(), lines[0].bounds.top() - 2);
    EXPECT_TRUE(lines[2].wavy);
    EXPECT_EQ(lines[2].bounds.size.height, 2);
    EXPECT_EQ(drawn.text().text, "plain link struck wavy");
}

TEST(RichText, RowsFollowLineBreaksTheWidthAndTheAlignment)
{
    const std::string words = "one two three four five six seven eight nine ten";
    struct Case {
        std::string name;
        std::string text;
        float width;
        bool wrap;
        TextAlign align;
        std::size_t rows;  // 0: more than two, as the font decides
    };
    const std::vector<Case> cases{
        {"one row when it fits", "one two", 400, true, TextAlign::Start, 1},
        {"a line break starts a row", "one\ntwo", 400, true, TextAlign::Start, 2},
        {"a narrow box wraps", words, 80, true, TextAlign::Start, 0},
        {"without wrapping only line breaks count", words + "\nx", 80, false, TextAlign::Start, 2},
        {"centred", "one", 400, true, TextAlign::Center, 1},
        {"at the end", "one", 400, true, TextAlign::End, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = std::make_shared<RichTextLayout>();
        Drawn drawn(c.width, [&] {
            auto text =
                rich_text(c.text, {{c.text.size(), regular, Color::rgb(0)}}).track_layout(layout).align(c.align);
            return c.wrap ? std::move(text).w_full() : std::move(text).no_wrap().w_full();
        });
        const auto rows = layout->rows().size();
        if (c.rows == 0) {
            EXPECT_GT(rows, 2u);
        } else {
            ASSERT_EQ(rows, c.rows);
        }
        const auto box = *drawn.window->element_bounds("box");
        EXPECT_FLOAT_EQ(drawn.text().bounds.size.height, layout->line_height() * static_cast<float>(rows));
        // Rows cover the text in order, each starting where the last one ended or after its break.
        std::size_t covered = 0;
        for (const auto& row : layout->rows()) {
            EXPECT_TRUE(row.start == covered || row.start == covered + 1);
            covered = row.end;
            if (c.wrap) {
                // Wrapping does not count a trailing space against the width, so a row may run
                // past the box by about that space; the 8 allows for it.
                EXPECT_LE(row.line->width, c.width + 8);
            }
        }
        EXPECT_EQ(covered, c.text.size());
        const auto& row = layout->rows().front();
        const float free = box.size.width - row.line->width;
        // A row 30 wide in the 400 box leaves 370 free, so it starts at 185 when centred and at
        // 370 when at the end. The long unwrapped row makes free negative, but Start expects 0
        // whatever it is.
        const float expected = c.align == TextAlign::Center ? free / 2 : c.align == TextAlign::End ? free : 0;
        EXPECT_NEAR(row.origin.x - box.left(), expected, 0.01);
    }
}

TEST(RichText, BoldRunsAreMeasuredInTheirOwnFontWhenWrapping)
{
    Drawn drawn(400, [] { return rich_text("x", {}); });
    auto& texts = drawn.window->text_system();
    const std::string text = "wwww wwww wwww";
    const TextRun plain{text.size(), regular, Color::rgb(0), {}, {}};
    const TextRun heavy{text.size(), bold, Color::rgb(0), {}, {}};
    // Just wide enough for two words in the regular weight.
    const float width = texts.shape_line("wwww wwww", 16, {&plain, 1})->width + 1;
    ASSERT_LT(width, texts.shape_line("wwww wwww", 16, {&heavy, 1})->width);
    // Each offset is where a new row begins. The words start at 0, 5 and 10, so {10} keeps two
    // words on the first row and {5, 10} gives each word its own.
    EXPECT_EQ(texts.wrap_runs(text, 16, {&plain, 1}, width), std::vector<std::size_t>{10});
    EXPECT_EQ(texts.wrap_runs(text, 16, {&heavy, 1}, width), (std::vector<std::size_t>{5, 10}));
    // Mixed: the bold second word pushes the first break back before it.
    const std::vector<TextRun> mixed{
        {5, regular, Color::rgb(0), {}, {}}, {4, bold, Color::rgb(0), {}, {}}, {5, regular, Color::rgb(0), {}, {}}};
    // The first two runs cover the 9 bytes of "wwww wwww", so this width is one less than the
    // regular and the bold word need together.
    const float tight = texts.shape_line("wwww wwww", 16, {mixed.data(), 2})->width - 1;
    EXPECT_EQ(texts.wrap_runs(text, 16, mixed, tight).front(), 5u);
}

TEST(RichText, OnlyTheRowsInSightAreShaped)
{
    struct Clipped {
        RichTextLayoutHandle layout = std::make_shared<RichTextLayout>();
        Div render(Window&, Context<Clipped>&)
        {
            std::string words;
            for (int i = 0; i < 200; ++i)
                words += "word" + std::to_string(i) + " ";
            return div().flex_col().child(div().w(px(120)).h(px(60)).overflow_hidden().text_size(px(16)).child(
                rich_text(words, {{words.size(), regular, Color::rgb(0)}}).track_layout(layout)));
        }
    };
    TestApp app;
    auto view = app.new_entity<Clipped>([](auto&) { return Clipped{}; });
    app.open_test_window({400, 400}, [&](Window&, App&) { return AnyView(view); });
    const auto& rows = view.read(app).layout->rows();
    ASSERT_GT(rows.size(), 50u);
    // A row out of sight is still listed, but its line is null, so code that walks the rows must
    // check line before using it.
    std::size_t shaped = 0;
    for (const auto& row : rows)
        shaped += row.line != nullptr;
    // The box is 60 high and the text size 16, so only a few rows fit; the bounds are loose
    // because the line height depends on the font.
    EXPECT_GE(shaped, 3u);
    EXPECT_LE(shaped, 6u);
    EXPECT_TRUE(rows.front().line);
    EXPECT_FALSE(rows.back().line);
}

TEST(RichText, TheLayoutAnswersIndicesAndPositionsAcrossRows)
{
    const auto layout = std::make_shared<RichTextLayout>();
    Drawn drawn(400, [&] { return rich_text("ab\ncd", {{5, regular, Color::rgb(0)}}).track_layout(layout); });
    ASSERT_TRUE(layout->laid_out());
    EXPECT_EQ(*layout->bounds(), drawn.text().bounds);
    // Index 2 is left out because it is the line break, which has no character to hit.
    for (const std::size_t index : {0u, 1u, 3u, 4u}) {
        SCOPED_TRACE(index);
        const auto at = *layout->position_of(index);
        // Just inside the character that starts there.
        EXPECT_EQ(layout->index_at({at.x + 1, at.y + layout->line_height() / 2}), index);
    }
    const auto second = *layout->position_of(3);
    EXPECT_FLOAT_EQ(second.y, layout->bounds()->top() + layout->line_height());
    EXPECT_FLOAT_EQ(second.x, layout->bounds()->left());
    // Past the end of a row, or below the text, no character is hit; the closest caret still is.
    const auto end_of_first = *layout->position_of(2);
    EXPECT_EQ(layout->index_at({end_of_first.x + 40, end_of_first.y + 2}), std::nullopt);
    EXPECT_EQ(layout->index_at({1, layout->bounds()->bottom() + 5}), std::nullopt);
    EXPECT_EQ(layout->closest_index({end_of_first.x + 40, end_of_first.y + 2}), 2u);
    // Below the text the last row counts, and the caret nearest to x 0 there is its start, index
    // 3.
    EXPECT_EQ(layout->closest_index({0, layout->bounds()->bottom() + 50}), 3u);
}

TEST(RichText, ARangeFiresOnlyWhenPressAndReleaseBothLieInIt)
{
    std::vector<std::size_t> fired;
    const auto layout = std::make_shared<RichTextLayout>();
    // The ranges exclude their end: "first" is 0 to 5, which leaves the space at 5 outside,
    // "second" is 6 to 12, and 6 to 18 spans "second third", so the last two overlap.
    Drawn drawn(400, [&] {
        return rich_text("first second third", {{18, regular, Color::rgb(0)}})
            .id("links")
            .track_layout(layout)
            .on_range_click({{0, 5}, {6, 12}, {6, 18}},
                            [&](std::size_t range, Window&, App&) { fired.push_back(range); });
    });
    const auto point_in = [&](std::size_t index) {
        // The point lies 2 right of the character's left edge and halfway down its row, away from
        // the borders where a neighbour could be hit instead.
        const auto at = *layout->position_of(index);
        return Point{at.x + 2, at.y + layout->line_height() / 2};
    };
    // Clears fired first so that the result holds this click's ranges alone, and lets the app
    // finish its pending work before reading them.
    const auto click = [&](std::size_t down, std::size_t up) {
        fired.clear();
        drawn.app.simulate_mouse_move(*drawn.window, point_in(down));
        drawn.app.simulate_input(*drawn.window, MouseDownEvent{point_in(down), MouseButton::Left, {}, 1});
        drawn.app.simulate_input(*drawn.window, MouseUpEvent{point_in(up), MouseButton::Left, {}, 1});
        drawn.app.run_until_parked();
        return fired;
    };
    EXPECT_EQ(click(1, 3), std::vector<std::size_t>{0});
    // Each range that holds both fires, in order.
    EXPECT_EQ(click(7, 9), (std::vector<std::size_t>{1, 2}));
    // Both points lie in "third", past the end of the range 6 to 12, so the wider range fires
    // alone.
    EXPECT_EQ(click(14, 15), std::vector<std::size_t>{2});
    // Pressed on one range and released on another.
    EXPECT_EQ(click(1, 8), std::vector<std::size_t>{});
    // The space between them belongs to no range.
    EXPECT_EQ(click(5, 5), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace orv::framework
