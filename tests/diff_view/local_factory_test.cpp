/*
 * Takes one diff view made by local_factory through its two local sources, against a repository
 * with actual commits. The view first shows unstaged changes, then is switched in place to the
 * changes since a marked baseline, and after either step its title, source and file list must
 * agree. The app has to run until parked before these are read.
 */
#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "diff_view/view_fixture.h"
#include "git/repository.h"
#include "workspace/git_views.h"

namespace orv::diff_view {
namespace {

using workspace::LocalDiffSource;

// The window's own diff views: made on a source, asked which one they show, and switched.
TEST_F(DiffViewTest, LocalFactoryMakesTheWindowsOwnViews)
{
    m_repo.commit_file("a.txt", "one\n");
    m_repo.write("a.txt", "two\n");
    std::vector<std::string> notices;
    workspace::DiffViewEvents events;
    events.notice = [&](std::string text, bool) { notices.push_back(std::move(text)); };
    const auto made =
        local_factory()(m_repo.root(), LocalDiffSource::Unstaged, true, std::move(events), *m_window, m_app);
    ASSERT_TRUE(made);
    m_app.run_until_parked();
    EXPECT_EQ(made->item.kind(), workspace::pane::ItemKind::DiffView);
    EXPECT_EQ(made->item.title(m_app), "Changes");
    const auto* view = dynamic_cast<const workspace::RepositoryDiffView*>(made->item.view_content());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->local_review(m_app));
    EXPECT_TRUE(view->trusted(m_app));
    EXPECT_TRUE(view->shows(LocalDiffSource::Unstaged, m_app));
    EXPECT_FALSE(view->shows(LocalDiffSource::SinceBaseline, m_app));
    // a.txt was committed as "one" and rewritten as "two" without staging, which makes it an
    // unstaged change.
    EXPECT_EQ(made->item.view_content()->debug_state(m_app)->at("files"), nlohmann::ordered_json::array({"a.txt"}));

    // The baseline is marked while a.txt already reads "two", so that edit belongs to it. Only
    // b.txt, written afterwards, differs from it and is listed.
    ASSERT_TRUE(git::mark_baseline(m_repo.root()));
    m_repo.write("b.txt", "new\n");
    view->set_local_source(LocalDiffSource::SinceBaseline, m_app);
    m_app.run_until_parked();
    EXPECT_EQ(made->item.title(m_app), "Changes since baseline");
    EXPECT_TRUE(view->shows(LocalDiffSource::SinceBaseline, m_app));
    EXPECT_FALSE(view->shows(LocalDiffSource::Unstaged, m_app));
    EXPECT_EQ(made->item.view_content()->debug_state(m_app)->at("files"), nlohmann::ordered_json::array({"b.txt"}));
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace orv::diff_view
