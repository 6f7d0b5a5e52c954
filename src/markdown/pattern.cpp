/*
 * Turns a built-in pattern into a case-sensitive compiled one, handing verify the compile error's
 * message when that fails.
 */
#include "markdown/pattern.h"

#include <string>

namespace orv::markdown {

regex::Pattern compile_fixed(std::string_view pattern)
{
    auto compiled = regex::Pattern::compile(pattern, regex::Case::Sensitive);
    verify(compiled.has_value(), compiled ? std::string_view{} : std::string_view{compiled.error().message});
    return std::move(*compiled);
}

}  // namespace orv::markdown
