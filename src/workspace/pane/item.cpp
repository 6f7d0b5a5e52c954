/*
 * Answers a tab's questions, mostly by switching on its kind. An editor tab reads its editor
 * entity; the other kinds ask their content, whose facts are fetched again on each call, so
 * nothing is cached here. The two factories fill either the editor or the content, and the methods
 * rely on that when they dereference one without a check. A Markdown preview in reading mode
 * answers for its source editor's unsaved edits and recovery snapshot.
 */
#include "workspace/pane/item.h"

#include <array>

#include "editor/view.h"
#include "ui/icons.h"

namespace orv::workspace::pane {

namespace fw = orv::framework;

namespace {

bool has_unsaved_edits(const editor::Editor& editor) { return editor.buffer().modified(); }

std::string lossy_name(const std::filesystem::path& path)
{
    if (!path.has_filename())
        return {};
    return path.filename().string();
}

}  // namespace

std::string_view language_icon(syntax::LanguageId language)
{
    // Indexed by the numeric value of LanguageId, so the order must follow that enum: a language
    // inserted in the middle shifts the icons after it. Should language_count outgrow the list,
    // the extra slots compile as empty names.
    static constexpr std::array<std::string_view, syntax::language_count> icons = {
        "lang-txt",  "lang-rs",  "lang-go", "lang-rb",  "lang-zem",   "lang-py",   "lang-php",  "lang-php",  "lang-js",
        "lang-ts",   "lang-tsx", "lang-md", "lang-md",  "lang-json",  "lang-sql",  "lang-toml", "lang-yaml", "lang-sh",
        "lang-html", "lang-css", "lang-c",  "lang-cpp", "lang-swift", "lang-java", "lang-diff",
    };
    const auto index = static_cast<std::size_t>(language);
    return index < icons.size() ? icons[index] : "lang-txt";
}

Item::Item(ItemKind kind, std::optional<fw::Entity<editor::Editor>> editor, std::shared_ptr<const ItemContent> content)
    : m_kind(kind), m_editor(std::move(editor)), m_content(std::move(content))
{
}

Item Item::editor(fw::Entity<editor::Editor> editor) { return Item(ItemKind::Editor, std::move(editor), nullptr); }

Item Item::content(ItemKind kind, std::shared_ptr<const ItemContent> content)
{
    // Without an editor, entity_id, focus_handle and render dereference the content, so it can't
    // be null. For the Editor kind, title, icon, path and is_dirty dereference m_editor, which
    // this factory leaves empty.
    verify(kind != ItemKind::Editor && content != nullptr, "an editor tab holds its editor");
    return Item(kind, std::nullopt, std::move(content));
}

fw::EntityId Item::entity_id() const { return m_editor ? m_editor->id() : m_content->entity_id(); }

// An editor tab has no content and gets default facts: no paths, no source, flags false.
ItemFacts Item::facts(const fw::App& app) const { return m_content ? m_content->facts(app) : ItemFacts{}; }

bool Item::is_reading_view(const fw::App& app) const
{
    return m_kind == ItemKind::MarkdownPreview && facts(app).reading;
}

std::optional<fw::Entity<editor::Editor>> Item::file_editor(const fw::App& app) const
{
    if (m_editor)
        return m_editor;
    if (m_kind != ItemKind::MarkdownPreview)
        return std::nullopt;
    // A preview outside reading mode gives no editor even when its source is known, and a reading
    // one may lack a source, so callers must check the result.
    auto known = facts(app);
    return known.reading ? known.source : std::nullopt;
}

std::string Item::title(const fw::App& app) const
{
    switch (m_kind) {
    case ItemKind::Editor:
        return m_editor->read(app).title();
    case ItemKind::Loading: {
        const auto path = facts(app).loading_path;
        return path ? lossy_name(*path) : std::string();
    }
    case ItemKind::MarkdownPreview: {
        // This copy belongs to the call, so the title can be moved out below without touching the
        // view's own; a member of a local isn't moved implicitly on return.
        auto known = facts(app);
        if (!known.preview_title.empty())
            return std::move(known.preview_title);
        return "Preview: " + (known.source ? known.source->read(app).title() : std::string("untitled"));
    }
    case ItemKind::DiffView:
        return facts(app).diff_title;
    case ItemKind::RequestList:
        return facts(app).merge_requests ? "Merge Requests" : "Pull Requests";
    case ItemKind::KeymapView:
        return "Keymap";
    case ItemKind::ProjectSearch:
        return "Search";
    case ItemKind::Locations:
        return "Locations";
    case ItemKind::Worktrees:
        return "Worktrees";
    case ItemKind::FileHistory:
        return "History: " + lossy_name(facts(app).history_path);
    }
    // Reached only by a value outside the enum. Leaving out a default case lets compilers warn
    // when a new kind is not handled.
    return {};
}

// Returns a view, so a name must outlive the call; the ones written here are literals.
std::string_view Item::icon(const fw::App& app) const
{
    switch (m_kind) {
    case ItemKind::Editor: {
        const auto& editor = m_editor->read(app);
        const auto& path = editor.buffer().path();
        return path ? ui::icon_for_path(*path) : language_icon(editor.language());
    }
    case ItemKind::Loading: {
        const auto path = facts(app).loading_path;
        return ui::icon_for_path(path.value_or(std::filesystem::path()));
    }
    case ItemKind::MarkdownPreview:
        return facts(app).reading ? "book-open" : "preview";
    case ItemKind::DiffView:
        return "diff";
    case ItemKind::RequestList:
        return "pr";
    case ItemKind::KeymapView:
        return "keymap";
    case ItemKind::ProjectSearch:
        return "search";
    case ItemKind::Locations:
        return "tree";
    case ItemKind::Worktrees:
        return "branch";
    case ItemKind::FileHistory:
        return "clock";
    }
    return "file";
}

std::optional<std::filesystem::path> Item::path(const fw::App& app) const
{
    switch (m_kind) {
    case ItemKind::Editor:
        return m_editor->read(app).buffer().path();
    case ItemKind::Loading:
        return facts(app).loading_path;
    case ItemKind::MarkdownPreview: {
        const auto source = facts(app).source;
        // Reading mode doesn't matter here, unlike in is_dirty: a preview with a source reports
        // that source's path either way.
        return source ? source->read(app).buffer().path() : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

bool Item::is_dirty(const fw::App& app) const
{
    switch (m_kind) {
    case ItemKind::Editor:
        return has_unsaved_edits(m_editor->read(app));
    case ItemKind::Loading:
        // A recovered snapshot still waiting to be applied counts as unsaved work, so the tab is
        // dirty before its file is read.
        return facts(app).recovered.has_value();
    case ItemKind::MarkdownPreview: {
        const auto known = facts(app);
        // Outside reading mode a preview stays undirty even while its source has unsaved edits.
        return known.reading && known.source && has_unsaved_edits(known.source->read(app));
    }
    default:
        return false;
    }
}

fw::FocusHandle Item::focus_handle(const fw::App& app) const
{
    return m_editor ? m_editor->read(app).focus_handle() : m_content->focus_handle(app);
}

std::optional<RecoveredSnapshot> Item::recovery(const fw::App& app) const
{
    // Has to come before file_editor, which gives nothing for a loading tab and would lose the
    // snapshot it carries.
    if (m_kind == ItemKind::Loading)
        return facts(app).recovered;
    const auto editor = file_editor(app);
    if (!editor)
        return std::nullopt;
    const auto& state = editor->read(app);
    return RecoveredSnapshot{state.recovery_key(), state.recovery_owner()};
}

fw::AnyElement Item::render(fw::Window& window, fw::App& app) const
{
    if (m_editor)
        return editor::render_editor(*m_editor, window, app);
    return m_content->render();
}

}  // namespace orv::workspace::pane
