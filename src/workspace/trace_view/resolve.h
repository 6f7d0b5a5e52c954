#pragma once
// Finds the files that parsed references name, in the project or on disk, and cuts a short
// highlighted preview around each referenced line. Reads files: run it off the main thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/trace_view/references.h"

namespace orv::workspace::trace_view {

struct PreviewSpan {
    std::string key;  // dotted syntax theme key
    std::size_t start = 0;
    std::size_t end = 0;  // exclusive; both relative to the line's text
    friend bool operator==(const PreviewSpan&, const PreviewSpan&) = default;
};

struct PreviewLine {
    std::string text;  // without its line ending; tabs kept
    std::uint64_t number = 0;
    std::vector<PreviewSpan> spans;
    friend bool operator==(const PreviewLine&, const PreviewLine&) = default;
};

struct Location {
    std::string path;
    std::uint64_t line = 0;
    std::optional<std::uint64_t> col;
    std::string display;  // relative to the root when under it, else the whole resolved path
    std::vector<PreviewLine> preview;
    std::optional<std::filesystem::path> resolved;
};

// Highlights a preview's text as the language of the file it came from: spans with byte ranges
// into the text, in text order. A file of plain text gets no spans.
using PreviewHighlighter =
    std::function<std::vector<PreviewSpan>(const std::filesystem::path& file, std::string_view text)>;

struct ResolveEnvironment {
    std::optional<std::filesystem::path> home;  // the user's home folder, when known
    PreviewHighlighter highlight;               // none: previews carry no spans
};

constexpr std::size_t max_preview_file_bytes = 8 * 1024 * 1024 - 1;
constexpr std::size_t preview_binary_probe_bytes = 4096;
constexpr std::size_t preview_context_lines = 3;

// The home folder from HOME, else from the password database.
[[nodiscard]] std::optional<std::filesystem::path> home_folder();

// One location per reference, in their order. Never fails: a problem leaves a reference
// unresolved or without a preview.
[[nodiscard]] std::vector<Location> resolve_all(const std::filesystem::path& root, std::span<const std::string> files,
                                                std::vector<RawRef> refs, const ResolveEnvironment& environment);

}  // namespace orv::workspace::trace_view
