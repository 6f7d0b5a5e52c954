#pragma once
// A laid-out diagram and how it reaches the screen: its primitives tessellated once each, on
// whichever thread asks first, and every frame its text shaped, its colours resolved against the
// current theme, what lies out of sight skipped and the rest handed to the frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/frame_context.h"
#include "framework/geometry.h"
#include "framework/style.h"
#include "framework/text_system.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/mesh.h"
#include "theme.h"

namespace orv::markdown::mermaid {

// Immutable once built but for its mesh slots, each set once, and the memo of its scaled copy;
// always shared.
class Diagram {
public:
    // Every slot starts empty.
    explicit Diagram(layout::DiagramLayout layout);
    Diagram(const Diagram&) = delete;
    Diagram& operator=(const Diagram&) = delete;

    const layout::DiagramLayout& layout() const { return m_layout; }

    // The primitive's meshes, tessellated by the first caller from any thread; a caller arriving
    // meanwhile waits for them, and all read the same meshes.
    const std::vector<mesh::Mesh>& meshes(std::size_t prim) const;
    bool has_meshes(std::size_t prim) const;

    // The copy to show in `available` pixels: the diagram itself when it fits or the column is
    // too narrow to matter, else one shrunk by `scale_factor`. The copy for the last factor is
    // remembered; a new one has its meshes filled in the background, then every window redraws.
    // Main thread only.
    static std::shared_ptr<const Diagram> scaled(const std::shared_ptr<const Diagram>& diagram, float available,
                                                 framework::App& app);

private:
    // The most recent copy for a narrower column, under its key: the bits of the 32-bit factor.
    using Scaled = std::pair<std::uint32_t, std::shared_ptr<const Diagram>>;

    struct Slot {
        std::once_flag once;
        std::atomic<bool> filled = false;
        std::vector<mesh::Mesh> meshes;
    };

    layout::DiagramLayout m_layout;
    std::unique_ptr<Slot[]> m_slots;
    mutable std::mutex m_scaled_mutex;
    mutable std::optional<Scaled> m_scaled;
};

// The row heights and anchors of a layout times a factor; what is absent stays absent.
struct ScaledRows {
    std::optional<std::vector<float>> row_heights;
    std::optional<std::vector<std::optional<float>>> anchors;
};
ScaledRows scaled_rows(const layout::DiagramLayout& natural, float factor);

// Tessellates every primitive, first primitive first, so that no paint has to.
void fill_meshes(const Diagram& diagram);
// Asks every window of the application to draw again.
void refresh_windows(framework::App& app);

// The factor a diagram `width` wide is drawn at in `available` pixels: 1 when the column is 120
// px or less or the diagram fits, else the fraction that fits, never below three quarters.
float scale_factor(float available, float width);
// The same for a preview column `content_width` wide (at most 860 px of it, less 64 px of
// margins); 0, an unknown width, keeps the natural size.
float display_factor(float content_width, float width);
// What a column of that width leaves a diagram; none when the width is not known.
std::optional<float> available_width(float content_width);

// A shaped line of a diagram's text at its place in the window.
struct PlacedLine {
    std::shared_ptr<const framework::ShapedLine> line;
    framework::Point origin;  // top left, window coordinates
    float line_height = 0;
};

// What a frame's prepaint leaves for its paint.
struct Prepared {
    std::vector<std::pair<std::size_t, std::vector<PlacedLine>>> texts;  // by primitive, in order
    std::shared_ptr<const Diagram> diagram;
};

// Shapes the text primitives in the diagram font `font` (its weight set per primitive) for a
// canvas at `bounds`; text wholly above or below the clip is skipped.
Prepared prepaint_texts(std::shared_ptr<const Diagram> diagram, const framework::Font& font, framework::Bounds bounds,
                        framework::FrameContext& cx, const theme::Theme& theme);

// Draws the prepared diagram 1:1 into `bounds`, 4 px below its top: quads and meshes in the
// primitives' order, the text above them all.
void paint(const Prepared& prepared, const theme::Theme& theme, framework::Bounds bounds, framework::FrameContext& cx);

// The element that shows a diagram at the size its caller gives it, in the current theme.
framework::AnyElement diagram_canvas(std::shared_ptr<const Diagram> diagram, framework::Size size);

}  // namespace orv::markdown::mermaid
