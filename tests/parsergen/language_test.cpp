// The language records carry what queries and the tree API look up: names, fields, aliases,
// supertypes and the version of the table layout.

#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tree_sitter/api.h>

extern "C" {
const TSLanguage* tree_sitter_keywords(void);
const TSLanguage* tree_sitter_shapes(void);
const TSLanguage* tree_sitter_lines(void);
}

namespace {

// The runtime gives a name only for tables of layout 15 or later, so the name checks depend on the
// version check above them.
TEST(LanguageRecord, VersionAndName)
{
    const TSLanguage* language = tree_sitter_shapes();
    EXPECT_EQ(ts_language_abi_version(language), 15u);
    EXPECT_STREQ(ts_language_name(language), "shapes");
    EXPECT_STREQ(ts_language_name(tree_sitter_lines()), "lines");
}

TEST(LanguageRecord, FieldsSortedByName)
{
    const TSLanguage* language = tree_sitter_shapes();
    std::vector<std::string> names;
    // Field id 0 means "no field", so ids run from 1 up to and including the count.
    for (uint32_t id = 1; id <= ts_language_field_count(language); ++id)
        names.emplace_back(ts_language_field_name_for_id(language, static_cast<TSFieldId>(id)));
    // The vectors are compared in id order: a generator that numbered the fields as they occur in
    // the grammar would fail here even with the right six names.
    EXPECT_EQ(names, (std::vector<std::string>{"argument", "function", "item", "key", "low", "value"}));
}

TEST(LanguageRecord, AliasesAndSupertypes)
{
    const TSLanguage* language = tree_sitter_shapes();
    // The 3 is the length of "key", and `true` asks for the named symbol. An unknown name gives
    // symbol 0, which the next line rules out.
    const TSSymbol key = ts_language_symbol_for_name(language, "key", 3, true);
    ASSERT_NE(key, 0);
    // Regular means visible and named, so the alias can be used in queries like a node of an
    // ordinary rule.
    EXPECT_EQ(ts_language_symbol_type(language, key), TSSymbolTypeRegular);

    uint32_t count = 0;
    const TSSymbol* supertypes = ts_language_supertypes(language, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(ts_language_symbol_name(language, supertypes[0]), "_value");
    uint32_t subtype_count = 0;
    const TSSymbol* subtypes = ts_language_subtypes(language, supertypes[0], &subtype_count);
    // A set leaves the order of the subtypes open. The alias "reference" has to be listed as well,
    // under the name it has in the tree.
    std::set<std::string> names;
    for (uint32_t i = 0; i < subtype_count; ++i)
        names.insert(ts_language_symbol_name(language, subtypes[i]));
    EXPECT_EQ(names, (std::set<std::string>{"list", "number", "percentage", "reference", "string"}));
}

TEST(LanguageRecord, QueriesCompileAgainstNodesFieldsAndAliases)
{
    // The patterns cover different kinds of lookup: fields holding aliased nodes, a wildcard under
    // a field, a quoted anonymous token, and a supertype in place of its subtypes. A name missing
    // from the tables would stop compilation and set `error` and its offset.
    const char* source = "(pair key: (key) @k value: (reference) @r)\n"
                         "(call function: (identifier) @f argument: (_) @a)\n"
                         "(string (text) @t) \"..\" @op (upper) @u\n"
                         "(_value) @v";
    uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* query =
        ts_query_new(tree_sitter_shapes(), source, static_cast<uint32_t>(std::strlen(source)), &error_offset, &error);
    EXPECT_EQ(error, TSQueryErrorNone) << "at offset " << error_offset;
    ts_query_delete(query);

    // Quoted names match anonymous nodes, so each keyword needs its own symbol in the tables,
    // apart from the identifier token.
    const char* keywords = "[\"let\" \"if\" \"then\" \"else\" \"end\"] @keyword (identifier) @name";
    query = ts_query_new(tree_sitter_keywords(), keywords, static_cast<uint32_t>(std::strlen(keywords)), &error_offset,
                         &error);
    EXPECT_EQ(error, TSQueryErrorNone) << "at offset " << error_offset;
    ts_query_delete(query);
}

TEST(LanguageRecord, FieldLookupOnNodes)
{
    std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
    ts_parser_set_language(parser.get(), tree_sitter_shapes());
    const std::string text = "f(1, x)";
    std::unique_ptr<TSTree, decltype(&ts_tree_delete)> tree(
        ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())), ts_tree_delete);
    // The node is only a view into the tree, so `tree` must outlive it; `tree` is also declared
    // after the parser and so is deleted first.
    const TSNode call = ts_node_named_child(ts_tree_root_node(tree.get()), 0);
    // Both arguments carry this field and the lookup returns the first, the number 1. The 8 is the
    // length of "argument", and of "function" below.
    const TSNode argument = ts_node_child_by_field_name(call, "argument", 8);
    ASSERT_FALSE(ts_node_is_null(argument));
    EXPECT_STREQ(ts_node_type(argument), "number");
    const TSNode function = ts_node_child_by_field_name(call, "function", 8);
    EXPECT_STREQ(ts_node_type(function), "identifier");
    // The second argument is an alias of an identifier, visible under its alias name.
    EXPECT_STREQ(ts_node_type(ts_node_named_child(call, 2)), "reference");
    // Index 2 counts named children only: `f` is 0, the number is 1 and `x` is 2, with the
    // parentheses and the comma left out.
    EXPECT_STREQ(ts_node_field_name_for_named_child(call, 2), "argument");
}

TEST(NodeTypes, DescribesFieldsChildrenAndSupertypes)
{
    std::ifstream in(ORV_TEST_NODE_TYPES);
    ASSERT_TRUE(in);
    const auto types = nlohmann::json::parse(in);
    // The same text can be both a named node and an anonymous token, so the search needs both
    // keys. A miss is recorded as a failure with the type's name before the null value is
    // returned.
    const auto find = [&](const std::string& type, bool named) {
        for (const auto& node : types)
            if (node["type"] == type && node["named"] == named)
                return node;
        ADD_FAILURE() << "no node type " << type;
        return nlohmann::json();
    };
    const auto pair = find("pair", true);
    EXPECT_EQ(pair["fields"]["key"]["types"], nlohmann::json::parse(R"([{"type": "key", "named": true}])"));
    EXPECT_EQ(pair["fields"]["key"]["required"], true);
    // The field lists the supertype alone and not its five subtypes; those stand in the entry of
    // "_value".
    EXPECT_EQ(pair["fields"]["value"]["types"], nlohmann::json::parse(R"([{"type": "_value", "named": true}])"));
    const auto call = find("call", true);
    // A call may have several arguments or none, hence multiple but not required.
    EXPECT_EQ(call["fields"]["argument"]["multiple"], true);
    EXPECT_EQ(call["fields"]["argument"]["required"], false);
    EXPECT_EQ(call["fields"]["function"]["multiple"], false);
    const auto range = find("range", true);
    // The upper bound has no field, so it is described under "children", while the lower bound
    // belongs to a field.
    EXPECT_EQ(range["children"]["types"], nlohmann::json::parse(R"([{"type": "upper", "named": true}])"));
    EXPECT_EQ(find("document", true)["root"], true);
    EXPECT_EQ(find("_value", true)["subtypes"].size(), 5u);
    // The percent sign is an anonymous token, so it is looked up with `named` false.
    EXPECT_TRUE(find("%", false).is_object());
    EXPECT_TRUE(find("upper", true)["fields"].is_object());
}

}  // namespace
