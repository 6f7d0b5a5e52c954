#pragma once
// The Zemlang cases the visible test run shows and checks: the manifests the program carries, an
// optional extra manifest file, a generated family of small method definitions, and the two pure
// checks that compare what the highlighter painted with what a case expects.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "syntax/captures.h"

namespace orv::zemlang_cases {

// Names the extra manifest file, read as a raw path.
inline constexpr const char* cases_variable = "ORV_ZEMLANG_CASES";
// Where Enter is pressed, and where the primary caret must end up.
inline constexpr std::string_view cursor_marker = "\xE2\x96\xAE";

struct HighlightCase {
    std::string name;
    std::string source;
    // A literal piece of the source and the highlight key a span covering it must carry.
    std::vector<std::pair<std::string, std::string>> tokens;
    friend bool operator==(const HighlightCase&, const HighlightCase&) = default;
};

struct NewlineCase {
    std::string name;
    std::string before;
    std::string after;
    friend bool operator==(const NewlineCase&, const NewlineCase&) = default;
};

struct Manifest {
    std::vector<HighlightCase> highlights;
    std::vector<NewlineCase> newlines;
};

struct GeneratedCase {
    std::string name;
    std::string source;
    std::string method;
    std::string_view type_name;
};

// One manifest compiled into the program, with the context its read error carries.
struct Embedded {
    std::string_view text;
    std::string_view context;
};

// The texts of manifests/, generated into the program at build time, in the order below.
[[nodiscard]] std::span<const std::string_view> manifest_texts();

// The three, in the order they are joined: the hand-written cases (highlights and newlines),
// the node-shape corpus and the larger programs (highlights only).
[[nodiscard]] std::span<const Embedded> embedded();

// Reads one manifest: unknown keys are skipped, a repeated or missing one is an error, and a
// record may be given as an array of its fields in order.
[[nodiscard]] Result<Manifest> read_manifest(std::string_view text);

// The embedded manifests joined in order, then the file ORV_ZEMLANG_CASES names, when set.
[[nodiscard]] Result<Manifest> cases();

// 32 method names by 17 builtin type names by 4 wrappings, in that nesting.
[[nodiscard]] std::vector<GeneratedCase> generated_cases();

using Spans = std::span<const syntax::HighlightSpan>;

// The token's first word-bounded occurrence in the source must lie inside one span whose key is
// the capture exactly.
[[nodiscard]] Result<void> check_token(std::string_view source, Spans spans, std::string_view token,
                                       std::string_view capture, std::string_view name);
// The method's name, both type names and the builtin call; the number of checks made.
[[nodiscard]] Result<std::uint64_t> check_generated(const GeneratedCase& generated, Spans spans);

// The forms messages show strings and span lists in.
[[nodiscard]] std::string debug_string(std::string_view text);
[[nodiscard]] std::string debug_spans(Spans spans);

}  // namespace orv::zemlang_cases
