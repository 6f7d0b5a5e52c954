/*
 * Detects and lays out text that mixes writing directions, working in byte offsets throughout. A
 * cheap test hops between the high bytes found by a word-wise scan and decodes characters only
 * there. The full analysis converts UTF-8 to UTF-16 for ICU and maps the resulting runs back
 * through a table of byte offsets. The lookup at the end searches a finished layout by text
 * position although its runs lie in visual order. No state is kept between calls.
 */
#include "editor/display/bidi/bidi.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "base/result.h"

namespace orv::editor::display::bidi {

namespace {

// European digits and neutral characters fall to the default: without one of these classes they
// stay in logical order in a left-to-right line.
bool qualifies(UChar32 code)
{
    switch (u_charDirection(code)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
        return true;
    default:
        return false;
    }
}

struct BidiCloser {
    void operator()(UBiDi* bidi) const { ubidi_close(bidi); }
};

}  // namespace

// The first byte at or after `at` that is 0xD6 or above, or the text's size; eight bytes at a
// time. Such a byte starts every character from U+0590 on, and no character before it starts
// with one, so the scan lands on a character's start.
std::size_t high_lead(std::string_view text, std::size_t at)
{
    constexpr std::uint64_t highs = 0x8080808080808080;
    constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7F;
    constexpr std::uint64_t lift = 0x2A2A2A2A2A2A2A2A;  // 0x56 + 0x2A sets bit 7
    if constexpr (std::endian::native == std::endian::little) {
        // Each byte's sum is at most 0x7F + 0x2A = 0xA9, so nothing carries into its neighbour.
        // 0xD7 gives 0x57 + 0x2A = 0x81 and is flagged; 0xD5 gives 0x7F and is not; ASCII 0x56
        // reaches 0x80 but is dropped by the mask with the word itself. Little-endian order makes
        // the lowest flag the earliest byte: bit 23 means offset 2.
        for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, sizeof word);
            if (const std::uint64_t flagged = ((word & lows) + lift) & word & highs; flagged != 0)
                return at + static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
        }
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0xD6)
        ++at;
    return at;
}

bool needs_bidi(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    // Below U+0590 no character is right to left, an Arabic number or a direction control.
    auto index = static_cast<std::int32_t>(high_lead(text, 0));
    // Decoding moves the index on even over malformed bytes, which read as U+FFFD and do not
    // qualify, so the loop ends.
    while (index < length) {
        UChar32 code = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, code);
        if (qualifies(code))
            return true;
        index = static_cast<std::int32_t>(high_lead(text, static_cast<std::size_t>(index)));
    }
    return false;
}

std::vector<VisualRun> visual_runs(std::string_view text)
{
    if (text.empty())
        return {};
    // UTF-16 for the algorithm, with the byte offset of every code unit.
    std::u16string units;
    std::vector<std::size_t> byte_of;
    // UTF-8 never yields more UTF-16 units than it has bytes: four bytes become at most two units.
    units.reserve(text.size());
    byte_of.reserve(text.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t index = 0;
    while (index < length) {
        const auto start = static_cast<std::size_t>(index);
        UChar32 code = 0;
        U8_NEXT_OR_FFFD(bytes, index, length, code);
        if (U16_LENGTH(code) == 2) {
            units.push_back(static_cast<char16_t>(U16_LEAD(code)));
            units.push_back(static_cast<char16_t>(U16_TRAIL(code)));
            byte_of.push_back(start);
            byte_of.push_back(start);
        } else {
            units.push_back(static_cast<char16_t>(code));
            byte_of.push_back(start);
        }
    }
    // The extra entry lets a run's exclusive end be looked up too. Bytes 61 D7 90 give offsets 0,
    // 1, 3, so the second unit's run covers bytes 1 to 3.
    byte_of.push_back(text.size());

    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBiDi, BidiCloser> bidi(ubidi_open());
    verify(bidi != nullptr, "bidi object opens");
    // ICU keeps a pointer to the units instead of copying them, so they must stay unchanged and
    // outlive the object.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(units.data()), static_cast<std::int32_t>(units.size()),
                  UBIDI_DEFAULT_LTR, nullptr, &status);
    const std::int32_t count = ubidi_countRuns(bidi.get(), &status);
    // ICU calls do nothing once the status holds a failure, so one check covers both, before the
    // count is used.
    if (U_FAILURE(status))
        return {VisualRun{0, text.size(), RunDirection::LeftToRight}};

    std::vector<VisualRun> runs;
    runs.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t start = 0, run_length = 0;
        ubidi_getVisualRun(bidi.get(), i, &start, &run_length);
        const auto begin = static_cast<std::size_t>(start);
        const auto end = static_cast<std::size_t>(start + run_length);
        // Odd levels run right to left; a number inside Hebrew can have level 2 and still reads
        // left to right.
        const UBiDiLevel level = ubidi_getLevelAt(bidi.get(), start);
        runs.push_back(
            {byte_of[begin], byte_of[end], (level & 1) != 0 ? RunDirection::RightToLeft : RunDirection::LeftToRight});
    }
    return runs;
}

const BidiRun* BidiLayout::run_at(std::size_t byte) const
{
    if (order.empty())
        return nullptr;
    // With run starts 0, 7, 3 the order is 0, 2, 1; byte 5 finds the entry for start 7, and
    // stepping back gives the run at 3.
    const auto after = std::upper_bound(order.begin(), order.end(), byte,
                                        [&](std::size_t b, std::size_t i) { return b < runs[i].byte_start; });
    // A byte before the first start gets the first run, and one past the end gets the last.
    return &runs[after == order.begin() ? order.front() : *std::prev(after)];
}

}  // namespace orv::editor::display::bidi
