#pragma once
// The shared wording of TOML problems in configuration and theme files: every message ends with
// the position in the file, so the user can find the line.

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "base/result.h"

namespace orv::toml_read {

// Parses a document; a syntax error (a key given twice included) becomes an error value.
[[nodiscard]] Result<toml::table> parse(std::string_view text);

// "a string", "an integer", ... for messages.
std::string_view type_name(const toml::node& node);

// " at line 3, column 12", or nothing when the node carries no position.
std::string position(const toml::source_region& source);

// "invalid type for `font-size`: expected a number, found a string at line 3, column 12".
std::string wrong_type(std::string_view key, std::string_view expected, const toml::node& found);

// "invalid value for `tab-size`: expected an integer from 0 to 64, found 1000000000000 at line 1,
// column 12", for a number of the right type outside what the key allows.
std::string out_of_range(std::string_view key, std::string_view expected, const toml::node& found);

}  // namespace orv::toml_read
