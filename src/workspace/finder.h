#pragma once
// The file finder's and the command palette's rows: which commands the palette lists and how it
// names them.

#include <string>
#include <string_view>

namespace orv::workspace {

// Commands of the window's own namespaces, without the debug dumps and the numbered tab jumps.
bool listed_in_palette(std::string_view action_name);

// "Orv: Zoom In" for `app::ZoomIn`: the category, then the type name split before each upper-case
// letter (Unicode's), or one of the few fixed labels.
std::string command_label(std::string_view action_name);

}  // namespace orv::workspace
