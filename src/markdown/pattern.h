#pragma once
// The fixed patterns of the Markdown recognisers: each compiled once per process and shared by
// every thread, each thread matching with scratch space of its own.

#include <string_view>

#include "regex/regex.h"

namespace orv::markdown {

// Compiles a pattern written into the program; one that does not compile is a bug.
[[nodiscard]] regex::Pattern compile_fixed(std::string_view pattern);

template <const std::string_view& Text>
const regex::Pattern& fixed_pattern()
{
    static const regex::Pattern pattern = compile_fixed(Text);
    return pattern;
}

// The calling thread's matcher for the pattern; a caller finishes its walk before anything it
// calls may walk the same pattern.
template <const std::string_view& Text>
regex::Matcher& fixed_matcher()
{
    thread_local regex::Matcher matcher(fixed_pattern<Text>());
    return matcher;
}

}  // namespace orv::markdown
