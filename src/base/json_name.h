#pragma once
// Names (file paths above all) are bytes, but a JSON text holds only Unicode. A name that is
// UTF-8 is stored as that text, unchanged, so that records written before still read the same.
// Any other name is stored as a NUL, which no path can hold, followed by its bytes, with every
// byte that is not part of a UTF-8 character, and every "%", written as "%" and two upper-case
// hex digits: "caf\xE9.txt" is stored as "\u0000caf%E9.txt".

#include <string>
#include <string_view>

#include "base/result.h"

namespace orv {

// The stored text of a name: always UTF-8.
[[nodiscard]] std::string json_name(std::string_view bytes);
// The name a stored text stands for; a NUL-led text with a broken escape fails.
[[nodiscard]] Result<std::string> name_from_json(std::string_view text);

}  // namespace orv
