/*
 * Shows a folder as an indented tree drawn from one flat list of rows. `listing` reads and sorts a
 * folder into a cache, `rebuild` walks the expanded folders into `m_rows`, and navigation and
 * drawing index those rows. The selection is a row index too, so `rebuild` remembers the selected
 * path and looks it up again afterwards. Changes on disk show only once the cache is cleared, as
 * `refresh`, `set_root` and `relocate` do. Opening files and file operations leave as events for a
 * subscriber to carry out, and the sidebar drives the tree through a thin adapter.
 */
#include "workspace/file_tree/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "actions.h"
#include "base/utf8_text.h"
#include "files/paths.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "settings.h"
#include "ui/icons.h"
#include "ui/tooltip.h"
#include "ui/truncated_text.h"
#include "workspace/file_operations/file_operations.h"
#include "workspace/normalize.h"

namespace orv::workspace::file_tree {

namespace fs = std::filesystem;
namespace fw = orv::framework;
namespace act = orv::actions;

namespace {

constexpr float rem_px = 16;
// 0.75 of 16 makes 12 px.
constexpr float extra_small_text = 0.75f * rem_px;
constexpr float header_height = 32;
constexpr std::string_view link_loop_text = "a link loop: it leads to a folder that holds it";

// Plain ASCII names skip the Unicode conversion. The others use the root locale, so the order of
// the tree does not depend on the user's language. The cast is needed because `char` may be
// signed, which would make every byte from 0x80 up compare as negative.
std::string lower_case(std::string_view name)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string ascii(name);
        for (auto& c : ascii)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return ascii;
    }
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

// Done on the whole text, as upper case can be longer than its source: `straße` becomes `STRASSE`.
std::string upper_case(std::string_view text)
{
    std::string raised;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(raised);
    return raised;
}

// For showing and copying only: bytes that are not UTF-8 are replaced, so the result cannot always
// be turned back into the path.
std::string display_text(const fs::path& path) { return to_utf8_lossy(path.native()); }

// Compares component by component rather than as one string of bytes.
bool same_path(const fs::path& a, const fs::path& b) { return files::components_of(a) == files::components_of(b); }

// Strictly inside, or the folder itself.
bool inside(const fs::path& path, const fs::path& folder) { return file_operations::lies_under(path, folder); }

// What identifies a folder whatever the path it is reached by.
struct FileId {
    // An inode number is unique only within its device, so both are needed.
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// The default value, with no folder and a zero id, stands for a link whose target could not be
// reached.
struct LinkTarget {
    FileId id;
    bool is_dir = false;
};

// Where a link in the open folder leads: nothing when it goes round in a circle; a dangling link
// leads to no folder.
std::optional<LinkTarget> link_target(int folder, const char* name)
{
    // Without flags `fstatat` follows the link, and the name is resolved against the open folder.
    // Two links that point at each other fail with `ELOOP`. A link to a folder above succeeds here
    // and is caught later, by comparing its id with `folders_holding`.
    struct stat status {};
    if (::fstatat(folder, name, &status, 0) == 0)
        return LinkTarget{{status.st_dev, status.st_ino}, S_ISDIR(status.st_mode)};
    if (errno == ELOOP)
        return std::nullopt;
    // Any other failure, such as a missing target or a refused permission, ends here, and the
    // entry is then listed like a file.
    return LinkTarget{};
}

// The folder and every folder above it as the tree shows them: a link to one of them would nest
// the folder in itself.
std::vector<FileId> folders_holding(const fs::path& folder)
{
    std::vector<FileId> holders;
    // Climbs by the text of the path: `/p/a` gives `/p/a`, `/p` and `/`. `stat` follows links, so
    // a folder reached through one is identified by where it leads. The root is its own parent, so
    // the loop must end once no relative part is left. A folder that cannot be read is left out.
    for (auto at = folder;; at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) == 0)
            holders.push_back({status.st_dev, status.st_ino});
        if (!at.has_relative_path())
            break;
    }
    return holders;
}

// Binds the action `A` to `request_operation` with a fixed kind. The handler holds a weak handle,
// so it does not keep the tree alive.
template <class A>
void request(fw::Div& root, fw::WeakEntity<FileTree> self, FileOperationKind kind)
{
    std::move(root).on_action<A>([self, kind](const A&, fw::Window&, fw::App& app) {
        self.update(app, [&](FileTree& tree, FileTree::Cx& cx) { tree.request_operation(kind, cx); });
    });
}

struct HeaderButton {
    std::string_view icon;
    std::string_view label;
    std::string_view action;
    std::string_view id;
    FileOperationKind kind;
    // Rename and Trash act on the selected row, while the two that create something can fall back
    // to the root.
    bool needs_selection;
};

constexpr HeaderButton header_buttons[] = {
    {"plus", "New file", "filetree::NewFileHere", "tree-new-file", FileOperationKind::NewFile, false},
    {"folder", "New folder", "filetree::NewFolderHere", "tree-new-folder", FileOperationKind::NewFolder, false},
    {"pencil", "Rename", "filetree::Rename", "tree-rename", FileOperationKind::Rename, true},
    {"trash-2", "Move to Trash", "filetree::Trash", "tree-trash", FileOperationKind::Trash, true},
};

}  // namespace

// The name travels as text in the event that `request_operation` emits, so changing one changes
// what subscribers receive.
std::string_view operation_name(FileOperationKind kind)
{
    switch (kind) {
    case FileOperationKind::NewFile:
        return "NewFile";
    case FileOperationKind::NewFolder:
        return "NewFolder";
    case FileOperationKind::Rename:
        return "Rename";
    case FileOperationKind::Trash:
        return "Trash";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a kind is added without a name.
    return "NewFile";
}

// Gives a path the one spelling used as a key. `m_expanded`, `m_unseen_changes` and the listing
// cache are searched by exact path, so what goes into them passes through here or is built from
// such a key.
fs::path path_key(const fs::path& path)
{
    fs::path key;
    for (const auto& part : files::components_of(path))
        key /= part;
    return key;
}

// The rows are built before the tree is handed over, so it can be drawn at once. Without a root it
// simply has none.
FileTree FileTree::create(const std::optional<fs::path>& root, fw::Window& window, Cx& cx)
{
    FileTree tree(window.focus_handle());
    (void)cx;
    if (root) {
        tree.m_root = path_key(normalize(*root));
        tree.m_expanded.insert(*tree.m_root);
    }
    tree.rebuild();
    return tree;
}

// Being ignored outranks any git status. A path without a status, or with a letter not listed
// here, gets the ordinary text colour. The result refers into `theme`, which must outlive it.
const theme::Hsla& row_colour(const Row& row, const GitStatusMap& statuses, const theme::Theme& theme)
{
    if (row.entry.ignored)
        return theme.ignored;
    const auto found = statuses.find(row.entry.path);
    if (found == statuses.end())
        return theme.text;
    switch (found->second) {
    case '?':
    case 'A':
        return theme.created;
    case 'M':
        return theme.modified;
    case 'D':
        return theme.deleted;
    case 'U':
        return theme.conflict;
    default:
        return theme.text;
    }
}

// ---- listing ----

std::vector<DirEntry> FileTree::list_dir(const fs::path& directory) { return listing(directory); }

// Reads a folder at most once until `clear_cache`, and the returned reference is valid no longer
// than that. A folder that cannot be opened gives an empty listing, and that is cached as well.
const std::vector<DirEntry>& FileTree::listing(const fs::path& directory)
{
    const auto key = path_key(directory);
    if (const auto cached = m_listing_cache.find(key); cached != m_listing_cache.end())
        return cached->second;
    // Made at the first listing after the cache was cleared and then shared by all folders. It is
    // anchored at the tree's root or, when there is none, at the folder that happens to be listed
    // first.
    if (!m_matcher) {
        const auto& anchor = m_root ? *m_root : key;
        m_matcher =
            std::make_unique<ignore::Matcher>(ignore::Options{ignore::global_excludes_file(anchor), anchor, true});
    }

    // Most names are valid UTF-8 and many already lower case: the raw bytes and the sort key are
    // kept apart only where they differ from the name.
    struct Found {
        // One entry as it was read, with what sorting and path building need besides the
        // `DirEntry`. Empty can mean "same as the name" because a directory entry never has an
        // empty name.
        DirEntry entry;
        std::string raw;       // empty: the name
        std::string sort_key;  // empty: the name
        std::uint32_t read_order = 0;
        // The name as it stands on disk. The shown name may hold replacement characters, and a
        // path built from those would not find the file.
        const std::string& bytes() const { return raw.empty() ? entry.name : raw; }
        const std::string& key() const { return sort_key.empty() ? entry.name : sort_key; }
    };
    std::vector<Found> found;
    found.reserve(256);
    // The folder is read with the type each entry comes with, so that only entries of an unknown
    // type, and links, cost a stat of their own.
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(key.c_str()), &::closedir);
    // Filled at the first link that leads to a folder and reused for the rest, so a folder without
    // such links pays no `stat` for its ancestors.
    std::optional<std::vector<FileId>> holders;
    for (const dirent* item = folder ? ::readdir(folder.get()) : nullptr; item; item = ::readdir(folder.get())) {
        const std::string_view raw = item->d_name;
        // `.git` is left out whether it is a folder or, as in a linked worktree, a file.
        if (raw == "." || raw == ".." || raw == ".git")
            continue;
        bool own_dir = item->d_type == DT_DIR;
        bool is_link = item->d_type == DT_LNK;
        // Some filesystems do not report a type. `AT_SYMLINK_NOFOLLOW` keeps a link recognisable
        // as a link; if the call fails, the entry counts as a plain file.
        if (item->d_type == DT_UNKNOWN) {
            struct stat status {};
            const bool known = ::fstatat(::dirfd(folder.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0;
            own_dir = known && S_ISDIR(status.st_mode);
            is_link = known && S_ISLNK(status.st_mode);
        }
        Found entry;
        entry.entry.is_dir = own_dir;
        if (is_link) {
            const auto target = link_target(::dirfd(folder.get()), item->d_name);
            // A link to a folder is listed as a folder and can be expanded, while `own_dir` stays
            // false for the ignore rules.
            entry.entry.is_dir = target && target->is_dir;
            if (!holders && entry.entry.is_dir)
                holders = folders_holding(key);
            // A loop is either a link that never resolves or one that leads to a folder holding
            // it. In `/p/a`, a link to `/p` matches the second of the holders `/p/a`, `/p` and
            // `/`. `holders` is dereferenced only when the target is a folder, and the lines above
            // have filled it by then.
            entry.entry.link_loop =
                !target || (entry.entry.is_dir && std::ranges::find(*holders, target->id) != holders->end());
        }
        // Ignore rules see the entry's own type, as git does: a link is never a folder to them.
        entry.entry.ignored = m_matcher->is_ignored(key, raw, own_dir ? ignore::IsDir::Yes : ignore::IsDir::No);
        entry.read_order = static_cast<std::uint32_t>(found.size());
        if (is_valid_utf8(raw)) {
            entry.entry.name = std::string(raw);
        } else {
            entry.entry.name = to_utf8_lossy(raw);
            entry.raw = std::string(raw);
        }
        // Made from the shown name, so names that are not UTF-8 sort by their replaced form.
        if (auto lowered = lower_case(entry.entry.name); lowered != entry.entry.name)
            entry.sort_key = std::move(lowered);
        found.push_back(std::move(entry));
    }
    // Folders first, then by the lower-case name. Equal names keep the order they were found in:
    // what the ignore rules keep in byte order of the names, then the rest in the folder's own.
    std::vector<std::uint32_t> order(found.size());
    // Positions are sorted instead of entries, so a swap moves two small numbers and not several
    // strings.
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const auto& a = found[x];
        const auto& b = found[y];
        // The folder `Zoo` comes before the file `alpha.txt`. `README` and `readme` share the key
        // `readme`, so if neither is ignored the bytes decide, and `README` is first because `R`
        // is 0x52 and `r` is 0x72. Bytes and read order are both unique within a folder, so no two
        // entries tie and `std::sort` need not be stable.
        if (a.entry.is_dir != b.entry.is_dir)
            return a.entry.is_dir;
        if (const auto by_key = a.key().compare(b.key()); by_key != 0)
            return by_key < 0;
        if (a.entry.ignored != b.entry.ignored)
            return !a.entry.ignored;
        if (!a.entry.ignored)
            return a.bytes() < b.bytes();
        return a.read_order < b.read_order;
    });
    std::vector<DirEntry> entries;
    entries.reserve(found.size());
    for (const auto index : order) {
        auto& item = found[index];
        // The path must be set before the entry is moved out, since `bytes()` may refer to the
        // entry's own name. Built from `key`, it has the spelling that `m_expanded` is searched
        // with.
        item.entry.path = key / item.bytes();
        entries.push_back(std::move(item.entry));
    }
    return m_listing_cache.insert_or_assign(key, std::move(entries)).first->second;
}

// The matcher goes with the listings because their `ignored` flags came from it. `m_rows` holds
// copies and stays as it was until the caller runs `rebuild`.
void FileTree::clear_cache()
{
    m_listing_cache.clear();
    m_matcher.reset();
}

// ---- rows ----

void FileTree::push_children(const fs::path& folder, std::size_t depth, std::vector<Row>& rows)
{
    // The rows copy the entries; the listing stays in the cache, where a later listing of the
    // same folder may add to it, so it is walked by index.
    const auto& entries = listing(folder);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Only folders found in `m_expanded` are descended into, so a closed one is not read at
        // all.
        const bool expanded = entries[i].is_dir && m_expanded.contains(entries[i].path);
        // A row is added before its children, so a folder stands directly above its contents. With
        // `a` open and holding `x`, next to a closed `b`, the rows are `a` at depth 0, `x` at 1
        // and `b` at 0.
        rows.push_back(Row{entries[i], depth, expanded});
        if (expanded)
            push_children(entries[i].path, depth + 1, rows);
    }
}

// Replaces `m_rows` from the root, the expanded set and the cache. On entry `m_selected` must be
// empty or index the present rows, as it is used without a check.
void FileTree::rebuild()
{
    // The path is copied, not referred to, because the row holding it is about to be replaced. If
    // no new row has that path, the selection ends up empty.
    std::optional<fs::path> remembered;
    if (m_selected)
        remembered = m_rows[*m_selected].entry.path;
    std::vector<Row> rows;
    // The top level is listed whether or not the root is in `m_expanded`; the root itself gets no
    // row.
    if (m_root)
        push_children(*m_root, 0, rows);
    m_rows = std::move(rows);
    m_selected.reset();
    if (remembered)
        m_selected = row_of(*remembered);
}

// A linear search over the visible rows, so a path inside a closed folder is not found.
std::optional<std::size_t> FileTree::row_of(const fs::path& path) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (same_path(m_rows[i].entry.path, path))
            return i;
    return std::nullopt;
}

// `row` must be a valid index, as it is stored unchecked. The wish to scroll is left on the handle
// that `render_list` gives to the list.
void FileTree::select_and_scroll(std::size_t row)
{
    m_selected = row;
    m_scroll_handle->reveal_item = row;
    m_scroll_handle->reveal_strategy = fw::ScrollState::Reveal::Center;
}

// Starts afresh even when the root is the same: only the top level is open and nothing is
// selected.
void FileTree::set_root(const std::optional<fs::path>& root, Cx& cx)
{
    m_root = root ? std::optional(path_key(normalize(*root))) : std::nullopt;
    m_expanded.clear();
    if (m_root)
        m_expanded.insert(*m_root);
    // The matcher is anchored at the old root, so it has to go too.
    clear_cache();
    // Cleared before `rebuild`, which would otherwise look for the old selection under the new
    // root.
    m_selected.reset();
    rebuild();
    cx.notify();
}

// Reads every open folder again, while the expansion and the selection carry over by path.
void FileTree::refresh(Cx& cx)
{
    clear_cache();
    rebuild();
    cx.notify();
}

// Opens the folders above a path and selects its row. A path outside the root changes nothing.
void FileTree::reveal(const fs::path& path, Cx& cx)
{
    auto target = path;
    // Only the parent is normalised, so a symbolic link is selected itself and not the place it
    // leads to.
    if (path.has_parent_path() && path.has_filename())
        target = path_key(normalize(path.parent_path()) / path.filename());
    if (!m_root)
        return;
    std::vector<fs::path> ancestors;
    // Collects the folders from the parent up to the root: for root `/p` and target `/p/a/b/f.txt`
    // these are `/p/a/b`, `/p/a` and `/p`. The first one outside the root ends the call before any
    // state has changed. The last test keeps `/`, its own parent, from looping for ever.
    for (auto at = target.parent_path();; at = at.parent_path()) {
        if (!inside(at, *m_root))
            return;
        ancestors.push_back(path_key(at));
        if (same_path(at, *m_root) || !at.has_relative_path())
            break;
    }
    // The root has no row to select. A root such as `/p` has already left in the loop, its parent
    // being outside; this catches `/`.
    if (same_path(target, *m_root))
        return;
    m_expanded.insert(ancestors.begin(), ancestors.end());
    // The cache is not cleared here, so a file created since its folder was read gets no row until
    // a `refresh`. In that case the folders stay open and the selection is dropped.
    rebuild();
    if (const auto row = row_of(target))
        select_and_scroll(*row);
    else
        m_selected.reset();
    cx.notify();
}

// Ignores files and rows out of range, so callers may pass an index that is no longer valid.
void FileTree::toggle(std::size_t row, Cx& cx)
{
    if (row >= m_rows.size() || !m_rows[row].entry.is_dir)
        return;
    // Refers into `m_rows`, so it must not be used after `rebuild`.
    const auto& path = m_rows[row].entry.path;
    // A loop is reported and never opened from here, as its contents would show the same folders
    // again inside themselves.
    if (m_rows[row].entry.link_loop) {
        cx.emit(FileTreeEvent{tree_event::OpenFailed{path, std::string(link_loop_text)}});
        return;
    }
    // `erase` returns 0 when the folder was closed, and then it is added. Only this folder's own
    // entry changes, so folders open below it are open again when it is reopened.
    if (!m_expanded.erase(path))
        m_expanded.insert(path);
    rebuild();
    cx.notify();
}

// Works in two steps: an open folder is closed, and on anything else the selection moves to the
// folder that holds it. At the top level that folder is the root, which has no row, so nothing
// happens.
void FileTree::collapse(Cx& cx)
{
    if (!m_selected)
        return;
    const auto& row = m_rows[*m_selected];
    if (row.entry.is_dir && row.is_expanded) {
        toggle(*m_selected, cx);
        return;
    }
    if (!row.entry.path.has_parent_path())
        return;
    if (const auto parent = row_of(row.entry.path.parent_path())) {
        select_and_scroll(*parent);
        cx.notify();
    }
}

// The counterpart of `collapse`: a closed folder is opened, and in an open one the selection steps
// to the next row, which is its first child when it has any.
void FileTree::expand(Cx& cx)
{
    if (!m_selected || !m_rows[*m_selected].entry.is_dir)
        return;
    if (!m_rows[*m_selected].is_expanded) {
        toggle(*m_selected, cx);
        return;
    }
    if (*m_selected + 1 < m_rows.size()) {
        m_selected = *m_selected + 1;
        cx.notify();
    }
}

// A selection inside a folder that closes is lost, because `rebuild` no longer finds its row.
void FileTree::collapse_all(Cx& cx)
{
    m_expanded.clear();
    if (m_root)
        m_expanded.insert(*m_root);
    rebuild();
    cx.notify();
}

void FileTree::select_next(Cx& cx)
{
    if (m_rows.empty())
        return;
    // Stops at the last row instead of wrapping: with 3 rows, row 2 stays at 2. The check for no
    // rows must come first, or `size() - 1` would wrap round.
    select_and_scroll(m_selected ? std::min(*m_selected + 1, m_rows.size() - 1) : 0);
    cx.notify();
}

void FileTree::select_previous(Cx& cx)
{
    if (m_rows.empty())
        return;
    // Stops at row 0, which is also where it starts when nothing is selected.
    select_and_scroll(m_selected && *m_selected > 0 ? *m_selected - 1 : 0);
    cx.notify();
}

void FileTree::open_file(const fs::path& path, bool split, Cx& cx)
{
    std::error_code error;
    // Asks the disk and not the row, which may be out of date. This overload reports errors
    // without throwing and returns false, so a file that has vanished is still passed on to be
    // opened.
    if (fs::is_directory(path, error))
        return;
    if (split)
        cx.emit(FileTreeEvent{tree_event::OpenInSplit{path}});
    else
        cx.emit(FileTreeEvent{tree_event::Open{path}});
}

void FileTree::open_selected(Cx& cx)
{
    if (!m_selected)
        return;
    if (m_rows[*m_selected].entry.is_dir)
        toggle(*m_selected, cx);
    else
        open_file(m_rows[*m_selected].entry.path, false, cx);
}

// For a new file or folder the target is the folder to create it in; for Rename and Trash it is
// the entry itself. With `/p/a/f.txt` selected, NewFile gets `/p/a` and Rename gets `/p/a/f.txt`.
// With nothing selected only the first two have a target, the root, and without a target no event
// is sent.
void FileTree::request_operation(FileOperationKind kind, Cx& cx)
{
    std::optional<fs::path> target;
    const bool on_folder = kind == FileOperationKind::NewFile || kind == FileOperationKind::NewFolder;
    if (m_selected) {
        const auto& entry = m_rows[*m_selected].entry;
        if (!on_folder || entry.is_dir)
            target = entry.path;
        else if (entry.path.has_parent_path())
            target = entry.path.parent_path();
    } else if (on_folder) {
        target = m_root;
    }
    if (target)
        cx.emit(FileTreeEvent{tree_event::FileOperation{*target, std::string(operation_name(kind))}});
}

void FileTree::copy_path(Cx& cx) const
{
    if (!m_selected)
        return;
    cx.app().platform()->write_to_clipboard({display_text(m_rows[*m_selected].entry.path), std::nullopt});
}

// Under root `/p`, `/p/a/f.txt` is copied as `a/f.txt`. Anything else is copied whole; for the
// root itself the relative form would be just `.`.
void FileTree::copy_relative_path(Cx& cx) const
{
    if (!m_selected)
        return;
    const auto& path = m_rows[*m_selected].entry.path;
    auto shown = path;
    if (m_root && inside(path, *m_root) && !same_path(path, *m_root))
        shown = path.lexically_relative(*m_root);
    cx.app().platform()->write_to_clipboard({display_text(shown), std::nullopt});
}

void FileTree::reveal_in_file_manager(Cx& cx) const
{
    if (m_selected)
        cx.app().reveal_path(m_rows[*m_selected].entry.path);
}

// Carries the selection, the open folders and the unseen marks over to their new paths; whatever
// `moved_path` gives no place for is forgotten. The root is not changed here and has to be set
// beforehand if it moved as well.
void FileTree::relocate(const fs::path& from, const std::optional<fs::path>& to, Cx& cx)
{
    const auto map = [&](const fs::path& path) { return file_operations::moved_path(path, from, to); };
    std::optional<fs::path> selection;
    // Taken first, while `m_selected` still indexes the old rows.
    if (m_selected)
        selection = map(m_rows[*m_selected].entry.path);
    std::set<fs::path> expanded;
    for (const auto& path : m_expanded)
        if (auto moved = map(path))
            expanded.insert(path_key(*moved));
    m_expanded = std::move(expanded);
    std::set<fs::path> unseen;
    for (const auto& path : m_unseen_changes)
        if (auto moved = map(path))
            unseen.insert(path_key(*moved));
    m_unseen_changes = std::move(unseen);
    clear_cache();
    // Keeps `rebuild` from searching for the old path. The new one is selected through `reveal`,
    // which also opens the folders above it.
    m_selected.reset();
    rebuild();
    cx.notify();
    if (selection)
        reveal(*selection, cx);
}

void FileTree::set_git_statuses(GitStatusMap statuses, Cx& cx)
{
    // The statuses are looked up when a row is drawn, so the rows need no rebuild.
    m_git_statuses = std::move(statuses);
    cx.notify();
}

void FileTree::set_unseen_changes(std::set<fs::path> paths, Cx& cx)
{
    m_unseen_changes.clear();
    // Converted because `render_list` searches by the exact path of the row.
    for (const auto& path : paths)
        m_unseen_changes.insert(path_key(path));
    cx.notify();
}

// A row is known here only by its index at the time it was drawn, so one beyond the present rows
// is ignored. The right button just selects; the left one also takes the focus and opens the
// entry.
void FileTree::press_row(std::size_t row, fw::MouseButton button, const fw::Modifiers& modifiers, int clicks,
                         fw::Window& window, Cx& cx)
{
    if (row >= m_rows.size())
        return;
    m_selected = row;
    if (button == fw::MouseButton::Left) {
        window.focus(m_focus_handle);
        if (m_rows[row].entry.is_dir) {
            toggle(row, cx);
        } else if (clicks >= 1) {
            // Command on macOS and Control elsewhere open the file in a split.
            const bool command =
                cx.app().key_platform() == fw::KeyPlatform::MacOS ? modifiers.platform : modifiers.control;
            open_file(m_rows[row].entry.path, command, cx);
        }
    }
    cx.notify();
}

// ---- drawing ----

fw::AnyElement FileTree::render_list(fw::Window& window, Cx& cx)
{
    const auto self = cx.weak_entity();
    const bool focused = window.is_focused(m_focus_handle);
    // The list calls this for the rows from `first` up to `last`, so only those are built. It can
    // run after `render_list` has returned, which is why it holds a weak handle and copies
    // `focused`.
    auto produce = [self, focused](std::size_t first, std::size_t last, fw::Window&, fw::App& app) {
        std::vector<fw::AnyElement> rows;
        const auto tree = self.upgrade();
        if (!tree)
            return rows;
        const auto& state = tree->read(app);
        const auto& theme = *app.global<settings::Settings>().theme();
        // The number of rows given to the list dates from the render, and there may be fewer by
        // now.
        last = std::min(last, state.m_rows.size());
        for (std::size_t i = first; i < last; ++i) {
            const auto& row = state.m_rows[i];
            const auto& colour = row_colour(row, state.m_git_statuses, theme);
            // The indent is 8 px plus 14 px a level, so a row at depth 2 starts at 36 px.
            auto element = fw::div()
                               .id("file-tree-row-" + std::to_string(i))
                               .flex_row()
                               .items(fw::Align::Center)
                               .gap(fw::rems(0.25f))
                               .h(fw::px(row_height))
                               .padding_edges({fw::px(0), fw::rems(0.5f), fw::px(0),
                                               fw::px(static_cast<float>(row.depth) * 14 + 8)})
                               .cursor(fw::CursorStyle::PointingHand)
                               .hover([hover = ui::to_color(theme.ghost_element_hover)](fw::Style& style) {
                                   style.background = hover;
                               });
            // Without the keyboard focus the selected row is shown in the fainter hover colour.
            if (state.m_selected == i)
                std::move(element).bg(ui::to_color(focused ? theme.element_selected : theme.element_hover));
            for (const auto button : {fw::MouseButton::Left, fw::MouseButton::Right}) {
                std::move(element).on_mouse_down(
                    button, [self, i](const fw::MouseDownEvent& event, fw::Window& window, fw::App& app) {
                        self.update(app, [&](FileTree& tree, Cx& cx) {
                            tree.press_row(i, event.button, event.modifiers, event.click_count, window, cx);
                        });
                    });
            }
            // Keeps its 12 px when it stays empty, so that files and link loops line up with the
            // folders.
            auto chevron = fw::div().w(fw::px(12)).flex_none();
            if (row.entry.is_dir && !row.entry.link_loop)
                std::move(chevron).child(
                    ui::icon_sized(row.is_expanded ? "chevron-down" : "chevron-right", 12, theme.text_muted));
            std::move(element).child(std::move(chevron));
            if (row.entry.is_dir) {
                std::move(element).child(
                    ui::icon_sized(row.is_expanded ? "folder-open" : "folder", 14, theme.text_muted));
            } else {
                // A copy, as `colour` refers into the shared theme. The icon gets 0.8 of the
                // text's opacity.
                auto faded = colour;
                faded.a *= 0.8f;
                std::move(element).child(ui::icon_sized(ui::icon_for_path(row.entry.path), 14, faded));
            }
            // The minimum width of 0 lets the name shrink and be cut off instead of pushing out
            // the marks after it.
            std::move(element).child(fw::div()
                                         .flex_1()
                                         .min_w(fw::px(0))
                                         .overflow_hidden()
                                         .truncate()
                                         .text_color(ui::to_color(colour))
                                         .child(fw::text(row.entry.name)));
            if (row.entry.link_loop) {
                std::move(element).child(fw::div()
                                             .flex_none()
                                             .text_size(fw::px(extra_small_text))
                                             .text_color(ui::to_color(theme.text_muted))
                                             .child(fw::text("link loop")));
            }
            if (state.m_unseen_changes.contains(row.entry.path)) {
                std::move(element).child(fw::div()
                                             .id("file-tree-unseen-" + std::to_string(i))
                                             .w(fw::px(6))
                                             .h(fw::px(6))
                                             .rounded(3)
                                             .bg(ui::to_color(theme.accent))
                                             .margin_edges({fw::px(0), fw::rems(0.25f), fw::px(0), fw::px(0)})
                                             .flex_none());
            }
            rows.push_back(fw::into_any(std::move(element)));
        }
        return rows;
    };
    // The list places rows by one fixed height, so `item_height` must equal the height each row
    // sets for itself. Starting from 0 px and growing, the list takes the space the header leaves.
    return fw::into_any(fw::uniform_list("file-tree", m_rows.size(), std::move(produce))
                            .track_scroll(m_scroll_handle)
                            .item_height(row_height)
                            .w(fw::fraction(1))
                            .h(fw::px(0))
                            .flex_grow(1));
}

std::vector<fw::AnyElement> FileTree::header_buttons_of(const theme::Theme& theme, Cx& cx) const
{
    std::vector<fw::AnyElement> buttons;
    if (!m_root)
        return buttons;
    const auto self = cx.weak_entity();
    for (const auto& spec : header_buttons) {
        // Judged at each drawing, so a change of selection must notify for the buttons to follow.
        const bool enabled = !spec.needs_selection || m_selected.has_value();
        const auto tip = std::string(spec.label);
        auto button = fw::div()
                          .id(std::string(spec.id))
                          .w(fw::px(20))
                          .h(fw::px(20))
                          .flex_none()
                          .flex_row()
                          .items(fw::Align::Center)
                          .justify(fw::Justify::Center)
                          .rounded(4)
                          .opacity(enabled ? 1.0f : 0.35f)
                          .tooltip_with(tip, ui::tooltip(tip, std::string(spec.action)))
                          .child(ui::icon_sized(spec.icon, 14, theme.text_muted));
        // A disabled button gets no handler at all, but keeps its tooltip.
        if (enabled) {
            std::move(button)
                .cursor(fw::CursorStyle::PointingHand)
                .hover([hover = ui::to_color(theme.element_hover)](fw::Style& style) { style.background = hover; })
                .on_mouse_down(fw::MouseButton::Left, [self, kind = spec.kind](const fw::MouseDownEvent&, fw::Window&,
                                                                               fw::App& app) {
                    self.update(app, [&](FileTree& tree, Cx& inner) { tree.request_operation(kind, inner); });
                });
        }
        buttons.push_back(fw::into_any(std::move(button)));
    }
    return buttons;
}

fw::Div FileTree::render(fw::Window& window, Cx& cx)
{
    const auto& settings = cx.global<settings::Settings>();
    const auto& theme = *settings.theme();
    const auto self = cx.weak_entity();
    auto root = fw::div()
                    .id("file-tree-view")
                    .key_context("FileTree")
                    .track_focus(m_focus_handle)
                    .flex_col()
                    .size_full()
                    .bg(ui::to_color(theme.surface))
                    .font_family(settings.ui_font().families())
                    .text_size(fw::px(settings.ui_text_size()))
                    .text_color(ui::to_color(theme.text));
    // Each handler names a method of the tree; the four file operations go through `request`
    // instead, because they share one method and differ only in the kind.
    fw::handle_action<act::picker::SelectPrevious>(root, self, &FileTree::select_previous);
    fw::handle_action<act::picker::SelectNext>(root, self, &FileTree::select_next);
    fw::handle_action<act::filetree::Collapse>(root, self, &FileTree::collapse);
    fw::handle_action<act::filetree::Expand>(root, self, &FileTree::expand);
    fw::handle_action<act::filetree::OpenSelected>(root, self, &FileTree::open_selected);
    fw::handle_action<act::filetree::CollapseAll>(root, self, &FileTree::collapse_all);
    fw::handle_action<act::filetree::CopyPath>(root, self, &FileTree::copy_path);
    request<act::filetree::NewFileHere>(root, self, FileOperationKind::NewFile);
    request<act::filetree::NewFolderHere>(root, self, FileOperationKind::NewFolder);
    request<act::filetree::Rename>(root, self, FileOperationKind::Rename);
    request<act::filetree::Trash>(root, self, FileOperationKind::Trash);
    fw::handle_action<act::filetree::CopyRelativePath>(root, self, &FileTree::copy_relative_path);
    fw::handle_action<act::filetree::RevealInFinder>(root, self, &FileTree::reveal_in_file_manager);

    std::string title;
    // A root such as `/` has no last component, so its whole path becomes the title.
    if (m_root)
        title = upper_case(display_text(m_root->has_filename() ? m_root->filename() : *m_root));
    std::move(root).child(fw::div()
                              .id("file-tree-header")
                              .flex_row()
                              .items(fw::Align::Center)
                              .gap(fw::rems(0.25f))
                              .h(fw::px(header_height))
                              .padding_x(fw::rems(0.75f))
                              .flex_none()
                              .text_color(ui::to_color(theme.text_muted))
                              .text_size(fw::px(extra_small_text))
                              .child(fw::div()
                                         .id("file-tree-title")
                                         .flex_1()
                                         .min_w(fw::px(0))
                                         .overflow_hidden()
                                         .child(ui::truncated_text(std::move(title))))
                              .children(header_buttons_of(theme, cx)));
    if (!m_root) {
        const auto& config = settings.config();
        const auto keys = keymap::binding_for(config, "workspace::OpenFolder", cx.app().key_platform());
        // The hint names the key bound to opening a folder for this platform, or points to the
        // menu when none is bound.
        const auto hint = keys ? fw::pretty_keys(*keys, cx.app().key_platform()) + " to open one"
                               : std::string("Open Folder… in the File menu opens one");
        std::move(root).child(fw::div()
                                  .id("file-tree-empty")
                                  .flex_col()
                                  .padding_y(fw::rems(0.5f))
                                  .padding_x(fw::rems(0.75f))
                                  .gap(fw::rems(0.25f))
                                  .text_color(ui::to_color(theme.text_muted))
                                  .child(fw::text("No folder open"))
                                  .child(fw::div().text_size(fw::px(extra_small_text)).child(fw::text(hint))));
    }
    // Added without a root as well; the list then has no rows and only fills the space.
    std::move(root).child(render_list(window, cx));
    return root;
}

// ---- the sidebar's side ----

namespace {

// Lets the sidebar use the tree through the `SidebarTree` interface. The methods can be const
// because the object holds just a handle; the state that changes lives in the entity, and each
// change goes through `update`.
class Sidebar final : public SidebarTree {
public:
    explicit Sidebar(fw::Entity<FileTree> tree) : m_tree(std::move(tree)) {}
    fw::EntityId entity_id() const override { return m_tree.id(); }
    fw::FocusHandle focus_handle(const fw::App& app) const override { return m_tree.read(app).focus_handle(); }
    fw::AnyElement render() const override { return std::make_unique<fw::ViewElement>(fw::AnyView(m_tree)); }
    void set_root(const std::optional<fs::path>& root, fw::AppContext& cx) const override
    {
        m_tree.update(cx, [&](FileTree& tree, FileTree::Cx& inner) { tree.set_root(root, inner); });
    }
    fw::Subscription on_event(std::function<void(const FileTreeEvent&, fw::App&)> handler,
                              fw::AppContext& cx) const override
    {
        return cx.subscribe(
            m_tree, [handler = std::move(handler)](const FileTreeEvent& event, fw::App& app) { handler(event, app); });
    }
    void set_git_status(GitStatusMap statuses, fw::AppContext& cx) const override
    {
        m_tree.update(cx,
                      [&](FileTree& tree, FileTree::Cx& inner) { tree.set_git_statuses(std::move(statuses), inner); });
    }
    void set_changed_unseen(std::set<fs::path> paths, fw::AppContext& cx) const override
    {
        m_tree.update(cx,
                      [&](FileTree& tree, FileTree::Cx& inner) { tree.set_unseen_changes(std::move(paths), inner); });
    }
    void rebuild(fw::AppContext& cx) const override
    {
        // Calls `refresh` and not the tree's own `rebuild`, which would reuse the cached listings
        // and miss changes on disk.
        m_tree.update(cx, [&](FileTree& tree, FileTree::Cx& inner) { tree.refresh(inner); });
    }
    void reveal(const fs::path& path, fw::AppContext& cx) const override
    {
        m_tree.update(cx, [&](FileTree& tree, FileTree::Cx& inner) { tree.reveal(path, inner); });
    }
    void relocate(const fs::path& from, const std::optional<fs::path>& to, fw::AppContext& cx) const override
    {
        m_tree.update(cx, [&](FileTree& tree, FileTree::Cx& inner) { tree.relocate(from, to, inner); });
    }

private:
    fw::Entity<FileTree> m_tree;
};

}  // namespace

// The tree is created as an entity of its own, and the adapter returned here shares ownership of
// it through its handle.
std::shared_ptr<const SidebarTree> make_sidebar_tree(const std::optional<fs::path>& root, fw::Window& window,
                                                     fw::AppContext& cx)
{
    return std::make_shared<Sidebar>(
        cx.new_entity<FileTree>([&](FileTree::Cx& inner) { return FileTree::create(root, window, inner); }));
}

}  // namespace orv::workspace::file_tree
