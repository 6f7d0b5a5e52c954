#pragma once
// Names the definitions that enclose a place in a parsed source file, outermost first, as one
// line such as "impl Display for Point › fn fmt". Stateless: reads a tree and its text, never
// changes either, and may run on any thread that holds them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "base/offset.h"
#include "syntax/language.h"

namespace orv::syntax::symbols {

constexpr std::string_view path_separator = " \u203A ";

// The labels of every definition around [start, end), outermost first and joined with
// path_separator; nothing when no enclosing definition has a label. `root` is normally the
// tree's root node and `source` the text the tree was parsed from.
std::optional<std::string> symbol_path(TSNode root, std::string_view source, LanguageId language, ByteOffset start,
                                       ByteOffset end);

// The label of one node; nothing when the node is no definition of the language or its name
// cannot be read.
std::optional<std::string> definition_label(TSNode node, std::string_view source, LanguageId language);

// The text of the node's child in field `name`, trimmed of Unicode white space; nothing when
// there is no such child, its bytes are not valid UTF-8 or the trimmed text is empty.
std::optional<std::string> field(TSNode node, std::string_view name, std::string_view source);

// The first child, named or anonymous, whose kind is `kind`.
std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind);

// The declared name of a C or C++ function definition, found through its pointer, function,
// reference and parenthesized declarators ("Foo::bar" for "static char *Foo::bar(int x)").
std::optional<std::string> c_declarator_name(TSNode node, std::string_view source);

}  // namespace orv::syntax::symbols
