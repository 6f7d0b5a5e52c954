#pragma once
// Embedded languages: Markdown's inline text, HTML blocks, front matter and fenced code, and the
// HTML between PHP's code tags. Each region keeps its own copy of its text and its own parse
// layer, so an unchanged block keeps its tree while the text around it is edited.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "syntax/cache/cache.h"
#include "syntax/captures.h"
#include "syntax/highlighter/layer.h"
#include "syntax/language.h"
#include "text/buffer.h"

namespace orv::syntax::highlighter {

enum class GrammarFetch : std::uint8_t { Poll, Blocking };

// A language's grammar from the cache; when polling, nothing while it is still being compiled.
std::optional<cache::Ready> fetch_grammar(cache::Cache grammars, LanguageId language, GrammarFetch fetch);

// SipHash-1-3 with zero keys over the bytes followed by 0xFF.
std::uint64_t hash_text(std::string_view text);

struct InjectionRegion {
    ByteOffset start = 0;
    ByteOffset end = 0;
    LanguageId language = LanguageId::PlainText;
    friend bool operator==(const InjectionRegion&, const InjectionRegion&) = default;
};

// The ranges of every "text" node of a PHP tree, sorted by start.
std::vector<ByteRange> php_text_ranges(TSNode root);

// The embedded regions of a complete main tree over `text`, sorted by start. Only Markdown,
// Php and PhpOnly texts have any.
std::vector<InjectionRegion> discover_regions(LanguageId main_language, TSNode root, const text::Rope& text);

class Injection {
public:
    Injection(ByteOffset start, ByteOffset end, LanguageId language, std::string_view text, GrammarFetch fetch,
              cache::Cache grammars);

    Injection(Injection&&) noexcept = default;
    Injection& operator=(Injection&&) noexcept = default;

    // A copy with copies of the trees and no parsers, to hand to another thread.
    Injection copy_without_parsers() const;

    // Advances this injection and its children until `deadline`; whether work remains.
    bool parse(Clock::time_point deadline, std::uint64_t& version);
    // Ready once parsed with all children ready; a language without a grammar counts as ready.
    bool is_ready() const;

    void collect_captures(ByteOffset range_start, ByteOffset range_end, ByteOffset base, std::uint8_t depth,
                          std::vector<CaptureSpan>& output) const;

    ByteOffset start() const { return m_start; }
    ByteOffset end() const { return m_end; }
    void set_range(ByteOffset start, ByteOffset end)
    {
        m_start = start;
        m_end = end;
    }
    LanguageId language() const { return m_language; }
    std::string_view text() const { return *m_text; }
    std::uint64_t hash() const { return m_hash; }
    const std::optional<Layer>& layer() const { return m_layer; }
    const std::vector<Injection>& children() const { return m_children; }

private:
    enum class GrammarState : std::uint8_t { Pending, Missing, Present };

    Injection() = default;
    void fetch_grammar();
    void create_children();

    std::vector<Injection> m_children;
    std::shared_ptr<const std::string> m_text;
    ByteOffset m_start = 0;
    ByteOffset m_end = 0;
    std::uint64_t m_hash = 0;
    std::optional<Layer> m_layer;
    GrammarFetch m_fetch = GrammarFetch::Poll;
    GrammarState m_grammar_state = GrammarState::Pending;
    LanguageId m_language = LanguageId::PlainText;
    std::optional<cache::Cache> m_grammars;
};

// Moves the injections along an edit batch; those an edit touches are dropped.
void adjust_injections(std::vector<Injection>& injections, std::span<const text::EditDelta> edits);

// Rebuilds the injection list after a complete main parse: unchanged regions keep their
// injection and tree, new ones are created and parsed until `deadline`.
std::vector<Injection> rebuild_injections(std::vector<Injection> old, std::span<const InjectionRegion> regions,
                                          const text::Rope& text, Clock::time_point deadline, GrammarFetch fetch,
                                          const cache::Cache& grammars, std::uint64_t& version);

}  // namespace orv::syntax::highlighter
