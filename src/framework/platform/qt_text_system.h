#pragma once
// The text system on Qt's shaper, and the faces the painter needs to draw its glyph runs.

#include <cstddef>
#include <memory>

#include <QRawFont>

#include "framework/text_system.h"

namespace orv::framework::platform {

// How many shaped lines the text system keeps, and how much memory they may hold.
struct TextCacheBound {
    std::size_t lines = 4096;  // about 50 screens of code lines
    std::size_t bytes = std::size_t{64} << 20;
};

class QtTextSystem final : public TextSystem {
public:
    explicit QtTextSystem(TextCacheBound bound = {});
    ~QtTextSystem() override;

    FontMetrics metrics(const Font& font, float size) override;
    std::shared_ptr<const ShapedLine> shape_line(std::string_view text, float size,
                                                 std::span<const TextRun> runs) override;
    float line_width(std::string_view text, const Font& font, float size) override;
    std::vector<std::size_t> wrap_line(std::string_view text, const Font& font, float size, float width) override;
    std::vector<std::size_t> wrap_runs(std::string_view text, float size, std::span<const TextRun> runs,
                                       float width) override;
    void end_frame() override;
    [[nodiscard]] Result<void> add_font(std::span<const std::byte> bytes) override;
    std::optional<std::string> resolved_font_family(const Font& font) override;

    const QRawFont& raw_font(FontId id) const;
    // The shaped lines kept, and the memory they hold.
    std::size_t cached_lines() const;
    std::size_t cached_bytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orv::framework::platform
