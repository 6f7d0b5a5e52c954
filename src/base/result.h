#pragma once
// The vocabulary every module shares: fallible operations return Result<T>, broken
// invariants stop the process through verify(). It lives in namespace orv itself so that
// every module can say Result<T> without a qualifier.

#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

#include <tl/expected.hpp>

namespace orv {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 lacks the builtin that the standard library's source_location is made of.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) noexcept
    {
        SourceLocation where;
        where.m_file = file;
        where.m_line = line;
        where.m_function = function;
        return where;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr const char* function_name() const noexcept { return m_function; }

private:
    const char* m_file = "";
    const char* m_function = "";
    unsigned m_line = 0;
};
#endif

// What was being done, to what, and why it failed.
struct Error {
    // The whole chain joined by ": ", as every caller prints it.
    std::string message;
    // The same chain kept apart, outermost first; empty while the message is a single one.
    std::vector<std::string> chain;

    // The outermost message alone: what a user is shown when the causes only help the log.
    std::string_view outermost() const { return chain.empty() ? std::string_view(message) : chain.front(); }
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = tl::expected<T, Error>;

inline auto fail(std::string message) { return tl::unexpected(Error{std::move(message)}); }

// An error of its own with `cause` kept below it.
Error caused_by(std::string message, Error cause);
inline auto fail(std::string message, Error cause)
{
    return tl::unexpected(caused_by(std::move(message), std::move(cause)));
}

// Prefixes the error of a failed result with what the caller was doing.
template <class T>
[[nodiscard]] Result<T> with_context(Result<T> result, std::string_view context)
{
    if (!result) {
        auto& error = result.error();
        if (!error.chain.empty())
            error.chain.insert(error.chain.begin(), std::string(context));
        error.message = std::string(context) + ": " + error.message;
    }
    return result;
}

// A broken invariant is a bug, not an error: report where and stop.
void verify(bool ok, std::string_view what, SourceLocation where = SourceLocation::current());
[[noreturn]] void unreachable(std::string_view what, SourceLocation where = SourceLocation::current());

}  // namespace orv
