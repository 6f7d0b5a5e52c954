#pragma once
// One row of a modal list. Built by whoever opens the list and never changed afterwards, so a
// list can be shared read-only with a background filter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::workspace::picker {

struct PickerItem {
    std::string label;                        // always matched; the only highlighted text
    std::optional<std::string> detail;        // matched with the label unless a section is set
    std::optional<std::string> key_hint;      // a keystroke drawn at the row's end
    std::optional<std::string> icon;          // name of the icon drawn at the row's start
    std::optional<std::string> section;       // group heading; a row with one matches its label alone
    std::optional<std::uint32_t> icon_color;  // 0xRRGGBBAA; the muted text colour when absent
    bool always_listed = false;               // listed after the matches of every non-blank query
};

// A long list given by its labels alone (every file of a project), shared as it is: matched by
// the label only, and a row is made in full only when it is drawn.
struct LabelRows {
    std::shared_ptr<const std::vector<std::string>> labels;
    std::function<PickerItem(const std::string& label)> make_row;
};

}  // namespace orv::workspace::picker
