#include "framework/platform/qt_text_system.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include <QFont>
#include <QFontDatabase>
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

QFont make_font(const Font& font, float size)
{
    QFont qfont(choose_family(font.families));
    qfont.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    qfont.setWeight(static_cast<QFont::Weight>(static_cast<int>(font.weight)));
    qfont.setItalic(font.style == FontStyle::Italic);
    qfont.setKerning(true);
    return qfont;
}

// About 50 screens of code lines beyond the last two frames.
constexpr std::size_t retained_lines = 4096;

std::string cache_key(std::string_view text, float size, std::span<const TextRun> runs)
{
    std::string key(text);
    key += '\0';
    key += std::to_string(size);
    for (const auto& run : runs) {
        key += '\0';
        key += std::to_string(run.length);
        for (const auto& family : run.font.families)
            key += family + ',';
        key += std::to_string(static_cast<int>(run.font.weight));
        key += run.font.style == FontStyle::Italic ? 'i' : 'n';
        // Shaped runs carry their colour, so lines that differ only in colour are different lines.
        key.append(reinterpret_cast<const char*>(&run.color), sizeof run.color);
    }
    return key;
}

}  // namespace

struct QtTextSystem::Impl {
    // Soft wrap measures characters from its fill thread while the main thread shapes and paints.
    std::mutex mutex;
    std::deque<QRawFont> faces;  // a deque, so a face the painter holds stays put as faces are added
    std::map<std::tuple<std::vector<std::string>, int, int, float>, FontMetrics> metrics;
    std::unordered_map<std::string, std::shared_ptr<const ShapedLine>> current, previous;
    // Lines of earlier frames, so that a view shown again soon (another tab, a closed popup) does
    // not shape its rows anew. Dropped whole once it outgrows its bound.
    std::unordered_map<std::string, std::shared_ptr<const ShapedLine>> older;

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
};

QtTextSystem::QtTextSystem() : m_impl(std::make_unique<Impl>()) {}
QtTextSystem::~QtTextSystem() = default;

FontMetrics QtTextSystem::metrics(const Font& font, float size)
{
    const std::lock_guard lock(m_impl->mutex);
    const auto key = std::tuple(font.families, static_cast<int>(font.weight), static_cast<int>(font.style), size);
    if (const auto found = m_impl->metrics.find(key); found != m_impl->metrics.end())
        return found->second;
    const QFontMetricsF metrics(make_font(font, size));
    const FontMetrics result{static_cast<float>(metrics.ascent()), static_cast<float>(metrics.descent()),
                             static_cast<float>(metrics.lineSpacing()),
                             static_cast<float>(metrics.horizontalAdvance(QLatin1Char('m')))};
    m_impl->metrics.emplace(key, result);
    return result;
}

std::shared_ptr<const ShapedLine> QtTextSystem::shape_line(std::string_view text, float size,
                                                           std::span<const TextRun> runs)
{
    const std::lock_guard lock(m_impl->mutex);
    auto key = cache_key(text, size, runs);
    if (const auto hit = m_impl->current.find(key); hit != m_impl->current.end())
        return hit->second;
    for (auto* earlier : {&m_impl->previous, &m_impl->older}) {
        if (const auto hit = earlier->find(key); hit != earlier->end()) {
            auto line = hit->second;
            m_impl->current.emplace(std::move(key), line);
            return line;
        }
    }
    auto line = m_impl->shape(text, size, runs);
    m_impl->current.emplace(std::move(key), line);
    return line;
}

std::shared_ptr<const ShapedLine> QtTextSystem::Impl::shape(std::string_view text, float size,
                                                            std::span<const TextRun> runs)
{
    auto line = std::make_shared<ShapedLine>();
    line->text = std::string(text);
    line->font_size = size;

    const Utf16Text utf16(text);
    const QString& qtext = utf16.text;
    const Font default_font = runs.empty() ? Font{} : runs.front().font;
    QTextLayout layout(qtext, make_font(default_font, size));
    QList<QTextLayout::FormatRange> formats;
    std::vector<std::pair<int, int>> run_ranges;  // UTF-16 start and length of each run
    std::size_t byte = 0;
    for (const auto& run : runs) {
        const int start = utf16.unit_of(byte);
        const int end = utf16.unit_of(std::min(byte + run.length, text.size()));
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = end - start;
        range.format.setFont(make_font(run.font, size));
        formats.push_back(range);
        run_ranges.emplace_back(start, end - start);
        byte += run.length;
    }
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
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

    // The glyphs of each run, in the order the layout gives them.
    std::vector<QList<QGlyphRun>> glyph_runs;
    glyph_runs.reserve(run_ranges.size());
    for (const auto& [start, length] : run_ranges)
        glyph_runs.push_back(length == 0 ? QList<QGlyphRun>() : qline.glyphRuns(start, length));

    // Caret table: byte offsets of every cursor position with its visual x. In a line of plain
    // ASCII drawn one glyph per character from left to right, the glyphs' own positions are the
    // carets; asking the layout for each would cost time quadratic in the line's length.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && !text.empty()) {
        std::vector<float> xs;
        xs.reserve(text.size());
        bool one_to_one = true;
        for (std::size_t index = 0; index < run_ranges.size() && one_to_one; ++index) {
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
            one_to_one = one_to_one && glyphs == run_ranges[index].second;
        }
        if (one_to_one && xs.size() == text.size()) {
            line->carets.reserve(xs.size() + 1);
            for (std::size_t byte = 0; byte < xs.size(); ++byte)
                line->carets.emplace_back(byte, xs[byte]);
            line->carets.emplace_back(text.size(), static_cast<float>(qline.cursorToX(static_cast<int>(qtext.size()))));
        }
    }
    const bool used_layout = line->carets.empty();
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
    for (std::size_t index = 0; index < run_ranges.size(); ++index) {
        for (const auto& glyph_run : glyph_runs[index]) {
            ShapedRun run;
            run.font = face_id(glyph_run.rawFont());
            run.source_run = index;
            run.color = runs[index].color;
            const auto ids = glyph_run.glyphIndexes();
            const auto positions = glyph_run.positions();
            run.glyphs.reserve(static_cast<std::size_t>(ids.size()));
            for (qsizetype i = 0; i < ids.size(); ++i) {
                const float x = static_cast<float>(positions[i].x());
                run.glyphs.push_back({ids[i], {x, static_cast<float>(positions[i].y()) - baseline}, byte_at_x(x)});
            }
            line->runs.push_back(std::move(run));
        }
    }
    return line;
}

std::vector<std::size_t> QtTextSystem::wrap_line(std::string_view text, const Font& font, float size, float width)
{
    const Utf16Text utf16(text);
    QTextLayout layout(utf16.text, make_font(font, size));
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
    return {};
}

void QtTextSystem::end_frame()
{
    const std::lock_guard lock(m_impl->mutex);
    if (m_impl->older.size() + m_impl->previous.size() > retained_lines)
        m_impl->older.clear();
    m_impl->older.merge(m_impl->previous);
    m_impl->previous = std::exchange(m_impl->current, {});
}

const QRawFont& QtTextSystem::raw_font(FontId id) const
{
    const std::lock_guard lock(m_impl->mutex);
    return m_impl->faces.at(static_cast<std::uint32_t>(id));
}

}  // namespace orv::framework::platform
