// The press listeners of the diff view's rows and side lists, through a real view of a real
// repository's change, drawn in a window.

#include <gtest/gtest.h>

#include "actions.h"
#include "config.h"
#include "diff_view/render.h"
#include "drawn.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "settings.h"
#include "view_fixture.h"

namespace orv::diff_view {
namespace {

class PressesTest : public DiffViewTest {
protected:
    PressesTest()
    {
        m_app.set_global(settings::Settings(config::Config{}, std::nullopt, theme::Appearance::Dark));
        std::string before, after;
        for (int i = 1; i <= 30; ++i) {
            before += std::to_string(i) + "\n";
            after += i == 4 ? "four\n" : i == 15 ? "" : i == 28 ? "twenty-eight\n" : std::to_string(i) + "\n";
        }
        m_repo.commit_file("a.txt", before);
        m_repo.commit_file("b.txt", "b\n");
        m_repo.write("a.txt", after);
        m_repo.write("b.txt", "bee\n");
        view = open(m_repo.root(), source::Uncommitted{});
        m_app.run_until_parked();
        // A press needs an element that has been drawn; a height of 2000 leaves room for the rows
        // of both files.
        shown = &m_app.open_test_window({900, 2000}, [this](fw::Window&, fw::App&) { return fw::AnyView(view); });
        m_app.run_until_parked();
    }
    static std::string id(const char* kind, std::size_t index)
    {
        return std::string(kind) + "-" + std::to_string(index);
    }
    // Clicks an element by its id and lets the resulting work finish. A failed ASSERT leaves only
    // this helper, so the test body goes on.
    void press(const std::string& element, int clicks = 1)
    {
        ASSERT_TRUE(shown->element_bounds(element)) << element;
        m_app.simulate_click(*shown, element, {}, clicks);
        m_app.run_until_parked();
    }

    fw::Entity<DiffView> view;
    // Points at the window that the app returned by reference; the fixture does not own it.
    fw::Window* shown = nullptr;
};

TEST_F(PressesTest, AFileHeaderFoldsAndItsReviewedToggleOnlyMarks)
{
    // Folding b.txt removes rows below its header, so this index and the ids built from it stay
    // valid throughout.
    const auto header = *row_of<row::FileHeader>(view, 1);
    press(id("fh", header));
    EXPECT_TRUE(read(view).review_progress().collapsed_files().contains("b.txt"));
    EXPECT_EQ(read(view).active_row(), header);
    EXPECT_NE(drawn_in(*shown, id("fh", header)).find("chevron-right"), std::string::npos);
    press(id("fh", header));
    EXPECT_FALSE(read(view).review_progress().collapsed_files().contains("b.txt"));

    // The toggle takes the press: the header under it does not fold.
    press(id("viewed", header));
    EXPECT_TRUE(read(view).review_progress().reviewed_files().contains("b.txt"));
    EXPECT_FALSE(read(view).review_progress().collapsed_files().contains("b.txt"));
    EXPECT_NE(drawn_in(*shown, id("fh", header)).find("Reviewed"), std::string::npos);
}

TEST_F(PressesTest, ALineBecomesActiveWithoutScrollingAndTwoPressesOpenIt)
{
    const auto four = *row_with_text(view, "four");
    // Noted before the press: set_active brings its row to the top of the list, while a press on a
    // visible line must leave the list where it is.
    const auto top = read(view).list_state().logical_scroll_top();
    press(id("ln", four));
    EXPECT_EQ(read(view).active_row(), four);
    EXPECT_EQ(read(view).list_state().logical_scroll_top(), top);
    EXPECT_TRUE(m_opened.empty());
    EXPECT_TRUE(shown->is_focused(read(view).focus_handle()));

    press(id("ln", *row_with_text(view, "twenty-eight")), 2);
    ASSERT_EQ(m_opened.size(), 1u);
    EXPECT_EQ(m_opened[0], std::make_pair(m_repo.root() / "a.txt", std::uint64_t{27}));  // the new side's number
    // A line only on the old side opens at its old number.
    press(id("ln", *row_with_text(view, "15")), 2);
    ASSERT_EQ(m_opened.size(), 2u);
    EXPECT_EQ(m_opened[1].second, 15u);
}

TEST_F(PressesTest, SideListsExpandTheFileAndSelectTheirRow)
{
    // With both files folded first, an unfolding caused by a press can be seen.
    update(view, [](DiffView& state, DiffView::Cx& cx) { state.collapse_all(cx); });
    m_app.run_until_parked();

    // A file list entry, drawn beside the rows as the frame would.
    struct Side {
        fw::Entity<DiffView> view;
        fw::Div render(fw::Window&, fw::Context<Side>& cx)
        {
            // Read again at each draw, so the entries follow the view's current load and marks.
            const auto& state = view.read(cx.app());
            const auto theme = std::make_shared<const theme::Theme>();
            const auto& files = state.loaded()->files;
            // The loop drops the results of child and goes on using the list, which works because
            // child changes the element in place.
            auto list = fw::div().id("side").flex_col().w(fw::px(300));
            for (std::size_t i = 0; i < files.size(); ++i)
                std::move(list).child(file_entry(files[i], i, state.review_progress().reviewed_files(), {}, false,
                                                 *theme, view.downgrade()));
            return std::move(list).child(
                fw::div()
                    .id("sym-0")
                    .h(fw::px(20))
                    .on_mouse_down(fw::MouseButton::Left, symbol_press(view.downgrade(), 0, 1)));
        }
    };
    auto side = m_app.new_entity<Side>([&](auto&) { return Side{view}; });
    // A second window over the same view: the clicks land here, and their effect is read from the
    // view's state.
    auto& window = m_app.open_test_window({300, 300}, [&](fw::Window&, fw::App&) { return fw::AnyView(side); });
    m_app.run_until_parked();

    m_app.simulate_click(window, "df-1");
    m_app.run_until_parked();
    // Pressing an entry unfolds its own file and leaves the other one folded.
    EXPECT_FALSE(read(view).review_progress().collapsed_files().contains("b.txt"));
    EXPECT_TRUE(read(view).review_progress().collapsed_files().contains("a.txt"));
    EXPECT_EQ(read(view).active_row(), *row_of<row::FileHeader>(view, 1));

    m_app.simulate_click(window, "sym-0");
    m_app.run_until_parked();
    EXPECT_FALSE(read(view).review_progress().collapsed_files().contains("a.txt"));
    ASSERT_TRUE(row_of<row::HunkHeader>(view, 0, 1));
    EXPECT_EQ(read(view).active_row(), *row_of<row::HunkHeader>(view, 0, 1));
}

TEST_F(PressesTest, TheRenderedHeaderNamesTheKeyTheKeyMapBinds)
{
    // Asks for a new row style at each call, so a change to the key map shows in the next result.
    const auto key = [&] {
        std::string found;
        update(view, [&](DiffView& state, DiffView::Cx& cx) { found = state.row_style(cx).rendered_key; });
        return found;
    };
    EXPECT_EQ(key(), "");  // nothing bound
    // Fixing the platform keeps the expected spelling of keys the same on whatever machine runs
    // the test.
    m_app.set_key_platform(fw::KeyPlatform::Linux);
    actions::register_all(m_app.actions());
    keymap::install(config::Config{}, m_app);
    EXPECT_EQ(key(), fw::pretty_keys("m", fw::KeyPlatform::Linux));
    // A binding of the user's own wins over the default.
    auto mine = fw::KeyBinding::create("ctrl-alt-r", *m_app.actions().build("review::ToggleRendered"), "DiffView",
                                       fw::KeyPlatform::Linux);
    // create returns an optional, which has to hold a binding before it is moved from below.
    ASSERT_TRUE(mine);
    std::vector<fw::KeyBinding> added;
    added.push_back(std::move(*mine));
    // The new binding has the same action and context as the default and is added after it; the
    // header then names it instead of "m".
    m_app.keymap().add_bindings(std::move(added));
    EXPECT_EQ(key(), fw::pretty_keys("ctrl-alt-r", fw::KeyPlatform::Linux));
    EXPECT_EQ(rendered_header(2, key()), "Rendered · 2 changed blocks · " + key() + " for source");
}

}  // namespace
}  // namespace orv::diff_view
