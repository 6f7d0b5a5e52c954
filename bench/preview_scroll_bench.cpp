// Keeping the reader's place through one keystroke with following off: the main thread's work of
// carrying the top edge into the new document and landing it once the new items are laid out,
// with the top edge in a paragraph of a 5,000-block document and inside a 2,000-line code block.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/list.h"
#include "framework/test_app.h"
#include "markdown/parse.h"
#include "markdown/preview/anchor.h"
#include "markdown/preview/scroll.h"
#include "sequence_diff/sequence_diff.h"

namespace fw = orv::framework;
namespace md = orv::markdown;

namespace {

// Measures how a scroll position is carried from one parsed document to its edited version. A
// sheet draws the old document through the list and records each text's layout under its anchor
// key. The keystroke fixture prepares both sources, both parsed documents and the byte diff, then
// scrolls the sheet to the wanted place. The timed loop only finds the anchor in the new document
// and scrolls the list to it, so parsing, diffing and layout are not in the figure.
const fw::Font regular{{"DejaVu Sans"}, fw::FontWeight::Normal, fw::FontStyle::Normal};

// The blank line after each sentence makes it a block of its own, so paragraph n is block n. The
// number also makes each text unique, which the searches for the typing position rely on.
std::string paragraphs(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += "Paragraph ";
        text += std::to_string(i);
        text += " has some words of running text that wrap over a few rows of the preview's column.\n\n";
    }
    return text;
}

// The 200 paragraphs in front are blocks 0 to 199, so the code block is item 200; those behind it
// keep it from being the last block.
std::string with_code(std::size_t lines)
{
    auto text = paragraphs(200);
    text += "```cpp\n";
    for (std::size_t i = 0; i < lines; ++i) {
        text += "int value_";
        text += std::to_string(i);
        text += " = ";
        text += std::to_string(i);
        text += ";\n";
    }
    text += "```\n\n";
    text += paragraphs(200);
    return text;
}

// The blocks drawn as the preview's texts are, filling the text layout record.
struct Sheet {
    // Null until the fixture sets it. The list starts with no items, so the item callback does not
    // run before there is a document.
    std::shared_ptr<const md::Doc> doc;
    fw::ListHandle list = std::make_shared<fw::ListState>(0, fw::ListAlignment::Top, 800);
    std::shared_ptr<md::TextLayouts> texts = std::make_shared<md::TextLayouts>();

    fw::Div render(fw::Window&, fw::Context<Sheet>&)
    {
        // Holds its own shared pointers, so the document and the record outlive this render call
        // for as long as the list may ask for items.
        auto item = [doc = doc, texts = texts](std::size_t i, fw::Window&, fw::App&) -> fw::AnyElement {
            const auto text =
                md::block_anchor_text(doc->blocks[i], std::nullopt, i == 0, i + 1 == doc->blocks.size(), nullptr);
            // A block without anchor text gets a fixed height and no entry in the layout record.
            if (text.pieces.empty())
                return fw::into_any(fw::div().h(fw::px(24)));
            // Shared between the element, which fills it during layout, and the record, through
            // which the scroll code reads it later.
            const auto layout = std::make_shared<fw::RichTextLayout>();
            (*texts)[text.pieces.front().key] = {text.text, layout};
            return fw::into_any(fw::rich_text(text.text, {{text.text.size(), regular, fw::Color::rgb(0)}})
                                    .track_layout(layout)
                                    .w_full());
        };
        return fw::div().w(fw::px(700)).h_full().text_size(fw::px(16)).child(fw::list("sheet", list, item).size_full());
    }
};

// Member order matters: the sheet is created from the app, and the window's view is the sheet.
struct Keystroke {
    fw::TestApp app;
    fw::Entity<Sheet> sheet = app.new_entity<Sheet>([](auto&) { return Sheet{}; });
    fw::Window& window = app.open_test_window({700, 900}, [this](fw::Window&, fw::App&) { return fw::AnyView(sheet); });
    std::string source;
    std::string edited;
    md::Doc new_doc;
    std::vector<orv::sequence_diff::Op> ops;

    Keystroke(std::string text, std::size_t item, float offset, std::size_t typed_at) : source(std::move(text))
    {
        const std::string_view whole(source);
        edited.append(whole.substr(0, typed_at)).append(1, 'x').append(whole.substr(typed_at));
        sheet.update(app, [&](Sheet& s, fw::Context<Sheet>& cx) {
            s.doc = std::make_shared<const md::Doc>(
                md::parse_with_roots(source, std::make_shared<md::HighlightCache>(), {}));
            // The count has to be set before scrolling, as the list starts with no items for the
            // position to refer to.
            s.list->reset(s.doc->blocks.size());
            s.list->scroll_to({item, offset});
            cx.notify();
        });
        app.run_until_parked();
        new_doc = md::parse_with_roots(edited, std::make_shared<md::HighlightCache>(), {});
        ops = orv::sequence_diff::diff_bytes(source, edited);
    }

    // Both halves, on the one laid-out document.
    void run(benchmark::State& state)
    {
        auto& s = const_cast<Sheet&>(sheet.read(app));
        const md::ShownDocument shown{source,
                                      *s.doc,
                                      s.list->logical_scroll_top(),
                                      [list = s.list](std::size_t i) { return list->item_bounds(i); },
                                      s.texts.get(),
                                      nullptr,
                                      [](const md::Block& block, bool first, bool last) {
                                          return md::block_anchor_text(block, std::nullopt, first, last, nullptr);
                                      }};
        const auto top = s.list->logical_scroll_top();
        // The new block's text stands where the old one was laid out, as the next frame would draw it.
        auto landed = *s.texts;
        // An untimed first pass, needed to learn the key under which the new text must be found in
        // the copied record.
        const auto first = md::rebase_scroll_top(shown, edited, new_doc, ops);
        if (!first.anchor || !first.anchor->text) {
            state.SkipWithError("no text anchor at the top edge");
            return;
        }
        // Passes false for first and last, which fits both callers: their top blocks, 2500 and
        // 200, have blocks on either side. The lookup by this key below throws unless that block
        // has been laid out.
        const auto old_key =
            md::block_anchor_text(s.doc->blocks[top.item], std::nullopt, false, false, nullptr).pieces.front().key;
        landed[first.anchor->text->key] = {first.anchor->text->text, s.texts->at(old_key).layout};
        for (auto _ : state) {
            // Computed anew each time because the anchor is moved into the pending restoration.
            auto rebased = md::rebase_scroll_top(shown, edited, new_doc, ops);
            std::optional<md::PendingScrollRestoration> pending;
            if (rebased.anchor)
                pending = md::PendingScrollRestoration{std::move(*rebased.anchor), 1, top};
            // Undoes the scroll of the previous iteration, so each one starts from the same place.
            s.list->scroll_to(top);
            if (md::finish_scroll_restoration(pending, {1, false, *s.list, &landed, nullptr}) != md::Restored::Scrolled)
                state.SkipWithError("the place did not land");
        }
        s.list->scroll_to(top);
    }
};

void BM_KeystrokeInTheAnchoredParagraph(benchmark::State& state)
{
    const auto text = paragraphs(5000);
    // The searched text is 15 characters long, so the x lands right before the next word:
    // "Paragraph 2500 xhas some words".
    const auto at = text.find("Paragraph 2500 ") + 15;
    Keystroke keystroke(text, 2500, 30, at);
    keystroke.run(state);
}
BENCHMARK(BM_KeystrokeInTheAnchoredParagraph)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeWithTheTopEdgeInALongCodeBlock(benchmark::State& state)
{
    const auto text = with_code(2000);
    // Skips the 4 characters of "int ", so the edited line reads "int xvalue_1000 = 1000;". The
    // top edge is set 20,000 pixels into the code block, item 200.
    const auto at = text.find("int value_1000 ") + 4;
    Keystroke keystroke(text, 200, 20'000, at);
    keystroke.run(state);
}
BENCHMARK(BM_KeystrokeWithTheTopEdgeInALongCodeBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
