#pragma once
// The changed symbols of a diff: for each hunk, the name of the definition it changes ("class
// Point › fn norm"), found in a syntax tree of the file's new text (or its old one when the file
// is gone), together with the old and new texts of every file. Computing them blocks on git and
// on parsing; call `compute_symbols` off the UI thread.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diff_view/load.h"
#include "diff_view/rows.h"
#include "git/diff.h"

namespace orv::diff_view {

struct Symbols {
    std::map<HunkId, std::string> labels;
    std::map<std::size_t, FileTexts> texts;  // line endings made LF
};

namespace symbols {

// How long the fetch of a request's missing head may take before its process group is killed.
inline constexpr std::chrono::seconds fetch_deadline{30};

// The ref a request's head is published under on its host, by the request number.
std::string request_head_ref(forge::Kind kind, std::uint64_t number);

// The 1-based line whose symbol names a hunk: its first added line (or its new start) when the
// new text was parsed, its first deleted line (or its old start) when the old one was.
std::uint32_t label_line(const git::diff::Hunk& hunk, bool new_text_parsed);

}  // namespace symbols

// The labels and texts of the files of one load. `head` is a request's head commit when known;
// `base` the revision of the old side. A file whose texts and hunks are those of a file of the
// same path in `before` takes that file's labels instead of being parsed again.
Symbols compute_symbols(const std::filesystem::path& root, const DiffSource& source,
                        std::span<const git::diff::FileDiff> files, const std::optional<std::string>& head,
                        const std::string& base, const Loaded* before = nullptr);

// The label of the nearest hunk header at or above `index` (clamped to the last row) in the same
// file; reviewed hunks are passed over.
std::optional<std::string> symbol_at(std::span<const Row> rows, const Loaded& loaded, std::size_t index);

// The hunk header row a symbol jump from `active` lands on: the first, forward or backward, whose
// label differs from the active row's (any labelled one when the active row has none).
enum class Direction : std::uint8_t { Forward, Backward };
std::optional<std::size_t> symbol_jump(std::span<const Row> rows, const Loaded& loaded, std::size_t active,
                                       Direction direction);

}  // namespace orv::diff_view
