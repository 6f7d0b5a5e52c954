#pragma once
// The search path a child is started with: the program's own, with the usual tool folders added
// when missing, so that programs installed outside the system folders are found too.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::process {

// The search path taken when the program's own PATH is unset.
inline constexpr std::string_view default_search_path = "/usr/bin:/bin:/usr/sbin:/sbin";

// The folders appended to a child's search path when it lacks them, in this order.
inline constexpr std::array<std::string_view, 3> extra_tool_folders{"/opt/homebrew/bin", "/usr/local/bin",
                                                                    "/opt/local/bin"};

// The child's search path built from the program's own PATH (`inherited`, absent when unset):
// the entries in order, then the usual extra tool folders that are missing. Absent when the
// entries cannot be joined again, in which case the child keeps the inherited PATH.
std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited);

// The same with the caller's own list of extra folders, appended in order when missing.
// Folders are compared component by component.
std::optional<std::string> extended_search_path(std::optional<std::string_view> inherited,
                                                std::span<const std::string> extra_folders);

}  // namespace orv::process
