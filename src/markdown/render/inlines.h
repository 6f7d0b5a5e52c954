#pragma once
// Running text of a Markdown document as one text element: the runs of a block with their fonts,
// colours and decorations, a status chip behind each reference whose status is known, and links
// and requests that a click follows. Also the small text helpers the block renderer shares.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "framework/element.h"
#include "framework/focus.h"
#include "framework/rich_text.h"
#include "markdown/document.h"
#include "markdown/tasks/tasks.h"
#include "settings.h"
#include "theme.h"

namespace orv::markdown {

// Names an element by what it shows: kind 0 for a run list, 1 for a plain text value, 2 for text
// made from a block or a reference; the identity is the value's address in the parsed document,
// so a key holds as long as that document lives.
struct AnchorKey {
    std::uint8_t kind = 0;
    const void* identity = nullptr;
    friend auto operator<=>(const AnchorKey&, const AnchorKey&) = default;
};

struct AnchorKeyHash {
    std::size_t operator()(const AnchorKey& key) const
    {
        return std::hash<const void*>{}(key.identity) * 31 + key.kind;
    }
};

// What a laid-out element measured of itself, for keeping the scroll position on it.
struct AnchorGeometry {
    std::optional<std::vector<float>> row_weights;
    std::optional<std::vector<std::optional<float>>> row_tops;  // in the element's natural units
    float natural_height = 0;
    friend bool operator==(const AnchorGeometry&, const AnchorGeometry&) = default;
};

struct VisualAnchorLayout {
    framework::Bounds bounds;
    std::optional<AnchorGeometry> geometry;
    friend bool operator==(const VisualAnchorLayout&, const VisualAnchorLayout&) = default;
};

// Written while a frame is laid out, read between frames; main thread only.
using VisualLayouts = std::unordered_map<AnchorKey, VisualAnchorLayout, AnchorKeyHash>;

// A selectable text as it was last laid out: its own text and the rows its last paint made.
struct TextAnchorLayout {
    std::string text;
    framework::RichTextLayoutHandle layout;
};
using TextLayouts = std::unordered_map<AnchorKey, TextAnchorLayout, AnchorKeyHash>;

using ByteRange = std::pair<std::size_t, std::size_t>;

// What a click in rendered Markdown may ask of the preview showing it. The preview runs each
// inside an update of itself.
class PreviewActions {
public:
    virtual ~PreviewActions() = default;
    virtual void open_link(const std::string& link, framework::App& app) = 0;
    virtual void open_request(const TaskRef& reference, const std::optional<std::string>& link,
                              framework::App& app) = 0;
    // Toggles the checkbox of the task item on this 0-based source line.
    virtual void toggle_task(std::uint64_t line, framework::App& app) = 0;
    virtual void open_file_at(const std::filesystem::path& path, std::uint64_t line, framework::App& app) = 0;

    // The selection across the preview's texts, in offsets of the joined text `content`: a press
    // on the text owning [start, end) at its own byte `index`, `clicks` in a row, with shift or not.
    virtual void begin_selection(std::shared_ptr<const std::string> content, std::size_t start, std::size_t end,
                                 std::size_t index, int clicks, bool extend, framework::App& app) = 0;
    // The pointer held over such a text, at its own byte `index`.
    virtual void drag_selection(std::size_t start, std::size_t end, std::size_t index, framework::App& app) = 0;
    // Whether a release at this offset of the joined text is a click on what lies there: one
    // press, not moved, nothing selected.
    virtual bool release_is_click(std::size_t offset, const framework::App& app) const = 0;
};

class SelectableTexts;

// The rendering context every builder is handed.
struct Style {
    settings::FontDescription text_font;
    settings::FontDescription code_font;
    float font_size = 16;
    float code_size = 14;
    std::shared_ptr<const theme::Theme> theme;
    std::shared_ptr<const StatusMap> statuses;
    // None when the review view renders Markdown: then nothing is clickable but web links.
    std::weak_ptr<PreviewActions> preview;
    std::shared_ptr<VisualLayouts> visual_layouts;
    // The preview's selection: its focus, the selected bytes of the joined text when any, the
    // texts it can select and where each was laid out. Texts are selectable only with all four
    // but the selection.
    std::optional<framework::FocusHandle> focus;
    std::optional<ByteRange> selection;
    std::shared_ptr<const SelectableTexts> selection_content;
    std::shared_ptr<TextLayouts> text_layouts;
    std::optional<std::filesystem::path> base_dir;
    float content_width = 0;  // 0: not known
    framework::TextSystem* text_system = nullptr;
    // Tells apart the elements of two views in one window: the preview's entity, the review row.
    std::string scope;
};

// An element id unique in a window: the name and number of the element, the view's scope and the
// index path of the block ("3.0.1": the first child of the fourth top-level block's first child).
std::string element_id(const Style& style, std::string_view path, std::string_view name, std::uint64_t number);

struct Target {
    struct Request {
        TaskRef reference;
        std::optional<std::string> link;
        friend bool operator==(const Request&, const Request&) = default;
    };
    struct Link {
        std::string link;  // a URL, a "wiki:" link or a path
        friend bool operator==(const Link&, const Link&) = default;
    };
    std::variant<Request, Link> value;
    friend bool operator==(const Target&, const Target&) = default;
};

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// A text the renderer hands to the element that lets the user select it.
struct SelectablePiece {
    std::string text;
    std::vector<framework::RichRun> runs;  // split at the selection already
    AnchorKey key;
    std::string id;
    ByteRange range;  // of the text in the joined text
    Ranges ranges;
    std::vector<Target> targets;
    framework::TextAlign align = framework::TextAlign::Start;
};

// The texts of a previewed document that the user can select, as the renderer sees them: the
// range each owns in the joined text, and the element that draws one of them.
class SelectableTexts {
public:
    virtual ~SelectableTexts() = default;
    virtual std::optional<ByteRange> range_of(const AnchorKey& key) const = 0;
    [[nodiscard]] virtual framework::AnyElement element(SelectablePiece piece, const Style& style) const = 0;
};

framework::Font font_of(const settings::FontDescription& font);
framework::Color color_of(const theme::Hsla& color, float alpha_factor = 1);

// The runs of a block as one text element named ("inl", key_a * 1000 + key_b); nothing but an
// empty block for an empty text. `force_bold` makes every run semibold; `with_status` appends chips;
// `align` places each row in the text's box.
[[nodiscard]] framework::AnyElement render_inlines(const Runs& runs, const Style& style, std::string_view path,
                                                   std::uint64_t key_a, std::uint64_t key_b, const theme::Hsla& colour,
                                                   bool force_bold, bool with_status,
                                                   framework::TextAlign align = framework::TextAlign::Start);

// The text, its runs and runs built by render_inlines, before they become an element.
struct InlineText {
    std::string text;
    std::vector<framework::RichRun> runs;
    Ranges ranges;
    std::vector<Target> targets;  // one per range
};
[[nodiscard]] InlineText inline_text(const Runs& runs, const Style& style, const theme::Hsla& colour, bool force_bold,
                                     bool with_status);

// A click on range i (press and release both in it) acts on targets[i]. A text of the preview's
// selection content is drawn by the element that lets the user select it.
[[nodiscard]] framework::AnyElement render_styled_text(std::string text, std::vector<framework::RichRun> runs,
                                                       AnchorKey key, std::string id, Ranges ranges,
                                                       std::vector<Target> targets, const Style& style,
                                                       framework::TextAlign align = framework::TextAlign::Start);

// The runs with the bytes [from, to) of their text on `background`, a run cut where it crosses an end.
[[nodiscard]] std::vector<framework::RichRun> split_runs(std::vector<framework::RichRun> runs, std::size_t from,
                                                         std::size_t to, framework::Color background);

[[nodiscard]] framework::AnyElement render_plain_text(std::string text, AnchorKey key, std::string id,
                                                      const settings::FontDescription& font, const theme::Hsla& colour,
                                                      const Style& style);

// The status word of a reference's chip; none where the status is of the other kind.
std::optional<std::string> status_word(const TaskRef& reference, const TaskStatus& status);

// The text render_inlines draws for the runs.
[[nodiscard]] std::string inline_display_text(const Runs& runs, bool with_status, const StatusMap* statuses);
// The same appended to `out`.
void append_display_text(std::string& out, const Runs& runs, bool with_status, const StatusMap* statuses);

// The local file an image source names: only an existing regular file (links followed). A web
// address is none; without a base folder, so is a relative source.
[[nodiscard]] std::optional<std::filesystem::path> local_image_path(std::string_view source,
                                                                    const std::optional<std::filesystem::path>& base);

// Appends the source of every diagram, nested ones included, in document order.
void mermaid_sources(const std::vector<Block>& blocks, std::vector<std::string>& out);

// Follows a clicked target: through the preview when there is one; without it only web links
// open, in the desktop's browser.
void activate_target(const Target& target, const std::shared_ptr<PreviewActions>& preview, framework::App& app);

// The chips of a task item, one per reference, named ("task-ref", i) under the item's own path
// (the list's path and the item's index), so that long items and their neighbours keep apart.
[[nodiscard]] std::vector<framework::AnyElement> task_chips(const ListItem& item, const Style& style,
                                                            std::string_view path, float rem_size);

// The link a chip under a task item opens its reference with: the request's page at its location.
[[nodiscard]] std::optional<std::string> chip_link(const TaskRef& reference);

// A chip's title as shown: at most 48 characters, and "…" after a cut.
[[nodiscard]] std::string chip_title(std::string_view title);

// Makes a task item's checkbox box clickable when there is a preview: the pointing hand, the
// border in `hover_border` under the pointer, and a press toggles the item's line. The box needs
// an id. An item made from converted HTML names no line of the file and stays inert.
[[nodiscard]] framework::Div task_checkbox(framework::Div box, const ListItem& item, const Style& style,
                                           const theme::Hsla& hover_border);

}  // namespace orv::markdown
