/*
 * Turns the editor font into numbers: a cell width, per-character widths, and conversions between
 * x positions and text offsets. A measurer is built from the settings by way of the slot, which
 * rebuilds it when the settings generation changes. Conversions take the cheapest route that fits
 * the text: plain arithmetic for simple ASCII, glyph positions once a window shaper is known, and
 * one cell per code point until then. Character widths outside ASCII are shaped on first use and
 * kept in a cache that copies share under a mutex.
 */
#include "editor/display/measurer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <unicode/utf8.h>

namespace orv::editor::display {

namespace {

constexpr float fallback_cell_width = 8;

// A code point that UTF-8 cannot encode, such as a surrogate, sets the error flag and gives an
// empty string.
std::string utf8_of(char32_t code)
{
    std::string out(4, '\0');
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(out.data()), length, 4, static_cast<UChar32>(code), error);
    out.resize(error ? 0 : static_cast<std::size_t>(length));
    return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so an index inside a character
// already counts that character: in a two-byte character, index 1 gives 1.
std::size_t characters_before(std::string_view text, std::size_t index)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(index, text.size()); ++i)
        count += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    return count;
}

}  // namespace

// All fields but the map are filled before the widths are handed out; afterwards only the map
// changes, under the mutex. The shaper is held by plain pointer and must outlive every copy that
// shares this cache.
struct CharWidths::Cache {
    framework::TextSystem* shaper = nullptr;
    framework::Font font;
    float size = 0;
    float fallback = 0;
    std::mutex mutex;
    std::unordered_map<char32_t, float> widths;

    float measure(char32_t code)
    {
        // The lock is held through shaping as well, so two threads asking for the same new
        // character shape it once.
        const std::lock_guard lock(mutex);
        if (const auto found = widths.find(code); found != widths.end())
            return found->second;
        const std::string text = utf8_of(code);
        const framework::TextRun run{text.size(), font, framework::Color::rgb(0), {}, {}};
        const auto line = shaper->shape_line(text, size, {&run, 1});
        // A failed or non-finite measurement becomes the fallback and is cached like any other, so
        // it is not tried again.
        const float width = line && std::isfinite(line->width) ? line->width : fallback;
        widths.emplace(code, width);
        return width;
    }
};

// Leaves the cache empty, which is how other() knows to answer with the one width.
CharWidths CharWidths::uniform(float width)
{
    CharWidths widths;
    widths.m_ascii.fill(width);
    widths.m_uniform = width;
    widths.note_ascii_widths();
    return widths;
}

// Must run again after any change to the ASCII table, or the upper bound that widest_ascii()
// promises goes stale.
void CharWidths::note_ascii_widths() { m_widest_ascii = *std::max_element(m_ascii.begin(), m_ascii.end()); }

CharWidths CharWidths::measured(framework::TextSystem& shaper, framework::Font font, float size, float fallback)
{
    // Control characters, and printable ones without a usable advance below, keep this fallback.
    CharWidths widths = uniform(fallback);
    widths.m_cache = std::make_shared<Cache>();
    widths.m_cache->shaper = &shaper;
    widths.m_cache->font = std::move(font);
    widths.m_cache->size = size;
    widths.m_cache->fallback = fallback;
    // The printable ASCII characters in one shaped line; each advance is the step between carets.
    std::string printable;
    for (char c = ' '; c <= '~'; ++c)
        printable.push_back(c);
    // The font parameter was moved into the cache above, so it is read from there.
    const framework::TextRun run{printable.size(), widths.m_cache->font, framework::Color::rgb(0), {}, {}};
    const auto line = shaper.shape_line(printable, size, {&run, 1});
    // The 95 printable characters need 96 carets, one on each side of every character; with any
    // other count the steps would not match the characters, and the fallback stays.
    if (line && line->carets.size() == printable.size() + 1) {
        for (std::size_t i = 0; i < printable.size(); ++i) {
            const float advance = line->carets[i + 1].second - line->carets[i].second;
            if (std::isfinite(advance) && advance >= 0)
                widths.m_ascii[static_cast<unsigned char>(printable[i])] = advance;
        }
    }
    widths.note_ascii_widths();
    return widths;
}

float CharWidths::other(char32_t code) const
{
    if (!m_cache)
        return m_uniform;
    return m_cache->measure(code);
}

framework::Font editor_font(const settings::Settings& settings)
{
    const auto description = settings.editor_font();
    framework::Font font;
    // The chosen family goes first, ahead of its fallbacks in their configured order.
    std::vector<std::string> families{description.family};
    families.insert(families.end(), description.fallbacks.begin(), description.fallbacks.end());
    font.families = std::move(families);
    font.weight = static_cast<framework::FontWeight>(static_cast<int>(std::lround(description.weight)));
    font.style =
        description.style == settings::FontStyle::Italic ? framework::FontStyle::Italic : framework::FontStyle::Normal;
    return font;
}

Measurer Measurer::create(const settings::Settings& settings, framework::TextSystem& text_system,
                          framework::TextSystem* window_text_system)
{
    Measurer measurer;
    measurer.m_font = editor_font(settings);
    measurer.m_text_system = &text_system;
    measurer.m_window_text_system = window_text_system;
    measurer.m_font_size = settings.editor_text_size();
    const float advance = text_system.metrics(measurer.m_font, measurer.m_font_size).cell_width;
    // The cell width is a divisor in index_for_x, so it is kept at 1 or more: a reported 0.4
    // becomes 1, while zero, negative or non-finite values become 8.
    measurer.m_cell_width = std::isfinite(advance) && advance > 0 ? std::max(advance, 1.0f) : fallback_cell_width;
    auto& shaper = window_text_system != nullptr ? *window_text_system : text_system;
    measurer.m_char_widths = CharWidths::measured(shaper, measurer.m_font, measurer.m_font_size, measurer.m_cell_width);
    return measurer;
}

Measurer Measurer::with_cell_width(float cell_width, float font_size)
{
    Measurer measurer;
    measurer.m_cell_width = std::max(cell_width, 1.0f);
    measurer.m_font_size = font_size;
    measurer.m_char_widths = CharWidths::uniform(measurer.m_cell_width);
    return measurer;
}

bool Measurer::is_simple(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\t'; });
}

std::shared_ptr<const framework::ShapedLine> Measurer::shape(std::string_view text) const
{
    // index_for_x and x_for_index check the pointer first and count cells when it is null.
    verify(m_window_text_system != nullptr, "shaping waits for the window's text system");
    const framework::TextRun run{text.size(), m_font, framework::Color::rgb(0), {}, {}};
    return m_window_text_system->shape_line(text, m_font_size, {&run, 1});
}

std::size_t Measurer::index_for_x(std::string_view text, float x) const
{
    if (is_simple(text)) {
        // Adding a half rounds to the nearest boundary: with 8-pixel cells, x = 11 gives 1 and x =
        // 12 gives 2.
        const float cells = std::floor(x / m_cell_width + 0.5f);
        return cells <= 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(cells));
    }
    if (m_window_text_system != nullptr) {
        const auto line = shape(text);
        std::size_t previous_offset = 0;
        float previous_x = 0;
        for (const auto& run : line->runs) {
            for (const auto& glyph : run.glyphs) {
                // The first glyph at or beyond x is compared with the one before it, and a tie
                // goes to the earlier: with glyphs at 0 and 10, x = 5 picks the first and x = 6
                // the second.
                if (glyph.position.x >= x) {
                    const std::size_t found =
                        glyph.position.x - x < x - previous_x ? glyph.byte_index : previous_offset;
                    return std::min(found, text.size());
                }
                previous_offset = glyph.byte_index;
                previous_x = glyph.position.x;
            }
        }
        // A single byte has no later glyph to compare with, so the middle of the line's width
        // decides.
        if (text.size() == 1)
            return x > line->width / 2 ? 1 : 0;
        return text.size();
    }
    const float cells = std::floor(x / m_cell_width + 0.5f);
    std::size_t remaining = cells <= 0 ? 0 : static_cast<std::size_t>(cells);
    std::size_t offset = 0;
    while (remaining > 0 && offset < text.size()) {
        ++offset;
        // Skips continuation bytes so that the offset never stops inside a well-formed character.
        while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
            ++offset;
        --remaining;
    }
    return offset;
}

double Measurer::x_for_index(std::string_view text, std::size_t index) const
{
    if (is_simple(text))
        return static_cast<double>(m_cell_width) * static_cast<double>(std::min(index, text.size()));
    if (m_window_text_system != nullptr) {
        const auto line = shape(text);
        // An index inside a multi-byte character gets the x of the next glyph, since the glyph
        // that starts before it is passed over.
        for (const auto& run : line->runs)
            for (const auto& glyph : run.glyphs)
                if (glyph.byte_index >= index)
                    return glyph.position.x;
        return line->width;
    }
    return static_cast<double>(m_cell_width) * static_cast<double>(characters_before(text, index));
}

// The returned reference points into the slot, so a later rebuild changes what it refers to. Yes
// is reported only by the call that rebuilds.
MeasurerSlot::Use MeasurerSlot::get(const settings::Settings& settings, framework::TextSystem& text_system)
{
    if (m_measurer && m_generation == settings.generation())
        return {*m_measurer, Rebuilt::No};
    auto* window = m_measurer ? m_measurer->window_text_system() : nullptr;
    m_measurer = Measurer::create(settings, text_system, window);
    m_generation = settings.generation();
    return {*m_measurer, Rebuilt::Yes};
}

MeasurerSlot::Use MeasurerSlot::get_for_window(const settings::Settings& settings, framework::TextSystem& text_system,
                                               framework::TextSystem& window_text_system)
{
    // A measurer made by get() before the first layout has no window shaper, so it is replaced
    // here even when the generation still matches.
    if (m_measurer && m_measurer->window_text_system() != nullptr && m_generation == settings.generation())
        return {*m_measurer, Rebuilt::No};
    m_measurer = Measurer::create(settings, text_system, &window_text_system);
    m_generation = settings.generation();
    return {*m_measurer, Rebuilt::Yes};
}

}  // namespace orv::editor::display
