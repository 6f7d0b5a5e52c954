/*
 * Joins error messages into chains and stops the process when an invariant is broken.
 */
#include "base/result.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace orv {

Error caused_by(std::string message, Error cause)
{
    Error error;
    error.message = message + ": " + cause.message;
    error.chain.push_back(std::move(message));
    // An empty chain means a single message, which then becomes the second link: "a" caused by "b"
    // gives "a: b" and the chain "a", "b".
    if (cause.chain.empty())
        error.chain.push_back(std::move(cause.message));
    else
        error.chain.insert(error.chain.end(), std::make_move_iterator(cause.chain.begin()),
                           std::make_move_iterator(cause.chain.end()));
    return error;
}

void verify(bool ok, std::string_view what, SourceLocation where)
{
    if (!ok)
        unreachable(what, where);
}

void unreachable(std::string_view what, SourceLocation where)
{
    // The view need not end in a null byte, so its length bounds what is printed.
    std::fprintf(stderr, "orv: internal error: %.*s (%s:%u, %s)\n", static_cast<int>(what.size()), what.data(),
                 where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orv
