#pragma once
// What a click in a previewed document follows. Web and mail addresses go to the desktop's
// opener; local files and wikilinks open through the window; an anchor scrolls to its heading;
// a request reference opens in the window once the repository's trust allows; a task checkbox
// rewrites its one character in the source. The preview's own operations are in preview.h.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "forge/forge.h"
#include "markdown/document.h"
#include "text/buffer.h"
#include "workspace/project/project.h"

namespace orv::markdown {

// The file a wikilink names: for each root in order the name itself or the name with ".md"
// (when it has no extension), then a walk of each root that skips hidden entries, honours ignore
// files and never follows links, taking a Markdown file of that name or stem (in those folders,
// when the name has some) at once and any other first match at the end. A walk stops after
// `limit` files, as the project index does. Blocks: run it in the background.
[[nodiscard]] std::optional<std::filesystem::path>
resolve_wikilink(const std::vector<std::filesystem::path>& roots, std::string_view name,
                 std::size_t limit = workspace::project::index_limit);

// A heading's slug as anchors name it: its runs' text with only letters, digits, white space and
// "-" kept, trimmed, lower-cased and every space a "-".
[[nodiscard]] std::string heading_slug(const Runs& runs);

// The first top-level heading whose slug is the anchor's text, its leading "#"s dropped and
// lower-cased.
[[nodiscard]] std::optional<std::size_t> anchor_block(const Doc& doc, std::string_view anchor);

// The edit that flips the box of a task line starting at `line_start`: " " becomes "x", "x"
// and "X" become " ". None when the line holds no task box.
[[nodiscard]] std::optional<text::Edit> task_toggle_edit(std::string_view line, ByteOffset line_start);

// A located reference whose location names a path beyond any scheme: another repository's.
[[nodiscard]] bool is_foreign_request(const TaskRef& reference);

// What a request's link gives before the code host is asked: the web address to fall back on,
// and whether the link is a path on the repository's own host.
struct RequestLink {
    std::optional<std::string> fallback;
    bool host_path = false;
    friend bool operator==(const RequestLink&, const RequestLink&) = default;
};
[[nodiscard]] RequestLink request_link(const TaskRef& reference, const std::optional<std::string>& link);

// What the code host of the repository says of a request.
struct RequestResolution {
    bool same_repository = false;
    std::optional<std::string> address;
    struct Found {
        forge::Kind kind = forge::Kind::GitHub;
        std::optional<std::string> repository;  // the remote the client was resolved from
        std::optional<std::string> host;
        std::string project;
    };
    Result<Found> found = tl::unexpected(Error{"not asked"});
};

// Resolves the client of the repository's origin and asks it for the request's project. Runs
// git and possibly the code host's client: call it off the main thread, for a trusted repository.
[[nodiscard]] RequestResolution resolve_request(const std::filesystem::path& root, const forge::Clis& clis,
                                                const TaskRef& reference, const std::optional<std::string>& link,
                                                const RequestLink& derived);

}  // namespace orv::markdown
