/*
 * Turns the leading date of a timestamp into a short age. relative_time splits the first ten bytes
 * into year, month and day, makes them a day number with days_from_civil, and subtracts it from
 * today's number to choose the wording. days_to_date goes the other way and is used here to learn
 * the current year. Text that cannot be read as a date is handed back instead of reported as an
 * error.
 */
#include "review/dates.h"

#include <array>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace orv::review::panel {

namespace {

constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// C++ division rounds toward zero; this rounds down, so -1 / 400 gives -1 and years before 0 fall
// in the right era.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Whole days since 1970-01-01 of a proleptic Gregorian date; the month may lie outside 1..12.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day)
{
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before.
    const auto y = month < 3 ? year - 1 : year;
    const auto era = floor_div(y, 400);
    const auto yoe = y - 400 * era;
    // The month index from March, held in 0..11 even for a negative month. For 2024-05-01 the
    // index is 2, (153 * 2 + 2) / 5 is 61, doy is 61, doe 8827 and the result 19844.
    const auto doy = (153 * (((month + 9) % 12 + 12) % 12) + 2) / 5 + day - 1;
    const auto doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    return 146097 * era + doe - 719468;
}

// A decimal with an optional sign, the whole text.
std::optional<std::int64_t> signed_decimal(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || at != end)
        return std::nullopt;
    return value;
}

}  // namespace

std::string days_to_date(std::int64_t days)
{
    // Days below -719468 would wrap in the unsigned type; relative_time passes a day number of at
    // least 0.
    const auto z = static_cast<std::uint64_t>(days + 719468);
    const auto era = z / 146097;
    const auto doe = z % 146097;
    // Takes the leap days out before dividing by 365: doe 8827 gives (8827 - 6) / 365 = 24.
    const auto yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const auto doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const auto mp = (5 * doy + 2) / 153;
    const auto day = doy - (153 * mp + 2) / 5 + 1;
    const auto month = mp < 10 ? mp + 3 : mp - 9;
    const auto year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::string relative_time(std::string_view text, std::chrono::system_clock::time_point now)
{
    if (text.empty())
        return {};
    if (text.size() < 10 || !is_char_boundary(text, 10))
        return std::string(text);
    const auto date = text.substr(0, 10);
    std::optional<std::string_view> time;
    // Bytes 11..15 hold the clock, "09:05" in "2024-05-01T09:05:00Z"; shorter text gives a plain
    // "today".
    if (text.size() >= 16 && is_char_boundary(text, 11) && is_char_boundary(text, 16))
        time = text.substr(11, 5);

    std::array<std::optional<std::int64_t>, 3> parts;
    std::string_view rest = date;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto dash = rest.find('-');
        parts[i] = signed_decimal(rest.substr(0, dash));
        if (dash == std::string_view::npos)
            break;
        rest.remove_prefix(dash + 1);
    }
    if (!parts[0] || !parts[1] || !parts[2])
        return std::string(date);
    const auto year = *parts[0];
    const auto month = *parts[1];
    const auto day = *parts[2];

    const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::int64_t today = since_epoch < 0 ? 0 : since_epoch / 86400;
    // Negative for a future date, which matches none of the age tests below and ends in the month
    // form.
    const auto age = today - days_from_civil(year, month, day);
    if (age == 0)
        return time ? fmt::format("today {}", *time) : std::string("today");
    if (age == 1)
        return "yesterday";
    if (age >= 2 && age <= 6)
        return fmt::format("{} days ago", age);
    if (age >= 7 && age <= 13)
        return "1 week ago";
    if (age >= 14 && age <= 27)
        return fmt::format("{} weeks ago", age / 7);
    // Clamped to stay inside the table: month 0 reads Jan, month 13 reads Dec.
    const auto name = months[static_cast<std::size_t>(month < 1 ? 1 : month > 12 ? 12 : month) - 1];
    const auto current = signed_decimal(std::string_view(days_to_date(today)).substr(0, 4));
    if (current && *current == year)
        return fmt::format("{} {}", name, day);
    return fmt::format("{} {}, {}", name, day, year);
}

std::string relative_time(std::string_view text) { return relative_time(text, std::chrono::system_clock::now()); }

}  // namespace orv::review::panel
