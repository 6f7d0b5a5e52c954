#include "base/result.h"

#include <cstdio>
#include <cstdlib>

namespace orv {

void verify(bool ok, std::string_view what, SourceLocation where)
{
    if (!ok)
        unreachable(what, where);
}

void unreachable(std::string_view what, SourceLocation where)
{
    std::fprintf(stderr, "orv: internal error: %.*s (%s:%u, %s)\n", static_cast<int>(what.size()), what.data(),
                 where.file_name(), static_cast<unsigned>(where.line()), where.function_name());
    std::fflush(stderr);
    std::abort();
}

}  // namespace orv
