/*
 * Tests an environment variable for a usable folder; the null test comes first because the others
 * read the string.
 */
#include "diagnostics/harness.h"

#include <cstdlib>
#include <filesystem>

#include "base/utf8_text.h"

namespace orv::diagnostics::harness {

bool isolated_folder(const char* variable)
{
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' && is_valid_utf8(value) && std::filesystem::path(value).is_absolute();
}

}  // namespace orv::diagnostics::harness
