#pragma once
// Focus: the handles views keep for their focusable elements, the tree of a frame's elements
// that take keys, actions or focus, the focus path through it, and who hears the focus move.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/keymap.h"

namespace orv::framework {

class Window;
struct Interactivity;

enum class FocusId : std::uint64_t {};

// Identifies a focusable element across frames; a view keeps one and hands it to its element.
class FocusHandle {
public:
    FocusHandle() = default;
    explicit FocusHandle(FocusId id) : m_id(id) {}
    FocusId id() const { return m_id; }
    friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

private:
    FocusId m_id{};
};

// The elements of a frame that declare a key context, track focus or listen to keys and
// actions, each under the nearest such element around it.
class DispatchTree {
public:
    struct Node {
        int parent = -1;
        std::optional<KeyContext> context;
        std::optional<FocusId> focus;
        Interactivity* interactivity = nullptr;
    };

    void clear();
    // Returns the new node's index.
    int add(int parent, const std::optional<KeyContext>& context, const std::optional<FocusHandle>& focus,
            Interactivity* interactivity);
    const Node& node(int index) const { return m_nodes[static_cast<std::size_t>(index)]; }
    bool empty() const { return m_nodes.empty(); }
    // Whether the frame has an element tracking the handle.
    bool tracks(FocusId handle) const { return m_focus_nodes.contains(handle); }

    // Nodes from the root to the focused element (to the root alone if nothing in the frame
    // has focus).
    std::vector<int> focus_path(std::optional<FocusId> focused) const;
    std::vector<KeyContext> context_path(std::optional<FocusId> focused) const;
    // Whether the handle's element is one of the path's nodes.
    bool on_path(FocusId handle, std::span<const int> path) const;

private:
    std::vector<Node> m_nodes;
    std::unordered_map<FocusId, int> m_focus_nodes;
};

// Callbacks told when focus enters the handle's element (or one inside it), or leaves it.
class FocusListeners {
public:
    using Callback = std::function<void(bool, Window&, App&)>;

    // Returns the key that `remove` takes.
    std::uint64_t add(FocusId handle, Callback callback);
    void remove(std::uint64_t key);
    // Calls those whose element the move from `before` to `after` entered or left, read on
    // `tree`; stops once `alive` expires, as a callback may close the window.
    void notify(std::optional<FocusId> before, std::optional<FocusId> after, const DispatchTree& tree, Window& window,
                App& app, const std::weak_ptr<bool>& alive);

private:
    struct Entry {
        std::uint64_t key;
        FocusId handle;
        Callback callback;
    };
    std::vector<Entry> m_entries;
    std::uint64_t m_next_key = 1;
};

}  // namespace orv::framework
