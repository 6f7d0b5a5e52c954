/*
 * Checks that the place a reader sees at the top edge survives a new parse. The work has two
 * steps: rebase_scroll_top measures the place in the old document while its layouts still exist,
 * and gives a list offset with an optional anchor; finish_scroll_restoration later uses that
 * anchor on the new layouts to correct the offset. Sheet and SheetWindow drive both steps with
 * text that is really laid out, and PictureCase does so with made-up bounds for a diagram or an
 * image. Other tests call the two functions directly for dropped, waiting and less precise cases.
 */
#include "markdown/preview/scroll.h"

#include <gtest/gtest.h>

#include "framework/list.h"
#include "framework/test_app.h"
#include "markdown/parse.h"

namespace orv::markdown {
namespace {

namespace fw = orv::framework;

const fw::Font regular{{"DejaVu Sans"}, fw::FontWeight::Normal, fw::FontStyle::Normal};

// What stands for a block in these tests: running text by its characters, code by its lines,
// the way the preview's selection text gives them.
BlockAnchorText sheet_text(const Block& block)
{
    // The keys hold the address of data inside the block, so they belong to one parsed Doc:
    // parsing the same text again gives other keys. A block of another kind leaves with no text
    // and no pieces, and is drawn as a plain box of fixed height.
    BlockAnchorText out;
    if (const auto* paragraph = std::get_if<Paragraph>(&block.value)) {
        out.text = inline_display_text(paragraph->runs, false, nullptr);
        out.pieces.push_back({{0, &paragraph->runs}, 0, out.text.size()});
    } else if (const auto* code = std::get_if<Code>(&block.value)) {
        out.text = code->code;
        out.pieces.push_back({{1, &code->code}, 0, out.text.size()});
    }
    return out;
}

// A list of a document's blocks drawn as plain texts 300 px wide, filling the text layout record
// as the preview's texts do.
struct Sheet {
    std::shared_ptr<const Doc> doc = std::make_shared<const Doc>();
    std::string source;
    fw::ListHandle list = std::make_shared<fw::ListState>(0, fw::ListAlignment::Top, 400);
    std::shared_ptr<TextLayouts> texts = std::make_shared<TextLayouts>();
    std::shared_ptr<VisualLayouts> visuals = std::make_shared<VisualLayouts>();

    fw::Div render(fw::Window&, fw::Context<Sheet>&)
    {
        // The callback takes its own shared pointers, so the document and the record it draws with
        // stay alive as long as it does, even after show has put another document in the sheet.
        auto item = [doc = doc, texts = texts](std::size_t i, fw::Window&, fw::App&) -> fw::AnyElement {
            const auto& block = doc->blocks[i];
            auto text = sheet_text(block);
            auto box =
                fw::div().id("block-" + std::to_string(i)).w_full().padding_edges({fw::px(8), {}, fw::px(8), {}});
            if (text.pieces.empty())
                return fw::into_any(std::move(box).h(fw::px(40)));
            // The entry goes into the record before its layout has any rows; they come when the
            // text is laid out and painted. An entry can therefore exist and still be of no use
            // for measuring.
            const auto layout = std::make_shared<fw::RichTextLayout>();
            (*texts)[text.pieces.front().key] = {text.text, layout};
            auto drawn =
                fw::rich_text(text.text, {{text.text.size(), regular, fw::Color::rgb(0)}}).track_layout(layout);
            return fw::into_any(std::move(box).child(std::move(drawn).w_full()));
        };
        return fw::div().size_full().child(
            fw::div().w(fw::px(300)).h_full().text_size(fw::px(16)).child(fw::list("sheet", list, item).size_full()));
    }
};

// The members depend on their order: the sheet is made by `app`, and the window's callback reads
// `sheet`, so the window comes last of the three.
struct SheetWindow {
    fw::TestApp app;
    fw::Entity<Sheet> sheet = app.new_entity<Sheet>([](auto&) { return Sheet{}; });
    fw::Window& window = app.open_test_window({300, 60}, [this](fw::Window&, fw::App&) { return fw::AnyView(sheet); });

    // Gives direct access for changes, without the notify that asks for a new frame. What has to
    // be drawn goes through show or scroll_to.
    Sheet& state() { return const_cast<Sheet&>(sheet.read(app)); }

    static std::shared_ptr<const Doc> parsed(std::string_view source)
    {
        return std::make_shared<const Doc>(parse_with_roots(source, std::make_shared<HighlightCache>(), {}));
    }
    void show(std::string source, std::shared_ptr<const Doc> doc = nullptr)
    {
        sheet.update(app, [&](Sheet& s, fw::Context<Sheet>& cx) {
            // The source is parsed before the next line moves it away. A caller that already
            // parsed it passes its own document, so that the addresses in that document stay the
            // ones its anchors were made with.
            s.doc = doc ? std::move(doc) : parsed(source);
            s.source = std::move(source);
            // The entries are keyed by addresses in the old document, so none of them fits the new
            // one. The next frame fills the text record again.
            s.texts->clear();
            s.visuals->clear();
            s.list->reset(s.doc->blocks.size());
            cx.notify();
        });
        app.run_until_parked();
    }
    void scroll_to(fw::ListOffset top)
    {
        sheet.update(app, [&](Sheet& s, fw::Context<Sheet>& cx) {
            s.list->scroll_to(top);
            cx.notify();
        });
        app.run_until_parked();
    }
    ShownDocument shown()
    {
        auto& s = state();
        return {s.source,
                *s.doc,
                s.list->logical_scroll_top(),
                [list = s.list](std::size_t i) { return list->item_bounds(i); },
                s.texts.get(),
                s.visuals.get(),
                [](const Block& block, bool, bool) { return sheet_text(block); }};
    }
    // Re-parses into `source` as the preview's applier does, and finishes after the next frame.
    RebasedScrollTop edit(const std::string& source)
    {
        // Copied, because show replaces the sheet's source further down.
        const auto old_source = state().source;
        const auto new_doc = parsed(source);
        const auto ops = sequence_diff::diff_bytes(old_source, source);
        // Has to come before show: the old item bounds and text layouts are what the place is
        // measured from, and show clears them.
        auto rebased = rebase_scroll_top(shown(), source, *new_doc, ops);
        show(source, new_doc);
        scroll_to(rebased.top);
        // The generation is the one that finish passes, and the scroll top is read back from the
        // list after scrolling, so the restoration counts as current and unmoved. Without an
        // anchor the slot stays empty.
        std::optional<PendingScrollRestoration> pending;
        if (rebased.anchor)
            pending = PendingScrollRestoration{*rebased.anchor, 1, state().list->logical_scroll_top()};
        last_restored = finish(pending);
        app.run_until_parked();
        return rebased;
    }
    Restored finish(std::optional<PendingScrollRestoration>& pending)
    {
        auto& s = state();
        return finish_scroll_restoration(pending, {1, false, *s.list, s.texts.get(), s.visuals.get()});
    }
    // The row of text under the top edge of the view, as the last frame painted it.
    std::string top_row()
    {
        auto& s = state();
        const auto top = s.list->logical_scroll_top();
        const auto bounds = s.list->item_bounds(top.item);
        const auto text = sheet_text(s.doc->blocks[top.item]);
        const auto& entry = s.texts->at(text.pieces.front().key);
        // Turns the offset inside the item into a window position. In a view that starts at 0, an
        // item scrolled by 60 has its top at -60, so y comes to 0, the view's top edge.
        const float y = bounds->top() + top.offset_in_item;
        // The span is half open, so a y on the border of two rows belongs to the lower one. When y
        // falls in the block's padding no row matches, and the result is empty.
        for (const auto& row : entry.layout->rows())
            if (row.origin.y <= y && y < row.origin.y + entry.layout->line_height())
                return entry.text.substr(row.start, row.end - row.start);
        return {};
    }
    // The first word of that row.
    std::string top_word()
    {
        const auto row = top_row();
        // In a row without a space, find gives npos and substr returns the whole row.
        return row.substr(0, row.find(' '));
    }

    Restored last_restored = Restored::Nothing;
};

std::string paragraphs(std::size_t count, std::string_view word = "word")
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += "P" + std::to_string(i);
        for (int k = 0; k < 30; ++k)
            out += " " + std::string(word) + std::to_string(k);
        out += "\n\n";
    }
    return out;
}

TEST(ScrollKeeping, TypingIntoTheParagraphAtTheTopEdgeKeepsItsCharacterThere)
{
    SheetWindow w;
    const auto source = paragraphs(20);
    w.show(source);
    w.scroll_to({5, 60});
    const auto before = w.top_word();
    ASSERT_FALSE(before.empty());
    auto edited = source;
    // Adding 3 steps over "P5 ", so the new words go to the front of the paragraph, above the
    // place 60 px down.
    edited.insert(edited.find("P5 ") + 3, "a few words put in above the place, enough of them to fill a row or two ");
    const auto rebased = w.edit(edited);
    ASSERT_TRUE(rebased.anchor);
    ASSERT_TRUE(rebased.anchor->text);
    // How the longer paragraph wraps is known only once it is laid out, so the right offset can
    // come only from the second step. `Scrolled` shows that this step did move the list.
    EXPECT_EQ(w.last_restored, Restored::Scrolled);
    EXPECT_EQ(w.state().list->logical_scroll_top().item, 5u);
    // The paragraph wraps differently now, so the word may stand in the middle of the top row; it
    // is looked for anywhere in it.
    EXPECT_NE(w.top_row().find(before), std::string::npos) << w.top_row();
    // The text put in above the place pushed it down a row or more.
    EXPECT_GT(w.state().list->logical_scroll_top().offset_in_item, 60);
}

TEST(ScrollKeeping, ABlockAddedOrRemovedAboveKeepsTheExactOffset)
{
    const auto source = paragraphs(20);
    // The view starts in P7. One paragraph put in front makes that item 8, and cutting the source
    // at "P1 " removes P0 and makes it item 6.
    const struct {
        const char* name;
        std::string edited;
        std::size_t item;
    } cases[] = {
        {"added", "A new paragraph.\n\n" + source, 8},
        {"removed", source.substr(source.find("P1 ")), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWindow w;
        w.show(source);
        w.scroll_to({7, 37.5f});
        const auto rebased = w.edit(c.edited);
        ASSERT_TRUE(rebased.anchor);
        // P7 itself is not edited, so its offset is carried over as a number, not worked out from
        // the text again. 37.5 is exact in a float, which lets these checks ask for equality.
        EXPECT_EQ(rebased.anchor->kept_offset, 37.5f);
        EXPECT_EQ(rebased.top, (fw::ListOffset{c.item, 37.5f}));
        EXPECT_EQ(w.state().list->logical_scroll_top(), (fw::ListOffset{c.item, 37.5f}));
    }
}

TEST(ScrollKeeping, DeletingTheAnchoredBlockMovesToTheBlockHoldingItsLine)
{
    // The anchored paragraph is on line 4; removing it leaves "P3" spanning that line in one
    // case, and a blank line there in the other.
    const struct {
        const char* name;
        std::string source, edited;
        std::size_t item;
    } cases[] = {
        {"a block holds the line", "P0\n\nP1\n\nP2\n\nP3\n\nP4\n", "P0\n\nP1\n\nP3\ncontinued\n\nP4\n", 2},
        {"the line is blank", "P0\n\nP1\n\nP2\n\nP3\n\nP4\n", "P0\n\nP1\n\n\n\nP3\n\nP4\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWindow w;
        w.show(c.source);
        w.scroll_to({2, 3});
        const auto rebased = w.edit(c.edited);
        EXPECT_EQ(rebased.top.item, c.item);
    }
}

TEST(ScrollKeeping, ABlockSplitOrMergedIsFoundThroughTheTextDiff)
{
    const std::string words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
    const std::string more = "nu xi omicron pi rho sigma tau upsilon phi chi psi omega";
    const auto end = "\n\n" + paragraphs(3);
    const struct {
        const char* name;
        std::string source, edited;
        // "Intro" is item 0. Splitting turns item 1 into items 1 and 2 with the place in the
        // second of them; merging joins items 1 and 2, so a place in item 2 ends up in item 1.
        std::size_t item;
        fw::ListOffset top;
    } cases[] = {
        // The place lies in the second half, which becomes a block of its own.
        {"split", "Intro\n\n" + words + " " + more + end, "Intro\n\n" + words + "\n\n" + more + end, 2, {1, 60}},
        {"merged", "Intro\n\n" + words + "\n\n" + more + end, "Intro\n\n" + words + " " + more + end, 1, {2, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SheetWindow w;
        w.show(c.source);
        w.scroll_to(c.top);
        const auto before = w.top_word();
        ASSERT_FALSE(before.empty());
        const auto rebased = w.edit(c.edited);
        ASSERT_TRUE(rebased.anchor);
        EXPECT_EQ(rebased.top.item, c.item);
        EXPECT_EQ(w.state().list->logical_scroll_top().item, c.item);
        EXPECT_NE(w.top_row().find(before), std::string::npos) << before << " / " << w.top_row();
    }
}

// ---- pictures: weights, measured rows and fractions, against synthetic layout records ----

const std::string diagram_source = "```mermaid\nsequenceDiagram\nA->>B: hi\n```\n\nAfter.\n";

// Weights and row tops go by the lines of `text`: the four lines here pair with four weights and
// four tops in the measured test. A test that changes the text has to give weights to match, or
// none, as the image test does.
struct Picture {
    std::string text = "sequence\nitem\ta\nitem\tb\nitem\tc";
    std::optional<LineWeights> weights;
    std::optional<AnchorGeometry> geometry;
};

// One picture block and a paragraph after it, the picture's item laid out at the top of the view.
struct PictureCase {
    Picture picture;
    // The keys hold the address of this document's first block, so the document must stay as it is
    // during a test. Its two blocks match the two items of `list`.
    Doc doc = parse_with_roots(diagram_source, std::make_shared<HighlightCache>(), {});
    VisualLayouts visuals;
    fw::ListState list{2};

    BlockTextOf block_text() const
    {
        // Only the diagram block gets a segment; the paragraph after it has no text to anchor to.
        // `picture` is read through `this` at the time of the call, so a test sets its fields
        // before restore. The image test uses the same diagram block as its carrier.
        return [this](const Block& block, bool, bool) {
            BlockAnchorText out;
            if (!std::holds_alternative<Mermaid>(block.value))
                return out;
            out.text = picture.text;
            out.segments.push_back({{2, &block}, picture.weights, 0, out.text.size()});
            return out;
        };
    }
    // Takes the anchor with the picture `old_height` high and the top edge `offset` into it, then
    // finishes on the same document laid out `new_height` high.
    std::optional<float> restore(float old_height, float offset, float new_height)
    {
        // The same key that block_text gives the segment; with another one the segment would not
        // find its entry in `visuals`.
        const AnchorKey key{2, &doc.blocks[0]};
        visuals[key] = {{{0, 0}, {300, old_height}}, picture.geometry};
        const ShownDocument shown{diagram_source,
                                  doc,
                                  {0, offset},
                                  [&](std::size_t i) -> std::optional<fw::Bounds> {
                                      if (i == 0)
                                          return fw::Bounds{{0, 0}, {300, old_height}};
                                      return std::nullopt;
                                  },
                                  nullptr,
                                  &visuals,
                                  block_text()};
        // The document is compared with itself, so the item cannot move, and a change in the
        // offset comes from the picture's height alone.
        const auto rebased =
            rebase_scroll_top(shown, diagram_source, doc, sequence_diff::diff_bytes(diagram_source, diagram_source));
        // An empty result means that no visual anchor was made or, further down, that the second
        // step did not scroll. Tests check for it before they read the number.
        if (!rebased.anchor || !rebased.anchor->visual)
            return std::nullopt;
        // From here on the record describes the new size. It must not change before the rebase
        // above, which measures the place against the old height.
        visuals[key] = {{{0, 0}, {300, new_height}}, picture.geometry};
        list.scroll_to(rebased.top);
        // Bounds set by hand take the place of a painted frame, since this list is never drawn.
        list.set_item_bounds({{0, {{0, 0}, {300, new_height}}}});
        std::optional<PendingScrollRestoration> pending{{*rebased.anchor, 3, list.logical_scroll_top()}};
        if (finish_scroll_restoration(pending, {3, false, list, nullptr, &visuals}) != Restored::Scrolled)
            return std::nullopt;
        return list.logical_scroll_top().offset_in_item;
    }
};

TEST(ScrollKeepingPictures, AMeasuredRowStaysAtTheTopEdgeAcrossAChangeOfWidth)
{
    PictureCase c;
    // The 1 and the 9 are pixels above and below the scaled rows. 310 − 1 − 9 = 300 is the
    // geometry's own height, a scale of 1, and 610 − 1 − 9 = 600 is a scale of 2.
    c.picture.weights = LineWeights{{93, 41, 41, 41}, 1, 9};
    c.picture.geometry = AnchorGeometry{std::nullopt, std::vector<std::optional<float>>{0, 80, 140, 200}, 300};
    // At 310 px a natural unit is a pixel: 150 px down is 9 units below row 2's top (140). Twice as
    // wide and tall, the same place is 1 + 2 × 149 px down.
    const auto offset = c.restore(310, 150, 610);
    ASSERT_TRUE(offset);
    EXPECT_FLOAT_EQ(*offset, 299);
}

TEST(ScrollKeepingPictures, AllWeightOnTheFirstLineKeepsAProportionOfTheHeight)
{
    PictureCase c;
    c.picture.text = "direction\tTD\nnode\ta\nnode\tb";
    // The later lines weigh nothing, so the first one takes all the height but the 9 px at the
    // bottom: 210 − 9 = 201 and 410 − 9 = 401. The expected offset is 100 / 201 × 401, about
    // 199.5.
    c.picture.weights = LineWeights{{1, 0, 0}, 1, 9};
    // 100 px into a 210 px picture whose first line takes 201 px; the same part of 401 px at 410.
    const auto offset = c.restore(210, 100, 410);
    ASSERT_TRUE(offset);
    EXPECT_NEAR(*offset, 100.f / 201 * 401, 1e-3);
}

TEST(ScrollKeepingPictures, AnImageIsKeptByItsFraction)
{
    PictureCase c;
    // With neither weights nor geometry only the fraction is left: 50 of 200 px is a quarter, and
    // a quarter of 480 is 120.
    c.picture.text = "image:/tmp/cat.png";
    const auto offset = c.restore(200, 50, 480);
    ASSERT_TRUE(offset);
    EXPECT_FLOAT_EQ(*offset, 120);
}

// ---- which block, and when a restoration is dropped ----

TEST(ScrollKeeping, IdenticalBlocksFromOneHtmlNodeKeepTheSameCopy)
{
    const std::string node =
        "<div>\n<p>same words</p>\n<p>same words</p>\n<p>same words</p>\n</div>\n\n" + paragraphs(3);
    SheetWindow w;
    w.show("Intro.\n\n" + node);
    // Refers into the sheet's current document, which edit replaces, so it is read only before
    // that call.
    const auto& doc = *w.state().doc;
    // The intro, three copies from the HTML node, and P0 to P2.
    ASSERT_EQ(doc.blocks.size(), 7u);
    // The copies have equal text and equal lines, so neither can tell them apart; what is left is
    // their order among themselves.
    ASSERT_EQ(doc.lines[2], doc.lines[3]);
    w.scroll_to({3, 4});
    const auto rebased = w.edit("Intro grew.\n\nA new one.\n\n" + node);
    // Two blocks now stand before the copies where there was one, so the third copy moves from
    // item 3 to item 4.
    EXPECT_EQ(rebased.top.item, 4u);
    EXPECT_EQ(w.state().list->logical_scroll_top(), (fw::ListOffset{4, 4}));
}

TEST(ScrollKeeping, AScrollTopPastTheLastBlockStaysAsItIs)
{
    const auto doc = parse_with_roots("One.\n\nTwo.\n", std::make_shared<HighlightCache>(), {});
    // Item 7 does not exist among two blocks. No bounds, layouts or block text are supplied, so
    // the answer has to come before any of them is needed.
    const ShownDocument shown{"One.\n\nTwo.\n", doc, {7, 12}, {}, nullptr, nullptr, {}};
    const auto rebased = rebase_scroll_top(shown, "One.\n", doc, {});
    EXPECT_EQ(rebased.top, (fw::ListOffset{7, 12}));
    EXPECT_FALSE(rebased.anchor);
}

TEST(ScrollKeeping, APendingRestorationIsDroppedWhenItNoLongerApplies)
{
    SheetWindow w;
    const auto source = paragraphs(20);
    w.show(source);
    w.scroll_to({5, 60});
    const auto edited = "New.\n\n" + source;
    const auto doc = SheetWindow::parsed(edited);
    const auto rebased = rebase_scroll_top(w.shown(), edited, *doc, sequence_diff::diff_bytes(source, edited));
    ASSERT_TRUE(rebased.anchor);
    w.show(edited, doc);
    w.scroll_to(rebased.top);
    auto& list = *w.state().list;
    const PendingScrollRestoration pending{*rebased.anchor, 1, list.logical_scroll_top()};
    const struct {
        const char* name;
        std::uint64_t generation;
        bool following;
        // Each case changes one thing from what `pending` was made with: generation 1, not
        // following, the top in item 6. {9, 0} leaves that item, while {6, 3} stays in it at
        // another offset, so comparing items alone would not be enough.
        std::optional<fw::ListOffset> moved;
    } cases[] = {
        {"a newer parse", 2, false, std::nullopt},
        {"following turned on", 1, true, std::nullopt},
        {"scrolled to another item", 1, false, fw::ListOffset{9, 0}},
        {"scrolled inside the item", 1, false, fw::ListOffset{6, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases without a move go back to the pending scroll top, so that a move made by an
        // earlier case cannot be the reason for a drop.
        w.scroll_to(c.moved.value_or(pending.scroll_top));
        // Worked on as a copy, because a drop empties the slot and the next case needs the
        // restoration again.
        std::optional<PendingScrollRestoration> slot = pending;
        EXPECT_EQ(finish_scroll_restoration(slot, {c.generation, c.following, list, w.state().texts.get(), nullptr}),
                  Restored::Dropped);
        EXPECT_FALSE(slot);
    }
}

TEST(ScrollKeeping, ARestorationWaitsForItsLayoutAndAWheelScrollMeanwhileDropsIt)
{
    SheetWindow w;
    const auto source = paragraphs(20);
    w.show(source);
    w.scroll_to({5, 60});
    const auto edited = "New.\n\n" + source;
    const auto doc = SheetWindow::parsed(edited);
    const auto rebased = rebase_scroll_top(w.shown(), edited, *doc, sequence_diff::diff_bytes(source, edited));
    ASSERT_TRUE(rebased.anchor && rebased.anchor->text);
    w.show(edited, doc);
    w.scroll_to(rebased.top);
    auto& list = *w.state().list;
    std::optional<PendingScrollRestoration> slot{{*rebased.anchor, 1, list.logical_scroll_top()}};
    // The text has not been laid out (an image still decoding, say): it waits, unplaced.
    TextLayouts none;
    // Waiting keeps the slot filled, so a later frame can try again; the second call shows that a
    // try without a layout uses nothing up.
    EXPECT_EQ(finish_scroll_restoration(slot, {1, false, list, &none, nullptr}), Restored::Waiting);
    EXPECT_EQ(finish_scroll_restoration(slot, {1, false, list, &none, nullptr}), Restored::Waiting);
    ASSERT_TRUE(slot);
    // Kept aside, because the drop below empties `slot`, and the last step needs the same
    // restoration once more.
    auto unmoved = slot;
    // A turn of the wheel inside the same item before it lands is the reader's, and stays.
    w.app.simulate_scroll(w.window, "sheet", {0, -5});
    w.app.run_until_parked();
    const auto scrolled = list.logical_scroll_top();
    // The wheel must not have left the item, or the drop below would show nothing about a scroll
    // inside it.
    ASSERT_EQ(scrolled.item, slot->scroll_top.item);
    EXPECT_EQ(w.finish(slot), Restored::Dropped);
    EXPECT_EQ(list.logical_scroll_top(), scrolled);
    // Left where it was, it lands once the text is laid out.
    w.scroll_to(unmoved->scroll_top);
    EXPECT_EQ(w.finish(unmoved), Restored::Scrolled);
}

// ---- bad input: less precision, never a stall ----

TEST(ScrollKeeping, ThousandsOfBlocksOnTheSameLinesAreMatchedByCopy)
{
    // All the blocks come from one node and share seven texts, so each text has over 700 copies.
    // Item 2500 reads "para 1", since 2500 = 7 × 357 + 1, and is the 358th block with that text;
    // only its rank among them picks it out.
    std::string node = "<div>\n";
    for (int i = 0; i < 5000; ++i)
        node += "<p>para " + std::to_string(i % 7) + "</p>\n";
    node += "</div>\n";
    SheetWindow w;
    w.show(node);
    ASSERT_EQ(w.state().doc->blocks.size(), 5000u);
    w.scroll_to({2500, 2});
    const auto rebased = w.edit("Above.\n\n" + node);
    EXPECT_EQ(rebased.top.item, 2501u);
}

TEST(ScrollKeeping, AMegabyteParagraphReplacedByAnotherKeepsTheBlock)
{
    // Each text is 1,048,576 bytes on one line, and the two have no byte in common, so the diff
    // offers nothing to follow the place by. What remains is that both documents are one block.
    const std::string old_text(1 << 20, 'a');
    const std::string new_text(1 << 20, 'b');
    const auto old_doc = parse_with_roots(old_text, std::make_shared<HighlightCache>(), {});
    const auto new_doc = parse_with_roots(new_text, std::make_shared<HighlightCache>(), {});
    const ShownDocument shown{old_text,
                              old_doc,
                              {0, 500},
                              [](std::size_t) {
                                  return fw::Bounds{{0, 0}, {300, 80'000}};
                              },
                              nullptr,
                              nullptr,
                              [](const Block& block, bool, bool) { return sheet_text(block); }};
    const auto rebased = rebase_scroll_top(shown, new_text, new_doc, sequence_diff::diff_bytes(old_text, new_text));
    EXPECT_EQ(rebased.top.item, 0u);
    ASSERT_TRUE(rebased.anchor);
    // The exact offset is left open; it only may not pass the item's height of 80,000 px.
    EXPECT_LE(rebased.top.offset_in_item, 80'000);
}

TEST(ScrollKeeping, UnusableLayoutEntriesLowerThePrecisionOnly)
{
    SheetWindow w;
    const auto source = paragraphs(10);
    w.show(source);
    w.scroll_to({4, 30});
    auto& s = w.state();
    // The cases capture this by reference. It is set again in each round, because show parses anew
    // and the block's address changes with it.
    AnchorKey key;
    const struct {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"another text", [&] { s.texts->at(key).text = "changed"; }},
        {"no layout", [&] { s.texts->at(key).layout.reset(); }},
        {"never painted", [&] { s.texts->at(key).layout = std::make_shared<fw::RichTextLayout>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawing the sheet afresh builds new layouts, which undoes what the case before it
        // spoiled.
        w.show(source);
        w.scroll_to({4, 30});
        key = sheet_text(s.doc->blocks[4]).pieces.front().key;
        // Comes after the frame and directly before the rebase, with no frame between them that
        // could fill the entry again.
        c.spoil();
        const auto edited = "Top.\n\n" + source;
        const auto rebased =
            rebase_scroll_top(w.shown(), edited, parse_with_roots(edited, std::make_shared<HighlightCache>(), {}),
                              sequence_diff::diff_bytes(source, edited));
        ASSERT_TRUE(rebased.anchor);
        // The block is still found and moves from item 4 to 5 with its 30 px; what is lost is the
        // place in its text, which an edit inside the block would need.
        EXPECT_FALSE(rebased.anchor->text);
        EXPECT_EQ(rebased.top, (fw::ListOffset{5, 30}));
    }
    // An item of no height takes no anchor, and keeps its offset.
    const ShownDocument flat{source,
                             *s.doc,
                             {4, 30},
                             [](std::size_t) {
                                 return fw::Bounds{{0, 0}, {300, 0}};
                             },
                             s.texts.get(),
                             nullptr,
                             [](const Block& block, bool, bool) { return sheet_text(block); }};
    const auto edited = "Top.\n\n" + source;
    const auto rebased =
        rebase_scroll_top(flat, edited, parse_with_roots(edited, std::make_shared<HighlightCache>(), {}),
                          sequence_diff::diff_bytes(source, edited));
    // Without an anchor no second step follows, yet the item is still carried through the edit,
    // from 4 to 5.
    EXPECT_FALSE(rebased.anchor);
    EXPECT_EQ(rebased.top, (fw::ListOffset{5, 30}));
}

}  // namespace
}  // namespace orv::markdown
