/*
 * Walks the project root in the background, swaps the finished file list in whole and hands it to
 * the open search and location tabs. A generation number ties each result to its request, so that
 * a slow older walk cannot overwrite a newer one.
 */
#include "workspace/workspace.h"

namespace orv::workspace {

namespace fw = orv::framework;

void Workspace::rebuild_index(Cx& cx)
{
    const auto generation = ++m_index_generation;
    auto walk = [root = m_root] { return root ? project::build_index(*root) : std::vector<std::string>{}; };
    // A later request does not cancel this walk; its result is only dropped.
    cx.spawn_background(std::move(walk), [generation](Workspace& state, std::vector<std::string> files, Cx& inner) {
          if (generation != state.m_index_generation)
              return;
          state.m_index = {std::make_shared<const std::vector<std::string>>(std::move(files)),
                           inner.app().dispatcher().now()};
          // Runs after the swap, since it reads the list from m_index.
          state.update_project_views(inner);
          inner.notify();
      }).detach();
}

void Workspace::reset_index(Cx&) { m_index.files = std::make_shared<const std::vector<std::string>>(); }

void Workspace::update_project_views(Cx& cx)
{
    const auto root = m_root.value_or(std::filesystem::path());
    // This copy of the shared pointer keeps the list alive through the loop, even if a view's
    // reaction replaces m_index.
    const auto files = m_index.files;
    for (const auto& pane : m_center.panes()) {
        // A view may change its pane while it takes the list.
        std::vector<pane::Item> tabs;
        for (const auto& tab : pane.read(cx).items())
            tabs.push_back(tab.item);
        for (const auto& tab : tabs) {
            if (tab.kind() != pane::ItemKind::ProjectSearch && tab.kind() != pane::ItemKind::Locations)
                continue;
            if (const auto* content = tab.view_content())
                content->set_project(root, files, cx.app());
        }
    }
}

}  // namespace orv::workspace
