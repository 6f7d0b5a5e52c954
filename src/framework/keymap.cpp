/*
 * Parses keystrokes, contexts and bindings from text, and ranks the bindings that a run of typed
 * strokes selects. `KeyBinding::create` turns the text into strokes and a predicate tree up front,
 * so `Keymap::match` works only on parsed data. For each binding it first compares the strokes,
 * then asks the predicate for the deepest part of the context path where it holds; that depth, and
 * after it the position in the list, decides the rank. Malformed text comes back as an error from
 * the parsers.
 */
#include "framework/keymap.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::framework {

namespace {

constexpr std::array named_keys = {
    "left",  "right", "up",    "down", "home", "end", "pageup", "pagedown", "backspace", "delete", "insert", "escape",
    "enter", "tab",   "space", "f1",   "f2",   "f3",  "f4",     "f5",       "f6",        "f7",     "f8",     "f9",
    "f10",   "f11",   "f12",   "f13",  "f14",  "f15", "f16",    "f17",      "f18",       "f19",    "f20",    "menu"};

bool is_symbol(std::string_view key) { return key.size() == 1 && std::ispunct(static_cast<unsigned char>(key[0])); }

}  // namespace

// ---- keystrokes ----

Result<Keystroke> Keystroke::parse(std::string_view source, KeyPlatform platform)
{
    if (source.empty())
        return fail("empty keystroke");
    auto pieces = split_views(source, '-');
    std::string_view key = pieces.back();
    pieces.pop_back();
    // "secondary--": the last two pieces are empty, and the key is the minus itself.
    if (key.empty()) {
        // A lone "-" splits into two empty pieces and passes as the minus key without modifiers;
        // "ctrl-" has "ctrl" before the empty piece and is refused.
        if (pieces.empty() || !pieces.back().empty())
            // Appended, not added to a literal, which GCC 12 warns of falsely at -O3.
            return fail(std::string("`").append(source).append("` ends with a modifier but no key"));
        pieces.pop_back();
        key = "-";
    }

    Keystroke stroke;
    for (const auto piece : pieces) {
        const auto name = ascii_lower(piece);
        if (name == "ctrl" || name == "control")
            stroke.modifiers.control = true;
        else if (name == "alt" || name == "option")
            stroke.modifiers.alt = true;
        else if (name == "shift")
            stroke.modifiers.shift = true;
        else if (name == "fn")
            stroke.modifiers.function = true;
        else if (name == "secondary" || name == "cmd" || name == "super" || name == "win" || name == "platform") {
            // On Linux a "cmd-" binding means the same as "secondary-": Ctrl.
            const bool command_is_super = name == "super" || name == "win";
            // On Linux "super-p" and "win-p" set the platform modifier, while "cmd-p",
            // "platform-p" and "secondary-p" set control. On macOS all five set the platform
            // modifier.
            if (platform == KeyPlatform::MacOS || command_is_super)
                stroke.modifiers.platform = true;
            else
                stroke.modifiers.control = true;
        } else {
            return fail("unknown modifier `" + std::string(piece) + "` in `" + std::string(source) + "`");
        }
    }

    const auto key_name = ascii_lower(key);
    if (std::find(named_keys.begin(), named_keys.end(), key_name) != named_keys.end()) {
        stroke.key = key_name;
    } else if (is_single_character(key)) {
        // One-byte keys are stored in lower case, so "ctrl-P" equals "ctrl-p" and doesn't imply
        // shift. A multi-byte character is stored as written.
        stroke.key = key.size() == 1 ? key_name : std::string(key);
    } else {
        return fail("unknown key `" + std::string(key) + "` in `" + std::string(source) + "`");
    }
    return stroke;
}

Result<std::vector<Keystroke>> Keystroke::parse_sequence(std::string_view source, KeyPlatform platform)
{
    std::vector<Keystroke> strokes;
    std::size_t i = 0;
    while (i < source.size()) {
        while (i < source.size() && std::isspace(static_cast<unsigned char>(source[i])))
            ++i;
        const auto start = i;
        while (i < source.size() && !std::isspace(static_cast<unsigned char>(source[i])))
            ++i;
        if (i > start) {
            auto stroke = parse(source.substr(start, i - start), platform);
            if (!stroke)
                return tl::unexpected(stroke.error());
            strokes.push_back(std::move(*stroke));
        }
    }
    if (strokes.empty())
        return fail("empty keystroke");
    return strokes;
}

bool Keystroke::matches(const Keystroke& typed) const
{
    if (typed.key != key)
        return false;
    if (typed.modifiers == modifiers)
        return true;
    // A keyboard layout that needs shift for "?" reports shift together with "?", and a binding of
    // plain "?" still has to fire. Letters get no such leniency: typed shift-p doesn't trigger
    // "p". The other modifiers must be equal, so ctrl-shift-? triggers "ctrl-?" but not "?".
    auto without_shift = typed.modifiers;
    without_shift.shift = false;
    return typed.modifiers.shift && !modifiers.shift && is_symbol(key) && without_shift == modifiers;
}

std::string Keystroke::to_string() const
{
    std::string text;
    if (modifiers.control)
        text += "ctrl-";
    if (modifiers.alt)
        text += "alt-";
    if (modifiers.shift)
        text += "shift-";
    if (modifiers.platform)
        text += "cmd-";
    if (modifiers.function)
        text += "fn-";
    return text + key;
}

// ---- contexts ----

Result<KeyContext> KeyContext::parse(std::string_view source)
{
    KeyContext context;
    std::size_t i = 0;
    while (i < source.size()) {
        while (i < source.size() && source[i] == ' ')
            ++i;
        const auto start = i;
        while (i < source.size() && source[i] != ' ')
            ++i;
        if (i == start)
            continue;
        const auto entry = source.substr(start, i - start);
        // The first equals sign divides the entry, so "a=b=c" sets `a` to "b=c". An empty side, as
        // in "=full" or "mode=", is an error.
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos)
            context.add(std::string(entry));
        else if (equals == 0 || equals + 1 == entry.size())
            return fail("bad key context entry `" + std::string(entry) + "`");
        else
            context.set(std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1)));
    }
    return context;
}

// Pairs count too: with "mode=full" declared, the bare name `mode` is contained.
bool KeyContext::contains(std::string_view name) const
{
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.key == name; });
}

std::optional<std::string_view> KeyContext::get(std::string_view key) const
{
    // Bare names are skipped, and when a key was set twice the first value stands.
    for (const auto& entry : m_entries) {
        if (entry.key == key && entry.value)
            return std::string_view(*entry.value);
    }
    return std::nullopt;
}

// A comparison keeps its two names in `left` and `right`; the operators use `a` and, when they
// take two operands, `b`. Nodes are shared and constant, so copies of a predicate can share one
// tree.
struct ContextPredicate::Node {
    enum class Kind { Identifier, Equal, NotEqual, Not, And, Or, Descendant };
    Kind kind;
    std::string left, right;  // identifier, or the two sides of a comparison
    std::shared_ptr<const Node> a, b;
    std::size_t height = 0;  // operators from here down to the deepest name
};

namespace {

using Node = ContextPredicate::Node;
using NodePtr = std::shared_ptr<const Node>;

// Parsing and evaluation recurse once per level, so the level limit keeps a context written by the
// user ("((((…", "!!!!…" or a long chain of operators) from exhausting the stack.
constexpr std::size_t max_levels = ContextPredicate::max_levels;

class PredicateParser {
public:
    explicit PredicateParser(std::string_view source) : m_source(source) {}

    // Input left over after a complete predicate is an error, so "Editor Pane" fails at `Pane`
    // instead of being read as `Editor`.
    Result<NodePtr> parse()
    {
        auto node = parse_descendant();
        if (!node)
            return node;
        skip_space();
        if (m_pos != m_source.size())
            return error("unexpected `" + std::string(m_source.substr(m_pos)) + "`");
        return node;
    }

private:
    // Precedence, loosest first: `>`, `||`, `&&`, `==`/`!=`, `!`.
    Result<NodePtr> parse_descendant()
    {
        // Chains group to the left here and in the two levels below: "A > B > C" becomes (A > B) >
        // C, which asks for C innermost and for B, itself inside A, somewhere above it.
        auto left = parse_or();
        while (left && eat(">"))
            left = binary(Node::Kind::Descendant, std::move(*left), parse_or());
        return left;
    }
    Result<NodePtr> parse_or()
    {
        auto left = parse_and();
        while (left && eat("||"))
            left = binary(Node::Kind::Or, std::move(*left), parse_and());
        return left;
    }
    Result<NodePtr> parse_and()
    {
        auto left = parse_unary();
        while (left && eat("&&"))
            left = binary(Node::Kind::And, std::move(*left), parse_unary());
        return left;
    }
    Result<NodePtr> parse_unary()
    {
        if (eat("!")) {
            // The counter is raised before the recursion, so the 65th open "!" or "(" is refused
            // on the way down, before any node exists whose height could be checked.
            const Nesting nesting(*this);
            if (too_deep())
                return too_deep_error();
            // The operand takes a following comparison with it: "!mode == full" negates the whole
            // of `mode == full`.
            auto operand = parse_unary();
            if (!operand)
                return operand;
            return node(Node{Node::Kind::Not, {}, {}, std::move(*operand), nullptr});
        }
        if (eat("(")) {
            const Nesting nesting(*this);
            if (too_deep())
                return too_deep_error();
            auto inner = parse_descendant();
            if (!inner)
                return inner;
            if (!eat(")"))
                return error("missing `)`");
            return inner;
        }
        auto name = identifier();
        if (!name)
            return tl::unexpected(name.error());
        for (const auto& [op, kind] : {std::pair{"==", Node::Kind::Equal}, std::pair{"!=", Node::Kind::NotEqual}}) {
            if (eat(op)) {
                auto value = identifier();
                if (!value)
                    return tl::unexpected(value.error());
                return std::make_shared<const Node>(Node{kind, std::move(*name), std::move(*value), nullptr, nullptr});
            }
        }
        return std::make_shared<const Node>(Node{Node::Kind::Identifier, std::move(*name), {}, nullptr, nullptr});
    }

    Result<NodePtr> binary(Node::Kind kind, NodePtr left, Result<NodePtr> right)
    {
        if (!right)
            return right;
        return node(Node{kind, {}, {}, std::move(left), std::move(*right)});
    }

    // A flat chain such as "a && b && c" opens no bracket yet grows a left-leaning tree, one level
    // per operator, so the height is checked as well. With 64 operators the chain is accepted,
    // with 65 refused. Names and comparisons have height 0.
    Result<NodePtr> node(Node built)
    {
        built.height = 1 + std::max(built.a ? built.a->height : 0, built.b ? built.b->height : 0);
        if (built.height > max_levels)
            return too_deep_error();
        return std::make_shared<const Node>(std::move(built));
    }

    // Counts the "!" and "(" the parser is inside while it descends into them.
    class Nesting {
    public:
        explicit Nesting(PredicateParser& parser) : m_parser(parser) { ++m_parser.m_open; }
        ~Nesting() { --m_parser.m_open; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        PredicateParser& m_parser;
    };
    bool too_deep() const { return m_open > max_levels; }
    tl::unexpected<Error> too_deep_error() const
    {
        return error("nested more than " + std::to_string(max_levels) + " levels deep");
    }

    Result<std::string> identifier()
    {
        skip_space();
        const auto start = m_pos;
        while (m_pos < m_source.size() && (std::isalnum(static_cast<unsigned char>(m_source[m_pos])) ||
                                           m_source[m_pos] == '_' || m_source[m_pos] == '-'))
            ++m_pos;
        if (m_pos == start)
            return m_pos == m_source.size() ? error("expected a name at the end")
                                            : error("expected a name at `" + std::string(m_source.substr(m_pos)) + "`");
        return std::string(m_source.substr(start, m_pos - start));
    }

    // The position moves past the token only on a match; on a miss only blanks are consumed, so
    // the caller can try another token.
    bool eat(std::string_view token)
    {
        skip_space();
        if (m_source.substr(m_pos, token.size()) != token)
            return false;
        // "!" must not swallow the start of "!=".
        if (token == "!" && m_source.substr(m_pos, 2) == "!=")
            return false;
        m_pos += token.size();
        return true;
    }
    void skip_space()
    {
        while (m_pos < m_source.size() && std::isspace(static_cast<unsigned char>(m_source[m_pos])))
            ++m_pos;
    }
    tl::unexpected<Error> error(std::string message) const { return tl::unexpected(Error{std::move(message)}); }

    std::string_view m_source;
    std::size_t m_pos = 0;
    std::size_t m_open = 0;
};

// Names and comparisons look only at the last context of `path`; ancestors matter only to
// `Descendant`, which evaluates its left side on shorter prefixes. An empty path satisfies
// nothing, not even a negation.
bool evaluate(const Node& node, std::span<const KeyContext> path)
{
    if (path.empty())
        return false;
    const auto& innermost = path.back();
    switch (node.kind) {
    case Node::Kind::Identifier:
        return innermost.contains(node.left);
    case Node::Kind::Equal:
        return innermost.get(node.left) == std::optional<std::string_view>(node.right);
    case Node::Kind::NotEqual:
        return innermost.get(node.left) != std::optional<std::string_view>(node.right);
    case Node::Kind::Not:
        return !evaluate(*node.a, path);
    case Node::Kind::And:
        return evaluate(*node.a, path) && evaluate(*node.b, path);
    case Node::Kind::Or:
        return evaluate(*node.a, path) || evaluate(*node.b, path);
    case Node::Kind::Descendant:
        if (!evaluate(*node.b, path))
            return false;
        // The loop starts one short of the full path, so an element is never its own ancestor. On
        // Workspace, Pane, Editor, "Workspace > Editor" tries the prefix ending at Pane, then the
        // one ending at Workspace, which holds.
        for (std::size_t depth = path.size() - 1; depth > 0; --depth) {
            if (evaluate(*node.a, path.first(depth)))
                return true;
        }
        return false;
    }
    return false;
}

}  // namespace

Result<ContextPredicate> ContextPredicate::parse(std::string_view source)
{
    auto root = PredicateParser(source).parse();
    if (!root)
        return tl::unexpected(root.error());
    ContextPredicate predicate;
    predicate.m_root = std::move(*root);
    return predicate;
}

// Needs a predicate that came from `parse`; a default-constructed one has no root to evaluate.
bool ContextPredicate::eval(std::span<const KeyContext> path) const { return evaluate(*m_root, path); }

std::optional<std::size_t> ContextPredicate::depth_of(std::span<const KeyContext> path) const
{
    // Longest prefix first, so the first hit is the deepest. With the path Workspace, Editor, Menu
    // the predicate `Editor` gives 2. A negation can hold further up as well: `!Menu` fails at 3
    // but gives 2.
    for (std::size_t depth = path.size(); depth > 0; --depth) {
        if (eval(path.first(depth)))
            return depth;
    }
    return std::nullopt;
}

// ---- bindings ----

Result<KeyBinding> KeyBinding::create(std::string_view keystrokes, std::unique_ptr<Action> action,
                                      std::optional<std::string_view> context, KeyPlatform platform)
{
    KeyBinding binding;
    if (context) {
        auto predicate = ContextPredicate::parse(*context);
        if (!predicate)
            return tl::unexpected(predicate.error());
        binding.context = std::move(*predicate);
    }
    auto strokes = Keystroke::parse_sequence(keystrokes, platform);
    if (!strokes)
        return tl::unexpected(strokes.error());
    binding.keystrokes = std::move(*strokes);
    binding.action = std::move(action);
    return binding;
}

// List order decides the rank at equal depth, so bindings that should win must be added last.
// Growing the list can invalidate the pointers handed out by `bindings_for_action`.
void Keymap::add_bindings(std::vector<KeyBinding> bindings)
{
    m_bindings.reserve(m_bindings.size() + bindings.size());
    for (auto& binding : bindings)
        m_bindings.push_back(std::move(binding));
}

// Bindings as long as `typed` go to `full` and those that go on beyond it to `longer`; both are
// ranked alike. With ctrl-k typed and bindings for "ctrl-k" and "ctrl-k ctrl-t", the first
// supplies an action and the second sets `pending`, so the caller learns of both.
Keymap::Match Keymap::match(std::span<const Keystroke> typed, std::span<const KeyContext> path) const
{
    struct Ranked {
        std::size_t depth, index;
    };
    std::vector<Ranked> full;
    std::vector<Ranked> longer;
    for (std::size_t index = 0; index < m_bindings.size(); ++index) {
        const auto& binding = m_bindings[index];
        if (binding.keystrokes.size() < typed.size())
            continue;
        bool prefix = true;
        for (std::size_t i = 0; i < typed.size() && prefix; ++i)
            prefix = binding.keystrokes[i].matches(typed[i]);
        if (!prefix)
            continue;
        // A binding without context counts as matching at the deepest level.
        const auto depth = binding.context ? binding.context->depth_of(path) : std::optional(path.size());
        if (!depth)
            continue;
        (binding.keystrokes.size() == typed.size() ? full : longer).push_back({*depth, index});
    }
    // Deeper wins, then later. Indices differ, so the order is total and the sort needn't be
    // stable.
    const auto outranks = [](const Ranked& a, const Ranked& b) {
        return a.depth != b.depth ? a.depth > b.depth : a.index > b.index;
    };
    std::sort(full.begin(), full.end(), outranks);
    std::sort(longer.begin(), longer.end(), outranks);

    Match match;
    // `actions` and `depths` grow together and stay parallel. If the ranking is A, no-op, B, only
    // A is returned; a no-op in first place leaves no action at all, though a longer binding may
    // still be pending.
    for (const auto& ranked : full) {
        const auto& action = m_bindings[ranked.index].action;
        if (dynamic_cast<const NoAction*>(action.get()))
            break;  // a no-op binding hides itself and everything ranked below it
        match.actions.push_back(action);
        match.depths.push_back(ranked.depth);
    }
    // A longer sequence is still possible unless its best candidate is silenced.
    match.pending = !longer.empty() && !dynamic_cast<const NoAction*>(m_bindings[longer.front().index].action.get());
    return match;
}

std::vector<const KeyBinding*> Keymap::bindings_for_action(const Action& action, std::span<const KeyContext> path) const
{
    std::vector<const KeyBinding*> found;
    // Backwards, so the latest binding comes first; the depth serves only to tell whether a
    // binding applies on the path. The pointers refer into the key map and last until its bindings
    // change.
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it) {
        if (*it->action == action && (!it->context || it->context->depth_of(path)))
            found.push_back(&*it);
    }
    return found;
}

}  // namespace orv::framework
