/*
 * Turns one load and the view's inputs into the flat row list, and answers questions about
 * finished rows. Builder first groups comments and drafts by anchor, then appends the description,
 * threads of files the diff does not show, and each file with its header, threads and hunks. Whole
 * and partial builds run the same steps, so a partial list is a prefix of the whole one.
 * OwnedRowInputs copies the inputs for a build that runs later. The comparison and lookup
 * functions at the end read rows through their indices, so each row must be paired with the load
 * it was built from.
 */
#include "diff_view/rows.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "review/progress.h"
#include "syntax/language.h"

namespace orv::diff_view {

namespace {

using git::diff::LineKind;

// Indices into the load's comments and into the inputs' drafts. Both lists are filled in ascending
// order, so the front entry is the thread's earliest comment in load order.
struct Lists {
    std::vector<std::size_t> comments;
    std::vector<std::size_t> drafts;
};

using Threads = std::map<Anchor, Lists>;

// Threads without comments first, then by their first comment.
std::pair<bool, std::size_t> first_comment(const Lists& lists)
{
    // False sorts before true, which puts threads that hold just drafts first. They compare equal
    // to each other, so the stable sorts that use this keep them in map order.
    if (lists.comments.empty())
        return {false, 0};
    return {true, lists.comments.front()};
}

// Groups comments and drafts under the place where they hang. The map orders by path, then key,
// then line, and add_file needs that order to find one file's threads as a single run.
Threads index_threads(const Loaded& loaded, std::span<const review::gh::DraftComment> drafts)
{
    Threads threads;
    std::unordered_map<std::uint64_t, Anchor> by_id;
    for (std::size_t i = 0; i < loaded.comments.size(); ++i) {
        const auto& comment = loaded.comments[i];
        Anchor anchor;
        // A reply takes its parent's anchor whatever its own line says, so a thread stays in one
        // row. The parent must come earlier in the load; otherwise the reply is placed by its own
        // fields, like a first comment: outdated, then current line, then original line, then the
        // file as a whole.
        const auto parent = comment.in_reply_to_id ? by_id.find(*comment.in_reply_to_id) : by_id.end();
        if (parent != by_id.end())
            anchor = parent->second;
        else if (comment.outdated)
            anchor = {comment.path, file_level("OUTDATED", comment), 0};
        else if (const auto line = comment.line ? comment.line : comment.original_line)
            anchor = {comment.path, comment.side.value_or("RIGHT"), *line};
        else
            anchor = {comment.path, file_level("FILE", comment), 0};
        threads[anchor].comments.push_back(i);
        // The anchor is moved away here, so its use as the map key must come first. Replies to
        // this reply then find the same anchor.
        by_id.insert_or_assign(comment.id, std::move(anchor));
    }
    // A draft with the same path, side and line as a comment lands in that comment's thread;
    // otherwise it starts a thread without comments.
    for (std::size_t i = 0; i < drafts.size(); ++i)
        threads[Anchor{drafts[i].path, drafts[i].side, drafts[i].line}].drafts.push_back(i);
    return threads;
}

// Builds one list and is then dropped. It holds references to the load, the inputs and the output,
// so these must outlive it.
class Builder {
public:
    Builder(const Loaded& loaded, const RowInputs& inputs, std::vector<Row>& rows)
        : m_loaded(loaded), m_inputs(inputs), m_threads(index_threads(loaded, inputs.drafts)), m_rows(rows)
    {
    }

    // The default for `wanted` is the largest size, which means no limit.
    void build(std::size_t wanted = static_cast<std::size_t>(-1))
    {
        if (m_loaded.detail && !trim_white_space(m_loaded.detail->body).empty())
            m_rows.emplace_back(row::Description{});
        std::vector<std::string> paths;
        paths.reserve(m_loaded.files.size());
        // Room for a row per line, the most any layout needs, so the list is never moved.
        std::size_t most = 1;
        for (const auto& file : m_loaded.files) {
            paths.push_back(review::progress::display_path(file));
            // Two rows are counted for the file's header and its note or rendered body, then one
            // for each hunk header. The starting 1 is for the description.
            most += 2 + file.hunks.size();
            for (const auto& hunk : file.hunks)
                most += hunk.lines.size();
        }
        m_rows.reserve(most);
        top_threads(paths);
        // The limit is checked between files, so a file is never cut in the middle. With `wanted`
        // 100 and files of 40, 50 and 30 rows, the count goes 40, 90, 120 and the build stops
        // after the third.
        for (std::size_t f = 0; f < m_loaded.files.size() && m_rows.size() < wanted; ++f)
            add_file(f, paths[f]);
    }

private:
    // "FILE" and "OUTDATED" threads of files the diff does not show.
    void top_threads(const std::vector<std::string>& paths)
    {
        const std::set<std::string_view> shown(paths.begin(), paths.end());
        std::vector<Threads::const_iterator> top;
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (anchor_kind(it->first.key) && !shown.contains(it->first.path))
                top.push_back(it);
        }
        // The map orders these by key, which compares thread ids as text. Sorting by first comment
        // restores the load's order within each path.
        std::stable_sort(top.begin(), top.end(), [](auto a, auto b) {
            if (a->first.path != b->first.path)
                return a->first.path < b->first.path;
            return first_comment(a->second) < first_comment(b->second);
        });
        for (const auto it : top)
            add_thread(it->first, &it->second);
    }

    void add_file(std::size_t f, const std::string& path)
    {
        const auto& file = m_loaded.files[f];
        m_rows.emplace_back(row::FileHeader{f});
        // A folded file keeps just its header; its threads are hidden with its hunks.
        if (m_inputs.collapsed_files && m_inputs.collapsed_files->contains(path))
            return;

        // The threads of this file, by kind.
        std::vector<Threads::const_iterator> file_level_threads[2];
        std::vector<Threads::const_iterator> line_threads;
        // An empty key sorts before any other, so this finds the path's first thread, and the walk
        // ends at the next path.
        for (auto it = m_threads.lower_bound(Anchor{path, {}, 0}); it != m_threads.end() && it->first.path == path;
             ++it) {
            const auto kind = anchor_kind(it->first.key);
            if (!kind)
                line_threads.push_back(it);
            else if (*kind == "FILE")
                file_level_threads[0].push_back(it);
            else if (*kind == "OUTDATED")
                file_level_threads[1].push_back(it);
        }
        for (auto& group : file_level_threads) {
            std::stable_sort(group.begin(), group.end(),
                             [](auto a, auto b) { return first_comment(a->second) < first_comment(b->second); });
            for (const auto it : group)
                add_thread(it->first, &it->second);
        }
        // Decided before beyond_threads takes entries out of the list. An open editor on a line
        // counts too, since it needs a row even where no thread exists yet.
        m_lines_have_threads = !line_threads.empty() || (m_inputs.editor && m_inputs.editor->anchor.path == path &&
                                                         !anchor_kind(m_inputs.editor->anchor.key));
        if (!line_threads.empty())
            beyond_threads(file, path, line_threads);

        if (file.binary)
            return void(m_rows.emplace_back(row::Note{f}));
        if (file.mode_note()) {
            m_rows.emplace_back(row::Note{f});
            // A change of mode alone ends with its note; a file that also has changed lines goes
            // on to show them below it.
            if (file.hunks.empty())
                return;
        }
        if (m_inputs.rendered_markdown && !m_inputs.result_open && m_inputs.markdown_renders &&
            syntax::language_for_path(path) == syntax::LanguageId::Markdown && m_loaded.texts.contains(f))
            return void(m_rows.emplace_back(row::Rendered{f}));

        for (std::size_t h = 0; h < file.hunks.size(); ++h)
            add_hunk(f, h, path);
    }

    // Line threads on lines no hunk of the file shows, under the header, by line.
    void beyond_threads(const git::diff::FileDiff& file, const std::string& path,
                        std::vector<Threads::const_iterator>& line_threads)
    {
        // Must match what line_threads_of looks up: new numbers for any line that has one, old
        // numbers for deleted lines only. A LEFT thread on a context line is therefore not visible
        // here and goes under the header, where it would otherwise get no row.
        std::set<std::pair<bool, std::uint64_t>> visible;  // (left side, line)
        for (const auto& hunk : file.hunks) {
            for (const auto& line : hunk.lines) {
                if (line.new_line)
                    visible.insert({false, *line.new_line});
                if (line.kind == LineKind::Deleted && line.old_line)
                    visible.insert({true, *line.old_line});
            }
        }
        std::erase_if(line_threads, [&](auto it) {
            const auto& anchor = it->first;
            if (anchor.key == "RIGHT")
                return visible.contains({false, anchor.line});
            if (anchor.key == "LEFT")
                return visible.contains({true, anchor.line});
            return false;
        });
        std::stable_sort(line_threads.begin(), line_threads.end(), [](auto a, auto b) {
            if (a->first.line != b->first.line)
                return a->first.line < b->first.line;
            return first_comment(a->second) < first_comment(b->second);
        });
        // The row's anchor has a new key, such as "BEYOND:LEFT", which the map does not contain,
        // so the lists are passed along rather than looked up.
        for (const auto it : line_threads)
            add_thread(Anchor{path, fmt::format("BEYOND:{}", it->first.key), it->first.line}, &it->second);
    }

    void add_hunk(std::size_t f, std::size_t h, const std::string& path)
    {
        const auto& hunk = m_loaded.files[f].hunks[h];
        // With nothing marked, no hunk key is looked up or computed. Otherwise the load's stored
        // key is preferred, and one is computed from the path, lines and old start only where the
        // load has none.
        if (m_inputs.reviewed_hunks && !m_inputs.reviewed_hunks->empty()) {
            const auto key = m_loaded.hunk_keys.find({f, h});
            const bool reviewed = key != m_loaded.hunk_keys.end()
                                      ? m_inputs.reviewed_hunks->contains(key->second)
                                      : m_inputs.reviewed_hunks->contains(
                                            review::progress::hunk_key_at(path, hunk.lines, hunk.old_start));
            if (reviewed)
                return void(m_rows.emplace_back(row::ReviewedHunk{f, h}));
        }
        m_rows.emplace_back(row::HunkHeader{f, h});
        const auto& lines = hunk.lines;
        if (m_inputs.unified) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // In the unified layout `left` holds the index for added lines as well, and
                // `right` stays empty.
                m_rows.emplace_back(row::Line{f, h, static_cast<std::uint32_t>(i), std::nullopt});
                line_threads_of(path, lines[i]);
            }
            return;
        }
        std::size_t i = 0;
        while (i < lines.size()) {
            if (lines[i].kind == LineKind::Context) {
                m_rows.emplace_back(row::Line{f, h, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
                line_threads_of(path, lines[i]);
                ++i;
            } else if (lines[i].kind == LineKind::Added) {
                m_rows.emplace_back(row::Line{f, h, std::nullopt, static_cast<std::uint32_t>(i)});
                line_threads_of(path, lines[i]);
                ++i;
            } else {
                // Pairs a run of deleted lines with the added run right after it. With deleted
                // lines at 3 to 5 and added ones at 6 and 7, i is 3, j is 6 and k is 8, giving the
                // pairs (3, 6), (4, 7) and (5, none). This branch relies on the line being
                // Deleted: that is what moves j past i and keeps the loop advancing.
                auto j = i;
                while (j < lines.size() && lines[j].kind == LineKind::Deleted)
                    ++j;
                auto k = j;
                while (k < lines.size() && lines[k].kind == LineKind::Added)
                    ++k;
                const auto deleted = j - i;
                const auto added = k - j;
                for (std::size_t n = 0; n < std::max(deleted, added); ++n) {
                    const auto left = n < deleted ? std::optional(static_cast<std::uint32_t>(i + n)) : std::nullopt;
                    const auto right = n < added ? std::optional(static_cast<std::uint32_t>(j + n)) : std::nullopt;
                    m_rows.emplace_back(row::Line{f, h, left, right});
                    if (!m_lines_have_threads)
                        continue;
                    if (left)
                        line_threads_of(path, lines[*left]);
                    if (right)
                        line_threads_of(path, lines[*right]);
                }
                i = k;
            }
        }
    }

    // Adds the thread and editor rows below a line. A context line has numbers on both sides but
    // is looked up on the right only, so its thread cannot appear twice.
    void line_threads_of(const std::string& path, const git::diff::DiffLine& line)
    {
        if (!m_lines_have_threads)
            return;
        if (line.new_line)
            add_thread(Anchor{path, "RIGHT", *line.new_line}, nullptr);
        if (line.kind == LineKind::Deleted && line.old_line)
            add_thread(Anchor{path, "LEFT", *line.old_line}, nullptr);
    }

    // `lists` are the anchor's own when known; else they are looked up.
    void add_thread(const Anchor& anchor, const Lists* lists)
    {
        if (!lists) {
            const auto found = m_threads.find(anchor);
            lists = found == m_threads.end() ? nullptr : &found->second;
        }
        if (lists && (!lists->comments.empty() || !lists->drafts.empty()))
            m_rows.emplace_back(row::Thread{anchor, lists->comments, lists->drafts});
        // Checked even when no thread was found, so a first comment on a line gets its editor; in
        // an existing thread the editor follows the comments.
        if (m_inputs.editor && m_inputs.editor->anchor == anchor)
            m_rows.emplace_back(row::CommentEditor{anchor, m_inputs.editor->reply_to});
    }

    const Loaded& m_loaded;
    const RowInputs& m_inputs;
    // Not changed after construction, because the build keeps iterators into it while sorting and
    // adding threads.
    Threads m_threads;
    std::vector<Row>& m_rows;
    // Holds for the current file only: add_file sets it before adding hunks, and line_threads_of
    // then skips the map lookups for files without line threads.
    bool m_lines_have_threads = false;
};

}  // namespace

std::string file_level(std::string_view kind, const review::gh::ReviewComment& comment)
{
    // With a thread id, comments of one thread share a key even when a reply's parent was not
    // found. Thread id "T1" gives "FILE:T1"; without one, comment 57 gives "FILE:57".
    if (!comment.thread_id.empty())
        return fmt::format("{}:{}", kind, comment.thread_id);
    return fmt::format("{}:{}", kind, comment.id);
}

std::optional<std::string_view> anchor_kind(std::string_view key)
{
    // Without a colon the whole key is the word, so "RIGHT" is compared in full and gives none.
    // The result points into `key` and is valid only as long as that text is.
    const auto word = key.substr(0, key.find(':'));
    if (word == "FILE" || word == "BEYOND" || word == "OUTDATED")
        return word;
    return std::nullopt;
}

std::vector<Row> build_rows(const Loaded* loaded, const RowInputs& inputs)
{
    std::vector<Row> rows;
    build_rows_into(rows, loaded, inputs);
    return rows;
}

void build_rows_into(std::vector<Row>& rows, const Loaded* loaded, const RowInputs& inputs)
{
    rows.clear();
    if (loaded)
        Builder(*loaded, inputs, rows).build();
}

void build_first_rows_into(std::vector<Row>& rows, const Loaded* loaded, const RowInputs& inputs, std::size_t wanted)
{
    // Clearing keeps the vector's capacity, and without a load the list stays empty.
    rows.clear();
    if (loaded)
        Builder(*loaded, inputs, rows).build(wanted);
}

OwnedRowInputs::OwnedRowInputs(const RowInputs& inputs)
    : unified(inputs.unified), rendered_markdown(inputs.rendered_markdown), result_open(inputs.result_open),
      markdown_renders(inputs.markdown_renders), drafts(inputs.drafts.begin(), inputs.drafts.end())
{
    // A null pointer stays an empty optional, so inputs() can give back null instead of an empty
    // set.
    if (inputs.reviewed_hunks)
        reviewed_hunks = *inputs.reviewed_hunks;
    if (inputs.collapsed_files)
        collapsed_files = *inputs.collapsed_files;
    if (inputs.editor)
        editor = *inputs.editor;
}

// The result points into this object, so it must stay alive and unchanged until the build is done,
// as the local copy in ShownRows::finish does.
RowInputs OwnedRowInputs::inputs() const
{
    RowInputs inputs;
    inputs.reviewed_hunks = reviewed_hunks ? &*reviewed_hunks : nullptr;
    inputs.collapsed_files = collapsed_files ? &*collapsed_files : nullptr;
    inputs.unified = unified;
    inputs.rendered_markdown = rendered_markdown;
    inputs.result_open = result_open;
    inputs.markdown_renders = markdown_renders;
    inputs.drafts = drafts;
    inputs.editor = editor ? &*editor : nullptr;
    return inputs;
}

namespace {

bool same_file(const git::diff::FileDiff& a, const git::diff::FileDiff& b)
{
    // The line counts are part of the match, so one more added line in a file makes its header and
    // all its hunk and line rows count as different.
    return a.old_path == b.old_path && a.new_path == b.new_path && a.added == b.added && a.deleted == b.deleted;
}

bool same_side(const git::diff::Hunk& a, std::optional<std::uint32_t> a_line, const git::diff::Hunk& b,
               std::optional<std::uint32_t> b_line)
{
    // Two empty sides match; an empty side never matches a filled one.
    if (!a_line || !b_line)
        return !a_line && !b_line;
    const auto& x = a.lines[*a_line];
    const auto& y = b.lines[*b_line];
    // Line numbers are not compared, so a line that moved from 10 to 12 with the same kind and
    // text still matches.
    return x.kind == y.kind && x.text == y.text;
}

}  // namespace

bool same_content(const Row& a, const Loaded& a_loaded, const Row& b, const Loaded& b_loaded)
{
    // Within one load equal indices mean equal content, so the rows are compared directly, threads
    // and editors included.
    if (&a_loaded == &b_loaded)
        return a == b;
    // The std::get calls on `b` below rely on this check; they would throw for a row of another
    // kind.
    if (a.index() != b.index())
        return false;
    const auto a_file = file_of(a);
    const auto b_file = file_of(b);
    // Threads, editors and the description have no file, so across two loads they never match.
    // ShownRows then has them measured again instead of keeping their old heights.
    if (!a_file || !b_file || !same_file(a_loaded.files[*a_file], b_loaded.files[*b_file]))
        return false;
    const auto hunk_of = [](const Loaded& loaded, std::size_t file, std::size_t hunk) -> const git::diff::Hunk& {
        return loaded.files[file].hunks[hunk];
    };
    if (std::holds_alternative<row::FileHeader>(a))
        return (*a_file == 0) == (*b_file == 0);  // the first header has no gap above it
    if (const auto* header = std::get_if<row::HunkHeader>(&a))
        return same_lines(hunk_of(a_loaded, *a_file, header->hunk),
                          hunk_of(b_loaded, *b_file, std::get<row::HunkHeader>(b).hunk));
    if (const auto* reviewed = std::get_if<row::ReviewedHunk>(&a))
        return same_lines(hunk_of(a_loaded, *a_file, reviewed->hunk),
                          hunk_of(b_loaded, *b_file, std::get<row::ReviewedHunk>(b).hunk));
    if (const auto* line = std::get_if<row::Line>(&a)) {
        const auto& other = std::get<row::Line>(b);
        const auto& a_hunk = hunk_of(a_loaded, *a_file, line->hunk);
        const auto& b_hunk = hunk_of(b_loaded, *b_file, other.hunk);
        return same_side(a_hunk, line->left, b_hunk, other.left) && same_side(a_hunk, line->right, b_hunk, other.right);
    }
    return false;
}

std::optional<HunkId> hunk_at(std::span<const Row> rows, std::size_t index)
{
    // Without this, the size minus one below would wrap around for an empty list.
    if (rows.empty())
        return std::nullopt;
    // Starts one past the clamped index because the condition decrements before the body runs;
    // this visits row 0 and stops without wrapping. For index 12 in 10 rows the first row read is
    // 9. Thread, editor, note and rendered rows match none of the cases, so the search moves up
    // past them: a thread below a line gives that line's hunk, one directly under a file header
    // gives none.
    for (auto i = std::min(index, rows.size() - 1) + 1; i-- > 0;) {
        const auto& row = rows[i];
        if (const auto* header = std::get_if<row::HunkHeader>(&row))
            return HunkId{header->file, header->hunk};
        if (const auto* reviewed = std::get_if<row::ReviewedHunk>(&row))
            return HunkId{reviewed->file, reviewed->hunk};
        if (const auto* line = std::get_if<row::Line>(&row))
            return HunkId{line->file, line->hunk};
        if (std::holds_alternative<row::FileHeader>(row))
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace orv::diff_view
