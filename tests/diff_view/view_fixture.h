/*
 * Runs diff views inside a test app and window over a throwaway repository. A test opens a view on
 * a source, drives it through update or the helpers built on it, then asserts on read, files or
 * the row finders. Opening also subscribes the fixture to the view, so what the view emits
 * collects in m_notices, m_files_changed and m_opened. One test's views share these records, and
 * nothing here resets them between steps.
 */
#pragma once
// A window to open diff views in, with the notices and open requests they send, for diff view tests.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "diff_view/diff_view.h"
#include "framework/test_app.h"
#include "support/git_fixture.h"

namespace orv::diff_view {

struct BlankView {
    framework::Div render(framework::Window&, framework::Context<BlankView>&) { return framework::div(); }
};

class DiffViewTest : public test::GitTest {
protected:
    DiffViewTest()
    {
        // The window's root is this empty view. Diff views are created against the window but are
        // not its root.
        auto blank = m_app.new_entity<BlankView>([](auto&) { return BlankView{}; });
        m_window = &m_app.open_test_window(
            {800, 600}, [&](framework::Window&, framework::App&) { return framework::AnyView(blank); });
    }

    // Pending work is not run here, so a test that needs the loaded state has to run the app until
    // it parks.
    framework::Entity<DiffView> open(std::optional<std::filesystem::path> root, DiffSource source, bool trusted = true,
                                     LoadHooks hooks = {})
    {
        auto view =
            DiffView::with_trust(std::move(root), std::move(source), trusted, *m_window, m_app, std::move(hooks));
        // The handler captures the fixture, which also holds the subscription. Event kinds other
        // than these three are ignored.
        m_subscriptions.push_back(m_app.subscribe(view, [this](const DiffViewEvent& event, framework::App&) {
            if (const auto* notice = std::get_if<event::Notice>(&event))
                m_notices.push_back(notice->text);
            else if (std::holds_alternative<event::FilesChanged>(event))
                ++m_files_changed;
            else if (const auto* open = std::get_if<event::OpenFile>(&event))
                m_opened.emplace_back(open->path, open->line);
        }));
        return view;
    }
    template <class F>
    void update(const framework::Entity<DiffView>& view, F f)
    {
        view.update(m_app, [&](DiffView& state, DiffView::Cx& cx) { f(state, cx); });
    }
    const DiffView& read(const framework::Entity<DiffView>& view) const { return view.read(m_app); }
    nlohmann::ordered_json files(const framework::Entity<DiffView>& view) const
    {
        return read(view).debug_state()["files"];
    }

    // The first line row whose shown line (the right one, else the left) has this text.
    std::optional<std::size_t> row_with_text(const framework::Entity<DiffView>& view, std::string_view text) const
    {
        const auto& state = read(view);
        const auto& rows = state.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto* line = std::get_if<row::Line>(&rows[i]);
            if (!line)
                continue;
            // A row with both sides is matched by its right line alone, so the old text of a
            // changed pair is not found through that row.
            const auto index = line->right ? line->right : line->left;
            if (index && state.loaded()->files[line->file].hunks[line->hunk].lines[*index].text == text)
                return i;
        }
        return std::nullopt;
    }
    // The first row of kind R with this file and hunk.
    template <class R>
    std::optional<std::size_t> row_of(const framework::Entity<DiffView>& view, std::size_t file,
                                      std::size_t hunk = 0) const
    {
        const auto& rows = read(view).rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto* found = std::get_if<R>(&rows[i]);
            if (!found || found->file != file)
                continue;
            // For a row kind without a hunk member this check is compiled out, and the hunk
            // argument has no effect.
            if constexpr (requires { found->hunk; }) {
                if (found->hunk != hunk)
                    continue;
            }
            return i;
        }
        return std::nullopt;
    }
    void refresh(const framework::Entity<DiffView>& view)
    {
        update(view, [](DiffView& state, DiffView::Cx& cx) { state.refresh(cx); });
        // Work queued by the refresh is run before returning, so callers can assert on the new
        // state at once.
        m_app.run_until_parked();
    }
    void set_active(const framework::Entity<DiffView>& view, std::size_t row)
    {
        update(view, [&](DiffView& state, DiffView::Cx& cx) { state.set_active(row, cx); });
    }

    // Declared before the subscriptions: members are destroyed in reverse order, so the
    // subscriptions go while the app still exists.
    framework::TestApp m_app;
    framework::Window* m_window = nullptr;
    std::vector<framework::Subscription> m_subscriptions;
    std::vector<std::string> m_notices;
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> m_opened;
    int m_files_changed = 0;
    test::Repo m_repo = test::Repo::init();
};

}  // namespace orv::diff_view
