#pragma once
// What a tab holds: one of ten kinds of view, and what each kind answers for its tab (title,
// icon, path, dirty state, focus target). Editor tabs read their editor; the other kinds read the
// few facts their view gives through `ItemContent`.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/editor.h"
#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"

namespace orv::workspace::pane {

// In tag order; the tags are stable.
enum class ItemKind : std::uint8_t {
    Editor = 0,
    Loading = 1,
    MarkdownPreview = 2,
    DiffView = 3,
    RequestList = 4,
    KeymapView = 5,
    ProjectSearch = 6,
    Locations = 7,
    Worktrees = 8,
    FileHistory = 9,
};

// A recovery snapshot that a loading tab applies once its file is read.
struct RecoveredSnapshot {
    std::string key;
    std::string owner_id;
};

// The facts a view of a kind other than the editor gives its tab; each kind reads only its own.
struct ItemFacts {
    std::optional<std::filesystem::path> loading_path;        // loading tab: the file being read
    std::optional<RecoveredSnapshot> recovered;               // loading tab
    bool reading = false;                                     // Markdown preview: stands in for its source
    std::optional<framework::Entity<editor::Editor>> source;  // Markdown preview: the editor it renders
    bool merge_requests = false;                              // request list
    std::filesystem::path history_path;                       // file history
    std::string diff_title;                                   // diff view
    std::string preview_title;                                // Markdown preview: its own title, when it gives one
};

// The tab side of a view that is not an editor.
class ItemContent {
public:
    virtual ~ItemContent() = default;
    virtual framework::EntityId entity_id() const = 0;
    virtual ItemFacts facts(const framework::App& app) const = 0;
    virtual framework::FocusHandle focus_handle(const framework::App& app) const = 0;
    virtual framework::AnyElement render() const = 0;
    // What a debug dump of the window says of the view: diff views, request lists and previews
    // give an object, other views nothing.
    virtual std::optional<nlohmann::ordered_json> debug_state(const framework::App&) const { return std::nullopt; }
    // Project search and locations tabs take the window's root and its shared file list; the
    // other kinds ignore it.
    virtual void set_project(const std::filesystem::path&, const std::shared_ptr<const std::vector<std::string>>&,
                             framework::App&) const
    {
    }
};

// Any view entity that gives `item_facts()` and `focus_handle()` and renders itself; one that has
// `set_project` takes the window's project through it.
template <class V>
class EntityContent final : public ItemContent {
public:
    explicit EntityContent(framework::Entity<V> view) : m_view(std::move(view)) {}
    framework::EntityId entity_id() const override { return m_view.id(); }
    ItemFacts facts(const framework::App& app) const override { return m_view.read(app).item_facts(); }
    framework::FocusHandle focus_handle(const framework::App& app) const override
    {
        return m_view.read(app).focus_handle();
    }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(m_view));
    }
    void set_project(const std::filesystem::path& root, const std::shared_ptr<const std::vector<std::string>>& files,
                     framework::App& app) const override
    {
        if constexpr (requires(V & view, framework::Context<V> & cx) { view.set_project(root, files, cx); })
            m_view.update(app, [&](V& view, framework::Context<V>& cx) { view.set_project(root, files, cx); });
    }
    const framework::Entity<V>& view() const { return m_view; }

private:
    framework::Entity<V> m_view;
};

class Item {
public:
    static Item editor(framework::Entity<editor::Editor> editor);
    static Item content(ItemKind kind, std::shared_ptr<const ItemContent> content);
    template <class V>
    static Item of(ItemKind kind, framework::Entity<V> view)
    {
        return content(kind, std::make_shared<EntityContent<V>>(std::move(view)));
    }

    ItemKind kind() const { return m_kind; }
    // The view behind a tab of any kind but the editor, for the window's questions about its kind.
    const ItemContent* view_content() const { return m_content.get(); }
    framework::EntityId entity_id() const;
    // The editor of an editor tab.
    const std::optional<framework::Entity<editor::Editor>>& as_editor() const { return m_editor; }
    // The editor a tab stands for: an editor tab's own, or the one behind a reading view.
    std::optional<framework::Entity<editor::Editor>> file_editor(const framework::App& app) const;
    bool is_reading_view(const framework::App& app) const;

    std::string title(const framework::App& app) const;
    std::string_view icon(const framework::App& app) const;
    std::optional<std::filesystem::path> path(const framework::App& app) const;
    bool is_dirty(const framework::App& app) const;
    framework::FocusHandle focus_handle(const framework::App& app) const;
    // Whose recovery snapshot a discarding close deletes: the key and the owner id.
    std::optional<RecoveredSnapshot> recovery(const framework::App& app) const;

    framework::AnyElement render(framework::Window& window, framework::App& app) const;

private:
    Item(ItemKind kind, std::optional<framework::Entity<editor::Editor>> editor,
         std::shared_ptr<const ItemContent> content);
    ItemFacts facts(const framework::App& app) const;

    ItemKind m_kind;
    std::optional<framework::Entity<editor::Editor>> m_editor;
    std::shared_ptr<const ItemContent> m_content;
};

// The icon of an untitled editor, by its language.
std::string_view language_icon(syntax::LanguageId language);

// Tab ids are unique in the process and never reused; a tab keeps its id when it moves.
inline std::atomic<std::uint64_t> NEXT_ITEM_ID{1};

struct ItemView {
    Item item;
    std::uint64_t id = 0;

    static ItemView create(Item item)
    {
        return {std::move(item), NEXT_ITEM_ID.fetch_add(1, std::memory_order_relaxed)};
    }
};

}  // namespace orv::workspace::pane
