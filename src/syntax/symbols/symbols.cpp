/*
 * Names the definition around a place in a source text by climbing the syntax tree. The lookup
 * starts at the smallest node that covers a byte range, asks for a label at that node and at each
 * ancestor, and joins the labels from outermost to innermost. A label comes from a language's
 * special rules first, then from its table of node kinds, then from a rule on kind endings. Nodes
 * carry byte offsets, not text, so the source passed along must be the text the tree was parsed
 * from. A name that is missing or invalid UTF-8 gives no label instead of an error.
 */
#include "syntax/symbols/symbols.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/utf8_text.h"

namespace orv::syntax::symbols {

namespace {

// A definition labelled by its name between a fixed prefix and suffix.
struct NameRule {
    std::string_view kind;
    std::string_view prefix;
    std::string_view suffix = {};
};

constexpr NameRule rust_rules[] = {
    {"mod_item", "mod "},           {"struct_item", "struct "},
    {"enum_item", "enum "},         {"union_item", "union "},
    {"trait_item", "trait "},       {"type_item", "type "},
    {"const_item", "const "},       {"static_item", "static "},
    {"function_item", "fn "},       {"function_signature_item", "fn "},
    {"macro_definition", "macro "},
};
constexpr NameRule go_rules[] = {{"function_declaration", "func "}, {"method_declaration", "func "}};
constexpr NameRule ruby_rules[] = {
    {"class", "class "}, {"module", "module "}, {"method", "def "}, {"singleton_method", "def self."},
    {"enum", "enum "},
};
constexpr NameRule zemlang_rules[] = {
    {"class", "class "}, {"module", "module "},   {"method", "def "}, {"singleton_method", "def self."},
    {"enum", "enum "},   {"type_alias", "type "},
};
constexpr NameRule python_rules[] = {{"class_definition", "class "}, {"function_definition", "def "}};
// An empty prefix with "()" as suffix turns a method named save into "save()".
constexpr NameRule php_rules[] = {
    {"namespace_definition", "namespace "}, {"class_declaration", "class "}, {"interface_declaration", "interface "},
    {"trait_declaration", "trait "},        {"enum_declaration", "enum "},   {"function_definition", "function "},
    {"method_declaration", "", "()"},
};
constexpr NameRule script_rules[] = {
    {"class_declaration", "class "},
    {"abstract_class_declaration", "class "},
    {"interface_declaration", "interface "},
    {"enum_declaration", "enum "},
    {"type_alias_declaration", "type "},
    {"function_declaration", "function "},
    {"generator_function_declaration", "function "},
    {"method_definition", "", "()"},
};
// Functions have no row here: their name sits inside nested declarators, not in a name field, and
// special_label digs it out.
constexpr NameRule c_rules[] = {
    {"struct_specifier", "struct "},
    {"enum_specifier", "enum "},
    {"class_specifier", "class "},
    {"namespace_definition", "namespace "},
};
constexpr NameRule swift_rules[] = {
    {"class_declaration", ""},
    {"protocol_declaration", "protocol "},
    {"function_declaration", "func "},
};
constexpr NameRule java_rules[] = {
    {"class_declaration", "class "},  {"interface_declaration", "interface "}, {"enum_declaration", "enum "},
    {"method_declaration", "", "()"}, {"constructor_declaration", "", "()"},
};

std::span<const NameRule> name_rules(LanguageId language)
{
    switch (language) {
    case LanguageId::Rust:
        return rust_rules;
    case LanguageId::Go:
        return go_rules;
    case LanguageId::Ruby:
        return ruby_rules;
    case LanguageId::Zemlang:
        return zemlang_rules;
    case LanguageId::Python:
        return python_rules;
    case LanguageId::Php:
    case LanguageId::PhpOnly:
        return php_rules;
    case LanguageId::JavaScript:
    case LanguageId::TypeScript:
    case LanguageId::Tsx:
        return script_rules;
    case LanguageId::C:
    case LanguageId::Cpp:
        return c_rules;
    case LanguageId::Swift:
        return swift_rules;
    case LanguageId::Java:
        return java_rules;
    // No table, so definition_label falls through to the suffix rule. SQL and Markdown also land
    // here but are labelled only by special_label.
    default:
        return {};
    }
}

// Languages without rules of their own name every node whose kind has one of these endings.
bool uses_suffix_rule(LanguageId language)
{
    switch (language) {
    case LanguageId::PlainText:
    case LanguageId::MarkdownInline:
    case LanguageId::Json:
    case LanguageId::Toml:
    case LanguageId::Yaml:
    case LanguageId::Bash:
    case LanguageId::Html:
    case LanguageId::Css:
    case LanguageId::Diff:
        return true;
    default:
        return false;
    }
}

std::string_view kind_of(TSNode node) { return ts_node_type(node); }

std::optional<TSNode> present(TSNode node)
{
    if (ts_node_is_null(node))
        return std::nullopt;
    return node;
}

std::optional<TSNode> field_child(TSNode node, std::string_view name)
{
    return present(ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size())));
}

// The node's bytes, clamped to the source.
std::string_view raw_text(TSNode node, std::string_view source)
{
    // Both ends are clamped, start first because it is the lower bound for end. With a 10-byte
    // source a node at 8 to 14 gives the last 2 bytes, and one at 12 to 14 gives an empty view
    // instead of an exception from substr.
    const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), source.size());
    const std::size_t end = std::clamp<std::size_t>(ts_node_end_byte(node), start, source.size());
    return source.substr(start, end - start);
}

// The node's text trimmed of white space; nothing for invalid UTF-8 or an empty result.
std::optional<std::string> trimmed_text(TSNode node, std::string_view source)
{
    const std::string_view bytes = raw_text(node, source);
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    const std::string_view trimmed = trim_white_space(bytes);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// Gives "impl Display for Point" with a trait and "impl Point" without one; nothing when the type
// has no usable text.
std::optional<std::string> rust_impl_label(TSNode node, std::string_view source)
{
    const auto type = field(node, "type", source);
    if (!type)
        return std::nullopt;
    if (const auto trait = field(node, "trait", source))
        return "impl " + *trait + " for " + *type;
    return "impl " + *type;
}

std::optional<std::string> go_type_label(TSNode node, std::string_view source)
{
    const auto spec = first_child_of_kind(node, "type_spec");
    if (!spec)
        return std::nullopt;
    const auto name = field(*spec, "name", source);
    if (!name)
        return std::nullopt;
    return "type " + *name;
}

// Labels a variable only when its value is a class or function: `const f = () => 1` gives "f",
// `const n = 1` gives nothing.
std::optional<std::string> script_variable_label(TSNode node, std::string_view source)
{
    const auto value = field_child(node, "value");
    if (!value)
        return std::nullopt;
    const std::string_view kind = kind_of(*value);
    if (kind != "class" && kind != "function" && kind != "arrow_function" && kind != "function_expression")
        return std::nullopt;
    return field(node, "name", source);
}

std::string_view strip_heading_marks(std::string_view text)
{
    text = trim_white_space(text);
    text.remove_prefix(std::min(text.find_first_not_of('#'), text.size()));
    text = trim_white_space(text);
    const auto last = text.find_last_not_of('#');
    // "# #" arrives here as "#", so no other character is found and the result is empty; "## Title
    // ##" arrives as "Title ##" and is cut to "Title " before the last trim.
    text = last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
    return trim_white_space(text);
}

std::optional<std::string> markdown_section_label(TSNode node, std::string_view source)
{
    // Only a heading that is the section's first named child titles it; a section that begins with
    // anything else gets no label.
    const auto heading = present(ts_node_named_child(node, 0));
    if (!heading || !kind_of(*heading).ends_with("_heading"))
        return std::nullopt;
    // An underlined heading's text would carry its underline; its content alone is the title.
    TSNode titled = *heading;
    if (kind_of(*heading) == "setext_heading")
        if (const auto content = field_child(*heading, "heading_content"))
            titled = *content;
    const std::string_view bytes = raw_text(titled, source);
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    const std::string_view label = strip_heading_marks(bytes);
    if (label.empty())
        return std::nullopt;
    return std::string(label);
}

std::optional<std::string> sql_label(TSNode node, std::string_view kind, std::string_view source)
{
    if (kind == "create_index") {
        const auto column = field(node, "column", source);
        if (!column)
            return std::nullopt;
        return "index " + *column;
    }
    if (kind != "create_table" && kind != "create_view" && kind != "create_function" && kind != "create_trigger")
        return std::nullopt;
    const auto object = first_child_of_kind(node, "object_reference");
    if (!object)
        return std::nullopt;
    const std::string_view text = raw_text(*object, source);
    if (!is_valid_utf8(text))
        return std::nullopt;
    // Takes the leading "create_" off the kind, so create_table on users gives "table users".
    kind.remove_prefix(std::string_view{"create_"}.size());
    return std::string(kind) + " " + std::string(text);
}

// Rules that need more than the node's name; nothing when the kind has no such rule.
std::optional<std::optional<std::string>> special_label(TSNode node, std::string_view kind, std::string_view source,
                                                        LanguageId language)
{
    // The outer optional says whether a special rule applies, the inner one whether it found a
    // label. A Go type_declaration without a usable name returns an engaged outer value with an
    // empty inner one, and definition_label then stops there instead of trying its tables.
    switch (language) {
    case LanguageId::Rust:
        if (kind == "impl_item")
            return rust_impl_label(node, source);
        break;
    case LanguageId::Go:
        if (kind == "type_declaration")
            return go_type_label(node, source);
        break;
    case LanguageId::JavaScript:
    case LanguageId::TypeScript:
    case LanguageId::Tsx:
        if (kind == "variable_declarator")
            return script_variable_label(node, source);
        break;
    case LanguageId::Markdown:
        if (kind == "section")
            return markdown_section_label(node, source);
        break;
    case LanguageId::Sql:
        if (kind.starts_with("create_"))
            return sql_label(node, kind, source);
        break;
    case LanguageId::C:
    case LanguageId::Cpp:
        if (kind == "function_definition") {
            const auto name = c_declarator_name(node, source);
            // A plain std::nullopt here would empty the outer optional and mean that no rule
            // applies; the typed empty value keeps the answer "a rule, but no label".
            if (!name)
                return std::optional<std::string>{};
            return *name + "()";
        }
        break;
    default:
        break;
    }
    return std::nullopt;
}

// Top-level code after "namespace Name;" belongs to that namespace, which does not enclose it.
std::optional<std::string> php_statement_namespace(TSNode node, std::string_view source)
{
    // Walks backwards, so the nearest namespace wins: after `namespace A; ... namespace B;` the
    // statement belongs to B.
    for (TSNode sibling = ts_node_prev_named_sibling(node); !ts_node_is_null(sibling);
         sibling = ts_node_prev_named_sibling(sibling)) {
        if (kind_of(sibling) != "namespace_definition")
            continue;
        // A namespace with a body ends at its closing brace, so the code after it is outside, and
        // namespaces further back no longer count either.
        if (field_child(sibling, "body"))
            return std::nullopt;
        const auto name = field(sibling, "name", source);
        if (!name)
            return std::nullopt;
        return "namespace " + *name;
    }
    return std::nullopt;
}

// Frees the cursor on every way out of a function. Copying is deleted because two copies would
// delete the same underlying cursor storage.
class TreeCursor {
public:
    explicit TreeCursor(TSNode node) : m_cursor(ts_tree_cursor_new(node)) {}
    TreeCursor(const TreeCursor&) = delete;
    TreeCursor& operator=(const TreeCursor&) = delete;
    ~TreeCursor() { ts_tree_cursor_delete(&m_cursor); }
    TSTreeCursor* get() { return &m_cursor; }

private:
    TSTreeCursor m_cursor;
};

constexpr std::string_view c_wrapping_declarators[] = {"pointer_declarator", "function_declarator",
                                                       "reference_declarator", "parenthesized_declarator"};

bool is_wrapping_declarator(std::string_view kind)
{
    return std::ranges::find(c_wrapping_declarators, kind) != std::end(c_wrapping_declarators);
}

}  // namespace

std::optional<std::string> field(TSNode node, std::string_view name, std::string_view source)
{
    const auto child = field_child(node, name);
    if (!child)
        return std::nullopt;
    return trimmed_text(*child, source);
}

std::optional<TSNode> first_child_of_kind(TSNode node, std::string_view kind)
{
    // Looks at direct children only. The node returned is a plain value that stays usable after
    // the cursor is gone, as long as the tree lives.
    TreeCursor cursor{node};
    if (!ts_tree_cursor_goto_first_child(cursor.get()))
        return std::nullopt;
    do {
        const TSNode child = ts_tree_cursor_current_node(cursor.get());
        if (kind_of(child) == kind)
            return child;
    } while (ts_tree_cursor_goto_next_sibling(cursor.get()));
    return std::nullopt;
}

std::optional<std::string> c_declarator_name(TSNode node, std::string_view source)
{
    // Peels wrappers from the outside in: for `char *name(int n)` the path is pointer_declarator,
    // function_declarator, then the identifier `name`. A kind outside the wrapper list ends the
    // loop and its whole text is the name.
    auto current = field_child(node, "declarator");
    while (current && is_wrapping_declarator(kind_of(*current))) {
        auto inner = field_child(*current, "declarator");
        // A wrapper without a `declarator` field is entered through its first named child; if it
        // has none, `current` becomes empty and the loop ends.
        current = inner ? inner : present(ts_node_named_child(*current, 0));
    }
    if (!current)
        return std::nullopt;
    return trimmed_text(*current, source);
}

std::optional<std::string> definition_label(TSNode node, std::string_view source, LanguageId language)
{
    const std::string_view kind = kind_of(node);
    if (auto special = special_label(node, kind, source, language))
        return std::move(*special);
    for (const NameRule& rule : name_rules(language)) {
        if (rule.kind != kind)
            continue;
        const auto name = field(node, "name", source);
        if (!name)
            return std::nullopt;
        return std::string(rule.prefix) + *name + std::string(rule.suffix);
    }
    if (uses_suffix_rule(language) &&
        (kind.ends_with("_definition") || kind.ends_with("_declaration") || kind.ends_with("_item")))
        return field(node, "name", source);
    return std::nullopt;
}

std::optional<std::string> symbol_path(TSNode root, std::string_view source, LanguageId language, ByteOffset start,
                                       ByteOffset end)
{
    // Puts the range in order and inside the source, end first because start is then limited by
    // it. In a 100-byte source, 30 to 10 becomes 30 to 30, and 120 to 50 becomes 100 to 100.
    end = std::min(source.size(), std::max(start, end));
    start = std::min(start, end);
    const auto found = present(
        ts_node_descendant_for_byte_range(root, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)));
    if (!found)
        return std::nullopt;

    const bool php = language == LanguageId::Php || language == LanguageId::PhpOnly;
    std::vector<std::string> labels;
    // Starts with the found node itself, since it may be a definition, and ends after the root,
    // which has no parent.
    for (TSNode node = *found;;) {
        if (auto label = definition_label(node, source, language))
            labels.push_back(std::move(*label));
        const TSNode parent = ts_node_parent(node);
        if (ts_node_is_null(parent))
            break;
        // Applies to direct children of the root only, where a namespace without a body is an
        // earlier sibling, not an ancestor. Its label is pushed after those below it and so comes
        // first once reversed. A namespace_definition is skipped because it has its own label and
        // does not belong to the one before it.
        if (php && ts_node_eq(parent, root) && kind_of(node) != "namespace_definition")
            if (auto label = php_statement_namespace(node, source))
                labels.push_back(std::move(*label));
        node = parent;
    }
    if (labels.empty())
        return std::nullopt;

    // The climb collected the innermost label first. After reversing, equal neighbours merge into
    // one: A, A, B becomes A, B, while A, B, A stays as it is.
    std::ranges::reverse(labels);
    // The iterator form: clang 14 cannot compile the subrange that the ranges form returns.
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string path = labels.front();
    for (std::size_t i = 1; i < labels.size(); ++i)
        path.append(path_separator).append(labels[i]);
    return path;
}

}  // namespace orv::syntax::symbols
