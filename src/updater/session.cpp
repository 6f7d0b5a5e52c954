/*
 * Finds the update session path on the command line, the argument after the first
 * --restore-update-session, with an error when nothing follows it; restoring a session fails here
 * for every path.
 */
#include "updater/session.h"

#include <algorithm>

namespace orv::updater::session {

Result<std::optional<std::filesystem::path>> requested_path(const std::vector<std::string>& arguments)
{
    const auto option = std::find(arguments.begin(), arguments.end(), "--restore-update-session");
    if (option == arguments.end())
        return std::nullopt;
    if (option + 1 == arguments.end())
        return fail("Missing update session path");
    return std::filesystem::path(*(option + 1));
}

Result<framework::WindowId> restore_path(const std::filesystem::path&, bool, framework::App&)
{
    return fail("update sessions cannot be restored by this build");
}

}  // namespace orv::updater::session
