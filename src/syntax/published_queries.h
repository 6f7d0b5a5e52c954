#pragma once
// The highlight queries published with the grammars, and Zemlang's own, embedded into the program
// at build time.

#include <cstdint>
#include <string_view>

namespace orv::syntax {

enum class PublishedQuery : std::uint8_t {
    Rust,
    Go,
    Ruby,
    Python,
    Php,
    JavaScript,
    Jsx,
    TypeScript,
    Markdown,
    MarkdownInline,
    Json,
    Sql,
    Toml,
    Yaml,
    Bash,
    Html,
    Css,
    C,
    Cpp,
    Swift,
    Java,
    Zemlang,
};

constexpr std::size_t published_query_count = 22;

std::string_view published_query(PublishedQuery);

}  // namespace orv::syntax
