/*
 * Turns the predicate steps of a tree-sitter query into checks and evaluates them on matches.
 * Parsing visits the patterns in index order and stores one list of checks for each, so that a
 * match finds its list by its pattern index. A check is a base comparison plus a sense and a
 * quantifier, both peeled off the predicate's name. Regular expressions are compiled while
 * parsing, and a bad one fails the whole parse. Evaluation reads node text through the caller's
 * reader and leaves the parsed checks unchanged; its PCRE2 match state is kept per thread.
 */
#include "syntax/predicates.h"

#include <algorithm>
#include <array>
#include <optional>

#include <pcre2.h>

namespace orv::syntax {

// A compiled pattern, shared read-only by every thread that highlights.
class Regex {
public:
    [[nodiscard]] static Result<std::shared_ptr<const Regex>> compile(std::string_view pattern)
    {
        int code = 0;
        PCRE2_SIZE offset = 0;
        // The length is passed, so the pattern needs no terminating zero. PCRE2_MATCH_INVALID_UTF
        // keeps malformed bytes in the searched text from turning into an error: they match
        // nothing, and the valid text around them is still searched.
        CodePtr compiled{pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr)};
        if (!compiled) {
            std::array<PCRE2_UCHAR, 256> message{};
            pcre2_get_error_message(code, message.data(), message.size());
            return fail("invalid regular expression \"" + std::string(pattern) + "\" at offset " +
                        std::to_string(offset) + ": " + reinterpret_cast<const char*>(message.data()));
        }
        // Without JIT support the interpreter still works, only slower.
        pcre2_jit_compile(compiled.get(), PCRE2_JIT_COMPLETE);
        return std::make_shared<const Regex>(std::move(compiled));
    }

    // The match is not anchored: the pattern may match anywhere in the text unless it has its own
    // ^ or $. For example "^[A-Z]" accepts "Foo" and rejects "aFoo", while "[A-Z]" accepts both.
    bool search(std::string_view text) const
    {
        // One match block per thread: the compiled code is shared, match data is not.
        thread_local const MatchDataPtr data{pcre2_match_data_create(1, nullptr)};
        thread_local const ContextPtr context{limited_context()};
        const int result = pcre2_match(m_code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                                       data.get(), context.get());
        // The match block has room for one offset pair, so a match that sets a capture group
        // returns 0 and one without groups returns 1. Both are successes; no match and errors are
        // negative.
        return result >= 0;  // a hit limit counts as no match
    }

    struct CodeDeleter {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

    explicit Regex(CodePtr code) : m_code(std::move(code)) {}

private:
    struct MatchDataDeleter {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    struct ContextDeleter {
        void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
    };
    using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
    using ContextPtr = std::unique_ptr<pcre2_match_context, ContextDeleter>;

    // The caller takes ownership and wraps the context in a ContextPtr. Running into a limit makes
    // pcre2_match return a negative code, so search() ends early with false.
    static pcre2_match_context* limited_context()
    {
        auto* context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, 100'000);
        pcre2_set_depth_limit(context, 1'000);
        return context;
    }

    CodePtr m_code;
};

namespace {

// One name, capture or string of a predicate. The text points into the query's own storage, so a
// step must not outlive the query, and `id` numbers captures or strings depending on `type`.
struct Step {
    TSQueryPredicateStepType type;
    std::string_view text;  // capture name or string
    std::uint32_t id;
};

std::vector<std::vector<Step>> predicate_steps(const TSQuery& query, std::uint32_t pattern)
{
    std::uint32_t count = 0;
    const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(&query, pattern, &count);
    // One group is open from the start and each Done step opens the next. For (#eq? @a "x") (#set!
    // k "v") the two Done steps leave three groups, the last one empty.
    std::vector<std::vector<Step>> predicates(1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& step = steps[i];
        if (step.type == TSQueryPredicateStepTypeDone) {
            predicates.emplace_back();
            continue;
        }
        std::uint32_t length = 0;
        const char* text = step.type == TSQueryPredicateStepTypeCapture
                               ? ts_query_capture_name_for_id(&query, step.value_id, &length)
                               : ts_query_string_value_for_id(&query, step.value_id, &length);
        predicates.back().push_back({step.type, std::string_view(text, length), step.value_id});
    }
    // Drops the group opened after the last Done step or, for a pattern without predicates, the
    // initial one, so that the result is then empty.
    predicates.pop_back();
    return predicates;
}

bool is_capture(const Step& step) { return step.type == TSQueryPredicateStepTypeCapture; }

std::string arity_error(std::string_view name, std::size_t expected, std::size_t got)
{
    return "wrong number of arguments to #" + std::string(name) + " predicate: expected " + std::to_string(expected) +
           ", got " + std::to_string(got);
}

// Calls `visit(text)` for the text of every node of a capture in the match until it returns
// a decision; gives nothing when the capture has no node or no call decided.
template <class Visit>
std::optional<bool> for_each_node(const TSQueryMatch& match, std::uint32_t capture, const NodeTextReader& read,
                                  Visit visit)
{
    // Reused for every node, so a view given to `visit` may be overwritten by the next read; a
    // visitor that keeps text has to copy it.
    std::string scratch;
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
        if (match.captures[i].index != capture)
            continue;
        if (const auto decided = visit(read(match.captures[i].node, scratch)))
            return decided;
    }
    return std::nullopt;
}

}  // namespace

TextPredicates::TextPredicates() = default;
TextPredicates::TextPredicates(TextPredicates&&) noexcept = default;
TextPredicates& TextPredicates::operator=(TextPredicates&&) noexcept = default;
TextPredicates::~TextPredicates() = default;

Result<TextPredicates> TextPredicates::parse(const TSQuery& query)
{
    TextPredicates parsed;
    const auto patterns = ts_query_pattern_count(&query);
    parsed.m_by_pattern.reserve(patterns);
    for (std::uint32_t pattern = 0; pattern < patterns; ++pattern) {
        auto predicates = parse_pattern(query, pattern);
        if (!predicates)
            return fail(predicates.error().message);
        // The position in m_by_pattern is the pattern index, so a pattern without checks still
        // gets its empty list; skipping it would shift the lists after it.
        parsed.m_by_pattern.push_back(std::move(*predicates));
    }
    return parsed;
}

Result<std::vector<TextPredicates::Predicate>> TextPredicates::parse_pattern(const TSQuery& query,
                                                                             std::uint32_t pattern)
{
    std::vector<Predicate> result;
    for (const auto& steps : predicate_steps(query, pattern)) {
        if (steps.empty() || is_capture(steps[0]))
            return fail("a predicate must start with its name");
        std::string_view name = steps[0].text;
        if (!name.ends_with('?'))
            continue;  // directives such as #set! do not filter matches
        // The prefixes come off in a fixed order, any- before not-, each four characters long:
        // "any-not-eq?" becomes Any and "not-eq?", then Negative and "eq?". "any-of?" is a base
        // name that merely begins the same way and keeps its prefix; "not-any-of?" reaches it
        // through the not- step.
        const auto quantifier = name.starts_with("any-") && name != "any-of?" ? Quantifier::Any : Quantifier::Every;
        if (quantifier == Quantifier::Any)
            name.remove_prefix(4);
        const auto sense = name.starts_with("not-") ? Sense::Negative : Sense::Positive;
        if (sense == Sense::Negative)
            name.remove_prefix(4);
        const std::size_t arguments = steps.size() - 1;
        if (name == "eq?") {
            if (arguments != 2)
                return fail(arity_error(steps[0].text, 2, arguments));
            if (!is_capture(steps[1]))
                return fail("the first argument to #" + std::string(steps[0].text) + " must be a capture");
            Predicate predicate{is_capture(steps[2]) ? Kind::EqCapture : Kind::EqString, sense, quantifier,
                                steps[1].id};
            if (is_capture(steps[2]))
                predicate.other_capture = steps[2].id;
            else
                predicate.strings.emplace_back(steps[2].text);
            result.push_back(std::move(predicate));
        } else if (name == "match?") {
            if (arguments != 2)
                return fail(arity_error(steps[0].text, 2, arguments));
            if (!is_capture(steps[1]) || is_capture(steps[2]))
                // Appended, not added to a literal, which GCC 12 warns of falsely at -O3.
                return fail(std::string("#").append(steps[0].text).append(" takes a capture and a pattern"));
            auto regex = Regex::compile(steps[2].text);
            if (!regex)
                return fail(regex.error().message);
            Predicate predicate{Kind::Match, sense, quantifier, steps[1].id};
            predicate.regex = std::move(*regex);
            result.push_back(std::move(predicate));
        } else if (name == "any-of?" && quantifier == Quantifier::Every) {
            // A capture alone is accepted and leaves an empty list: #any-of? then fails on any
            // node and #not-any-of? passes on all.
            if (arguments < 1 || !is_capture(steps[1]))
                return fail("the first argument to #" + std::string(steps[0].text) + " must be a capture");
            Predicate predicate{Kind::AnyOf, sense, Quantifier::Every, steps[1].id};
            for (std::size_t i = 2; i < steps.size(); ++i) {
                if (is_capture(steps[i]))
                    return fail("the arguments to #" + std::string(steps[0].text) +
                                " after the capture must be strings");
                predicate.strings.emplace_back(steps[i].text);
            }
            result.push_back(std::move(predicate));
        }
        // Any other predicate (#is?, #lua-match?, ...) is not ours to judge: it never filters.
    }
    return result;
}

bool TextPredicates::satisfied(const TSQueryMatch& match, const NodeTextReader& text) const
{
    // A default-constructed object has no lists and so accepts every match.
    if (match.pattern_index >= m_by_pattern.size())
        return true;
    const auto& predicates = m_by_pattern[match.pattern_index];
    return std::all_of(predicates.begin(), predicates.end(),
                       [&](const Predicate& predicate) { return holds(predicate, match, text); });
}

bool TextPredicates::holds(const Predicate& predicate, const TSQueryMatch& match, const NodeTextReader& read)
{
    const bool positive = predicate.sense == Sense::Positive;
    const bool every = predicate.quantifier == Quantifier::Every;
    // Every form: one failing node decides false. Any form: one passing node decides true.
    // A capture without nodes (an optional part that did not match) rejects nothing.
    const auto judge = [&](bool passes) -> std::optional<bool> {
        if (every && !passes)
            return false;
        if (!every && passes)
            return true;
        return std::nullopt;
    };
    // Settles the case where no node decided. An Every form passes, since no node failed. An Any
    // form fails if it saw nodes, since none passed: #any-eq? @a "x" on nodes "y" and "z" is
    // false, but with no node at all it is true.
    const auto verdict = [&](std::optional<bool> decided, bool any_node) {
        if (decided)
            return *decided;
        return every || !any_node;
    };
    bool any_node = false;
    switch (predicate.kind) {
    case Kind::EqString: {
        const auto decided = for_each_node(match, predicate.capture, read, [&](std::string_view text) {
            any_node = true;
            // Comparing with `positive` flips the result for the not- forms: #not-eq? @a "x"
            // passes on "y", where false == false, and fails on "x", where true == false.
            return judge((text == predicate.strings[0]) == positive);
        });
        return verdict(decided, any_node);
    }
    case Kind::Match: {
        const auto decided = for_each_node(match, predicate.capture, read, [&](std::string_view text) {
            any_node = true;
            // A search that hits its limit is false here too, so it fails #match? and passes
            // #not-match?.
            return judge(predicate.regex->search(text) == positive);
        });
        return verdict(decided, any_node);
    }
    case Kind::AnyOf: {
        const auto decided = for_each_node(match, predicate.capture, read, [&](std::string_view text) {
            const bool listed =
                std::find(predicate.strings.begin(), predicate.strings.end(), text) != predicate.strings.end();
            return judge(listed == positive);
        });
        return verdict(decided, true);
    }
    case Kind::EqCapture: {
        // Quantified captures line up: compare their nodes pair by pair, in order.
        const auto texts_of = [&](std::uint32_t capture) {
            std::vector<std::string> texts;
            for_each_node(match, capture, read, [&](std::string_view text) -> std::optional<bool> {
                texts.emplace_back(text);
                return std::nullopt;
            });
            return texts;
        };
        const auto first = texts_of(predicate.capture);
        const auto second = texts_of(predicate.other_capture);
        // Extra nodes of the longer capture are ignored: with three nodes against two, two pairs
        // are compared. If either capture has no node there is no pair and the check passes.
        const auto pairs = std::min(first.size(), second.size());
        for (std::size_t i = 0; i < pairs; ++i)
            if (const auto decided = judge((first[i] == second[i]) == positive))
                return *decided;
        return every || pairs == 0;
    }
    }
    return true;
}

}  // namespace orv::syntax
