#include "framework/platform/platform.h"

#include "base/strings.h"

namespace orv::framework {

Result<void> Platform::set_application_icon(std::span<const std::byte>)
{
    return fail("this platform shows no application icon");
}

bool is_openable_url(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto scheme = ascii_lower(url.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

} // namespace orv::framework
