/*
 * Checks that the registered actions can be built by name, keep their identity and reach handlers.
 * The fixture fills the registry of its TestApp before each test. The tests then build actions
 * from names and compare them by name, type and value, and the last one dispatches actions into a
 * focused view.
 */
#include "actions.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "framework/test_app.h"

using namespace orv;
using framework::TestApp;

namespace {

class ActionsTest : public testing::Test {
protected:
    TestApp m_app;
    // The test framework makes a new fixture for each test, so registration runs again for every
    // TestApp.
    void SetUp() override { actions::register_all(m_app.actions()); }
};

TEST_F(ActionsTest, EveryNamespaceHoldsItsActionsAndEveryNameBuildsItsOwnType)
{
    // These counts add up to 249, the registry size expected below. Adding or removing an action
    // means changing its namespace here and both totals.
    const std::map<std::string, int> expected = {{"app", 17},    {"workspace", 30}, {"pane", 36},  {"editor", 94},
                                                 {"review", 42}, {"filetree", 11},  {"picker", 7}, {"preview", 5},
                                                 {"history", 4}, {"licenses", 2},   {"about", 1}};
    std::map<std::string, int> counted;
    std::set<std::type_index> types;
    for (const auto& record : actions::records()) {
        const auto separator = record.name.find("::");
        // Stops the test before substr, which would take the whole name as the namespace if no
        // separator were found.
        ASSERT_NE(separator, std::string_view::npos) << record.name;
        ++counted[std::string(record.name.substr(0, separator))];
        // The insertion fails when the type is already in the set, so two names that share one
        // action type are caught here.
        EXPECT_TRUE(types.insert(record.type).second) << record.name;
        EXPECT_TRUE(record.deprecated_aliases.empty());
        EXPECT_FALSE(record.deprecation_message || record.documentation);

        const auto built = m_app.actions().build(record.name);
        ASSERT_TRUE(built) << record.name;
        EXPECT_EQ((*built)->name(), record.name);
        EXPECT_EQ((*built)->type(), record.type);
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(m_app.actions().names().size(), 249u);
    // Registering again (a second start-up path, a test) adds nothing.
    actions::register_all(m_app.actions());
    EXPECT_EQ(m_app.actions().names().size(), 249u);
}

TEST_F(ActionsTest, SameNamesInTwoNamespacesAreDifferentActions)
{
    for (const auto& [a, b] :
         {std::pair{"editor::RevertHunk", "review::RevertHunk"}, std::pair{"editor::OpenLink", "preview::OpenLink"},
          std::pair{"licenses::Close", "about::Close"}}) {
        // The first star opens the result of build and the second reaches the action, so the
        // actions are compared and not their pointers.
        EXPECT_FALSE(**m_app.actions().build(a) == **m_app.actions().build(b)) << a;
    }
    EXPECT_EQ(actions::about::Close().name(), "about::Close");
    EXPECT_EQ(actions::editor::Undo::action_name, "editor::Undo");
}

TEST_F(ActionsTest, BuildingIgnoresTheArgumentAndYieldsEqualValues)
{
    auto first = m_app.actions().build("editor::Undo");
    // The JSON object is accepted but leaves no trace: the action equals the one built without an
    // argument.
    auto second = m_app.actions().build("editor::Undo", nlohmann::json{{"count", 3}});
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(**first == **second);
    EXPECT_TRUE(**first == actions::editor::Undo());
    EXPECT_TRUE(*(*first)->clone() == actions::editor::Undo());
    EXPECT_FALSE(**first == actions::editor::Redo());
}

TEST_F(ActionsTest, NamesMatchByteForByte)
{
    // Lookup neither folds case nor trims spaces nor supplies a namespace. The empty name fails
    // like the others, with nothing between the backticks of the message.
    for (const auto* name :
         {"editor::undo", "Editor::Undo", "editor::Undo ", " editor::Undo", "editor:Undo", "Undo", ""}) {
        const auto built = m_app.actions().build(name);
        ASSERT_FALSE(built) << name;
        EXPECT_EQ(built.error().message, "no action named `" + std::string(name) + "`");
    }
}

// A view that handles one action only, so that an unhandled one shows as such.
struct OnlyUndo {
    framework::FocusHandle focus;
    int undos = 0;
    framework::Div render(framework::Window&, framework::Context<OnlyUndo>& cx)
    {
        // Tracking the focus handle puts this element on the path of dispatched actions once the
        // test focuses the view.
        return framework::div().key_context("Editor").track_focus(focus).size_full().on_action<actions::editor::Undo>(
            [self = cx.weak_entity()](const actions::editor::Undo&, framework::Window&, framework::App& app) {
                self.update(app, [](OnlyUndo& view, auto&) { ++view.undos; });
            });
    }
};

TEST_F(ActionsTest, AnActionWithoutHandlerReachesNothing)
{
    framework::Entity<OnlyUndo> view;
    // The callback assigns the captured view, which is read right after this call, so it must have
    // run by the time the window is returned.
    auto& window = m_app.open_test_window({200, 100}, [&](framework::Window& w, framework::App& app) {
        view = app.new_entity<OnlyUndo>([&](auto&) { return OnlyUndo{w.focus_handle()}; });
        return framework::AnyView(view);
    });
    window.focus(view.read(m_app).focus);
    m_app.run_until_parked();
    // Transpose is a registered action, yet without a handler dispatch returns false and the
    // counter stays 0. The Undo below shows that the focus was right all along.
    EXPECT_FALSE(window.dispatch_action(actions::editor::Transpose()));
    EXPECT_EQ(view.read(m_app).undos, 0);
    EXPECT_TRUE(window.dispatch_action(actions::editor::Undo()));
    EXPECT_EQ(view.read(m_app).undos, 1);
}

}  // namespace
