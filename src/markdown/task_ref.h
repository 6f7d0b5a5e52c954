#pragma once
// References to pull requests, merge requests and commits found in the running text of a
// document, so that a preview can show their state beside them.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::markdown {

struct InlineRun;

// A request or commit. `text` is the hash of a `Commit` and the location of a `PrAt` or `MrAt`;
// `number` is the request's number. Unused fields stay empty, so the default comparison orders by
// kind first and then by the fields in their order.
struct TaskRef {
    enum class Kind : std::uint8_t { Commit, Pr, Mr, PrAt, MrAt };

    Kind kind = Kind::Commit;
    std::string text;
    std::uint64_t number = 0;

    static TaskRef Commit(std::string hash) { return {Kind::Commit, std::move(hash), 0}; }
    static TaskRef Pr(std::uint64_t number) { return {Kind::Pr, {}, number}; }
    static TaskRef Mr(std::uint64_t number) { return {Kind::Mr, {}, number}; }
    static TaskRef PrAt(std::string location, std::uint64_t number)
    {
        return {Kind::PrAt, std::move(location), number};
    }
    static TaskRef MrAt(std::string location, std::uint64_t number)
    {
        return {Kind::MrAt, std::move(location), number};
    }

    bool is_request() const { return kind != Kind::Commit; }
    // The web address of a request at an absolute location.
    std::optional<std::string> url() const;
    // Whether a located request belongs to the repository `repo` (a path such as owner/repo) on `host`.
    bool names(std::optional<std::string_view> host, std::optional<std::string_view> repo) const;

    friend bool operator==(const TaskRef&, const TaskRef&) = default;
    friend std::strong_ordering operator<=>(const TaskRef&, const TaskRef&) = default;
};

// A reference and the bytes [start, end) of the text that name it.
struct RefSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    TaskRef ref;
    friend bool operator==(const RefSpan&, const RefSpan&) = default;
};

enum class CodeText { No, Yes };

// Every reference of the text: pull requests, then merge requests, then commits, each in text
// order; spans may overlap.
[[nodiscard]] std::vector<RefSpan> refs_in_text(std::string_view text, CodeText code);
// The same ordered by start, with every span that overlaps an earlier kept one dropped.
[[nodiscard]] std::vector<RefSpan> ref_spans(std::string_view text, CodeText code);
// Appends the text as copies of `style`, a reference split into a run of its own.
void push_refs(std::string_view text, const InlineRun& style, std::vector<InlineRun>& runs);
// Marks the runs made for a link's content with the request or commit its destination names.
void link_ref(std::string_view url, std::span<InlineRun> runs);
// The distinct references of the runs, their texts and link destinations, in text order.
[[nodiscard]] std::vector<TaskRef> task_refs_in(std::span<const InlineRun> runs);
// The word that ends at `end`: the text after the nearest white space, quote, "(", "<" or "[".
[[nodiscard]] std::string_view run_before(std::string_view text, std::size_t end);

}  // namespace orv::markdown

template <>
struct std::hash<orv::markdown::TaskRef> {
    std::size_t operator()(const orv::markdown::TaskRef& ref) const noexcept;
};
