// git's unified diff text: the parser, the single-hunk patch it writes back (which must read
// back to the same lines), the gutter ranges, the hunk header and quoted-path readers, the
// staging view's reading of one file's patch, and the review progress record of the names it
// finds, which must read back as they were.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/diff.h"
#include "git/staging.h"
#include "review/progress.h"

namespace {

using namespace orv::git;

// Two lines are equal here when kind, text and both line-ending flags agree. Word changes are left
// out, so hunks that differ just in those still count as the same.
bool same_lines(const diff::Hunk& a, const diff::Hunk& b)
{
    // The sizes are compared first because the loop indexes b with a's count.
    if (a.lines.size() != b.lines.size())
        return false;
    for (std::size_t i = 0; i < a.lines.size(); ++i) {
        const auto& x = a.lines[i];
        const auto& y = b.lines[i];
        if (x.kind != y.kind || x.text != y.text || x.crlf != y.crlf || x.no_newline != y.no_newline)
            return false;
    }
    return true;
}

void check_patches(const diff::FileDiff& file)
{
    // The round trip is demanded just of a file that passes counts_match on its own; for one that
    // fails, no patch is built.
    if (!diff::counts_match(std::span(&file, 1)))
        return;
    for (const auto& hunk : file.hunks) {
        const auto patch = diff::hunk_patch(file, hunk);
        const auto again = diff::parse_unified(patch);
        // The order matters: && stops before front() is called on an empty result, which would be
        // undefined.
        orv::verify(again.size() == 1 && again.front().hunks.size() == 1, "a hunk patch reads back as one hunk");
        const auto& back = again.front().hunks.front();
        orv::verify(same_lines(back, hunk), "a hunk patch reads back to the same lines");
        orv::verify(back.old_start == hunk.old_start && back.old_len == hunk.old_len &&
                        back.new_start == hunk.new_start && back.new_len == hunk.new_len,
                    "a hunk patch reads back to the same header");
    }
}

// Whatever bytes the parser takes for a name, the record keeps them.
void check_progress_record(const diff::FileDiff& file)
{
    orv::review::progress::Progress progress;
    progress.toggle_file(file, "fingerprint");
    // A missing old name is stored under the empty string, so the record has to keep an empty key
    // too. An entry already under that name is overwritten.
    progress.files[file.old_path.value_or(std::string())] = "old";
    const auto again = orv::review::progress::parse(orv::review::progress::to_json(progress));
    orv::verify(again && *again == progress, "a progress record reads back as it was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto files = diff::parse_unified(text);
    diff::counts_match(files);
    for (const auto& file : files) {
        file.mode_note();
        for (const auto& hunk : file.hunks)
            for (const auto& line : hunk.lines)
                for (const auto& change : line.changes)
                    orv::verify(change.start <= change.end && change.end <= line.text.size(),
                                "a word change lies inside its line");
        check_patches(file);
        check_progress_record(file);
    }

    diff::gutter_hunks(text);

    // Joining the tokens in order shows that no byte is dropped, repeated or moved.
    std::string joined;
    for (const auto token : diff::tokenize(text))
        joined += token;
    orv::verify(joined == text, "the tokens give back the text");

    // For "ab\ncd" the first end is 2 and start becomes 3; the second search finds nothing, so end
    // is 5 and start 6 ends the loop. A final newline adds no empty line.
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const auto line = text.substr(start, end - start);
        diff::parse_hunk_header(line);
        const auto [path, rest] = diff::take_quoted(line);
        orv::verify(rest.size() <= line.size(), "the text after a path lies inside the line");
        start = end + 1;
    }

    // The ranges are measured against the parsed file's own patch, not against the input text.
    if (auto file = staging::File::parse("path", std::string(text), false, false))
        for (const auto& range : file->hunks)
            orv::verify(range.start <= range.end && range.end <= file->patch.size(), "a hunk lies inside its patch");
    return 0;
}
