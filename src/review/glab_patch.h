#pragma once
// A merge request's diff as git patch text. GitLab hands out no whole unified diff, so the load
// reads its current diff version and that version's file diffs, checks that GitLab returned all
// of them, probes the files whose diff text holds no hunk, and writes the patch itself. The patch
// is parsed again before it is handed on, so that what the diff view reads is what GitLab listed.
//
// Every call runs `glab` synchronously on the calling thread, one after another; nothing is kept
// between loads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "forge/tool.h"
#include "review/gh.h"
#include "review/glab_api.h"

namespace orv::review::glab {

// What is known of a file whose diff text holds no hunk.
enum class EmptyKind { Unchanged = 0, Binary = 1, Empty = 2 };

// By position in the version's `diffs`; only files without hunks have an entry.
using Kinds = std::map<std::size_t, EmptyKind>;

// One file at one commit, as GitLab's raw-file headers describe it.
struct BlobMeta {
    std::string blob_id;
    std::uint64_t size = 0;
    friend bool operator==(const BlobMeta&, const BlobMeta&) = default;
};

// A merge request ready for review: its record and its diff as git patch text.
struct RequestDiff {
    gh::PrDetail detail;
    std::string patch;
};

// How much of a file is read to tell whether it is binary.
inline constexpr std::size_t prefix_limit = 8000;

inline constexpr std::string_view not_whole =
    "GitLab did not return the whole diff of this merge request. Review it on the web";

// The merge request `iid` with its diff. A request that moves between the calls is read once
// more; the second time it fails with "The merge request keeps changing. Try again in a moment".
[[nodiscard]] Result<RequestDiff> load_request(const tool::Tool& glab, const std::filesystem::path& dir,
                                               const Project& project, std::uint64_t iid);

// Whether an answer of the version diffs call holds the whole diff: collected, every file
// listed, none too large or collapsed without text.
[[nodiscard]] Result<void> check_whole(const Json& version_diffs);

// The kind of a file diff without hunks, probed at the head (new side) and base (old side)
// commits; none when its text holds hunks or says it is binary. A text change whose hunks
// GitLab left out fails with `not_whole`.
[[nodiscard]] Result<std::optional<EmptyKind>> empty_kind(const tool::Tool& glab, const std::filesystem::path& dir,
                                                          const Project& project, const Json& file,
                                                          const DiffRefs& refs);

// The blob id and size of `path` at `commit`, read from the headers of a HEAD request.
[[nodiscard]] Result<BlobMeta> blob_meta(const tool::Tool& glab, const std::filesystem::path& dir,
                                         const Project& project, std::string_view path, std::string_view commit);

// At most `prefix_limit` bytes of `path` at `commit`; the client is stopped once it has given them.
[[nodiscard]] Result<std::string> file_prefix(const tool::Tool& glab, const std::filesystem::path& dir,
                                              const Project& project, std::string_view path, std::string_view commit);

// The git patch of the file diffs, in their order. Fails with `not_whole` for a file without
// hunks and without a kind, and for a mode that is not six octal digits.
[[nodiscard]] Result<std::string> unified_patch(std::span<const Json> diffs, const Kinds& kinds);

// A path as a git header writes it: bare, or in double quotes with C escapes when it holds a
// control character, white space, a double quote or a backslash. Other bytes pass unchanged.
[[nodiscard]] std::string quote_git_path(std::string_view path);

}  // namespace orv::review::glab
