#include "framework/platform/qt_text_system.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QTextLayout>

namespace orv::framework::platform {

namespace {

// The text as UTF-16, with the byte offset of every UTF-16 unit (and of the end). Decoded here
// rather than by Qt so that an invalid byte maps back to exactly one byte of the source.
struct Utf16Text {
    QString text;
    std::vector<std::size_t> unit_bytes;

    explicit Utf16Text(std::string_view source)
    {
        text.reserve(static_cast<qsizetype>(source.size()));
        unit_bytes.reserve(source.size() + 1);
        for (std::size_t byte = 0; byte < source.size();) {
            const auto decoded = decode_utf8(source, byte);
            if (decoded.code_point > 0xffff) {
                const char32_t v = decoded.code_point - 0x10000;
                text.append(QChar(static_cast<char16_t>(0xd800 + (v >> 10))));
                text.append(QChar(static_cast<char16_t>(0xdc00 + (v & 0x3ff))));
                unit_bytes.push_back(byte);
                unit_bytes.push_back(byte);
            } else {
                text.append(QChar(static_cast<char16_t>(decoded.code_point)));
                unit_bytes.push_back(byte);
            }
            byte += decoded.length;
        }
        unit_bytes.push_back(source.size());
    }

    int unit_of(std::size_t byte) const
    {
        const auto at = std::lower_bound(unit_bytes.begin(), unit_bytes.end(), byte);
        return static_cast<int>(at - unit_bytes.begin());
    }
};

// The families chosen so far, and the font files given by their bytes that the font database
// has not taken yet. Each file joins the database only when its family is first asked for:
// every addition makes the database start over, which no first frame should wait for.
struct Families {
    std::mutex mutex;
    std::map<std::vector<std::string>, QString> chosen;
    std::multimap<QString, QByteArray> pending;  // by lower-case family name
};

Families& families_in_use()
{
    static Families families;
    return families;
}

void load_pending(Families& families, const QString& name)
{
    const auto [first, last] = families.pending.equal_range(name.toLower());
    for (auto file = first; file != last; ++file)
        QFontDatabase::addApplicationFontFromData(file->second);
    families.pending.erase(first, last);
}

// The first installed family of the list; ".SystemUIFont" is the platform's UI font. Asking
// the font database scans every family, so answers are remembered.
QString choose_family(const std::vector<std::string>& families)
{
    auto& in_use = families_in_use();
    const std::lock_guard lock(in_use.mutex);
    if (const auto found = in_use.chosen.find(families); found != in_use.chosen.end())
        return found->second;
    QString family_name = QGuiApplication::font().family();
    for (const auto& family : families) {
        if (family == ".SystemUIFont")
            break;
        const auto name = QString::fromStdString(family);
        load_pending(in_use, name);
        if (QFontDatabase::hasFamily(name)) {
            family_name = name;
            break;
        }
    }
    in_use.chosen.emplace(families, family_name);
    return family_name;
}

// Qt lays text out at whole pixel sizes only. A size between them (a diagram shrunk to its
// column draws 10.5 px labels) is laid out at the nearest whole size and every measure scaled by
// this factor, and its glyphs are drawn from a face at the size itself.
int whole_size(float size) { return std::max(1, static_cast<int>(std::lround(size))); }
float fraction_scale(float size) { return size > 0 ? size / static_cast<float>(whole_size(size)) : 1.f; }

QFont make_font(const Font& font, float size)
{
    QFont qfont(choose_family(font.families));
    qfont.setPixelSize(whole_size(size));
    qfont.setWeight(static_cast<QFont::Weight>(static_cast<int>(font.weight)));
    qfont.setItalic(font.style == FontStyle::Italic);
    qfont.setKerning(true);
    return qfont;
}

// What a shaped line depends on: its text, size and runs (their lengths, fonts and colours).
// Looked up by a view of the caller's arguments, so that a hit copies nothing.
struct LineKeyView {
    std::string_view text;
    float size = 0;
    std::span<const TextRun> runs;
};

struct LineKey {
    std::string text;
    float size = 0;
    std::vector<TextRun> runs;
    explicit LineKey(const LineKeyView& view)
        : text(view.text), size(view.size), runs(view.runs.begin(), view.runs.end())
    {
    }
    LineKeyView view() const { return {text, size, runs}; }
};

void mix(std::size_t& seed, std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

std::size_t float_bits(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct LineKeyHash {
    std::size_t operator()(const LineKeyView& key) const
    {
        std::size_t seed = std::hash<std::string_view>{}(key.text);
        mix(seed, float_bits(key.size));
        for (const auto& run : key.runs) {
            mix(seed, run.length);
            for (const auto& family : run.font.families)
                mix(seed, std::hash<std::string_view>{}(family));
            mix(seed, static_cast<std::size_t>(run.font.weight) * 2 + (run.font.style == FontStyle::Italic));
            for (const float channel : {run.color.r, run.color.g, run.color.b, run.color.a})
                mix(seed, float_bits(channel));
        }
        return seed;
    }
};

// Underlines and backgrounds are painted apart from the glyphs, so they do not make another line.
bool same_shaping(const TextRun& a, const TextRun& b)
{
    return a.length == b.length && a.font == b.font && a.color == b.color;
}

struct LineKeyEqual {
    bool operator()(const LineKeyView& a, const LineKeyView& b) const
    {
        return a.text == b.text && a.size == b.size &&
               std::equal(a.runs.begin(), a.runs.end(), b.runs.begin(), b.runs.end(), same_shaping);
    }
};

// The memory a shaped line holds, roughly, for the cache's bound.
std::size_t line_bytes(const ShapedLine& line)
{
    std::size_t bytes = sizeof line + 2 * line.text.size() + line.carets.size() * sizeof line.carets.front();
    for (const auto& run : line.runs)
        bytes += sizeof run + run.glyphs.size() * sizeof(ShapedGlyph);
    return bytes;
}

// What the rows of a text in runs depend on: colours do not move a break.
struct WrapKey {
    std::string text;
    float size = 0;
    float width = 0;
    std::vector<std::pair<std::size_t, Font>> fonts;
    friend bool operator==(const WrapKey&, const WrapKey&) = default;
};

struct WrapKeyHash {
    std::size_t operator()(const WrapKey& key) const
    {
        std::size_t seed = std::hash<std::string_view>{}(key.text);
        mix(seed, float_bits(key.size));
        mix(seed, float_bits(key.width));
        for (const auto& [length, font] : key.fonts) {
            mix(seed, length);
            mix(seed, static_cast<std::size_t>(font.weight) * 2 + (font.style == FontStyle::Italic));
        }
        return seed;
    }
};

}  // namespace

struct QtTextSystem::Impl {
    // Soft wrap measures characters from its fill thread while the main thread shapes and paints.
    std::mutex mutex;
    std::deque<QRawFont> faces;  // a deque, so a face the painter holds stays put as faces are added
    // Looked up by a view of the caller's families, so that a hit copies none of them.
    std::map<std::tuple<std::vector<std::string>, int, int, float>, FontMetrics, std::less<>> metrics;
    // Shaped lines, the most recently used first, so that a row scrolled back into view or laid
    // out again is not shaped anew; the least recently used go once a bound is passed.
    struct Cached {
        LineKey key;
        std::shared_ptr<const ShapedLine> line;
        std::size_t bytes = 0;
    };
    std::list<Cached> lines;
    // Keyed by views of the keys in `lines`, whose nodes never move.
    std::unordered_map<LineKeyView, std::list<Cached>::iterator, LineKeyHash, LineKeyEqual> index;
    std::size_t line_bytes_held = 0;
    TextCacheBound bound;
    std::unordered_map<WrapKey, std::vector<std::size_t>, WrapKeyHash> wraps;

    void evict()
    {
        while (!lines.empty() && (lines.size() > bound.lines || line_bytes_held > bound.bytes)) {
            line_bytes_held -= lines.back().bytes;
            index.erase(lines.back().key.view());
            lines.pop_back();
        }
    }

    FontId face_id(const QRawFont& face)
    {
        for (std::size_t i = 0; i < faces.size(); ++i) {
            if (faces[i] == face)
                return FontId{static_cast<std::uint32_t>(i)};
        }
        faces.push_back(face);
        return FontId{static_cast<std::uint32_t>(faces.size() - 1)};
    }

    std::shared_ptr<const ShapedLine> shape(std::string_view text, float size, std::span<const TextRun> runs);
    std::shared_ptr<const ShapedLine> shape_with(std::string_view text, float size, std::span<const TextRun> runs,
                                                 bool merge_fonts);
    // A line laid out at the whole size next to `size`, brought to `size`.
    void scale_line(ShapedLine& line, float scale, float size);
};

QtTextSystem::QtTextSystem(TextCacheBound bound) : m_impl(std::make_unique<Impl>()) { m_impl->bound = bound; }
QtTextSystem::~QtTextSystem() = default;

FontMetrics QtTextSystem::metrics(const Font& font, float size)
{
    const std::lock_guard lock(m_impl->mutex);
    const std::tuple<const std::vector<std::string>&, int, int, float> key{
        font.families.names(), static_cast<int>(font.weight), static_cast<int>(font.style), size};
    if (const auto found = m_impl->metrics.find(key); found != m_impl->metrics.end())
        return found->second;
    const QFontMetricsF metrics(make_font(font, size));
    const float scale = fraction_scale(size);
    const FontMetrics result{static_cast<float>(metrics.ascent()) * scale,
                             static_cast<float>(metrics.descent()) * scale,
                             static_cast<float>(metrics.lineSpacing()) * scale,
                             static_cast<float>(metrics.horizontalAdvance(QLatin1Char('m'))) * scale};
    m_impl->metrics.emplace(key, result);
    return result;
}

std::shared_ptr<const ShapedLine> QtTextSystem::shape_line(std::string_view text, float size,
                                                           std::span<const TextRun> runs)
{
    const std::lock_guard lock(m_impl->mutex);
    auto& impl = *m_impl;
    const LineKeyView wanted{text, size, runs};
    if (const auto hit = impl.index.find(wanted); hit != impl.index.end()) {
        impl.lines.splice(impl.lines.begin(), impl.lines, hit->second);
        return hit->second->line;
    }
    auto line = impl.shape(text, size, runs);
    const auto bytes = line_bytes(*line);
    impl.lines.push_front({LineKey(wanted), line, bytes});
    impl.index.emplace(impl.lines.front().key.view(), impl.lines.begin());
    impl.line_bytes_held += bytes;
    impl.evict();
    return line;
}

std::size_t QtTextSystem::cached_lines() const
{
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->lines.size();
}

std::size_t QtTextSystem::cached_bytes() const
{
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->line_bytes_held;
}

std::shared_ptr<const ShapedLine> QtTextSystem::Impl::shape(std::string_view text, float size,
                                                            std::span<const TextRun> runs)
{
    // Runs that differ only in colour shape alike: a line of plain ASCII shapes them together,
    // as one stretch per font, unless its glyphs do not map one to one onto its characters.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool mergeable = ascii && std::adjacent_find(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
                                        return a.font == b.font;
                                    }) != runs.end();
    if (mergeable) {
        if (auto line = shape_with(text, size, runs, true))
            return line;
    }
    return shape_with(text, size, runs, false);
}

std::shared_ptr<const ShapedLine> QtTextSystem::Impl::shape_with(std::string_view text, float size,
                                                                 std::span<const TextRun> runs, bool merge_fonts)
{
    auto line = std::make_shared<ShapedLine>();
    line->text = std::string(text);
    line->font_size = size;

    const Utf16Text utf16(text);
    const QString& qtext = utf16.text;
    const Font default_font = runs.empty() ? Font{} : runs.front().font;
    QTextLayout layout(qtext, make_font(default_font, size));
    // Stretches shaped in one font: each run alone, or neighbouring runs of one font together.
    struct Stretch {
        std::size_t first_run = 0, end_run = 0;
        std::size_t byte = 0;
        int start = 0, length = 0;  // UTF-16
    };
    std::vector<Stretch> stretches;
    std::size_t byte = 0;
    for (std::size_t index = 0; index < runs.size(); ++index) {
        const auto& run = runs[index];
        const int start = utf16.unit_of(byte);
        const int end = utf16.unit_of(std::min(byte + run.length, text.size()));
        if (merge_fonts && !stretches.empty() && runs[stretches.back().first_run].font == run.font) {
            stretches.back().end_run = index + 1;
            stretches.back().length = end - stretches.back().start;
        } else {
            stretches.push_back({index, index + 1, byte, start, end - start});
        }
        byte += run.length;
    }
    // One stretch is in the layout's own font and needs no formats.
    if (!merge_fonts || stretches.size() > 1) {
        QList<QTextLayout::FormatRange> formats;
        for (const auto& stretch : stretches) {
            QTextLayout::FormatRange range;
            range.start = stretch.start;
            range.length = stretch.length;
            range.format.setFont(make_font(runs[stretch.first_run].font, size));
            formats.push_back(range);
        }
        layout.setFormats(formats);
    }
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    // Kept past the end of the layout, so that the glyphs and carets asked for after it are not shaped again.
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine qline = layout.createLine();
    if (!qline.isValid()) {
        layout.endLayout();
        return line;
    }
    qline.setPosition({0, 0});
    layout.endLayout();

    line->width = static_cast<float>(qline.naturalTextWidth());
    line->ascent = static_cast<float>(qline.ascent());
    line->descent = static_cast<float>(qline.descent());

    // The glyphs of each stretch, in the order the layout gives them.
    std::vector<QList<QGlyphRun>> glyph_runs;
    glyph_runs.reserve(stretches.size());
    for (const auto& stretch : stretches)
        glyph_runs.push_back(stretch.length == 0 ? QList<QGlyphRun>() : qline.glyphRuns(stretch.start, stretch.length));

    // Caret table: byte offsets of every cursor position with its visual x. In a line of plain
    // ASCII drawn one glyph per character from left to right, the glyphs' own positions are the
    // carets; asking the layout for each would cost time quadratic in the line's length.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !text.empty()) {
        std::vector<float> xs;
        xs.reserve(text.size());
        bool one_to_one = true;
        for (std::size_t index = 0; index < stretches.size() && one_to_one; ++index) {
            qsizetype glyphs = 0;
            for (const auto& glyph_run : glyph_runs[index]) {
                const auto positions = glyph_run.positions();
                glyphs += positions.size();
                for (const auto& position : positions) {
                    const float x = static_cast<float>(position.x());
                    if (!xs.empty() && x < xs.back())
                        one_to_one = false;
                    xs.push_back(x);
                }
            }
            one_to_one = one_to_one && glyphs == stretches[index].length;
        }
        if (one_to_one && xs.size() == text.size()) {
            line->carets.reserve(xs.size() + 1);
            for (std::size_t byte = 0; byte < xs.size(); ++byte)
                line->carets.emplace_back(byte, xs[byte]);
            line->carets.emplace_back(text.size(), static_cast<float>(qline.cursorToX(static_cast<int>(qtext.size()))));
        }
    }
    const bool used_layout = line->carets.empty();
    // Merged runs are told apart by the character of each glyph, known only one to one.
    if (merge_fonts && used_layout)
        return nullptr;
    if (used_layout) {
        for (qsizetype unit = 0; unit <= qtext.size(); ++unit) {
            const bool inside_pair = unit > 0 && qtext.at(unit - 1).isHighSurrogate();
            if (!inside_pair && layout.isValidCursorPosition(static_cast<int>(unit)))
                line->carets.emplace_back(utf16.unit_bytes[static_cast<std::size_t>(unit)],
                                          static_cast<float>(qline.cursorToX(static_cast<int>(unit))));
        }
    }

    // Carets from the glyphs ascend in both byte and x, so the last one at or before x is found
    // by halving; others are searched whole.
    const bool ascending = !used_layout;
    const auto byte_at_x = [&](float x) {
        if (ascending) {
            const auto after = std::upper_bound(line->carets.begin(), line->carets.end(), x + 0.01f,
                                                [](float at, const auto& caret) { return at < caret.second; });
            return after == line->carets.begin() ? std::size_t{0} : std::prev(after)->first;
        }
        std::size_t best = 0;
        for (const auto& [caret, caret_x] : line->carets) {
            if (caret_x <= x + 0.01f)
                best = std::max(best, caret);
        }
        return best;
    };
    const float baseline = line->ascent;
    for (std::size_t index = 0; index < stretches.size(); ++index) {
        const auto& stretch = stretches[index];
        // One to one, the stretch's k-th glyph draws its k-th byte, which names its run.
        auto source = stretch.first_run;
        auto source_end = stretch.byte + runs[source].length;
        auto glyph_byte = stretch.byte;
        for (const auto& glyph_run : glyph_runs[index]) {
            const auto face = face_id(glyph_run.rawFont());
            const auto ids = glyph_run.glyphIndexes();
            const auto positions = glyph_run.positions();
            ShapedRun* run = nullptr;
            for (qsizetype i = 0; i < ids.size(); ++i, ++glyph_byte) {
                while (source + 1 < stretch.end_run && glyph_byte >= source_end)
                    source_end += runs[++source].length;
                if (!run || run->source_run != source) {
                    run = &line->runs.emplace_back();
                    run->font = face;
                    run->source_run = source;
                    run->color = runs[source].color;
                }
                const float x = static_cast<float>(positions[i].x());
                run->glyphs.push_back({ids[i], {x, static_cast<float>(positions[i].y()) - baseline}, byte_at_x(x)});
            }
        }
    }
    if (const float scale = fraction_scale(size); scale != 1)
        scale_line(*line, scale, size);
    return line;
}

void QtTextSystem::Impl::scale_line(ShapedLine& line, float scale, float size)
{
    line.width *= scale;
    line.ascent *= scale;
    line.descent *= scale;
    for (auto& caret : line.carets)
        caret.second *= scale;
    for (auto& run : line.runs) {
        QRawFont face = faces[static_cast<std::size_t>(run.font)];
        face.setPixelSize(size);
        run.font = face_id(face);
        for (auto& glyph : run.glyphs)
            glyph.position = {glyph.position.x * scale, glyph.position.y * scale};
    }
}

float QtTextSystem::line_width(std::string_view text, const Font& font, float size)
{
    // Laid out as shape_line lays out a line, so that both give the same width.
    const Utf16Text utf16(text);
    QTextLayout layout(utf16.text, make_font(font, size));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? static_cast<float>(line.naturalTextWidth()) * fraction_scale(size) : 0.f;
}

namespace {

std::vector<std::size_t> wrap_layout(QTextLayout& layout, const Utf16Text& utf16, float width);

}  // namespace

std::vector<std::size_t> QtTextSystem::wrap_line(std::string_view text, const Font& font, float size, float width)
{
    const Utf16Text utf16(text);
    QTextLayout layout(utf16.text, make_font(font, size));
    return wrap_layout(layout, utf16, width / fraction_scale(size));
}

std::vector<std::size_t> QtTextSystem::wrap_runs(std::string_view text, float size, std::span<const TextRun> runs,
                                                 float width)
{
    // Running text is laid out again every frame: the rows of the last texts are kept.
    WrapKey key{std::string(text), size, width, {}};
    key.fonts.reserve(runs.size());
    for (const auto& run : runs)
        key.fonts.emplace_back(run.length, run.font);
    {
        const std::lock_guard lock(m_impl->mutex);
        if (const auto found = m_impl->wraps.find(key); found != m_impl->wraps.end())
            return found->second;
    }
    const Utf16Text utf16(text);
    QTextLayout layout(utf16.text, make_font(runs.empty() ? Font{} : runs.front().font, size));
    // Each run measured in its own font, so that bold and code words take the room they are drawn in.
    // Neighbours of one font are one range, and each font is made once: colours do not wrap.
    QList<QTextLayout::FormatRange> formats;
    std::vector<std::pair<const Font*, QTextCharFormat>> made;
    const Font* last = nullptr;
    std::size_t byte = 0;
    for (const auto& run : runs) {
        const auto end = std::min(byte + run.length, text.size());
        const int start = utf16.unit_of(byte), stop = utf16.unit_of(end);
        byte = end;
        if (stop == start)
            continue;
        if (last && *last == run.font) {
            formats.back().length = stop - formats.back().start;
            continue;
        }
        last = &run.font;
        auto known =
            std::find_if(made.begin(), made.end(), [&](const auto& entry) { return *entry.first == run.font; });
        if (known == made.end()) {
            QTextCharFormat format;
            format.setFont(make_font(run.font, size));
            known = made.insert(made.end(), {&run.font, format});
        }
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = stop - start;
        range.format = known->second;
        formats.push_back(range);
    }
    layout.setFormats(formats);
    auto breaks = wrap_layout(layout, utf16, width / fraction_scale(size));
    const std::lock_guard lock(m_impl->mutex);
    if (m_impl->wraps.size() >= 512)
        m_impl->wraps.clear();
    m_impl->wraps.emplace(std::move(key), breaks);
    return breaks;
}

namespace {

std::vector<std::size_t> wrap_layout(QTextLayout& layout, const Utf16Text& utf16, float width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<std::size_t> breaks;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, static_cast<double>(width)));
        if (line.textStart() > 0)
            breaks.push_back(utf16.unit_bytes[static_cast<std::size_t>(line.textStart())]);
    }
    layout.endLayout();
    return breaks;
}

}  // namespace

std::optional<std::string> QtTextSystem::resolved_font_family(const Font& font)
{
    // The database's match for the request, which may be a substitute for every listed family.
    const auto family = QFontInfo(make_font(font, 12)).family();
    if (family.isEmpty())
        return std::nullopt;
    return family.toStdString();
}

Result<void> QtTextSystem::add_font(std::span<const std::byte> bytes)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // Read as a face alone, which leaves the font database as it is.
    const QRawFont face(data, 12);
    if (!face.isValid() || face.familyName().isEmpty())
        return fail("the font file is not one the text system can read");
    auto& in_use = families_in_use();
    const std::lock_guard lock(in_use.mutex);
    in_use.pending.emplace(face.familyName().toLower(), data);
    // A family asked for before its file came was answered with the fallback; ask again.
    in_use.chosen.clear();
    const std::lock_guard wraps_lock(m_impl->mutex);
    m_impl->wraps.clear();
    return {};
}

// The cache is bounded by use, not by frames.
void QtTextSystem::end_frame() {}

const QRawFont& QtTextSystem::raw_font(FontId id) const
{
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->faces.at(static_cast<std::uint32_t>(id));
}

}  // namespace orv::framework::platform
