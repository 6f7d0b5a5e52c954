#include "review/dates.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

using orv::review::panel::days_to_date;
using orv::review::panel::relative_time;

// Noon UTC of a day, so that the day does not hang on the hour.
std::chrono::system_clock::time_point on(int year, unsigned month, unsigned day)
{
    const auto date =
        std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
    return date + std::chrono::hours(12);
}

TEST(RelativeTime, CountsWholeUtcDaysBackFromTheClock)
{
    const struct {
        const char* text;
        std::chrono::system_clock::time_point now;
        const char* expected;
    } cases[] = {
        {"2024-05-01", on(2024, 5, 1), "today"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 1), "today 09:05"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 2), "yesterday"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 3), "2 days ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 7), "6 days ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 8), "1 week ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 14), "1 week ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 15), "2 weeks ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 28), "3 weeks ago"},
        {"2024-05-01T09:05:00Z", on(2024, 5, 29), "May 1"},
        {"2024-05-01T09:05:00Z", on(2025, 1, 3), "May 1, 2024"},
        {"2023-12-25T23:59:59Z", on(2024, 5, 1), "Dec 25, 2023"},
        // A date in the future takes the month form.
        {"2024-06-10T00:00:00Z", on(2024, 5, 1), "Jun 10"},
        {"2024-05-02", on(2024, 5, 1), "May 2"},
        // A time cut short or split inside a character is left out.
        {"2024-05-01T09:0", on(2024, 5, 1), "today"},
        {"2024-05-01T09:0\xc3\xa9", on(2024, 5, 1), "today"},
        // Months beyond the calendar are named by the nearest one.
        {"2024-13-01", on(2020, 1, 1), "Dec 1, 2024"},
        {"2024-00-01", on(2020, 1, 1), "Jan 1, 2024"},
        {"", on(2024, 5, 1), ""},
        {"abc", on(2024, 5, 1), "abc"},
        {"not a date at all", on(2024, 5, 1), "not a date"},
        {"2024-05-0\xc3\xa9", on(2024, 5, 1), "2024-05-0\xc3\xa9"},
        {"2024-05", on(2024, 5, 1), "2024-05"},
        {"2024-05-xx", on(2024, 5, 1), "2024-05-xx"},
        // A clock before 1970 counts as the first day.
        {"1970-01-01T00:00:00Z", std::chrono::system_clock::time_point(std::chrono::hours(-48)), "today 00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_time(c.text, c.now), c.expected) << c.text;
}

TEST(DaysToDate, GivesTheCalendarDayPadded)
{
    const struct {
        std::int64_t days;
        const char* expected;
    } cases[] = {
        {0, "1970-01-01"}, {19844, "2024-05-01"}, {19782, "2024-02-29"}, {-1, "1969-12-31"}, {-719162, "0001-01-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(days_to_date(c.days), c.expected) << c.days;
}

}  // namespace
