#pragma once
// How the request list is drawn: the words of each host, the header's count, the messages, one
// row per request with its state, labels, checks, badge and change counts, and the label pills.
// Everything is rebuilt from the list's fields on each frame; the list builds only the rows it
// shows.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/forge.h"
#include "framework/app.h"
#include "framework/element.h"
#include "review/gh.h"
#include "theme.h"

namespace orv::review::panel {

class PullRequestList;

inline constexpr float row_height = 56;
// A row shows at most this many of its labels.
inline constexpr std::size_t shown_labels = 3;

// "Pull Requests" or "Merge Requests".
std::string_view header_title(forge::Kind kind);
// "pull request" or "merge request".
std::string_view noun(forge::Kind kind);
// "#12" or "!12".
std::string reference(forge::Kind kind, std::uint64_t number);

// "3 open" or "3 total" for the filter "all"; none while loading or with an error.
std::optional<std::string> count_text(std::size_t rows, const std::string& filter, bool loading,
                                      const std::optional<std::string>& error);
// "No open pull requests · r to refresh", with no filter word for "all".
std::string empty_text(const std::string& filter, forge::Kind kind);

// A label's colour: its text without leading "#" as a hexadecimal number of at most 32 bits;
// none when it is not one.
std::optional<theme::Hsla> label_colour(std::string_view color);

// What a row's parts show, each in its theme colour.
struct Shown {
    std::string text;
    theme::Hsla colour;
    friend bool operator==(const Shown&, const Shown&) = default;
};
// The state icon's key and colour.
Shown state_icon(const gh::PrSummary& request, const theme::Theme& theme);
// The checks' text and the colour of their dot; none without checks.
std::optional<Shown> checks_chip(const gh::PrSummary& request, const theme::Theme& theme);
// "Draft", else the review decision; none for any other decision.
std::optional<Shown> badge(const gh::PrSummary& request, const theme::Theme& theme);
// "{author} · {head} → {base} · {updated} · {n} file(s)".
std::string meta_line(const gh::PrSummary& request, std::chrono::system_clock::time_point now);

// One label, tinted by its colour.
framework::AnyElement label_pill(const gh::Label& label, const theme::Theme& theme);
// One row; its presses and clicks go to `list`.
framework::AnyElement render_row(const gh::PrSummary& request, forge::Kind kind, std::size_t index, bool selected,
                                 bool list_focused, const theme::Theme& theme,
                                 const framework::WeakEntity<PullRequestList>& list,
                                 std::chrono::system_clock::time_point now);

}  // namespace orv::review::panel
