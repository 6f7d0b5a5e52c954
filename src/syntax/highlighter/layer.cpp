#include "syntax/highlighter/layer.h"

#include <algorithm>
#include <limits>
#include <string>

namespace orv::syntax::highlighter {

namespace {

constexpr std::uint32_t min_abi_version = 13;
constexpr std::uint32_t max_abi_version = 15;

std::uint32_t to_u32(std::uint64_t value)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

TSPoint to_point(text::Point point) { return {to_u32(point.row), to_u32(point.column)}; }

struct Budget {
    Clock::time_point deadline;
    bool cancelled = false;
};

bool past_deadline(TSParseState* state)
{
    auto& budget = *static_cast<Budget*>(state->payload);
    if (Clock::now() < budget.deadline)
        return false;
    budget.cancelled = true;
    return true;
}

const char* read_rope(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read)
{
    const auto& rope = *static_cast<const text::Rope*>(payload);
    const auto chunk = byte_index < rope.size() ? rope.chunk_at(byte_index) : std::nullopt;
    if (!chunk) {
        *bytes_read = 0;
        return "";
    }
    const std::size_t skip = byte_index - chunk->start;
    *bytes_read = static_cast<std::uint32_t>(chunk->text.size() - skip);
    return chunk->text.data() + skip;
}

const char* read_string(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read)
{
    const auto& text = *static_cast<const std::string_view*>(payload);
    if (byte_index >= text.size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<std::uint32_t>(text.size() - byte_index);
    return text.data() + byte_index;
}

}  // namespace

TreePtr copy_tree(const TSTree* tree) { return TreePtr{tree ? ts_tree_copy(tree) : nullptr}; }

TSInputEdit to_input_edit(const text::EditDelta& delta)
{
    return {to_u32(delta.start_byte),    to_u32(delta.old_end_byte),    to_u32(delta.new_end_byte),
            to_point(delta.start_point), to_point(delta.old_end_point), to_point(delta.new_end_point)};
}

Result<Layer> Layer::create(GrammarHandle grammar)
{
    verify(grammar != nullptr && grammar->language != nullptr, "layer without a grammar");
    const auto abi = ts_language_abi_version(grammar->language);
    if (abi < min_abi_version || abi > max_abi_version)
        return fail("the " + std::string(debug_name(grammar->id)) + " grammar has ABI version " + std::to_string(abi) +
                    ", outside 13 to 15");
    ParserPtr parser{ts_parser_new()};
    if (!ts_parser_set_language(parser.get(), grammar->language))
        return fail("the parser refused the " + std::string(debug_name(grammar->id)) + " grammar");
    return Layer(std::move(grammar), std::move(parser));
}

Layer Layer::copy_without_parser() const
{
    Layer copy(m_grammar, nullptr);
    copy.m_tree = copy_tree(m_tree.get());
    return copy;
}

void Layer::reset_parser()
{
    if (m_parser)
        ts_parser_reset(m_parser.get());
}

void Layer::apply_edit(const text::EditDelta& delta)
{
    if (!m_tree)
        return;
    const TSInputEdit edit = to_input_edit(delta);
    ts_tree_edit(m_tree.get(), &edit);
}

void Layer::set_range(std::optional<ByteRange> range, const text::Rope& text)
{
    if (!m_parser)
        return;
    if (!range) {
        ts_parser_set_included_ranges(m_parser.get(), nullptr, 0);
        return;
    }
    const TSRange included{to_point(text.offset_to_point(range->start)), to_point(text.offset_to_point(range->end)),
                           to_u32(range->start), to_u32(range->end)};
    ts_parser_set_included_ranges(m_parser.get(), &included, 1);
}

ParseOutcome Layer::parse(const text::Rope& text, Clock::time_point deadline)
{
    // The parser keeps the input between slices of one parse; the rope must stay unchanged
    // until the parse completes or is reset, which the highlighter guarantees.
    const TSInput input{const_cast<text::Rope*>(&text), read_rope, TSInputEncodingUTF8, nullptr};
    return run(input, m_tree.get(), deadline);
}

ParseOutcome Layer::parse(std::string_view text, Clock::time_point deadline)
{
    const TSInput input{&text, read_string, TSInputEncodingUTF8, nullptr};
    return run(input, nullptr, deadline);
}

ParseOutcome Layer::run(TSInput input, const TSTree* old_tree, Clock::time_point deadline)
{
    if (!m_parser)
        return ParseOutcome::Failed;
    Budget budget{deadline};
    const TSParseOptions options{&budget, past_deadline};
    TreePtr tree{ts_parser_parse_with_options(m_parser.get(), old_tree, input, options)};
    if (tree) {
        m_tree = std::move(tree);
        return ParseOutcome::Complete;
    }
    if (budget.cancelled)
        return ParseOutcome::Cancelled;
    ts_parser_reset(m_parser.get());
    return ParseOutcome::Failed;
}

}  // namespace orv::syntax::highlighter
