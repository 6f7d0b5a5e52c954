/*
 * Finds the stretches of a text that are in another language, such as the code in a Markdown fence
 * or the HTML around PHP, and keeps a separate tree for each. discover_regions lists them from the
 * main tree, rebuild_injections turns that list into Injection objects, and repeated parse calls
 * finish them in slices until is_ready holds. Between rebuilds, adjust_injections moves them with
 * the edits. collect_captures reads the finished trees. An injection holds a copy of its text, and
 * its children's bounds are relative to that text, so moving the parent moves them too.
 */
#include "syntax/highlighter/injection.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/siphash.h"

namespace orv::syntax::highlighter {

namespace {

std::string_view node_kind(TSNode node) { return ts_node_type(node); }

// The stack is kept on the heap, so deeply nested text cannot exhaust the call stack. When visit
// returns false, the children of that node are skipped.
template <class Visit>
void walk_depth_first(TSNode root, Visit&& visit)
{
    std::vector<TSNode> stack{root};
    while (!stack.empty()) {
        const TSNode node = stack.back();
        stack.pop_back();
        if (!visit(node))
            continue;
        const bool inline_parent = node_kind(node) == "inline";
        // Pushed last to first, so that the first child is popped next and nodes are visited in
        // text order.
        for (std::uint32_t i = ts_node_child_count(node); i > 0; --i) {
            const TSNode child = ts_node_child(node, i - 1);
            // An inline node directly inside another is skipped with its subtree; otherwise
            // markdown_regions would list the inner bytes twice.
            if (inline_parent && node_kind(child) == "inline")
                continue;
            stack.push_back(child);
        }
    }
}

// Gives a region only when the info string resolves to a language and there is a content node, so
// a bare or empty fence stays plain. The region covers the content alone, without the fence lines.
std::optional<InjectionRegion> fenced_code_region(TSNode block, const text::Rope& text)
{
    std::optional<LanguageId> language;
    std::optional<TSNode> content;
    bool has_info = false;
    for (std::uint32_t i = 0; i < ts_node_child_count(block); ++i) {
        const TSNode child = ts_node_child(block, i);
        const auto kind = node_kind(child);
        if (kind == "info_string") {
            has_info = true;
            language = language_for_name(text.text_in(ts_node_start_byte(child), ts_node_end_byte(child)));
        } else if (kind == "code_fence_content") {
            content = child;
        }
    }
    if (!has_info || !language || !content)
        return std::nullopt;
    return InjectionRegion{ts_node_start_byte(*content), ts_node_end_byte(*content), *language};
}

std::vector<InjectionRegion> markdown_regions(TSNode root, const text::Rope& text)
{
    std::vector<InjectionRegion> regions;
    const auto over = [&](TSNode node, LanguageId language) {
        regions.push_back({ts_node_start_byte(node), ts_node_end_byte(node), language});
    };
    walk_depth_first(root, [&](TSNode node) {
        const auto kind = node_kind(node);
        if (kind == "inline")
            over(node, LanguageId::MarkdownInline);
        else if (kind == "html_block")
            over(node, LanguageId::Html);
        else if (kind == "plus_metadata")
            over(node, LanguageId::Toml);
        else if (kind == "minus_metadata")
            over(node, LanguageId::Yaml);
        else if (kind == "fenced_code_block")
            if (auto region = fenced_code_region(node, text))
                regions.push_back(*region);
        return true;
    });
    return regions;
}

// PHP with an opening tag keeps the full grammar; bare code needs the one without HTML.
LanguageId php_flavour(std::string_view text)
{
    // Only the first character that is not white space decides: "  <?php" and "<b>" both give Php,
    // while "echo 1;" and blank text give PhpOnly.
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    return first != std::string_view::npos && text[first] == '<' ? LanguageId::Php : LanguageId::PhpOnly;
}

bool is_php(LanguageId language) { return language == LanguageId::Php || language == LanguageId::PhpOnly; }

// Both bounds are inclusive, so typing right at an edge counts: for a region 10..20, an insertion
// at 20 touches it and one at 21 does not.
bool touches(const Injection& injection, const text::EditDelta& edit)
{
    return injection.end() >= edit.start_byte && edit.old_end_byte >= injection.start();
}

// A bound at or after the replaced text shifts by the change in length: when 10..12 is replaced by
// five bytes, the new end is 15 and a bound at 30 becomes 30 - 12 + 15 = 33. A bound inside the
// replaced text goes to the end of the new text.
ByteOffset moved(ByteOffset bound, const text::EditDelta& edit)
{
    if (bound >= edit.old_end_byte)
        return bound - edit.old_end_byte + edit.new_end_byte;
    if (bound > edit.start_byte)
        return edit.new_end_byte;
    return bound;
}

}  // namespace

// An empty result means the grammar has not come yet and must be asked for again; a Ready that
// holds no grammar is a final answer. Blocking always returns a Ready.
std::optional<cache::Ready> fetch_grammar(cache::Cache grammars, LanguageId language, GrammarFetch fetch)
{
    if (fetch == GrammarFetch::Blocking)
        return cache::Ready{grammars.grammar(language)};
    auto poll = grammars.poll_grammar(language);
    if (auto* ready = std::get_if<cache::Ready>(&poll))
        return std::move(*ready);
    return std::nullopt;
}

std::uint64_t hash_text(std::string_view text) { return siphash({text, "\xFF"}); }

std::vector<ByteRange> php_text_ranges(TSNode root)
{
    std::vector<ByteRange> ranges;
    std::vector<TSNode> stack{root};
    while (!stack.empty()) {
        const TSNode node = stack.back();
        stack.pop_back();
        // A text node is taken whole and not searched further, so the ranges do not nest.
        if (node_kind(node) == "text") {
            ranges.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
            continue;
        }
        for (std::uint32_t i = ts_node_named_child_count(node); i > 0; --i)
            stack.push_back(ts_node_named_child(node, i - 1));
    }
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    return ranges;
}

// Main languages other than Markdown and the two PHP flavours yield no regions.
std::vector<InjectionRegion> discover_regions(LanguageId main_language, TSNode root, const text::Rope& text)
{
    std::vector<InjectionRegion> regions;
    if (main_language == LanguageId::Markdown)
        regions = markdown_regions(root, text);
    else if (is_php(main_language))
        for (const auto& range : php_text_ranges(root))
            regions.push_back({range.start, range.end, LanguageId::Html});
    std::stable_sort(regions.begin(), regions.end(),
                     [](const InjectionRegion& a, const InjectionRegion& b) { return a.start < b.start; });
    return regions;
}

Injection::Injection(ByteOffset start, ByteOffset end, LanguageId language, std::string_view text, GrammarFetch fetch,
                     cache::Cache grammars)
    : m_text(std::make_shared<const std::string>(text)), m_start(start), m_end(end), m_hash(hash_text(text)),
      m_fetch(fetch), m_language(language), m_grammars(std::move(grammars))
{
    fetch_grammar();
}

void Injection::fetch_grammar()
{
    const auto ready = highlighter::fetch_grammar(*m_grammars, m_language, m_fetch);
    if (!ready)
        return;
    // Set before the checks below, so that both early returns leave the question settled: parse
    // stops asking for the grammar and is_ready stops waiting for it.
    m_grammar_state = GrammarState::Missing;
    if (!ready->grammar)
        return;
    auto layer = Layer::create(*ready->grammar);
    if (!layer) {
        log::target("orv::syntax::highlighter").warn("{}", layer.error().message);
        return;
    }
    m_layer = std::move(*layer);
    m_grammar_state = GrammarState::Present;
}

// The text is immutable and shared through its pointer, so its bytes are not duplicated; children
// are copied in the same way.
Injection Injection::copy_without_parsers() const
{
    Injection copy;
    copy.m_text = m_text;
    copy.m_start = m_start;
    copy.m_end = m_end;
    copy.m_hash = m_hash;
    if (m_layer)
        copy.m_layer = m_layer->copy_without_parser();
    copy.m_fetch = m_fetch;
    copy.m_grammar_state = m_grammar_state;
    copy.m_language = m_language;
    copy.m_grammars = m_grammars;
    copy.m_children.reserve(m_children.size());
    for (const auto& child : m_children)
        copy.m_children.push_back(child.copy_without_parsers());
    return copy;
}

// Returns true while another call is needed, also when only the grammar is awaited. version grows
// by one for each tree completed, children's included, so that callers can tell the spans have
// changed.
bool Injection::parse(Clock::time_point deadline, std::uint64_t& version)
{
    if (!m_layer) {
        if (m_grammar_state == GrammarState::Pending)
            fetch_grammar();
        if (m_grammar_state == GrammarState::Pending)
            return true;
        if (!m_layer)
            return false;
    }
    bool remaining = false;
    if (!m_layer->tree()) {
        if (Clock::now() >= deadline)
            return true;
        switch (m_layer->parse(std::string_view(*m_text), deadline)) {
        case ParseOutcome::Cancelled:
            remaining = true;
            break;
        case ParseOutcome::Complete:
            ++version;
            // Children are cut out of the finished tree, so they cannot exist earlier; the loop
            // below starts on them in this same call.
            create_children();
            break;
        case ParseOutcome::Failed:
            // Only a broken grammar fails outright; retrying would spin, so the region stays plain.
            log::target("orv::syntax::highlighter")
                .warn("parsing an embedded {} region failed", debug_name(m_language));
            m_layer.reset();
            m_grammar_state = GrammarState::Missing;
            return false;
        }
    }
    // The call stands before the || so that each child gets its turn; the other way round, one
    // unfinished child would short-circuit the rest.
    for (auto& child : m_children)
        remaining = child.parse(deadline, version) || remaining;
    return remaining;
}

// Only PHP gets children, and these are HTML, so nesting ends after one level.
void Injection::create_children()
{
    m_children.clear();
    if (!is_php(m_language) || !m_layer || !m_layer->tree())
        return;
    const std::string_view text = *m_text;
    for (const auto& range : php_text_ranges(ts_tree_root_node(m_layer->tree()))) {
        // Clamping keeps substr from throwing: in a text of 12 bytes, 8..14 becomes 8..12 and
        // 15..16 becomes the empty 12..12.
        const auto end = std::min(range.end, text.size());
        const auto start = std::min(range.start, end);
        m_children.emplace_back(start, end, LanguageId::Html, text.substr(start, end - start), m_fetch, *m_grammars);
    }
}

// A missing grammar counts as ready, since nothing more will come for that region.
bool Injection::is_ready() const
{
    if (m_grammar_state == GrammarState::Missing)
        return true;
    if (!m_layer || !m_layer->tree())
        return false;
    return std::all_of(m_children.begin(), m_children.end(), [](const Injection& child) { return child.is_ready(); });
}

// The range is in whole-text offsets, while base is where the parent's text starts. With base 100
// and bounds 20..50 the injection lies at 120..150, so a query for 130..200 reads local bytes
// 10..30 and passes 120 to shift the captures back.
void Injection::collect_captures(ByteOffset range_start, ByteOffset range_end, ByteOffset base, std::uint8_t depth,
                                 std::vector<CaptureSpan>& output) const
{
    const ByteOffset absolute_start = base + m_start;
    const ByteOffset absolute_end = base + m_end;
    if (range_start >= absolute_end || absolute_start >= range_end)
        return;
    if (!m_layer || !m_layer->tree())
        return;
    const std::size_t local_start = range_start > absolute_start ? range_start - absolute_start : 0;
    const std::size_t local_end = std::min(absolute_end, range_end) - absolute_start;
    syntax::collect_captures_text(m_layer->grammar(), ts_tree_root_node(m_layer->tree()), local_start, local_end,
                                  absolute_start, *m_text, depth, output);
    // Children receive the unclipped range and this injection's absolute start as their base; each
    // does its own clipping.
    for (const auto& child : m_children)
        child.collect_captures(range_start, range_end, absolute_start, static_cast<std::uint8_t>(depth + 1), output);
}

void adjust_injections(std::vector<Injection>& injections, std::span<const text::EditDelta> edits)
{
    if (edits.empty())
        return;
    // Edits are replayed one by one because each is measured in the text left by those before it.
    // A touched injection is dropped, as its stored text may no longer match. For example, 10..20
    // after an insertion of three bytes at 5 becomes 13..23, and the next edit is tested against
    // that.
    std::erase_if(injections, [&](Injection& injection) {
        for (const auto& edit : edits) {
            if (touches(injection, edit))
                return true;
            const ByteOffset start = moved(injection.start(), edit);
            const ByteOffset end = std::max(moved(injection.end(), edit), start);
            injection.set_range(start, end);
        }
        return false;
    });
}

// Reuses an old injection, with its tree and children, wherever language and text are unchanged,
// so that moved regions are not parsed again. Whatever is left in old is freed on return.
std::vector<Injection> rebuild_injections(std::vector<Injection> old, std::span<const InjectionRegion> regions,
                                          const text::Rope& text, Clock::time_point deadline, GrammarFetch fetch,
                                          const cache::Cache& grammars, std::uint64_t& version)
{
    std::vector<Injection> rebuilt;
    rebuilt.reserve(regions.size());
    for (const auto& region : regions) {
        if (region.start >= region.end)
            continue;
        const std::string region_text = text.text_in(region.start, region.end);
        // The flavour is settled before the search, because an old injection stores the flavour it
        // was built with, not the region's language.
        const LanguageId language = region.language == LanguageId::Php ? php_flavour(region_text) : region.language;
        const std::uint64_t hash = hash_text(region_text);
        // The hash is a cheap first test; the text comparison after it rules out collisions.
        const auto same = std::find_if(old.begin(), old.end(), [&](const Injection& injection) {
            return injection.language() == language && injection.hash() == hash && injection.text() == region_text;
        });
        if (same != old.end()) {
            same->set_range(region.start, region.end);
            rebuilt.push_back(std::move(*same));
            // The last element fills the gap, which avoids shifting the rest; the check prevents
            // moving an element onto itself. Removing the match also keeps two identical regions
            // from claiming the same injection.
            if (same != old.end() - 1)
                *same = std::move(old.back());
            old.pop_back();
            continue;
        }
        rebuilt.emplace_back(region.start, region.end, language, region_text, fetch, grammars);
        // The result is ignored: a region not finished by the deadline stays in the list without a
        // complete tree, and later parse calls carry on with it.
        rebuilt.back().parse(deadline, version);
    }
    return rebuilt;
}

}  // namespace orv::syntax::highlighter
