#include "toml_read.h"

#include <array>
#include <charconv>

namespace orv::toml_read {

Result<toml::table> parse(std::string_view text)
{
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail(std::string(error.description()) + position(error.source()));
    }
}

std::string_view type_name(const toml::node& node)
{
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

std::string position(const toml::source_region& source)
{
    if (source.begin.line == 0)
        return {};
    return " at line " + std::to_string(source.begin.line) + ", column " + std::to_string(source.begin.column);
}

std::string wrong_type(std::string_view key, std::string_view expected, const toml::node& found)
{
    return "invalid type for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " +
           std::string(type_name(found)) + position(found.source());
}

std::string out_of_range(std::string_view key, std::string_view expected, const toml::node& found)
{
    std::string value;
    if (const auto* integer = found.as_integer()) {
        value = std::to_string(integer->get());
    } else if (const auto* real = found.as_floating_point()) {
        // The shortest text that reads back as the value: "0.1", not "0.10000000000000001".
        std::array<char, 32> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), real->get()).ptr;
        value.assign(digits.data(), end);
    } else {
        value = type_name(found);
    }
    return "invalid value for `" + std::string(key) + "`: expected " + std::string(expected) + ", found " + value +
           position(found.source());
}

} // namespace orv::toml_read
