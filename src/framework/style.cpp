/*
 * Layers one text style over another field by field, so an unset optional in the upper style can't
 * clear what the base set.
 */
#include "framework/style.h"

#include <cmath>

namespace orv::framework {

TextStyle TextStyle::merged(const TextStyle& base, const TextStyle& over)
{
    TextStyle out = base;
    const auto take = [](auto& into, const auto& from) {
        if (from)
            into = from;
    };
    // A field without a take here keeps the base's value even when `over` sets it.
    take(out.color, over.color);
    take(out.size, over.size);
    take(out.families, over.families);
    take(out.weight, over.weight);
    take(out.style, over.style);
    take(out.line_height, over.line_height);
    take(out.white_space, over.white_space);
    take(out.overflow, over.overflow);
    take(out.underline, over.underline);
    take(out.align, over.align);
    return out;
}

}  // namespace orv::framework
