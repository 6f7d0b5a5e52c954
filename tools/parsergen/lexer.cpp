/*
 * Turns the token and separator rules of a prepared grammar into deterministic lexing tables.
 * Creation builds one shared NFA, parsing regular expressions on the way, and flags in the grammar
 * the strings that the word token also matches. Each later request for a token set seeds a subset
 * construction over that NFA and expands new DFA states until none are left, so the main table
 * grows from request to request and reuses states it already has. Keyword tables take the same
 * route into a separate DFA without separators. The NFA must be complete before the first DFA
 * state is made, since state sets hold NFA indices.
 */
#include "lexer.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

namespace orv::parsergen {
namespace {

using Kind = Rule::Kind;
// Highest code point, inclusive. Exclusive bounds such as `high + 1` reach 0x110000, which still
// fits in int32_t.
constexpr int32_t max_code_point = 0x10FFFF;

// One node of the NFA. Advance consumes a character in `chars` and goes to `next`; Split consumes
// nothing and goes to both `next` and `alternative`; Accept ends a token or separator. `token` has
// meaning only for Accept and stays 0 elsewhere, so check `type` before reading it.
struct NfaState {
    enum class Type : uint8_t { Advance, Split, Accept } type = Type::Accept;
    CharRanges chars;
    uint32_t next = 0;
    uint32_t alternative = 0;
    int32_t token = 0;  // accepting states: token index; separators are negative - 10
};

// The ranges come out sorted and disjoint, which the binary search in `expand` relies on. Strings
// that case closure can put in a set, such as "ss" for "ß", belong to no range and are left out.
CharRanges ranges_of(const icu::UnicodeSet& set)
{
    CharRanges ranges;
    for (int32_t i = 0; i < set.getRangeCount(); ++i)
        ranges.emplace_back(set.getRangeStart(i), set.getRangeEnd(i));
    return ranges;
}

// Yields code points rather than bytes or UTF-16 units, so one NFA step is one character. A
// character above U+FFFF takes two units in the ICU string, hence the step by U16_LENGTH.
std::vector<int32_t> decode_utf8(const std::string& text)
{
    std::vector<int32_t> points;
    const icu::UnicodeString string = icu::UnicodeString::fromUTF8(text);
    for (int32_t i = 0; i < string.length();) {
        const UChar32 c = string.char32At(i);
        points.push_back(c);
        i += U16_LENGTH(c);
    }
    return points;
}

// A parsed regular expression in the syntax of JavaScript patterns.
struct Regex {
    // Chars uses `chars`, Seq and Alt use `items`, and Repeat uses `items[0]` with `min` and
    // `max`. A default Regex is an empty Seq, which matches the empty text.
    enum class Type : uint8_t { Chars, Seq, Alt, Repeat } type = Type::Seq;
    icu::UnicodeSet chars;
    std::vector<Regex> items;
    int min = 0;
    int max = -1;  // -1: unbounded
};

// Recursive descent over the code points: `alternation` calls `sequence`, which reads an `atom`
// and wraps it in its quantifiers, and a group in `atom` calls `alternation` again. `m_at` is the
// shared cursor and points at the next unread character.
class RegexParser {
public:
    RegexParser(const std::string& source, bool ignore_case, bool dot_all)
        : m_points(decode_utf8(source)), m_ignore_case(ignore_case), m_dot_all(dot_all), m_source(source)
    {
    }

    Result<Regex> parse()
    {
        auto result = alternation();
        if (!result)
            return result;
        // `sequence` stops at ")" without consuming it, and only a group in `atom` takes it. At
        // the top level the one thing that can be left over is therefore a ")" with no opening
        // partner.
        if (m_at < m_points.size())
            return error("unbalanced \")\"");
        return result;
    }

private:
    // Returns the failure as a Result<Regex>; methods with another result type take `.error()`
    // from it and wrap that again. The position is the cursor at the time of the call, counted in
    // code points from 0, so it often lies just past the offending character.
    Result<Regex> error(const std::string& what) const
    {
        return fail(fmt::format("pattern /{}/: {} at character {}", m_source, what, m_at));
    }
    bool done() const { return m_at >= m_points.size(); }
    // Gives -1 at the end, which equals no code point, so callers can compare without testing
    // `done()` first.
    int32_t peek() const { return done() ? -1 : m_points[m_at]; }

    Result<Regex> alternation()
    {
        Regex alt;
        alt.type = Regex::Type::Alt;
        for (;;) {
            auto seq = sequence();
            if (!seq)
                return seq;
            alt.items.push_back(std::move(*seq));
            if (peek() != '|')
                break;
            ++m_at;
        }
        // A lone alternative is returned unwrapped, so an Alt node has at least two items. "a|"
        // gives two: "a" and an empty Seq.
        if (alt.items.size() == 1)
            return std::move(alt.items[0]);
        return alt;
    }

    Result<Regex> sequence()
    {
        Regex seq;
        seq.type = Regex::Type::Seq;
        while (!done() && peek() != '|' && peek() != ')') {
            auto atom_result = atom();
            if (!atom_result)
                return atom_result;
            auto item = quantified(std::move(*atom_result));
            if (!item)
                return item;
            seq.items.push_back(std::move(*item));
        }
        return seq;
    }

    // Loops so that stacked quantifiers nest: the Repeat made in one round becomes the atom of the
    // next. The defaults 0 and -1 mean "*", and each branch changes only the bound that differs.
    Result<Regex> quantified(Regex atom)
    {
        for (;;) {
            int min = 0;
            int max = -1;
            const int32_t c = peek();
            if (c == '*') {
                ++m_at;
            } else if (c == '+') {
                min = 1;
                ++m_at;
            } else if (c == '?') {
                max = 1;
                // When `bounded` rejects the brace it leaves the cursor alone, so the atom is
                // returned and the next `atom` call reads "{" as a literal. "a{b" thus matches the
                // text "a{b".
                ++m_at;
            } else if (c == '{' && bounded(min, max)) {
            } else {
                return atom;
            }
            if (peek() == '?')  // lazy quantifiers match the same language
                ++m_at;
            Regex repeat;
            repeat.type = Regex::Type::Repeat;
            repeat.min = min;
            repeat.max = max;
            repeat.items.push_back(std::move(atom));
            atom = std::move(repeat);
        }
    }

    // Reads "{n}", "{n,}" or "{n,m}" through a local cursor and moves `m_at` only on success. On
    // failure `min` and `max` may already be overwritten, so the caller must not use them.
    bool bounded(int& min, int& max)
    {
        size_t at = m_at + 1;
        const auto number = [&](int& out) {
            const size_t start = at;
            out = 0;
            while (at < m_points.size() && m_points[at] >= '0' && m_points[at] <= '9')
                out = out * 10 + (m_points[at++] - '0');
            return at > start;
        };
        if (!number(min))
            return false;
        // "{3}" stays at 3 to 3. For "{3,}" the second `number` call finds no digit but has
        // already set `max` to 0, so it must be put back to -1 for unbounded.
        max = min;
        if (at < m_points.size() && m_points[at] == ',') {
            ++at;
            if (!number(max))
                max = -1;
        }
        if (at >= m_points.size() || m_points[at] != '}')
            return false;
        m_at = at + 1;
        return true;
    }

    Regex chars(const icu::UnicodeSet& set) const
    {
        Regex regex;
        regex.type = Regex::Type::Chars;
        regex.chars = set;
        // The closure adds the case variants of each member, so "k" also gains "K" and the Kelvin
        // sign U+212A.
        if (m_ignore_case)
            regex.chars.closeOver(USET_CASE_INSENSITIVE);
        return regex;
    }

    Result<Regex> atom()
    {
        // Reads without a bounds check: `sequence` calls this only when a character is left.
        const int32_t c = m_points[m_at++];
        switch (c) {
        case '(': {
            if (peek() == '?') {
                // Skips "?:" as a pair. Captures and lookaround begin with other characters after
                // "(?" or, for plain "(", parse as an ordinary group, since a tokenizer needs no
                // capture numbers.
                if (m_at + 1 < m_points.size() && m_points[m_at + 1] == ':')
                    m_at += 2;
                else
                    return error("only (?:...) groups are supported");
            }
            auto inner = alternation();
            if (!inner)
                return inner;
            if (peek() != ')')
                return error("missing \")\"");
            ++m_at;
            return inner;
        }
        case '[': {
            auto set = char_class();
            if (!set)
                return tl::unexpected(set.error());
            return chars(*set);
        }
        case '.': {
            icu::UnicodeSet set(0, max_code_point);
            if (!m_dot_all)
                set.remove('\n');
            return chars(set);
        }
        case '^':
        case '$':
            return error("anchors are not supported in tokens");
        case '\\': {
            icu::UnicodeSet set;
            if (auto ok = escape(set, false); !ok)
                return tl::unexpected(ok.error());
            return chars(set);
        }
        default:
            return chars(icu::UnicodeSet(c, c));
        }
    }

    // Called with the cursor just past "[" and returns with it just past the matching "]". Members
    // are gathered first and the whole set is inverted at the end if "^" came first.
    Result<icu::UnicodeSet> char_class()
    {
        icu::UnicodeSet set;
        bool negate = false;
        if (peek() == '^') {
            negate = true;
            ++m_at;
        }
        bool first = true;
        for (;;) {
            if (done())
                return tl::unexpected(error("missing \"]\"").error());
            int32_t c = m_points[m_at];
            // A "]" in first place, also after "^", is a member and does not close the class:
            // "[]a]" matches "]" or "a".
            if (c == ']' && !first)
                break;
            first = false;
            ++m_at;
            icu::UnicodeSet item;
            int32_t low = c;
            bool single = true;
            if (c == '\\') {
                if (auto ok = escape(item, true); !ok)
                    return tl::unexpected(ok.error());
                // Only an escape that stands for one character can open a range. After "\d" the
                // "-" is read as a literal in the next round, and the -1 in `low` is never used.
                single = item.size() == 1 && item.getRangeCount() == 1;
                low = single ? item.getRangeStart(0) : -1;
            } else {
                item.add(c);
            }
            // A "-" right before "]" is a literal too: "[a-]" holds "a" and "-". In "[a-f]" the
            // item collected so far, "a", is replaced by the full range.
            if (single && peek() == '-' && m_at + 1 < m_points.size() && m_points[m_at + 1] != ']') {
                ++m_at;
                int32_t high = m_points[m_at++];
                if (high == '\\') {
                    icu::UnicodeSet end;
                    if (auto ok = escape(end, true); !ok)
                        return tl::unexpected(ok.error());
                    // The upper end must be one character, so "[a-\d]" is an error, while
                    // "[!-\x2F]" works.
                    if (end.size() != 1)
                        return tl::unexpected(error("bad range in character class").error());
                    high = end.getRangeStart(0);
                }
                if (high < low)
                    return tl::unexpected(error("reversed range in character class").error());
                item = icu::UnicodeSet(low, high);
            }
            set.addAll(item);
        }
        ++m_at;
        if (negate)
            set.complement(0, max_code_point);
        return set;
    }

    // Reads what follows a backslash and adds it to `set`, which must be empty on entry: the
    // uppercase forms invert the whole set at the end and would invert earlier contents as well.
    // `in_class` matters only for "\b", a backspace inside a class and an error outside.
    Result<void> escape(icu::UnicodeSet& set, bool in_class)
    {
        if (done())
            return tl::unexpected(error("pattern ends in \"\\\"").error());
        const int32_t c = m_points[m_at++];
        // Reads exactly `digits` hex digits, or gives nothing on another character or the end of
        // the pattern. "41" gives 4 * 16 + 1 = 65, the letter "A".
        const auto hex = [&](size_t digits) -> std::optional<int32_t> {
            int32_t value = 0;
            for (size_t i = 0; i < digits; ++i) {
                if (done())
                    return std::nullopt;
                const int32_t d = m_points[m_at++];
                const int v = d >= '0' && d <= '9'   ? d - '0'
                              : d >= 'a' && d <= 'f' ? d - 'a' + 10
                              : d >= 'A' && d <= 'F' ? d - 'A' + 10
                                                     : -1;
                if (v < 0)
                    return std::nullopt;
                value = value * 16 + v;
            }
            return value;
        };
        switch (c) {
        case 'd':
        // Each uppercase form shares the case of its lowercase partner; the inversion after the
        // switch makes the difference.
        case 'D':
            set.add('0', '9');
            break;
        case 'w':
        case 'W':
            set.add('a', 'z').add('A', 'Z').add('0', '9').add('_');
            break;
        case 's':
        case 'S':
            set.add('\t', '\r')
                .add(' ')
                .add(0xA0)
                .add(0x1680)
                .add(0x2000, 0x200A)
                .add(0x2028, 0x2029)
                .add(0x202F)
                .add(0x205F)
                .add(0x3000)
                .add(0xFEFF);
            break;
        case 'p':
        case 'P': {
            if (peek() != '{')
                return tl::unexpected(error("\\p needs {...}").error());
            std::string name;
            ++m_at;
            while (!done() && peek() != '}')
                name += static_cast<char>(m_points[m_at++]);
            if (done())
                return tl::unexpected(error("missing \"}\" after \\p").error());
            ++m_at;
            UErrorCode status = U_ZERO_ERROR;
            // ICU parses the property expression itself, so its names and "name=value" forms are
            // accepted, and an unknown one shows up as a failure status.
            icu::UnicodeSet property(icu::UnicodeString::fromUTF8("[\\p{" + name + "}]"), status);
            if (U_FAILURE(status))
                return tl::unexpected(error("unknown Unicode property \"" + name + "\"").error());
            set.addAll(property);
            break;
        }
        case 'n':
            set.add('\n');
            break;
        case 'r':
            set.add('\r');
            break;
        case 't':
            set.add('\t');
            break;
        case 'f':
            set.add('\f');
            break;
        case 'v':
            set.add('\v');
            break;
        case '0':
            set.add(0);
            break;
        case 'b':
            if (!in_class)
                return tl::unexpected(error("word boundaries are not supported in tokens").error());
            set.add('\b');
            break;
        case 'x': {
            auto value = hex(2);
            if (!value)
                return tl::unexpected(error("bad \\x escape").error());
            set.add(*value);
            break;
        }
        case 'u': {
            std::optional<int32_t> value;
            if (peek() == '{') {
                ++m_at;
                int32_t v = 0;
                while (!done() && peek() != '}') {
                    m_at--;
                    ++m_at;
                    auto digit = hex(1);
                    if (!digit)
                        return tl::unexpected(error("bad \\u{...} escape").error());
                    v = v * 16 + *digit;
                }
                ++m_at;
                value = v;
            } else {
                value = hex(4);
            }
            if (!value || *value > max_code_point)
                return tl::unexpected(error("bad \\u escape").error());
            set.add(*value);
            break;
        }
        default:
            // An unrecognised letter is rejected instead of being taken literally, so unsupported
            // syntax is reported. Escaped punctuation such as "\." stands for itself.
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
                return tl::unexpected(error(fmt::format("unknown escape \\{}", static_cast<char>(c))).error());
            set.add(c);
        }
        if (c == 'D' || c == 'W' || c == 'S' || c == 'P')
            set.complement(0, max_code_point);
        return {};
    }

    std::vector<int32_t> m_points;
    size_t m_at = 0;
    bool m_ignore_case;
    bool m_dot_all;
    std::string m_source;
};

// Builds fragments back to front: each build method is given the state to continue at and returns
// the state to enter at. States are only ever appended, so indices stay valid, but references into
// `states` do not survive an `add`.
class Nfa {
public:
    std::vector<NfaState> states;

    uint32_t add(NfaState state)
    {
        states.push_back(std::move(state));
        return static_cast<uint32_t>(states.size() - 1);
    }
    uint32_t advance(CharRanges chars, uint32_t next)
    {
        NfaState state;
        state.type = NfaState::Type::Advance;
        state.chars = std::move(chars);
        state.next = next;
        return add(std::move(state));
    }
    uint32_t split(uint32_t a, uint32_t b)
    {
        NfaState state;
        state.type = NfaState::Type::Split;
        state.next = a;
        state.alternative = b;
        return add(std::move(state));
    }

    // Builds `regex` so that it continues at `next`; returns the start state.
    uint32_t build(const Regex& regex, uint32_t next)
    {
        switch (regex.type) {
        case Regex::Type::Chars:
            return advance(ranges_of(regex.chars), next);
        case Regex::Type::Seq: {
            // Walks from last to first because each item needs the start of its successor. For
            // "ab", "b" is linked to `next` first, then "a" to the start of "b".
            uint32_t at = next;
            for (auto it = regex.items.rbegin(); it != regex.items.rend(); ++it)
                at = build(*it, at);
            return at;
        }
        case Regex::Type::Alt: {
            // Starts with the last item and puts a split in front for each earlier one. The
            // alternatives share the same `next`, so they join again without an extra state.
            uint32_t at = build(regex.items.back(), next);
            for (size_t i = regex.items.size() - 1; i-- > 0;)
                at = split(build(regex.items[i], next), at);
            return at;
        }
        case Regex::Type::Repeat: {
            const Regex& body = regex.items[0];
            uint32_t at = next;
            if (regex.max < 0) {
                // The loop state has to exist before the body, which leads back to it, so its
                // `next` gets a placeholder 0 that is patched once the body's start is known. The
                // assignment evaluates its right side first, so `states[loop]` is looked up after
                // the vector has grown.
                const uint32_t loop = split(0, next);
                states[loop].next = build(body, loop);
                at = loop;
            } else {
                // Adds `max - min` optional copies, each of which can leave straight for `next`;
                // the loop below puts `min` mandatory ones in front. "a{2,4}" becomes two required
                // copies followed by two nested optional ones.
                for (int i = regex.min; i < regex.max; ++i)
                    at = split(build(body, at), next);
            }
            for (int i = 0; i < regex.min; ++i)
                at = build(body, at);
            return at;
        }
        }
        return next;
    }

    // Does for grammar rules what `build` does for regular expressions, with the same
    // back-to-front linking. On failure the states added so far remain in `states`.
    Result<uint32_t> build_rule(const Rule& rule, uint32_t next, bool ignore_case)
    {
        switch (rule.kind) {
        case Kind::Blank:
            return next;
        case Kind::String: {
            const auto points = decode_utf8(rule.value);
            uint32_t at = next;
            for (auto it = points.rbegin(); it != points.rend(); ++it) {
                icu::UnicodeSet set(*it, *it);
                if (ignore_case)
                    set.closeOver(USET_CASE_INSENSITIVE);
                at = advance(ranges_of(set), at);
            }
            return at;
        }
        case Kind::Pattern: {
            // A pattern ignores case if the caller asks for it or its own flags contain "i"; "s"
            // lets "." match a newline. Other flags have no effect here.
            const bool icase = ignore_case || rule.flags.find('i') != std::string::npos;
            auto regex = RegexParser(rule.value, icase, rule.flags.find('s') != std::string::npos).parse();
            if (!regex)
                return tl::unexpected(regex.error());
            return build(*regex, next);
        }
        case Kind::Seq: {
            uint32_t at = next;
            for (auto it = rule.members.rbegin(); it != rule.members.rend(); ++it) {
                auto start = build_rule(*it, at, ignore_case);
                if (!start)
                    return start;
                at = *start;
            }
            return at;
        }
        case Kind::Choice: {
            std::optional<uint32_t> at;
            for (auto it = rule.members.rbegin(); it != rule.members.rend(); ++it) {
                auto start = build_rule(*it, next, ignore_case);
                if (!start)
                    return start;
                at = at ? split(*start, *at) : *start;
            }
            // An empty choice behaves like a blank and simply continues at `next`.
            return at.value_or(next);
        }
        case Kind::Repeat:
        case Kind::Repeat1: {
            // Both kinds share one loop whose first exit is patched when the body is known.
            // Entering at the loop state allows zero rounds; entering at the body forces one.
            const uint32_t loop = split(0, next);
            auto body = build_rule(rule.members[0], loop, ignore_case);
            if (!body)
                return body;
            states[loop].next = *body;
            return rule.kind == Kind::Repeat ? loop : *body;
        }
        case Kind::Symbol:
            return fail("a token cannot refer to another rule");
        default:
            // The remaining kinds are treated as wrappers round a single member, and whatever else
            // they carry is ignored at this level.
            return build_rule(rule.members[0], next, ignore_case);
        }
    }
};

using StateSet = std::vector<uint32_t>;

// Facts about a token, stored at its index in the grammar's token list. `start` is its NFA entry
// state.
struct TokenInfo {
    uint32_t start = 0;
    int precedence = 0;
    bool is_string = false;
    bool immediate = false;
};

}  // namespace

struct LexerBuilder::Impl {
    Nfa nfa;
    std::vector<TokenInfo> tokens;
    std::vector<uint32_t> separator_starts;

    // One DFA under construction. `keys[id]` describes `table.states[id]`, and `ids` is the
    // reverse lookup, so the three must grow together.
    struct Dfa {
        LexTable table;
        std::map<std::tuple<StateSet, int, bool>, uint32_t> ids;
        std::vector<std::tuple<StateSet, int, bool>> keys;
        std::vector<StateSet> restarts;  // per token set: where lexing goes after a separator
        // Maps a token list to its index in `restarts`. The key is the vector as given, so the
        // same tokens in another order count as a new set.
        std::map<std::vector<uint32_t>, int> sets;
        bool with_separators = true;
    };
    Dfa main;
    std::map<uint32_t, icu::UnicodeSet> first_chars;

    bool is_separator(int32_t token) const { return token < 0; }
    int32_t token_of(uint32_t state) const
    {
        // Walk to the accept state: accept states are found through closure only.
        return nfa.states[state].token;
    }

    // Collects the Advance and Accept states reachable without consuming a character; Splits are
    // followed and dropped. `seen` ends the cycles that a repeated empty body creates. The sorted
    // result has no duplicates, so equal sets compare equal as map keys.
    StateSet closure(StateSet seeds) const
    {
        std::vector<uint32_t> stack(seeds.begin(), seeds.end());
        std::set<uint32_t> seen;
        StateSet result;
        while (!stack.empty()) {
            const uint32_t s = stack.back();
            stack.pop_back();
            if (!seen.insert(s).second)
                continue;
            const auto& state = nfa.states[s];
            if (state.type == NfaState::Type::Split) {
                stack.push_back(state.alternative);
                stack.push_back(state.next);
            } else {
                result.push_back(s);
            }
        }
        std::sort(result.begin(), result.end());
        return result;
    }

    // The token an NFA state belongs to (precomputed at build time).
    std::vector<int32_t> owner;

    // Ranks two tokens that match the same text: higher precedence first, then a string over a
    // pattern, then the lower index. For "if", the keyword string beats an identifier pattern of
    // equal precedence.
    bool wins(int32_t a, int32_t b) const
    {
        const auto& x = tokens[static_cast<size_t>(a)];
        const auto& y = tokens[static_cast<size_t>(b)];
        if (x.precedence != y.precedence)
            return x.precedence > y.precedence;
        if (x.is_string != y.is_string)
            return x.is_string;
        return a < b;
    }

    // Drops the states of tokens that can no longer win against the token accepted here.
    int32_t settle(StateSet& set) const
    {
        int32_t accept = LexState::no_token;
        for (uint32_t s : set) {
            const auto& state = nfa.states[s];
            if (state.type == NfaState::Type::Accept && state.token >= 0 &&
                (accept == LexState::no_token || wins(state.token, accept)))
                accept = state.token;
        }
        if (accept >= 0) {
            const int precedence = tokens[static_cast<size_t>(accept)].precedence;
            // Once a token is accepted, separators go, and so do losing accept states and
            // unfinished tokens of lower precedence. Unfinished tokens of equal or higher
            // precedence stay so that a longer match can still win: after "=", the path to "=="
            // survives if its precedence is not lower.
            std::erase_if(set, [&](uint32_t s) {
                const int32_t token = owner[s];
                if (token < 0)
                    return true;
                if (nfa.states[s].type == NfaState::Type::Accept)
                    return token != accept;
                return tokens[static_cast<size_t>(token)].precedence < precedence;
            });
        }
        return accept;
    }

    // Returns the existing id for an equal state or appends an empty one, which `start` expands
    // later.
    Result<uint32_t> state_for(Dfa& dfa, StateSet set, int set_id, bool at_start)
    {
        const bool has_separator = std::any_of(set.begin(), set.end(), [&](uint32_t s) { return owner[s] < 0; });
        // The set id matters only while a separator is in progress, because only then can `expand`
        // need the matching restart set. Using -1 otherwise lets different token sets share the
        // states inside tokens. `at_start` is part of the key because it decides `eof_is_end`.
        const auto key = std::tuple{set, has_separator ? set_id : -1, at_start};
        if (auto it = dfa.ids.find(key); it != dfa.ids.end())
            return it->second;
        if (dfa.table.states.size() >= 0xFFFF)
            return fail("the lexer needs more than 65535 states");
        const auto id = static_cast<uint32_t>(dfa.table.states.size());
        dfa.ids.emplace(key, id);
        dfa.keys.push_back(key);
        dfa.table.states.emplace_back();
        return id;
    }

    // Fills in one DFA state: cuts the characters its NFA states consume into intervals, finds the
    // target set of each interval and groups intervals by target.
    Result<void> expand(Dfa& dfa, uint32_t id)
    {
        // Copies the key on purpose: `state_for` appends to `keys` and may move its elements. For
        // the same reason the state is built locally and stored at the end.
        const auto [set, set_id, at_start] = dfa.keys[id];
        LexState state;
        state.eof_is_end = at_start && dfa.with_separators;
        // The set passed through `settle` before it became a key, so at most one token's accept
        // state is left and no ranking is needed.
        for (uint32_t s : set) {
            const auto& nfa_state = nfa.states[s];
            if (nfa_state.type == NfaState::Type::Accept && nfa_state.token >= 0)
                state.accept = nfa_state.token;
        }
        // Boundaries of the characters that some state here consumes.
        std::vector<int32_t> bounds;
        for (uint32_t s : set)
            if (nfa.states[s].type == NfaState::Type::Advance)
                for (const auto& [low, high] : nfa.states[s].chars) {
                    bounds.push_back(low);
                    bounds.push_back(high + 1);
                }
        std::sort(bounds.begin(), bounds.end());
        // Between two neighbouring bounds the set of matching states cannot change. "[a-z]" and
        // "f" give the bounds a, f, g and "{", hence the intervals a-e, f and g-z.
        bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
        std::map<std::tuple<StateSet, bool, bool>, CharRanges> targets;
        for (size_t i = 0; i + 1 < bounds.size(); ++i) {
            const int32_t low = bounds[i];
            const int32_t high = bounds[i + 1] - 1;
            StateSet token_moves;
            StateSet separator_moves;
            for (uint32_t s : set) {
                const auto& nfa_state = nfa.states[s];
                if (nfa_state.type != NfaState::Type::Advance)
                    continue;
                const auto& chars = nfa_state.chars;
                // Finds the last range that starts at or before `low`. The second value exceeds
                // every code point, so a range that starts exactly at `low` also sorts before the
                // search key.
                auto it = std::upper_bound(chars.begin(), chars.end(), std::pair{low, max_code_point + 1});
                if (it == chars.begin())
                    continue;
                --it;
                if (it->first <= low && high <= it->second)
                    (owner[s] < 0 ? separator_moves : token_moves).push_back(nfa_state.next);
            }
            bool skip = false;
            bool restarted = false;
            StateSet next;
            // Tokens take priority over separators: if a character could continue both, the
            // separator moves are dropped. A grammar token that matches a newline therefore gets
            // it even when whitespace is a separator.
            if (!token_moves.empty()) {
                next = closure(token_moves);
            } else if (!separator_moves.empty()) {
                skip = true;
                next = closure(separator_moves);
                const bool finished = std::any_of(
                    next.begin(), next.end(), [&](uint32_t s) { return nfa.states[s].type == NfaState::Type::Accept; });
                std::erase_if(next, [&](uint32_t s) { return nfa.states[s].type == NfaState::Type::Accept; });
                // A finished separator leads back to the token set's restart states, merged with
                // separator states that could still consume more. After one blank the lexer can
                // thus skip another or begin a token.
                if (finished) {
                    restarted = true;
                    const auto& restart = dfa.restarts[static_cast<size_t>(set_id)];
                    next.insert(next.end(), restart.begin(), restart.end());
                    std::sort(next.begin(), next.end());
                    next.erase(std::unique(next.begin(), next.end()), next.end());
                }
            } else {
                continue;
            }
            settle(next);
            if (next.empty())
                continue;
            auto& ranges = targets[{next, skip, restarted}];
            // Joins intervals that touch and share a target, so a cut made for some other state
            // does not split the transition.
            if (!ranges.empty() && ranges.back().second + 1 == low)
                ranges.back().second = high;
            else
                ranges.emplace_back(low, high);
        }
        for (auto& [target, ranges] : targets) {
            auto target_id = state_for(dfa, std::get<0>(target), set_id, std::get<2>(target));
            if (!target_id)
                return tl::unexpected(target_id.error());
            state.transitions.push_back(LexTransition{std::move(ranges), *target_id, std::get<1>(target)});
        }
        // The ranges of different transitions do not overlap, so this puts them in code point
        // order, independent of the NFA state numbers that order `targets`.
        std::sort(state.transitions.begin(), state.transitions.end(),
                  [](const LexTransition& a, const LexTransition& b) { return a.ranges < b.ranges; });
        dfa.table.states[id] = std::move(state);
        return {};
    }

    // Returns the DFA state at which lexing for `token_set` begins and completes every state it
    // newly reaches.
    Result<uint32_t> start(Dfa& dfa, const std::vector<uint32_t>& token_set)
    {
        auto found = dfa.sets.find(token_set);
        int set_id;
        if (found != dfa.sets.end()) {
            set_id = found->second;
        } else {
            set_id = static_cast<int>(dfa.restarts.size());
            dfa.sets.emplace(token_set, set_id);
            StateSet restart;
            if (dfa.with_separators)
                restart = separator_starts;
            for (uint32_t t : token_set)
                if (!tokens[t].immediate)
                    restart.push_back(tokens[t].start);
            dfa.restarts.push_back(closure(restart));
        }
        StateSet seeds = dfa.with_separators ? separator_starts : StateSet{};
        for (uint32_t t : token_set)
            seeds.push_back(tokens[t].start);
        StateSet set = closure(seeds);
        settle(set);
        const size_t before = dfa.table.states.size();
        auto id = state_for(dfa, set, set_id, true);
        if (!id)
            return id;
        // The table serves as its own work list: `expand` may append states, and the loop goes on
        // until it has caught up. If the start state already existed, nothing was added and the
        // loop does not run.
        for (size_t next = before; next < dfa.table.states.size(); ++next)
            if (auto ok = expand(dfa, static_cast<uint32_t>(next)); !ok)
                return tl::unexpected(ok.error());
        return id;
    }
};

LexerBuilder::LexerBuilder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
LexerBuilder::~LexerBuilder() = default;

// Builds the NFA for tokens and separators, then marks keywords, writing `is_keyword` back into
// `grammar`. An error in one rule abandons the whole builder.
Result<std::unique_ptr<LexerBuilder>> LexerBuilder::create(PreparedGrammar& grammar)
{
    auto impl = std::make_unique<Impl>();
    auto& nfa = impl->nfa;
    // Assigns the states added since `from` to one token or separator. This works because each
    // rule gets states of its own, and it keeps `owner` the same length as the NFA's state list.
    const auto mark_owner = [&](size_t from, int32_t token) {
        impl->owner.resize(nfa.states.size(), token);
        for (size_t s = from; s < nfa.states.size(); ++s)
            impl->owner[s] = token;
    };
    for (size_t t = 0; t < grammar.tokens.size(); ++t) {
        const auto& token = grammar.tokens[t];
        // Taken before the accept state is added, so that state gets an owner as well.
        const size_t from = nfa.states.size();
        NfaState accept;
        accept.token = static_cast<int32_t>(t);
        const uint32_t end = nfa.add(accept);
        auto start = with_context(nfa.build_rule(token.rule, end, false), "token " + token.name);
        if (!start)
            return tl::unexpected(start.error());
        const uint32_t entry = *start;
        mark_owner(from, static_cast<int32_t>(t));
        impl->tokens.push_back(TokenInfo{entry, token.lexical_precedence, token.is_string, token.immediate});
    }
    for (size_t i = 0; i < grammar.separators.size(); ++i) {
        const size_t from = nfa.states.size();
        NfaState accept;
        // Separators count down from -10: the first is -10, the second -11. Being negative is what
        // sets them apart from token indices.
        accept.token = -10 - static_cast<int32_t>(i);
        const uint32_t end = nfa.add(accept);
        auto start = with_context(nfa.build_rule(grammar.separators[i], end, false), "extras");
        if (!start)
            return tl::unexpected(start.error());
        mark_owner(from, accept.token);
        impl->separator_starts.push_back(*start);
    }
    // Keywords: strings that the word token would match as a whole.
    if (grammar.word_token) {
        const auto& word = impl->tokens[*grammar.word_token];
        for (size_t t = 0; t < grammar.tokens.size(); ++t) {
            auto& token = grammar.tokens[t];
            if (!token.is_string || token.immediate || t == *grammar.word_token)
                continue;
            // A token whose rule is not a plain string is considered only if it is anonymous, and
            // its name then serves as the text to test.
            if (token.rule.kind != Kind::String && token.visibility != Visibility::Anonymous)
                continue;
            const std::string& text = token.rule.kind == Kind::String ? token.rule.value : token.name;
            StateSet set = impl->closure({word.start});
            // Runs the word token's NFA over the text one character at a time. With a word pattern
            // "[a-z]+", "if" ends in the accept state and is a keyword; "+=" empties the set at
            // once, and an empty set stays empty.
            for (int32_t c : decode_utf8(text)) {
                StateSet moves;
                for (uint32_t s : set) {
                    const auto& state = nfa.states[s];
                    if (state.type != NfaState::Type::Advance)
                        continue;
                    for (const auto& [low, high] : state.chars)
                        if (low <= c && c <= high)
                            moves.push_back(state.next);
                }
                set = impl->closure(moves);
            }
            token.is_keyword = std::any_of(set.begin(), set.end(), [&](uint32_t s) {
                return nfa.states[s].type == NfaState::Type::Accept &&
                       nfa.states[s].token == static_cast<int32_t>(*grammar.word_token);
            });
        }
    }
    return std::unique_ptr<LexerBuilder>(new LexerBuilder(std::move(impl)));
}

Result<uint32_t> LexerBuilder::start_state(const std::vector<uint32_t>& tokens)
{
    return m_impl->start(m_impl->main, tokens);
}

const LexTable& LexerBuilder::table() const { return m_impl->main.table; }

// A cheap, cautious test that compares only possible first characters: "if" and "in" overlap
// because both begin with "i", though they never match the same text.
bool LexerBuilder::may_overlap(uint32_t a, uint32_t b)
{
    auto& impl = *m_impl;
    const auto first = [&](uint32_t token) -> const icu::UnicodeSet& {
        auto it = impl.first_chars.find(token);
        if (it != impl.first_chars.end())
            return it->second;
        icu::UnicodeSet set;
        for (uint32_t s : impl.closure({impl.tokens[token].start})) {
            const auto& state = impl.nfa.states[s];
            if (state.type == NfaState::Type::Advance)
                for (const auto& [low, high] : state.chars)
                    set.add(low, high);
            if (state.type == NfaState::Type::Accept)
                set.add(0, max_code_point);  // matches the empty text: treat as overlapping all
        }
        return impl.first_chars.emplace(token, set).first->second;
    };
    // `x` stays valid while the second lookup may insert into the cache, because a std::map does
    // not move its elements. A container that does would break this.
    const icu::UnicodeSet& x = first(a);
    return x.containsSome(first(b));
}

Result<LexTable> LexerBuilder::keyword_table(const std::vector<uint32_t>& keywords)
{
    // A fresh DFA keeps these states out of the main table. Since it begins empty, the start state
    // is number 0, so returning the table alone is enough.
    Impl::Dfa dfa;
    dfa.with_separators = false;
    auto start = m_impl->start(dfa, keywords);
    if (!start)
        return tl::unexpected(start.error());
    return std::move(dfa.table);
}

}  // namespace orv::parsergen
