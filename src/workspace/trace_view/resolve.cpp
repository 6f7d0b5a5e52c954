/*
 * Turns parsed references into locations with a file, a display text and a few lines of context.
 * For each reference resolve_all asks resolve for a file, first on disk and then from the
 * project's file list, shortens its path with display_text, and cuts the preview from lines held
 * in a LineCache. A reference that matches no file still yields a location, so the result has one
 * entry per reference, in the same order. The work touches the disk and blocks until it is done.
 */
#include "workspace/trace_view/resolve.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"

namespace orv::workspace::trace_view {
namespace {

namespace fs = std::filesystem;

using Lines = std::optional<std::vector<std::string>>;

// Removes the prefix as often as it repeats, so "././a.c" gives "a.c".
std::string_view strip_prefixes(std::string_view text, std::string_view prefix)
{
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return text;
}

// stat follows symbolic links, so a link to a regular file counts. Directories and paths that
// cannot be examined do not.
bool names_regular_file(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Order is priority, as resolve takes the first that exists. Joining the root with an absolute
// path yields that path itself, so such a path appears twice, harmlessly. Without a home folder
// "~/x" is tried under the root alone.
std::vector<fs::path> candidates(const fs::path& root, std::string_view rel, const std::optional<fs::path>& home)
{
    std::vector<fs::path> list;
    if (rel.starts_with("~/") && home)
        list.push_back(*home / fs::path(rel.substr(2)));
    if (rel.starts_with("/"))
        list.emplace_back(rel);
    list.push_back(root / fs::path(rel));
    return list;
}

// The first project file that is the tail itself or ends with "/" and the tail.
std::optional<fs::path> from_file_list(const fs::path& root, std::span<const std::string> files, std::string_view rel)
{
    // Leading "../" steps mean nothing against a project list, so "../src/a.c" is searched as
    // "src/a.c". That matches "lib/src/a.c" but not "lib/xsrc/a.c", because the character before
    // the tail must be a slash. A match is not checked on disk.
    const auto tail = strip_prefixes(rel, "../");
    for (const auto& file : files) {
        const std::string_view f = file;
        if (f == tail || (f.size() > tail.size() && f.ends_with(tail) && f[f.size() - tail.size() - 1] == '/'))
            return root / file;
    }
    return std::nullopt;
}

std::optional<fs::path> resolve(const fs::path& root, std::span<const std::string> files, std::string_view path,
                                const std::optional<fs::path>& home)
{
    const auto rel = strip_prefixes(path, "./");
    for (const auto& candidate : candidates(root, rel, home))
        if (names_regular_file(candidate))
            return candidate;
    return from_file_list(root, files, rel);
}

// The path relative to the root when the root's components are a prefix of it.
std::string display_text(const fs::path& root, const fs::path& resolved)
{
    auto r = root.begin();
    auto p = resolved.begin();
    // Compares whole components, so with the root "/w/app" the file "/w/apple/x.c" counts as
    // outside and keeps its full path.
    while (r != root.end() && p != resolved.end() && *r == *p) {
        ++r;
        ++p;
    }
    // A trailing separator of the root shows up as one empty last component.
    const bool root_done = r == root.end() || (std::next(r) == root.end() && r->empty());
    if (!root_done)
        return to_valid_utf8(resolved.string());
    fs::path rest;
    for (; p != resolved.end(); ++p)
        rest /= *p;
    return to_valid_utf8(rest.string());
}

Lines read_lines(const fs::path& path)
{
    std::string bytes;
    if (files::read_regular_file(path, max_preview_file_bytes, bytes) != files::ReadOutcome::Read)
        return std::nullopt;
    // A zero byte in the probed beginning marks the file as binary, which gets no preview.
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), preview_binary_probe_bytes)) != nullptr)
        return std::nullopt;
    return line_texts(to_valid_utf8(std::move(bytes)));
}

// Each distinct file is read once per call, however many references point into it.
class LineCache {
public:
    // A failed read is stored as an empty optional, so it is not tried again either. The returned
    // reference stays valid while more files are added, because map nodes do not move.
    const Lines& lines(const fs::path& path)
    {
        auto found = m_files.find(path);
        if (found == m_files.end())
            found = m_files.emplace(path, read_lines(path)).first;
        return found->second;
    }

private:
    std::map<fs::path, Lines> m_files;  // path order compares by components
};

std::vector<PreviewLine> preview(const std::vector<std::string>& lines, std::uint64_t line, const fs::path& file,
                                 const PreviewHighlighter& highlight)
{
    // Rejects lines outside the file. It also covers a file without lines, for which `lines.size()
    // - 1` below would wrap around.
    if (line == 0 || line > lines.size())
        return {};
    const std::size_t i = line - 1;
    // Compared before subtracting, since the unsigned difference would wrap near the top of the
    // file.
    const std::size_t first = i >= preview_context_lines ? i - preview_context_lines : 0;
    const std::size_t last = std::min(lines.size() - 1, i + preview_context_lines);
    std::string joined;
    for (std::size_t k = first; k <= last; ++k) {
        if (k > first)
            joined += '\n';
        joined += lines[k];
    }
    // The highlighter sees the window as one text, so its spans count from the start of `joined`
    // and may cross lines.
    const auto spans = highlight ? highlight(file, joined) : std::vector<PreviewSpan>{};

    std::vector<PreviewLine> window;
    std::size_t s = 0;
    for (std::size_t k = first; k <= last; ++k) {
        const std::size_t n = lines[k].size();
        PreviewLine preview_line{lines[k], k + 1, {}};
        for (const auto& span : spans) {
            // Cuts a span to this line, with `s` as the line's offset in `joined`. For "ab" and
            // "cde" a span 1 to 5 gives 1 to 2 on the first line and, with `s` at 3, 0 to 2 on the
            // second.
            if (span.start < s + n && s < span.end) {
                const std::size_t a = span.start > s ? span.start - s : 0;
                preview_line.spans.push_back(PreviewSpan{span.key, std::min(n, a), std::min(n, span.end - s)});
            }
        }
        window.push_back(std::move(preview_line));
        // The extra 1 steps over the newline put between lines in `joined`.
        s += n + 1;
    }
    return window;
}

}  // namespace

std::optional<fs::path> home_folder()
{
    // An empty HOME counts as unset and falls through to the user database.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return fs::path(home);
    // getpwuid_r stores the entry's strings in this buffer, so the folder is copied into a path
    // before the buffer goes.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
        return fs::path(found->pw_dir);
    return std::nullopt;
}

std::vector<Location> resolve_all(const fs::path& root, std::span<const std::string> files, std::vector<RawRef> refs,
                                  const ResolveEnvironment& environment)
{
    std::vector<Location> locations;
    locations.reserve(refs.size());
    LineCache cache;
    for (auto& ref : refs) {
        // The path is moved out of `ref` here, so the code below reads it from `location`.
        Location location{std::move(ref.path), ref.line, ref.col, {}, {}, {}};
        location.resolved = resolve(root, files, location.path, environment.home);
        if (!location.resolved) {
            location.display = location.path;
            locations.push_back(std::move(location));
            continue;
        }
        location.display = display_text(root, *location.resolved);
        // A file that is binary or could not be read keeps its resolved path and has an empty
        // preview.
        if (const auto& lines = cache.lines(*location.resolved))
            location.preview = preview(*lines, location.line, *location.resolved, environment.highlight);
        locations.push_back(std::move(location));
    }
    return locations;
}

}  // namespace orv::workspace::trace_view
