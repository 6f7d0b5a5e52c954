#pragma once
// The vocabulary every module shares: fallible operations return Result<T>, broken
// invariants stop the process through verify(). It lives in namespace orv itself so that
// every module can say Result<T> without a qualifier.

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

namespace orv {

// What was being done, to what, and why it failed.
struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

inline auto fail(std::string message) { return tl::unexpected(Error{std::move(message)}); }

// Prefixes the error of a failed result with what the caller was doing.
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> result, std::string_view context)
{
    if (!result)
        result.error().message = std::string(context) + ": " + result.error().message;
    return result;
}

// A broken invariant is a bug, not an error: report where and stop.
void verify(bool ok, std::string_view what,
            std::source_location where = std::source_location::current());
[[noreturn]] void unreachable(std::string_view what,
                              std::source_location where = std::source_location::current());

} // namespace orv
