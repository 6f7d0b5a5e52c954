/*
 * Resolves the preview's links, headings, request references and task boxes, and acts on them. The
 * free functions work out a target or an edit; the MarkdownPreview methods at the end reveal a
 * block, emit an event, open an address or change the editor's buffer. Wiki lookups and request
 * resolution run in the background on copied values, and their callbacks emit the event or open
 * the address. open_request checks trust before it starts that work and again, with the repository
 * generation, when the result arrives.
 */
#include "markdown/preview/links.h"

#include <algorithm>
#include <system_error>

#include <unicode/uchar.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "markdown/pattern.h"
#include "markdown/preview/preview.h"
#include "review/provider.h"
#include "settings.h"

namespace orv::markdown {

namespace fs = std::filesystem;
namespace fw = orv::framework;

namespace {

// Group 1 is the single character between the brackets, the only part that a toggle replaces. The
// box must follow a bullet or a number with "." or ")", and white space.
constexpr std::string_view task_box_pattern = R"(^\s*(?:[-*+]|\d+[.)])\s+\[( |x|X)\])";

spdlog::logger& links_log() { return log::target("orv::markdown::preview"); }

// The overload with an error code makes a path that can't be examined count as no file instead of
// throwing.
bool regular_file_at(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// Gives at least one piece, an empty one for empty text, so callers may take back() without a
// check.
std::vector<std::string_view> split_slashes(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('/', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// A name that starts with its only "." is its own stem.
std::string_view stem_of(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// "archive.tar.gz" gives "gz"; ".env" gives nothing, in step with stem_of, which returns that name
// whole.
std::string_view extension_of(std::string_view name)
{
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// ASCII is decided by hand so that the hyphen stays while other punctuation goes; above it,
// Unicode letters and digits stay. White space is kept here because heading_slug trims it and
// turns inner spaces into hyphens later.
bool keeps_in_slug(char32_t c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               is_white_space(c);
    return u_isalnum(static_cast<UChar32>(c)) || is_white_space(c);
}

}  // namespace

// Tries the name as an exact path under every root first, and walks the folders only when that
// finds nothing. `limit` goes to each root's walk separately. The walk ignores ASCII case and the
// extension, so a short name can find a file deep in a folder.
std::optional<fs::path> resolve_wikilink(const std::vector<fs::path>& roots, std::string_view name, std::size_t limit)
{
    auto trimmed = std::string(trim_white_space(name));
    while (!trimmed.empty() && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed.empty())
        return std::nullopt;
    const auto last = trimmed.substr(trimmed.rfind('/') == std::string::npos ? 0 : trimmed.rfind('/') + 1);
    // The search starts at the second character, so a leading dot doesn't count as an extension:
    // ".notes" may still get ".md", while "plan.txt" is tried only as it stands.
    const bool needs_extension = last.find('.', 1) == std::string::npos;

    for (const auto& root : roots) {
        if (const auto direct = root / trimmed; regular_file_at(direct))
            return direct;
        if (const auto with_md = root / (trimmed + ".md"); needs_extension && regular_file_at(with_md))
            return with_md;
    }

    const auto segments = split_slashes(trimmed);
    const auto wanted = ascii_lower(segments.back());
    std::vector<std::string> folders;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i)
        folders.push_back(ascii_lower(segments[i]));
    std::optional<fs::path> fallback;
    for (const auto& root : roots) {
        const auto walk = workspace::project::walk(root, {.threads = 1, .limit = limit});
        for (const auto& file : walk.files) {
            const auto parts = split_slashes(file);
            // A dot at the start of any part, folder or file, keeps the file out of the walk's
            // matches; the exact paths above have no such rule.
            if (std::any_of(parts.begin(), parts.end(), [](std::string_view part) { return part.starts_with('.'); }))
                continue;
            const auto file_name = parts.back();
            // The full name and the stem are both compared, so "note.v2" finds "note.v2.md" by its
            // stem and "note.md" finds the file by its full name.
            if (ascii_lower(file_name) != wanted && ascii_lower(stem_of(file_name)) != wanted)
                continue;
            if (!folders.empty()) {
                if (parts.size() < folders.size() + 1)
                    continue;
                // The named folders must be the ones directly above the file. For "docs/Note" and
                // the file "a/docs/note.md", `first` is 3 - 1 - 1 = 1, so "docs" is compared with
                // the second part.
                const auto first = parts.size() - 1 - folders.size();
                bool same = true;
                for (std::size_t i = 0; i < folders.size() && same; ++i)
                    same = ascii_lower(parts[first + i]) == folders[i];
                if (!same)
                    continue;
            }
            // A Markdown file ends the search at once, even in a later root than the fallback.
            if (extension_of(file_name) == "md")
                return root / file;
            // Only the first match of another type is kept, so the order of the roots and of the
            // walk decides between several.
            if (!fallback)
                fallback = root / file;
        }
    }
    return fallback;
}

// "What's new?" becomes "whats-new". The text of all runs is joined first, so a change of style
// inside a heading leaves no mark in its slug.
std::string heading_slug(const Runs& runs)
{
    std::string joined;
    for (const auto& run : runs)
        joined += run.text;
    std::string kept;
    for (std::size_t at = 0; at < joined.size();) {
        const auto c = decode_utf8(joined, at);
        if (c.valid && keeps_in_slug(c.code_point))
            kept.append(joined, at, c.length);
        at += c.length;
    }
    // Trimming comes after the filter and before the hyphens: "Done ✓" loses its mark, then the
    // space left at the end, and gives "done" rather than "done-".
    auto slug = ascii_lower(trim_white_space(kept));
    std::replace(slug.begin(), slug.end(), ' ', '-');
    return slug;
}

// Only top-level blocks are searched, and of several headings with the same slug the first one
// wins.
std::optional<std::size_t> anchor_block(const Doc& doc, std::string_view anchor)
{
    while (anchor.starts_with('#'))
        anchor.remove_prefix(1);
    const auto wanted = ascii_lower(anchor);
    for (std::size_t i = 0; i < doc.blocks.size(); ++i)
        if (const auto* heading = std::get_if<Heading>(&doc.blocks[i].value);
            heading && heading_slug(heading->runs) == wanted)
            return i;
    return std::nullopt;
}

// Gives an edit in buffer offsets for one line. For "- [x] a" starting at offset 100, the box is
// byte 3 of the line, so the range 103 to 104 is replaced by a space. Both "x" and "X" are
// cleared, and a space becomes "x". A line without a box gives no edit.
std::optional<text::Edit> task_toggle_edit(std::string_view line, ByteOffset line_start)
{
    if (!is_valid_utf8(line))
        return std::nullopt;
    auto& matcher = fixed_matcher<task_box_pattern>();
    matcher.reset(line);
    if (!matcher.next())
        return std::nullopt;
    const auto box = matcher.group(1);
    if (!box || box->end != box->start + 1)
        return std::nullopt;
    const auto replacement = line[box->start] == ' ' ? "x" : " ";
    return text::Edit{replacement, orv::ByteRange{line_start + box->start, line_start + box->end}};
}

// Only the two kinds that name a place can be foreign, and only when a slash remains after any
// scheme is removed, so that the slashes of "://" don't count.
bool is_foreign_request(const TaskRef& reference)
{
    if (reference.kind != TaskRef::Kind::PrAt && reference.kind != TaskRef::Kind::MrAt)
        return false;
    std::string_view location = reference.text;
    if (const auto scheme = location.find("://"); scheme != std::string_view::npos)
        location.remove_prefix(scheme + 3);
    return location.find('/') != std::string_view::npos;
}

RequestLink request_link(const TaskRef& reference, const std::optional<std::string>& link)
{
    if (!link)
        return {reference.url(), false};
    if (link->find("://") != std::string::npos)
        return {*link, false};
    if (*link == "/" || (link->starts_with('/') && !link->starts_with("//")))
        return {std::nullopt, true};
    std::string_view rest = *link;
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    return {"https://" + std::string(rest), false};
}

// Runs on a background thread and therefore uses only its arguments, not the preview. A
// foreign-looking reference can still turn out to name this repository, which is why the
// provider's host and web path are compared.
RequestResolution resolve_request(const fs::path& root, const forge::Clis& clis, const TaskRef& reference,
                                  const std::optional<std::string>& link, const RequestLink& derived)
{
    const auto provider = review::provider::resolve(clis, root);
    RequestResolution out;
    const bool own = !is_foreign_request(reference);
    out.same_repository = own || reference.names(provider.host, review::provider::web_repo(provider, root));
    if (!derived.fallback && link && derived.host_path) {
        // A path within the host becomes an address only when the provider has a host; otherwise
        // the address stays empty and open_request opens nothing for a foreign request.
        if (provider.host)
            out.address = review::provider::scheme(provider) + "://" + *provider.host + *link;
    } else {
        out.address = derived.fallback;
    }
    auto project = review::provider::project_path(provider, root);
    // The failure is carried in the result, because it matters only if the request belongs to this
    // repository.
    if (!project)
        out.found = tl::unexpected(project.error());
    else
        out.found = RequestResolution::Found{provider.kind, provider.remote, provider.host, std::move(*project)};
    return out;
}

// ---- the preview's side ----

void MarkdownPreview::open_link(const std::string& target, Cx& cx)
{
    // Each kind of target returns from its own branch, so only what carries none of these prefixes
    // is taken for a file path at the end.
    if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:")) {
        if (auto opened = cx.app().open_url(target); !opened)
            links_log().warn("Could not open {}: {}", target, opened.error().message);
        return;
    }
    if (target.starts_with("wiki:")) {
        std::string name = target.substr(5);
        if (name.empty())
            return;
        // "wiki:#Part" names a heading of this document, so it goes back through the "#" branch
        // below.
        if (name.starts_with('#')) {
            open_link(name, cx);
            return;
        }
        // For "wiki:Note#Part" only "Note" is looked up; the heading is not passed on with the
        // opened file.
        name = name.substr(0, name.find('#'));
        // The roots and the name are copied into the job, since the preview may change or go away
        // while the folders are walked.
        cx.spawn_background([roots = m_roots, name] { return resolve_wikilink(roots, name); },
                            [](MarkdownPreview&, std::optional<fs::path> found, Cx& inner) {
                                if (found)
                                    inner.emit(Event{workspace::preview_event::OpenFile{std::move(*found)}});
                            })
            .detach();
        return;
    }
    if (target.starts_with('#')) {
        if (const auto block = anchor_block(*m_doc, target)) {
            m_list->reveal_item(*block);
            cx.notify();
        }
        return;
    }
    // The fragment is cut off before the path is tested, as it is no part of the file's name. A
    // file that doesn't exist is passed over silently.
    const fs::path named(target.substr(0, target.find('#')));
    const auto path = m_base_dir ? *m_base_dir / named : named;
    std::error_code error;
    if (fs::exists(path, error))
        cx.emit(Event{workspace::preview_event::OpenFile{path}});
}

// Commits are ignored. Without trust, a request of this repository is emitted with just its number
// and kind, and a foreign one is followed only if its address is known without asking the
// repository. With trust, resolve_request finds the host and project in the background first.
void MarkdownPreview::open_request(const TaskRef& reference, const std::optional<std::string>& link, Cx& cx)
{
    if (reference.kind == TaskRef::Kind::Commit)
        return;
    const bool merge_request = reference.kind == TaskRef::Kind::Mr || reference.kind == TaskRef::Kind::MrAt;
    const auto kind = merge_request ? forge::Kind::GitLab : forge::Kind::GitHub;
    const bool own = !is_foreign_request(reference);
    if (own && !trusted_now()) {
        workspace::preview_event::OpenPullRequest open;
        open.number = reference.number;
        open.kind = kind;
        cx.emit(Event{std::move(open)});
        return;
    }
    const auto derived = request_link(reference, link);
    if (!trusted_now()) {
        if (derived.fallback)
            open_link(*derived.fallback, cx);
        else
            links_log().info("Not following a link within an untrusted repository's host");
        return;
    }
    const auto* settings = cx.try_global<settings::Settings>();
    // Reading `*m_repo_root` relies on trusted_now() having been true just above. The settings are
    // turned into plain values here, so the job doesn't reach into the application's state.
    cx.spawn_background([root = *m_repo_root, clis = settings ? forge::clis_from(settings->config()) : forge::Clis{},
                         reference, link, derived] { return resolve_request(root, clis, reference, link, derived); },
                        [root = *m_repo_root, generation = m_repo_generation, number = reference.number,
                         kind](MarkdownPreview& self, RequestResolution resolved, Cx& inner) {
                            // Trust may have been withdrawn, or the repository replaced, while the
                            // job ran. The generation tells the second case even when the new
                            // repository is trusted too.
                            if (!self.trusted_now() || self.m_repo_generation != generation) {
                                links_log().info("Not following a link resolved before trust was withdrawn");
                                return;
                            }
                            if (!resolved.same_repository) {
                                if (resolved.address)
                                    self.open_link(*resolved.address, inner);
                                return;
                            }
                            if (!resolved.found) {
                                links_log().warn("Could not tell the request's project: {}",
                                                 resolved.found.error().message);
                                return;
                            }
                            auto& found = *resolved.found;
                            inner.emit(Event{workspace::preview_event::OpenPullRequest{
                                found.repository, found.host, found.project, number, kind, root, found.kind}});
                        })
        .detach();
}

// The line is read from the buffer at the moment of the toggle, so a row that is gone or no longer
// holds a box changes nothing. Rows count from zero.
void MarkdownPreview::toggle_task(std::uint64_t line, Cx& cx)
{
    m_editor.update(cx, [line](editor::Editor& editor, editor::Editor::Cx& inner) {
        auto& buffer = editor.buffer_mut();
        if (editor.read_only() || line >= buffer.line_count())
            return;
        const auto row = static_cast<std::size_t>(line);
        auto edit = task_toggle_edit(buffer.line_text(row), buffer.line_start(row));
        if (!edit)
            return;
        // One undo step of its own: a toggle never merges with the typing around it.
        buffer.clear_last_edit();
        editor.apply_edits_remap({std::move(*edit)}, inner);
        editor.buffer_mut().clear_last_edit();
    });
}

}  // namespace orv::markdown
