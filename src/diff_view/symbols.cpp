/*
 * Finds the label and the old and new texts for the hunks of a diff, and moves the view between
 * labelled hunks. `enrich_symbols` runs `compute_symbols` in the background on a shared load; it
 * settles the revisions, reads the blobs in one batch, rebuilds each file's texts and parses those
 * whose labels cannot be taken from an earlier load. `apply_symbols` then puts the result into a
 * copy of the load still shown, provided it is the same one. `symbol_at` and `symbol_jump` read
 * the labels through the hunk header rows.
 */
#include "diff_view/symbols.h"

#include <unordered_map>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "diff_view/diff_view.h"
#include "diff_view/result.h"
#include "git/command.h"
#include "process/process.h"
#include "review/progress.h"
#include "syntax/cache/cache.h"
#include "syntax/symbols/symbols.h"

namespace orv::diff_view {

namespace {

using git::diff::LineKind;

struct ParserDeleter {
    void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// Drops a CR only when an LF follows it: "a\r\nb\rc" becomes "a\nb\rc". A lone CR stays, as it
// does not end a line for `line_starts` either.
std::string lf_only(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

// The repository's top level as git reports it, else the root itself.
std::filesystem::path top_level(const std::filesystem::path& root)
{
    const auto top = git::run_read(root, {"rev-parse", "--show-toplevel"});
    if (!top)
        return root;
    const auto trimmed = trim_white_space(*top);
    return trimmed.empty() ? root : std::filesystem::path(std::string(trimmed));
}

// Fetches a request's head when the repository lacks it, from the origin the request was listed
// from only. The fetch leaves FETCH_HEAD alone and cannot hang the computation.
void ensure_head(const std::filesystem::path& dir, const source::Request& request, const std::string& head)
{
    // Succeeds only when the object exists here and resolves to a commit, in which case the
    // network is not touched.
    if (git::run_read(dir, {"cat-file", "-e", "--end-of-options", head + "^{commit}"}))
        return;
    if (!origin_still(dir, request.remote))
        return;
    auto fetch = git::command::command(dir);
    for (const auto* arg : {"fetch", "--quiet", "--no-write-fetch-head", "--end-of-options", "origin"})
        fetch.arg(arg);
    // The outcome is ignored on purpose: when the fetch fails, the head stays absent, `merge_base`
    // falls back to the plain base, and new texts that cannot be matched with a blob at the head
    // are left out.
    fetch.arg(symbols::request_head_ref(request.kind, request.number));
    (void)process::output_within(std::move(fetch), std::nullopt,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(symbols::fetch_deadline));
}

// The base the old texts are read at: the merge base of the base and the head when git finds one.
std::string merge_base(const std::filesystem::path& dir, const std::string& base, const std::string& head)
{
    // A base that is not an object id goes back unchanged, without asking git.
    if (!result::is_object_id(base))
        return base;
    const auto found = git::run_read(dir, {"merge-base", "--end-of-options", base, head});
    if (!found)
        return base;
    const auto id = std::string(trim_white_space(*found));
    return result::is_object_id(id) ? id : base;
}

// Line starts of a text split at LF.
std::vector<std::size_t> line_starts(std::string_view text)
{
    // The first line starts at 0 even in an empty text, and a final LF opens one more, empty line:
    // "a\nb\n" gives 0, 2 and 4.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.push_back(i + 1);
    }
    return starts;
}

// Labels the hunks of one file from a tree of `text`.
void label_file(std::size_t index, const git::diff::FileDiff& file, std::string_view text, bool parsed_new,
                std::map<HunkId, std::string>& labels)
{
    const auto language = syntax::language_for_path(review::progress::display_path(file));
    const auto grammar = syntax::cache::grammar(language);
    // A file without a usable grammar just gets no labels; its texts are still kept by
    // `compute_symbols`.
    if (!grammar || !*grammar || !(*grammar)->language)
        return;
    const auto abi = ts_language_abi_version((*grammar)->language);
    // Grammars outside this ABI range are turned away before a parser is made for them.
    if (abi < 13 || abi > 15)
        return;
    std::unique_ptr<TSParser, ParserDeleter> parser{ts_parser_new()};
    if (!ts_parser_set_language(parser.get(), (*grammar)->language))
        return;
    std::unique_ptr<TSTree, TreeDeleter> tree{
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<std::uint32_t>(text.size()))};
    if (!tree)
        return;
    const auto root = ts_tree_root_node(tree.get());
    const auto starts = line_starts(text);
    for (std::size_t h = 0; h < file.hunks.size(); ++h) {
        const auto line = symbols::label_line(file.hunks[h], parsed_new);
        // The hunk may name a line the text does not have; it then stays unlabelled instead of
        // reading past the end of `starts`.
        if (line > starts.size())
            continue;
        const auto start = starts[line - 1];
        const auto end = line < starts.size() ? starts[line] - 1 : text.size();
        if (auto label = syntax::symbols::symbol_path(root, text, language, start, end))
            labels.emplace(HunkId{index, h}, std::move(*label));
    }
}

}  // namespace

namespace symbols {

std::string request_head_ref(forge::Kind kind, std::uint64_t number)
{
    return kind == forge::Kind::GitLab ? fmt::format("refs/merge-requests/{}/head", number)
                                       : fmt::format("refs/pull/{}/head", number);
}

std::uint32_t label_line(const git::diff::Hunk& hunk, bool new_text_parsed)
{
    const auto wanted = new_text_parsed ? LineKind::Added : LineKind::Deleted;
    for (const auto& line : hunk.lines) {
        if (line.kind != wanted)
            continue;
        const auto number = new_text_parsed ? line.new_line : line.old_line;
        if (number)
            return std::max<std::uint32_t>(1, *number);
    }
    // Reached when the hunk has no numbered line of the wanted kind, such as a pure deletion
    // labelled from the new text. A start of 0, which a diff uses for an empty side, is raised to
    // 1 to stay a valid line number.
    return std::max<std::uint32_t>(1, new_text_parsed ? hunk.new_start : hunk.old_start);
}

}  // namespace symbols

Symbols compute_symbols(const std::filesystem::path& root, const DiffSource& source,
                        std::span<const git::diff::FileDiff> files, const std::optional<std::string>& head,
                        const std::string& base, const Loaded* before)
{
    Symbols out;
    std::unordered_map<std::string, std::size_t> files_before;
    // An earlier load whose texts were not computed yet has nothing to compare with, so it is left
    // out and every file with texts is parsed.
    if (before && before->texts_computed) {
        for (std::size_t f = 0; f < before->files.size(); ++f)
            files_before.emplace(review::progress::display_path(before->files[f]), f);
    }
    // The labels `before` has for the same texts and hunks, which a parse would find again.
    const auto kept_labels = [&](std::size_t f, const FileTexts& texts) {
        const auto found = files_before.find(review::progress::display_path(files[f]));
        if (found == files_before.end())
            return false;
        const auto old_texts = before->texts.find(found->second);
        // Both sides must already have LF line ends: the stored texts went through `lf_only`, so
        // the new ones have to as well before this is called. Otherwise an unchanged CRLF file
        // would look different and be parsed again.
        if (old_texts == before->texts.end() || old_texts->second.old_text != texts.old_text ||
            old_texts->second.new_text != texts.new_text || before->files[found->second].hunks != files[f].hunks)
            return false;
        for (std::size_t h = 0; h < files[f].hunks.size(); ++h) {
            // A hunk that had no label before is left without one and still counts as kept, since
            // a parse of the same text would find none either. The label moves to the file's new
            // index, say from {4, 0} to {2, 0}.
            if (const auto label = before->symbol_labels.find({found->second, h}); label != before->symbol_labels.end())
                out.labels.emplace(HunkId{f, h}, label->second);
        }
        return true;
    };
    const auto dir = top_level(root);
    auto old_revision = std::string(trim_white_space(base));
    std::optional<std::string> head_revision;
    const auto* request = std::get_if<source::Request>(&source);
    // Without a valid head id a request is handled like the other sources: the base is used as
    // given and the new texts are not checked against a head.
    if (request && head && result::is_object_id(trim_white_space(*head))) {
        head_revision = std::string(trim_white_space(*head));
        // Has to come before `merge_base`, which can only find a common ancestor once the head
        // commit is in the repository.
        ensure_head(dir, *request, *head_revision);
        old_revision = merge_base(dir, old_revision, *head_revision);
    }

    // Every blob of the computation in one batch: the old sides and, for a request, the new
    // sides at its head.
    std::vector<std::string> names;
    // Indexed like `files`; an entry stays empty where the head has no text to compare with, as
    // for a deleted or binary file.
    std::vector<std::optional<std::string>> head_names(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        if (auto name = result::old_blob(source, files[f], old_revision))
            names.push_back(std::move(*name));
        if (head_revision && files[f].new_path && !files[f].deleted && !files[f].binary) {
            head_names[f] = result::object_name(*head_revision, *files[f].new_path);
            names.push_back(*head_names[f]);
        }
    }
    auto blobs = result::Blobs::read(dir, names);
    // A failed batch does not end the computation; it goes on with no blobs.
    if (!blobs)
        blobs = result::Blobs{};

    for (std::size_t f = 0; f < files.size(); ++f) {
        const auto& file = files[f];
        auto texts = result::file_texts(*blobs, source, file, old_revision);
        if (!texts)
            continue;
        // A request's new text is kept only when it equals the blob at the head byte for byte, so
        // labels are not drawn from a text the request does not contain. This comes before
        // `lf_only`, because the blob still has its own line ends. A file that fails gets neither
        // texts nor labels.
        if (head_revision && texts->new_text) {
            const auto* at_head = head_names[f] ? blobs->find(*head_names[f]) : nullptr;
            if (!at_head || *at_head != *texts->new_text)
                continue;
        }
        if (texts->old_text)
            texts->old_text = lf_only(std::move(*texts->old_text));
        if (texts->new_text)
            texts->new_text = lf_only(std::move(*texts->new_text));
        const bool parsed_new = texts->new_text.has_value();
        // The two branches differ in value category, so this makes a temporary string whose life
        // the reference extends. A file without a new text is parsed from its old one, and with
        // neither from an empty string.
        const auto& parsed = parsed_new ? *texts->new_text : texts->old_text.value_or(std::string());
        if (!kept_labels(f, *texts))
            label_file(f, file, parsed, parsed_new, out.labels);
        // Moved out last, as `kept_labels` still compares these texts.
        out.texts.emplace(f, std::move(*texts));
    }
    return out;
}

std::optional<std::string> symbol_at(std::span<const Row> rows, const Loaded& loaded, std::size_t index)
{
    if (rows.empty())
        return std::nullopt;
    // Counts down without the unsigned index wrapping: with 5 rows and an index of 9, `i` starts
    // at 5, the first row looked at is 4 and the last is 0.
    for (auto i = std::min(index, rows.size() - 1) + 1; i-- > 0;) {
        // Stops at the file's own header, so a row above its first hunk does not take a label from
        // the file before.
        if (std::holds_alternative<row::FileHeader>(rows[i]))
            return std::nullopt;
        if (const auto* header = std::get_if<row::HunkHeader>(&rows[i])) {
            const auto found = loaded.symbol_labels.find({header->file, header->hunk});
            // The nearest hunk header decides even when it has no label; looking further up would
            // name a definition this hunk does not change.
            if (found == loaded.symbol_labels.end())
                return std::nullopt;
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> symbol_jump(std::span<const Row> rows, const Loaded& loaded, std::size_t active,
                                       Direction direction)
{
    if (rows.empty())
        return std::nullopt;
    active = std::min(active, rows.size() - 1);
    const auto current = symbol_at(rows, loaded, active);
    // A row is a target when it is a labelled hunk header whose label is not the current one.
    // Neighbouring hunks of one definition are thus skipped: with labels A, A, B, a forward jump
    // from the first A lands on B.
    const auto lands = [&](std::size_t i) {
        const auto* header = std::get_if<row::HunkHeader>(&rows[i]);
        if (!header)
            return false;
        const auto found = loaded.symbol_labels.find({header->file, header->hunk});
        return found != loaded.symbol_labels.end() && (!current || found->second != *current);
    };
    if (direction == Direction::Forward) {
        for (auto i = active + 1; i < rows.size(); ++i) {
            if (lands(i))
                return i;
        }
    } else {
        // Begins at the row above `active`. From B in A, A, B it lands on the second A, the
        // nearest header and not the first of its group.
        for (auto i = active; i-- > 0;) {
            if (lands(i))
                return i;
        }
    }
    return std::nullopt;
}

}  // namespace orv::diff_view

namespace orv::diff_view {

void DiffView::enrich_symbols(std::shared_ptr<const Loaded> loaded, std::uint64_t generation, Cx& cx,
                              std::shared_ptr<const Loaded> before)
{
    // Without a root there is no repository to ask, and the load simply stays without labels.
    if (!m_root || !loaded)
        return;
    std::optional<std::string> head;
    if (loaded->detail)
        head = loaded->detail->head_ref_oid;
    // The load is shared, not copied: a copy of a large change's lines costs the first frame more
    // than drawing it.
    auto work = [root = *m_root, source = m_source, loaded, head = std::move(head), before = std::move(before)] {
        return compute_symbols(root, source, loaded->files, head, loaded->tree, before.get());
    };
    // The task is detached, so nothing waits for it or cancels it here; `apply_symbols` decides on
    // arrival whether the result is still wanted. Capturing `loaded` keeps the load alive to be
    // compared there.
    cx.spawn_background(std::move(work), [generation, loaded](DiffView& view, Symbols symbols, Cx& inner) {
          view.apply_symbols(generation, loaded, std::move(symbols), inner);
      }).detach();
}

void DiffView::apply_symbols(std::uint64_t generation, const std::shared_ptr<const Loaded>& base, Symbols symbols,
                             Cx& cx)
{
    // Highlight passes replace the loaded data with copies of the same load; the generation tells
    // whether the load these symbols were computed for is still the one shown.
    if (!m_load.current(generation) || !m_load.loaded() || m_load.loaded()->files.size() != base->files.size() ||
        m_load.loaded()->tree != base->tree)
        return;
    // The current load is shared and const, so the result goes into a copy and other holders keep
    // seeing unchanged data. Copying the load shown now, not `base`, keeps the highlighting added
    // in the meantime.
    auto updated = std::make_shared<Loaded>(*m_load.loaded());
    updated->symbol_labels = std::move(symbols.labels);
    updated->texts = std::move(symbols.texts);
    updated->texts_computed = true;
    // Must run before `set_loaded`, while `m_load` still returns the load being replaced;
    // afterwards both arguments would be the new one.
    m_shown.follow(m_load.loaded(), updated);
    m_load.set_loaded(std::move(updated));
    rebuild_rows();
    // A highlight pass still running started from the data replaced here and will be dropped;
    // start the rest again from this copy.
    const auto highlighted = first_unhighlighted(*m_load.loaded());
    // An index equal to the hunk count means that nothing is left to highlight, and no pass is
    // started.
    if (highlighted < hunk_count(*m_load.loaded()))
        highlight_in_background(generation, highlighted, cx);
    cx.notify();
}

std::optional<std::string> DiffView::symbol_at(std::size_t row) const
{
    if (!m_shown.loaded())
        return std::nullopt;
    return diff_view::symbol_at(m_shown.rows(), *m_shown.loaded(), row);
}

void DiffView::jump_symbol(Direction direction, Cx& cx)
{
    if (!m_shown.loaded())
        return;
    // With no other label in that direction the selection stays where it is.
    if (const auto row = symbol_jump(m_shown.rows(), *m_shown.loaded(), m_shown.active(), direction))
        select(*row, cx);
}

}  // namespace orv::diff_view
