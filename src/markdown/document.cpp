/*
 * Compares two shared highlight lists by content, taking a null list and an empty one as equal.
 */
#include "markdown/document.h"

namespace orv::markdown {

bool same_spans(const SharedSpans& a, const SharedSpans& b)
{
    if (a == b)
        return true;
    const auto empty = [](const SharedSpans& spans) { return !spans || spans->empty(); };
    if (empty(a) || empty(b))
        return empty(a) && empty(b);
    return *a == *b;
}

}  // namespace orv::markdown
