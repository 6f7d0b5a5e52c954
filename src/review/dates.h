#pragma once
// The short dates that request rows and comment cards show: how long ago a timestamp of the code
// host was, by whole UTC days, and the calendar text of a day number.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::review::panel {

// "today 09:05", "yesterday", "3 days ago", "1 week ago", "2 weeks ago", else "May 1" (this
// year) or "May 1, 2024"; a date in the future takes the month form too. `now` gives today.
// Text that does not start with a date comes back as it is (its first 10 bytes when longer).
[[nodiscard]] std::string relative_time(std::string_view text, std::chrono::system_clock::time_point now);
[[nodiscard]] std::string relative_time(std::string_view text);

// "2024-05-01" for 19844, the days since 1970-01-01.
[[nodiscard]] std::string days_to_date(std::int64_t days);

}  // namespace orv::review::panel
