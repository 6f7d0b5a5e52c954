#pragma once
// Measuring and wrapping diagram labels, and the box every flowchart node gets from its label.

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/text_system.h"
#include "markdown/mermaid/parse.h"

namespace orv::markdown::mermaid {
namespace layout {

// Text widths for the layouts; tests give it fixed widths per character.
class Measure {
public:
    virtual ~Measure() = default;
    // The widest line of the text (lines split at line feeds) in the diagram font.
    virtual float shaped_width(std::string_view text, float size, bool bold) = 0;
    // A group title: bold 11 px clusters with 0.88 px between neighbours.
    float title_width(std::string_view text);
};

struct WrappedText {
    std::vector<std::string> lines;
    float width = 0;
    float height = 0;
    friend bool operator==(const WrappedText&, const WrappedText&) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Indexed like the graph's nodes, edges and groups.
struct FlowText {
    std::vector<WrappedText> node_labels;
    std::vector<Size> node_sizes;
    std::vector<WrappedText> edge_labels;
    std::vector<Size> label_sizes;
    std::vector<std::string> group_titles;
    std::vector<float> title_widths;
};

WrappedText wrapped_text(Measure& measure, std::string_view text, float size, float limit);
// The box of a node whose label wrapped to `label`.
Size node_size(parse::NodeShape shape, const WrappedText& label, std::optional<parse::Direction> direction);
FlowText prepare_flow(const parse::FlowGraph& graph, Measure& measure);

// Extended grapheme clusters of UTF-8 text, in order.
std::vector<std::string_view> clusters(std::string_view text);
// Full upper-case mapping in the root locale.
std::string upper_case(std::string_view text);

}  // namespace layout

// Measures with the window's text system; made fresh for each layout and used on the thread
// that made it, the main thread.
class AppMeasure final : public layout::Measure {
public:
    explicit AppMeasure(framework::TextSystem& text_system) : m_text_system(text_system) {}
    float shaped_width(std::string_view text, float size, bool bold) override;

private:
    struct Key {
        std::string text;
        std::uint32_t size_bits = 0;
        bool bold = false;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    framework::TextSystem& m_text_system;
    std::thread::id m_thread = std::this_thread::get_id();
    std::unordered_map<Key, float, KeyHash> m_widths;
};

}  // namespace orv::markdown::mermaid
