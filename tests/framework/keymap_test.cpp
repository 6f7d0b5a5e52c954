/*
 * Checks the path from key text to action: strokes and context predicates are parsed, bindings are
 * built from them, and a keymap ranks the bindings that match the typed strokes in a context path.
 * The helpers turn short literals into contexts, bindings and strokes, so each keymap test reads
 * as a list of bindings plus the name of the expected winner. The order in which bindings are
 * installed matters, because it decides between matches of equal depth. The last test covers
 * building actions by name.
 */
#include "framework/keymap.h"

#include <gtest/gtest.h>

#include "framework/test_views.h"

using namespace orv::framework;

namespace {

struct Undo : test::NamedAction<Undo, "editor::Undo"> {};
struct Save : test::NamedAction<Save, "workspace::Save"> {};
struct Find : test::NamedAction<Find, "editor::Find"> {};

// The list runs from the outermost context to the innermost, and that order gives the depth that
// bindings are ranked by. Each parse result is dereferenced unchecked, so the texts must be valid
// contexts.
std::vector<KeyContext> path(std::initializer_list<const char*> contexts)
{
    std::vector<KeyContext> out;
    for (const auto* context : contexts)
        out.push_back(*KeyContext::parse(context));
    return out;
}

KeyBinding make_binding(const char* keys, std::unique_ptr<Action> action,
                        std::optional<const char*> context = std::nullopt)
{
    // An absent context is handed on as nullopt and not as an empty string: the empty text is
    // refused as a predicate, whereas no predicate at all is a valid binding.
    auto binding =
        KeyBinding::create(keys, std::move(action), context ? std::optional<std::string_view>(*context) : std::nullopt);
    // The streamed message is evaluated only when the check fails, which is also the only time
    // error() may be called.
    EXPECT_TRUE(binding.has_value()) << keys << ": " << binding.error().message;
    return std::move(*binding);
}

std::vector<Keystroke> strokes(const char* text) { return *Keystroke::parse_sequence(text); }

// Returns the name of the highest ranked action, or "-" when nothing matched, so that a missing
// match can be compared like any name.
std::string first_action(const Keymap& keymap, const char* typed, const std::vector<KeyContext>& contexts)
{
    const auto match = keymap.match(strokes(typed), contexts);
    return match.actions.empty() ? "-" : std::string(match.actions.front()->name());
}

}  // namespace

TEST(Keystroke, ParsesModifiersAndKeys)
{
    // The same text sets control on Linux and platform on macOS. "cmd" also sets control on Linux.
    // Key names are lowered in parsing, so "PageDown" is stored as "pagedown", and a single
    // non-ASCII character counts as a key.
    const struct {
        const char* source;
        KeyPlatform platform;
        Modifiers modifiers;
        const char* key;
    } cases[] = {
        {"secondary-shift-p", KeyPlatform::Linux, {.control = true, .shift = true}, "p"},
        {"secondary-shift-p", KeyPlatform::MacOS, {.shift = true, .platform = true}, "p"},
        {"cmd-s", KeyPlatform::Linux, {.control = true}, "s"},
        {"ctrl-alt-left", KeyPlatform::Linux, {.control = true, .alt = true}, "left"},
        {"secondary--", KeyPlatform::Linux, {.control = true}, "-"},
        {"-", KeyPlatform::Linux, {}, "-"},
        {"PageDown", KeyPlatform::Linux, {}, "pagedown"},
        {"f12", KeyPlatform::Linux, {}, "f12"},
        {"alt-é", KeyPlatform::Linux, {.alt = true}, "é"},
    };
    for (const auto& c : cases) {
        const auto stroke = Keystroke::parse(c.source, c.platform);
        ASSERT_TRUE(stroke) << c.source << ": " << stroke.error().message;
        EXPECT_EQ(stroke->modifiers, c.modifiers) << c.source;
        EXPECT_EQ(stroke->key, c.key) << c.source;
    }
    // In turn: no text, a modifier without a key, an unknown modifier, and a longer key name that
    // is not known.
    for (const char* bad : {"", "secondary-", "hyper-a", "ctrl-pgdn"})
        EXPECT_FALSE(Keystroke::parse(bad)) << bad;
}

TEST(ContextPredicate, SelectsByOperators)
{
    const auto editor_in_pane = path({"Workspace", "Pane", "Editor mode=full"});
    const auto diff_editing = path({"Workspace", "DiffView editing"});
    // The ">" operator accepts an ancestor at any distance: "Workspace > Editor" holds although
    // Pane lies between them. "mode != full" also holds on the diff path, where no context sets
    // mode at all.
    const struct {
        const char* predicate;
        bool on_editor, on_diff;
    } cases[] = {
        {"Editor", true, false},
        {"DiffView && !editing", false, false},
        {"DiffView && editing", false, true},
        {"Editor || DiffView", true, true},
        {"!Editor", false, true},
        {"Workspace > Editor", true, false},
        {"Pane > Editor", true, false},
        {"DiffView > Editor", false, false},
        {"(Editor || DiffView) && !editing", true, false},
        {"mode == full", true, false},
        {"mode != full", false, true},
    };
    for (const auto& c : cases) {
        const auto predicate = ContextPredicate::parse(c.predicate);
        ASSERT_TRUE(predicate) << c.predicate << ": " << predicate.error().message;
        EXPECT_EQ(predicate->eval(editor_in_pane), c.on_editor) << c.predicate;
        EXPECT_EQ(predicate->eval(diff_editing), c.on_diff) << c.predicate;
    }
    // In turn: no text, a missing right operand, an unclosed parenthesis, two names without an
    // operator, and a missing left operand.
    for (const char* bad : {"", "Editor &&", "(Editor", "Editor Pane", "&& x"})
        EXPECT_FALSE(ContextPredicate::parse(bad)) << bad;
}

TEST(ContextPredicate, NestingIsBoundedInsteadOfExhaustingTheStack)
{
    // The expected error text spells out 64, so changing this limit means changing that message
    // check too. The halved counts below reach the limit exactly only while it is even.
    const auto levels = ContextPredicate::max_levels;
    const auto repeat = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const auto parens = [&](std::size_t count) { return repeat("(", count) + "Editor" + repeat(")", count); };
    const auto chain = [&](std::string_view op, std::size_t count) { return "Editor" + repeat(op, count); };
    const auto editor = path({"Workspace", "Editor"});
    // Parentheses, negations and chained operators all draw on one budget. With 64 levels, 32
    // times "!(" uses all of it and passes, while 33 times "(!" makes 66 and fails. A flat chain
    // counts as well: 64 operators pass and 65 do not.
    const struct {
        std::string predicate;
        bool accepted;
    } cases[] = {
        {parens(levels), true},
        {repeat("!", levels) + "Editor", true},
        {repeat("!(", levels / 2) + "Editor" + repeat(")", levels / 2), true},
        {chain(" && Editor", levels), true},
        {parens(levels + 1), false},
        {repeat("!", levels + 1) + "Editor", false},
        {repeat("(!", levels / 2 + 1) + "Editor" + repeat(")", levels / 2 + 1), false},
        {chain(" && Editor", levels + 1), false},
        {chain(" || Editor", levels + 1), false},
        {chain(" > Editor", levels + 1), false},
        // Inputs that overflowed the stack.
        {repeat("(", 100000), false},
        {repeat("!", 100000) + "Editor", false},
        {parens(100000), false},
        {chain(" && Editor", 100000), false},
    };
    for (const auto& c : cases) {
        const auto predicate = ContextPredicate::parse(c.predicate);
        // Only the first 40 bytes are shown, since the longest input, the chain of 100000
        // operators, has 1000006.
        const auto shown = c.predicate.substr(0, 40) + "… (" + std::to_string(c.predicate.size()) + " bytes)";
        ASSERT_EQ(predicate.has_value(), c.accepted) << shown;
        // The result of eval does not matter here; the call checks that a predicate at the full
        // depth can also be evaluated, not just parsed.
        if (predicate)
            predicate->eval(editor);
        else
            EXPECT_EQ(predicate.error().message, "nested more than 64 levels deep") << shown;
    }
}

TEST(Keymap, DeeperContextBeatsShallowerAndLaterBeatsEarlier)
{
    Keymap keymap;
    // An empty batch must leave the keymap ready for the bindings added next.
    keymap.add_bindings({});
    std::vector<KeyBinding> bindings;
    bindings.push_back(make_binding("secondary-f", std::make_unique<Find>(), "Editor"));
    bindings.push_back(make_binding("secondary-f", std::make_unique<Save>(), "Workspace"));  // later, but shallower
    bindings.push_back(make_binding("secondary-z", std::make_unique<Undo>(), "Editor"));
    bindings.push_back(make_binding("secondary-z", std::make_unique<Save>(), "Editor"));  // same depth, later: wins
    keymap.add_bindings(std::move(bindings));
    const auto contexts = path({"Workspace", "Editor"});

    EXPECT_EQ(first_action(keymap, "secondary-f", contexts), "editor::Find");
    EXPECT_EQ(first_action(keymap, "secondary-z", contexts), "workspace::Save");
    // With Workspace alone the Editor binding no longer matches, so the shallower one gets its
    // turn.
    EXPECT_EQ(first_action(keymap, "secondary-f", path({"Workspace"})), "workspace::Save");
}

TEST(Keymap, BindingWithoutContextRanksDeepest)
{
    Keymap keymap;
    std::vector<KeyBinding> bindings;
    bindings.push_back(make_binding("secondary-d", std::make_unique<Find>(), "Editor"));
    // Without a context the binding counts as matching at the innermost level, here level with
    // Editor. The tie then goes to the later one, Save. Were it ranked as the shallowest, Find
    // would win.
    bindings.push_back(make_binding("secondary-d", std::make_unique<Save>()));
    keymap.replace_all(std::move(bindings));
    EXPECT_EQ(first_action(keymap, "secondary-d", path({"Workspace", "Editor"})), "workspace::Save");
}

TEST(Keymap, NoActionCutsLowerRankedMatches)
{
    const auto contexts = path({"Workspace", "Editor"});
    Keymap keymap;
    std::vector<KeyBinding> bindings;
    bindings.push_back(make_binding("secondary-d", std::make_unique<Save>()));
    bindings.push_back(make_binding("secondary-d", std::make_unique<Find>(), "Editor"));
    bindings.push_back(make_binding("secondary-d", std::make_unique<NoAction>(), "Editor"));
    keymap.replace_all(std::move(bindings));
    // All three match at the deepest level; the no-op, installed last, ranks first and hides the rest.
    EXPECT_TRUE(keymap.match(strokes("secondary-d"), contexts).actions.empty());

    // Here the ranking is Find in Editor, then the no-op in Workspace, then Save in Workspace.
    std::vector<KeyBinding> shallow;
    shallow.push_back(make_binding("secondary-d", std::make_unique<Find>(), "Editor"));
    shallow.push_back(make_binding("secondary-d", std::make_unique<Save>(), "Workspace"));
    shallow.push_back(make_binding("secondary-d", std::make_unique<NoAction>(), "Workspace"));
    keymap.replace_all(std::move(shallow));
    // The no-op ranks below the editor's binding, so only what ranks below it is cut.
    const auto match = keymap.match(strokes("secondary-d"), contexts);
    ASSERT_EQ(match.actions.size(), 1u);
    EXPECT_EQ(match.actions.front()->name(), "editor::Find");
    // Outside the editor the no-op itself ranks first, so nothing is left to run.
    EXPECT_EQ(first_action(keymap, "secondary-d", path({"Workspace"})), "-");
}

TEST(Keymap, TwoStrokeSequenceIsPendingAfterTheFirst)
{
    Keymap keymap;
    std::vector<KeyBinding> bindings;
    bindings.push_back(make_binding("secondary-k secondary-u", std::make_unique<Undo>()));
    bindings.push_back(make_binding("secondary-k", std::make_unique<Find>()));
    keymap.replace_all(std::move(bindings));

    // Both results come back at once: the one-stroke binding that matches now, and the flag that a
    // longer binding begins with the same stroke.
    const auto first = keymap.match(strokes("secondary-k"), {});
    EXPECT_TRUE(first.pending);
    ASSERT_EQ(first.actions.size(), 1u);  // what fires if no second stroke comes
    const auto both = keymap.match(strokes("secondary-k secondary-u"), {});
    EXPECT_FALSE(both.pending);
    EXPECT_EQ(both.actions.front()->name(), "editor::Undo");
    // A wrong second stroke matches nothing; the sequence does not fall back to the action bound
    // to the first stroke alone.
    EXPECT_TRUE(keymap.match(strokes("secondary-k x"), {}).actions.empty());
}

TEST(Keymap, ShiftedSymbolMatchesItsUnshiftedBinding)
{
    Keymap keymap;
    std::vector<KeyBinding> bindings;
    bindings.push_back(make_binding("secondary-?", std::make_unique<Find>()));
    bindings.push_back(make_binding("shift-a", std::make_unique<Save>()));
    keymap.replace_all(std::move(bindings));
    // The typed stroke carries both the shift flag and the symbol that shift produced, while the
    // binding names only the symbol. The named variable is needed because match receives a pointer
    // to it with a count of one.
    Keystroke typed = *Keystroke::parse("secondary-shift-?");
    EXPECT_EQ(keymap.match({&typed, 1}, {}).actions.size(), 1u);
    Keystroke plain_a = *Keystroke::parse("a");
    // Shift is not dropped in the other direction: a binding that asks for shift is not met by the
    // plain letter.
    EXPECT_TRUE(keymap.match({&plain_a, 1}, {}).actions.empty());
}

TEST(ActionRegistry, BuildsByExactName)
{
    ActionRegistry registry;
    registry.add(action_record<Undo>());
    const auto a = registry.build("editor::Undo");
    // Undo has no data of its own, so the JSON argument makes no difference and both builds
    // compare equal.
    const auto b = registry.build("editor::Undo", nlohmann::json{{"ignored", true}});
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(**a == **b);
    // Neither case nor trailing space is forgiven: the lookup does no trimming or folding.
    EXPECT_FALSE(registry.build("editor::undo"));
    EXPECT_FALSE(registry.build("editor::Undo "));
    // NoAction can be built without having been added, yet names() lists only what was added.
    EXPECT_TRUE(registry.build("NoAction"));
    EXPECT_EQ(registry.names(), std::vector<std::string_view>{"editor::Undo"});
}
