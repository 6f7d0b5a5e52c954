/*
 * Keeps dispatch nodes in a flat vector linked by parent index and turns a focused id into the
 * path from the root down to its node. Key contexts and focus notifications are both derived from
 * that path. A listener hears only that its handle entered or left the path, so focus moving
 * between two descendants of a handle is silent for it.
 */
#include "framework/focus.h"

#include <algorithm>

namespace orv::framework {

void DispatchTree::clear()
{
    m_nodes.clear();
    m_focus_nodes.clear();
}

int DispatchTree::add(int parent, const std::optional<KeyContext>& context, const std::optional<FocusHandle>& focus,
                      Interactivity* interactivity)
{
    m_nodes.push_back({parent, context, focus ? std::optional(focus->id()) : std::nullopt, interactivity});
    const int index = static_cast<int>(m_nodes.size() - 1);
    // If two nodes carry the same handle, the one added last wins.
    if (focus)
        m_focus_nodes[focus->id()] = index;
    return index;
}

std::vector<int> DispatchTree::focus_path(std::optional<FocusId> focused) const
{
    int node = -1;
    if (focused) {
        if (const auto found = m_focus_nodes.find(*focused); found != m_focus_nodes.end())
            node = found->second;
    }
    // Also reached when the focused id has no node in this tree.
    if (node < 0 && !m_nodes.empty())
        node = 0;  // the window's root node
    std::vector<int> path;
    // With parents -1, 0, 1 and focus on node 2, this collects 2, 1, 0, reversed below to 0, 1, 2.
    for (; node >= 0; node = m_nodes[static_cast<std::size_t>(node)].parent)
        path.push_back(node);
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<KeyContext> DispatchTree::context_path(std::optional<FocusId> focused) const
{
    std::vector<KeyContext> contexts;
    for (const auto index : focus_path(focused)) {
        const auto& context = node(index).context;
        if (context)
            contexts.push_back(*context);
    }
    return contexts;
}

bool DispatchTree::on_path(FocusId handle, std::span<const int> path) const
{
    return std::any_of(path.begin(), path.end(), [&](int index) { return node(index).focus == handle; });
}

std::uint64_t FocusListeners::add(FocusId handle, Callback callback)
{
    const auto key = m_next_key++;
    m_entries.push_back({key, handle, std::move(callback)});
    return key;
}

void FocusListeners::remove(std::uint64_t key)
{
    std::erase_if(m_entries, [key](const Entry& entry) { return entry.key == key; });
}

void FocusListeners::notify(std::optional<FocusId> before, std::optional<FocusId> after, const DispatchTree& tree,
                            Window& window, App& app, const std::weak_ptr<bool>& alive)
{
    const auto old_path = tree.focus_path(before);
    const auto new_path = tree.focus_path(after);
    // Callbacks may change m_entries, so the loop walks a copy of the keys; listeners added
    // meanwhile wait for the next notification.
    std::vector<std::uint64_t> keys;
    for (const auto& entry : m_entries)
        keys.push_back(entry.key);
    for (const auto key : keys) {
        // A callback may have dropped another listener: only call those still registered.
        const auto found =
            std::find_if(m_entries.begin(), m_entries.end(), [key](const Entry& entry) { return entry.key == key; });
        if (found == m_entries.end())
            continue;
        const auto handle = found->handle;
        // The direct comparison covers a focused handle that has no node in the tree.
        const bool was_in = before == handle || tree.on_path(handle, old_path);
        const bool is_in = after == handle || tree.on_path(handle, new_path);
        if (was_in != is_in) {
            // Copied because the callback may remove its own entry, which would destroy the
            // function while it runs.
            const auto callback = found->callback;
            callback(is_in, window, app);
            if (alive.expired())
                return;
        }
    }
}

}  // namespace orv::framework
