#pragma once
// The metrics of the editor font: the cell width, the text index under an x position, and the
// character widths the soft wrapper adds up. Each editor keeps one, built for a settings state.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/style.h"
#include "framework/text_system.h"
#include "settings.h"

namespace orv::editor::display {

// Widths in pixels of single characters in one font and size. Copies share one cache, so the
// widths may be read from a background thread while the editor keeps its measurer.
class CharWidths {
public:
    // Every character is `width` wide: for tests and for a font that cannot be measured.
    static CharWidths uniform(float width);
    // Measured with the shaper; characters outside ASCII are measured on first use.
    static CharWidths measured(framework::TextSystem& shaper, framework::Font font, float size, float fallback);

    float of(char32_t code) const { return code < 0x80 ? m_ascii[code] : other(code); }
    float space() const { return m_ascii[' ']; }
    // The widest ASCII character: a text of n ASCII bytes is at most n times this wide.
    float widest_ascii() const { return m_widest_ascii; }

private:
    struct Cache;
    float other(char32_t code) const;

    void note_ascii_widths();

    std::array<float, 128> m_ascii{};
    float m_widest_ascii = 0;
    std::shared_ptr<Cache> m_cache;  // absent for uniform widths
    float m_uniform = 0;
};

class Measurer {
public:
    // A measurer for the current settings; `window_text_system` is the shaper of the window the
    // editor is drawn in, absent until the editor has been laid out once.
    static Measurer create(const settings::Settings& settings, framework::TextSystem& text_system,
                           framework::TextSystem* window_text_system);
    // A measurer with known metrics and no shaper (each character one cell).
    static Measurer with_cell_width(float cell_width, float font_size = 14);

    // ASCII without tab bytes: every question about it is arithmetic on the cell width.
    static bool is_simple(std::string_view text);
    // The offset in a display text nearest to `x` pixels from its start.
    std::size_t index_for_x(std::string_view text, float x) const;
    // The x of a display offset: the first glyph at or beyond it, or the line's width.
    double x_for_index(std::string_view text, std::size_t index) const;
    // Shapes a display text in the editor font; needs the window's shaper.
    std::shared_ptr<const framework::ShapedLine> shape(std::string_view text) const;

    const framework::Font& font() const { return m_font; }
    float font_size() const { return m_font_size; }
    float cell_width() const { return m_cell_width; }
    framework::TextSystem* window_text_system() const { return m_window_text_system; }
    const CharWidths& char_widths() const { return m_char_widths; }
    // Replaces the character widths (a test's font whose characters all share one width).
    void set_char_widths(CharWidths widths) { m_char_widths = std::move(widths); }

private:
    framework::Font m_font;
    framework::TextSystem* m_text_system = nullptr;
    framework::TextSystem* m_window_text_system = nullptr;
    float m_font_size = 14;
    float m_cell_width = 8;
    CharWidths m_char_widths = CharWidths::uniform(8);
};

// An editor's measurer with the settings generation it was built for. A new font, size, zoom
// or tab size shows as a new generation and takes effect at the next use.
class MeasurerSlot {
public:
    enum class Rebuilt { No, Yes };
    struct Use {
        const Measurer& measurer;
        Rebuilt rebuilt;  // on Yes the editor empties its soft-wrap row cache
    };

    // Outside layout: rebuilt when missing or stale; a rebuild keeps the window's shaper.
    Use get(const settings::Settings& settings, framework::TextSystem& text_system);
    // During layout: also rebuilt when the measurer has no window shaper yet.
    Use get_for_window(const settings::Settings& settings, framework::TextSystem& text_system,
                       framework::TextSystem& window_text_system);
    const std::optional<Measurer>& current() const { return m_measurer; }
    std::uint64_t generation() const { return m_generation; }

private:
    std::optional<Measurer> m_measurer;
    std::uint64_t m_generation = 0;
};

// The editor font of the settings in the shape the text system takes.
framework::Font editor_font(const settings::Settings& settings);

}  // namespace orv::editor::display

namespace orv::editor {
using display::Measurer;
}  // namespace orv::editor
