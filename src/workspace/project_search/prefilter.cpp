#include "workspace/project_search/prefilter.h"

#include <algorithm>
#include <cstring>

#include "base/utf8_text.h"

namespace orv::workspace::project_search {
namespace {

constexpr char32_t replacement = 0xFFFD;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Under Unicode case folding K matches KELVIN SIGN and S matches LONG S; no other ASCII
// character has a partner outside ASCII.
bool folds_within_ascii(char32_t c)
{
    return c < 0x80 && lower(static_cast<char>(c)) != 'k' && lower(static_cast<char>(c)) != 's';
}

bool usable(char32_t c, Folding folding)
{
    if (c == '\n' || c == replacement)
        return false;
    return folding == Folding::None || folds_within_ascii(c);
}

// Bytes by how common they are in source code and prose, most common first; bytes not listed
// (capitals, most digits and signs, anything outside ASCII) are the rarest.
constexpr std::string_view by_commonness = " \tetaoinsrlhdcum\n_fp(g),;=ybw.\"v/*-k>:x<{}0#1'2[]j&qz+!|\\";

// A folded letter is looked for in both cases, so it is about as common as its lower case.
std::size_t commonness(char c, Folding folding)
{
    const auto at = by_commonness.find(folding == Folding::Ascii ? lower(c) : c);
    return at == std::string_view::npos ? 0 : by_commonness.size() - at;
}

const char* find_byte(const char* from, const char* end, char byte)
{
    return static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(end - from)));
}

}  // namespace

std::optional<Prefilter> Prefilter::make(std::string_view literal, Folding folding)
{
    std::string_view best;
    std::size_t run_start = 0;
    for (std::size_t at = 0; at <= literal.size();) {
        const auto c = at < literal.size() ? decode_utf8(literal, at) : Utf8Char{'\n', 1, true};
        if (!c.valid || !usable(c.code_point, folding)) {
            if (at - run_start > best.size())
                best = literal.substr(run_start, at - run_start);
            run_start = at + c.length;
        }
        at += c.length;
    }
    if (best.empty())
        return std::nullopt;
    return Prefilter(std::string(best), folding);
}

Prefilter::Prefilter(std::string needle, Folding folding) : m_needle(std::move(needle)), m_folding(folding)
{
    if (m_folding == Folding::Ascii)
        for (auto& c : m_needle)
            c = lower(c);
    for (std::size_t i = 1; i < m_needle.size(); ++i)
        if (commonness(m_needle[i], m_folding) < commonness(m_needle[m_rare], m_folding))
            m_rare = i;
}

bool Prefilter::needle_at(const char* bytes) const
{
    if (m_folding == Folding::None)
        return std::memcmp(bytes, m_needle.data(), m_needle.size()) == 0;
    for (std::size_t i = 0; i < m_needle.size(); ++i)
        if (lower(bytes[i]) != m_needle[i])
            return false;
    return true;
}

bool Prefilter::may_match(std::string_view bytes) const
{
    if (bytes.size() < m_needle.size())
        return false;
    // The rare byte is looked for only where a whole needle around it would fit.
    const char* from = bytes.data() + m_rare;
    const char* end = bytes.data() + (bytes.size() - m_needle.size()) + m_rare + 1;
    const char rare = m_needle[m_rare];
    const char other = m_folding == Folding::Ascii ? upper(rare) : rare;
    const char* next = find_byte(from, end, rare);
    const char* next_other = other == rare ? nullptr : find_byte(from, end, other);
    for (;;) {
        const char* at = next == nullptr ? next_other : next_other == nullptr ? next : std::min(next, next_other);
        if (at == nullptr)
            return false;
        if (needle_at(at - m_rare))
            return true;
        if (at == next)
            next = find_byte(at + 1, end, rare);
        else
            next_other = find_byte(at + 1, end, other);
    }
}

}  // namespace orv::workspace::project_search
