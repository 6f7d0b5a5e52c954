/*
 * Turns one request summary into what its row in the list shows: small helpers pick the words,
 * icon and colours, and render_row puts them together into an element. The helpers keep no state,
 * so a row depends only on the arguments passed for it, including the time its dates are measured
 * from. Titles, label names and the meta line are flattened to one line before they are drawn.
 * Input goes the other way: a row holds a weak handle to the list and its own index, and hands
 * presses and clicks back to the list, which decides what they do.
 */
#include "review/request_list/rows.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/utf8_text.h"
#include "review/dates.h"
#include "review/request_list/list.h"
#include "ui/icons.h"

namespace orv::review::panel {

namespace fw = orv::framework;

namespace {

constexpr float rem_px = 16;
// Works out at 12 px.
constexpr float extra_small_text = 0.75f * rem_px;

// Scales the alpha the colour already has instead of setting it, so a translucent theme colour
// stays fainter in proportion: 0.5 with factor 0.18 gives 0.09.
theme::Hsla alpha_times(theme::Hsla colour, float factor)
{
    colour.a *= factor;
    return colour;
}

// Host text on one line: line breaks and other control characters would start new lines.
std::string one_line(std::string_view text)
{
    auto shown = to_utf8_lossy(text);
    // Going byte by byte cannot split a character: every byte of a multi-byte UTF-8 sequence is
    // 0x80 or higher, so only ASCII control characters match. Each is replaced by one space, which
    // leaves the length unchanged.
    for (auto& byte : shown) {
        // Where char is signed, bytes from 0x80 up would be negative, compare below 0x20 and be
        // blanked without this cast.
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value == 0x7F)
            byte = ' ';
    }
    return shown;
}

std::string upper_ascii(std::string_view text)
{
    std::string upper(text);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

}  // namespace

std::string_view header_title(forge::Kind kind)
{
    return kind == forge::Kind::GitLab ? "Merge Requests" : "Pull Requests";
}

// Singular and lower case; empty_text adds the plural "s" itself.
std::string_view noun(forge::Kind kind) { return kind == forge::Kind::GitLab ? "merge request" : "pull request"; }

// Request 12 reads "!12" on GitLab and "#12" otherwise.
std::string reference(forge::Kind kind, std::uint64_t number)
{
    return fmt::format("{}{}", kind == forge::Kind::GitLab ? "!" : "#", number);
}

// Gives no count during a load or after an error, when the rows still on screen may come from an
// earlier load. Otherwise three rows read "3 open" under the "open" filter and "3 total" under
// "all".
std::optional<std::string> count_text(std::size_t rows, const std::string& filter, bool loading,
                                      const std::optional<std::string>& error)
{
    if (loading || error)
        return std::nullopt;
    if (filter == "all")
        return fmt::format("{} total", rows);
    return fmt::format("{} {}", rows, filter);
}

std::string empty_text(const std::string& filter, forge::Kind kind)
{
    // "all" is not a state, so it is left out of the sentence: "No pull requests" against "No open
    // pull requests".
    if (filter == "all")
        return fmt::format("No {}s · r to refresh", noun(kind));
    return fmt::format("No {} {}s · r to refresh", filter, noun(kind));
}

// Reads a hex colour after dropping any leading '#' and then at most one '+'. "#d73a4a" gives red
// 215, green 58, blue 74. Empty text, a character that is not a hex digit or a value above 32 bits
// gives nullopt, and label_pill then falls back to the muted text colour.
std::optional<theme::Hsla> label_colour(std::string_view color)
{
    while (color.starts_with('#'))
        color.remove_prefix(1);
    if (color.starts_with('+'))
        color.remove_prefix(1);
    if (color.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : color) {
        const auto digit = hex_digit_value(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so the value going into the next multiplication fits 32 bits
        // and the 64-bit sum cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // Only the low 24 bits count; the result is fully opaque whatever stands above them.
    return theme::from_rgba(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                            static_cast<int>(value & 0xFF), 255);
}

// The text returned here is an icon name, not words to display. Letter case in the state does not
// matter. Merged and closed come before the draft flag, so a closed draft shows as closed; any
// other state, even an unknown one, gets the "pr" icon.
Shown state_icon(const gh::PrSummary& request, const theme::Theme& theme)
{
    const auto state = upper_ascii(request.state);
    if (state == "MERGED")
        return {"git-merge", theme.accent};
    if (state == "CLOSED")
        return {"circle-x", theme.error};
    return {"pr", request.is_draft ? theme.text_muted : theme.success};
}

// The worst outcome wins: with 2 failing, 3 running and 5 passed the chip says "2 failed". Passed
// checks are counted only once nothing fails or runs. No summary means no chip.
std::optional<Shown> checks_chip(const gh::PrSummary& request, const theme::Theme& theme)
{
    const auto checks = gh::summarize_checks(request.status_check_rollup);
    if (!checks)
        return std::nullopt;
    if (!checks->failing.empty())
        return Shown{fmt::format("{} failed", checks->failing.size()), theme.error};
    if (checks->running > 0)
        return Shown{fmt::format("{} running", checks->running), theme.warning};
    return Shown{fmt::format("{} passed", checks->passed), theme.success};
}

// A draft shows "Draft" whatever its review decision. The decision is matched exactly, upper case
// included, and any other value gives no badge.
std::optional<Shown> badge(const gh::PrSummary& request, const theme::Theme& theme)
{
    if (request.is_draft)
        return Shown{"Draft", theme.text_muted};
    if (request.review_decision == "APPROVED")
        return Shown{"Approved", theme.success};
    if (request.review_decision == "REVIEW_REQUIRED")
        return Shown{"Review required", theme.warning};
    if (request.review_decision == "CHANGES_REQUESTED")
        return Shown{"Changes requested", theme.error};
    return std::nullopt;
}

std::string meta_line(const gh::PrSummary& request, std::chrono::system_clock::time_point now)
{
    // Flattening the finished line covers the login and both branch names in one pass. The plural
    // follows the count: "1 file", but "0 files" and "2 files".
    return one_line(fmt::format("{} · {} → {} · {} · {} file{}", request.author.login, request.head_ref_name,
                                request.base_ref_name, relative_time(request.updated_at, now), request.changed_files,
                                request.changed_files == 1 ? "" : "s"));
}

// One colour serves twice: at full strength for the text and at 18% of its alpha for the
// background. The pill does not shrink, so a long title gives way first.
fw::AnyElement label_pill(const gh::Label& label, const theme::Theme& theme)
{
    const auto colour = label_colour(label.color).value_or(theme.text_muted);
    return fw::into_any(fw::div()
                            .flex_none()
                            .padding_x(fw::px(6))
                            .rounded(9999)
                            .text_size(fw::px(extra_small_text))
                            .bg(ui::to_color(alpha_times(colour, 0.18f)))
                            .text_color(ui::to_color(colour))
                            .child(fw::text(one_line(label.name))));
}

fw::AnyElement render_row(const gh::PrSummary& request, forge::Kind kind, std::size_t index, bool selected,
                          bool list_focused, const theme::Theme& theme, const fw::WeakEntity<PullRequestList>& list,
                          std::chrono::system_clock::time_point now)
{
    const auto muted = ui::to_color(theme.text_muted);
    // The zero minimum widths let the title shrink below its natural width, which truncation
    // needs; without them a long title would push the later parts of the row aside.
    auto title = fw::div()
                     .flex_row()
                     .items(fw::Align::Center)
                     .gap(fw::rems(0.5f))
                     .min_w(fw::px(0))
                     .child(fw::div()
                                .id("title")
                                .min_w(fw::px(0))
                                .truncate()
                                .font_weight(fw::FontWeight::Medium)
                                .child(fw::text(one_line(request.title))))
                     .child(fw::div().flex_none().text_color(muted).child(fw::text(reference(kind, request.number))));
    // Labels past shown_labels are left out without a mark. The result of child is dropped and the
    // title used again below, so this relies on child changing the element in place.
    for (std::size_t i = 0; i < request.labels.size() && i < shown_labels; ++i)
        std::move(title).child(label_pill(request.labels[i], theme));

    const auto icon = state_icon(request, theme);
    auto row =
        fw::div()
            .id(std::to_string(index))
            .flex_row()
            .items(fw::Align::Center)
            .gap(fw::rems(0.75f))
            .w_full()
            .h(fw::px(row_height))
            .padding_x(fw::rems(1))
            .border_edges({0, 0, 1, 0}, ui::to_color(theme.border_variant))
            .cursor(fw::CursorStyle::PointingHand)
            .hover([hover = ui::to_color(theme.ghost_element_hover)](fw::Style& style) { style.background = hover; })
            .on_mouse_down(fw::MouseButton::Left,
                           [list, index](const fw::MouseDownEvent& event, fw::Window&, fw::App& app) {
                               // The click count goes along so that press_row can tell the second
                               // press of a double click from a single one. The index is the row's
                               // position when it was built, not the request number.
                               list.update(app, [&](PullRequestList& state, PullRequestList::Cx& cx) {
                                   state.press_row(index, event.click_count, cx);
                               });
                           })
            .on_click([list, index](const fw::ClickEvent&, fw::Window&, fw::App& app) {
                list.update(app, [&](PullRequestList& state, PullRequestList::Cx& cx) { state.click_row(index, cx); });
            })
            .child(ui::icon_sized(icon.text, 16, icon.colour))
            .child(fw::div()
                       .flex_1()
                       .min_w(fw::px(0))
                       .flex_col()
                       .gap(fw::px(2))
                       .child(std::move(title))
                       .child(fw::div()
                                  .id("meta")
                                  .text_size(fw::px(extra_small_text))
                                  .text_color(muted)
                                  .truncate()
                                  .child(fw::text(meta_line(request, now)))));
    // The selected row keeps a background when the list loses focus, but a different one, so the
    // two cases can be told apart.
    if (selected)
        std::move(row).bg(ui::to_color(list_focused ? theme.element_selected : theme.element_hover));
    if (const auto checks = checks_chip(request, theme)) {
        std::move(row).child(
            fw::div()
                .id("checks")
                .flex_row()
                .flex_none()
                .items(fw::Align::Center)
                .gap(fw::rems(0.25f))
                .text_size(fw::px(extra_small_text))
                .text_color(muted)
                .child(fw::div().w(fw::px(7)).h(fw::px(7)).rounded(9999).bg(ui::to_color(checks->colour)))
                .child(fw::text(checks->text)));
    }
    if (const auto shown = badge(request, theme)) {
        std::move(row).child(fw::div()
                                 .id("badge")
                                 .flex_none()
                                 .padding_y(fw::rems(0.125f))
                                 .padding_x(fw::rems(0.5f))
                                 .rounded(9999)
                                 .text_size(fw::px(extra_small_text))
                                 .border(1, ui::to_color(alpha_times(shown->colour, 0.5f)))
                                 .text_color(ui::to_color(shown->colour))
                                 .child(fw::text(shown->text)));
    }
    // The minimum width and end alignment keep short counts flush right from row to row; longer
    // ones may widen the column. Deletions use the real minus sign, U+2212, not a hyphen. The row
    // is moved out here, so everything else must be added before.
    return fw::into_any(
        std::move(row).child(fw::div()
                                 .flex_row()
                                 .flex_none()
                                 .justify(fw::Justify::End)
                                 .gap(fw::rems(0.25f))
                                 .min_w(fw::px(88))
                                 .text_size(fw::px(extra_small_text))
                                 .child(fw::div()
                                            .text_color(ui::to_color(theme.created))
                                            .child(fw::text(fmt::format("+{}", request.additions))))
                                 .child(fw::div()
                                            .text_color(ui::to_color(theme.deleted))
                                            .child(fw::text(fmt::format("\u2212{}", request.deletions))))));
}

}  // namespace orv::review::panel
