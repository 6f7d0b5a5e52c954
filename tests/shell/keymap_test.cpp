/*
 * Checks the default key table, the parsing of user key entries, and what keymap::install, listing
 * and binding_for make of the two together, on both key platforms. The table tests compare
 * default_rows() with default_rows_for(platform), the parts tests feed literals to single
 * functions, and the KeymapApp tests install a config into an app, then look at the returned
 * messages and the bindings the app holds. Several tests lean on the same facts: the number of
 * rows, the three extra spellings among the defaults, and user entries being handled in ascending
 * byte order of their keys.
 */
#include "keymap.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "actions.h"
#include "framework/test_app.h"

using namespace orv;
using framework::KeyPlatform;
using framework::TestApp;
using keymap::ListingRow;

namespace {

// The platform is handed over as a value, so one run on one machine covers both tables.
constexpr KeyPlatform both_platforms[] = {KeyPlatform::Linux, KeyPlatform::MacOS};

// Used for failure messages, to tell which pass of a platform loop went wrong.
std::string platform_name(KeyPlatform platform) { return platform == KeyPlatform::Linux ? "linux" : "macos"; }

// The parameter is a std::map, so entries come out unique and in ascending byte order whatever
// order a test writes them in: upper case before lower case, a leading blank before both. The
// expected messages and listings are written in that order.
config::Config with_keys(std::map<std::string, std::string> keys)
{
    config::Config config;
    config.keys = std::move(keys);
    return config;
}

// GoogleTest builds a new fixture for each test, so no bindings carry over between tests. Within
// one test the same app serves both platforms, so the second pass starts with the first platform's
// bindings in place.
class KeymapApp : public testing::Test {
protected:
    TestApp m_app;

    // Returns one message per faulty binding, and an empty list when all went in. Tests call it
    // repeatedly on one app, so registering the actions again has to be harmless.
    std::vector<std::string> install(const config::Config& config, KeyPlatform platform)
    {
        // keymap::install gets no platform argument and can learn it only from the app, so it has
        // to be set first.
        m_app.set_key_platform(platform);
        actions::register_all(m_app.actions());
        return keymap::install(config, m_app);
    }
};

TEST(KeymapDefaults, EveryRowNamesAKnownActionAndParses)
{
    TestApp app;
    actions::register_all(app.actions());
    for (const auto platform : both_platforms) {
        app.set_key_platform(platform);
        for (const auto& row : keymap::default_rows_for(platform)) {
            // The result counts as false when the row cannot be turned into a binding. The row is
            // printed because the loop gives no other hint of which one failed.
            EXPECT_TRUE(keymap::make_binding(row.keystrokes, row.action, row.context, app))
                << row.keystrokes << " " << row.action;
        }
    }
    // Adding or removing a default row means changing these counts. The Linux count isn't written
    // here but follows from the next test: 283 rows, less 22 dropped, plus Open Folder, makes 262.
    EXPECT_EQ(keymap::default_rows().size(), 283u);
    EXPECT_EQ(keymap::default_rows_for(KeyPlatform::MacOS).size(), 283u);
}

// The whole Linux table: the macOS table with these rows, and only these, changed in place;
// `linux_keys` is empty where the row is not installed.
TEST(KeymapDefaults, LinuxTableIsTheMacOSTableWithTheseRowsChanged)
{
    // The keystrokes alone don't identify a row: "ctrl-p" is bound under Editor, Picker, TraceView
    // and WorktreeView. Action and context are therefore part of the match.
    struct Changed {
        std::string_view macos;
        std::string_view action;
        std::optional<std::string_view> context;
        std::string_view linux_keys;
    };
    // Entries must stand in the order of the macOS table, because the loop below walks that table
    // once and looks only for the next entry. One that is out of place is never reached, and
    // neither are those after it.
    const Changed changed[] = {
        {"ctrl-0", "workspace::FocusSidebar", std::nullopt, "alt-0"},
        {"ctrl-1", "workspace::FocusEditor", std::nullopt, "alt-1"},
        {"ctrl-b", "editor::MoveLeft", "Editor", ""},
        {"ctrl-f", "editor::MoveRight", "Editor", ""},
        {"ctrl-p", "editor::MoveUp", "Editor", ""},
        {"ctrl-n", "editor::MoveDown", "Editor", ""},
        {"alt-left", "editor::MoveToPreviousWordStart", "Editor", "ctrl-left"},
        {"alt-right", "editor::MoveToNextWordEnd", "Editor", "ctrl-right"},
        {"alt-f", "editor::MoveToNextWordEnd", "Editor", ""},
        {"alt-shift-left", "editor::SelectToPreviousWordStart", "Editor", "ctrl-shift-left"},
        {"alt-shift-right", "editor::SelectToNextWordEnd", "Editor", "ctrl-shift-right"},
        {"secondary-left", "editor::MoveToBeginningOfLine", "Editor", ""},
        {"ctrl-a", "editor::MoveToBeginningOfLine", "Editor", ""},
        {"secondary-right", "editor::MoveToEndOfLine", "Editor", ""},
        {"secondary-shift-left", "editor::SelectToBeginningOfLine", "Editor", ""},
        {"secondary-shift-right", "editor::SelectToEndOfLine", "Editor", ""},
        {"secondary-up", "editor::MoveToBeginning", "Editor", ""},
        {"secondary-home", "editor::MoveToBeginning", "Editor", "ctrl-home"},
        {"secondary-down", "editor::MoveToEnd", "Editor", ""},
        {"secondary-end", "editor::MoveToEnd", "Editor", "ctrl-end"},
        {"secondary-shift-up", "editor::SelectToBeginning", "Editor", "ctrl-shift-home"},
        {"secondary-shift-down", "editor::SelectToEnd", "Editor", "ctrl-shift-end"},
        {"alt-v", "editor::PageUp", "Editor", ""},
        {"ctrl-v", "editor::PageDown", "Editor", ""},
        {"ctrl-l", "editor::CenterCursor", "Editor", "alt-l"},
        {"alt-up", "editor::SelectLargerSyntaxNode", "Editor", "alt-shift-up"},
        {"alt-down", "editor::SelectSmallerSyntaxNode", "Editor", "alt-shift-down"},
        {"ctrl-secondary-up", "editor::MoveLineUp", "Editor", "alt-up"},
        {"ctrl-secondary-down", "editor::MoveLineDown", "Editor", "alt-down"},
        {"ctrl-h", "editor::Backspace", "Editor", ""},
        {"ctrl-d", "editor::Delete", "Editor", ""},
        {"alt-backspace", "editor::DeleteToPreviousWordStart", "Editor", "ctrl-backspace"},
        {"alt-delete", "editor::DeleteToNextWordEnd", "Editor", "ctrl-delete"},
        {"secondary-backspace", "editor::DeleteToBeginningOfLine", "Editor", "ctrl-shift-backspace"},
        {"secondary-delete", "editor::DeleteToEndOfLine", "Editor", "ctrl-shift-delete"},
        {"ctrl-g", "editor::GoToLine", "Editor", "alt-g"},
        {"ctrl-p", "picker::SelectPrevious", "Picker", ""},
        {"ctrl-n", "picker::SelectNext", "Picker", ""},
        {"ctrl-p", "picker::SelectPrevious", "TraceView", ""},
        {"ctrl-n", "picker::SelectNext", "TraceView", ""},
        {"ctrl-p", "picker::SelectPrevious", "WorktreeView", ""},
        {"ctrl-n", "picker::SelectNext", "WorktreeView", ""},
    };
    // Flattens a row to one line of text, so a mismatch prints readably. A row without a context
    // ends in a bare "@", as in "alt-0 workspace::FocusSidebar @".
    const auto as_row = [](std::string_view keystrokes, std::string_view action,
                           std::optional<std::string_view> context) {
        return std::string(keystrokes) + " " + std::string(action) + " @" + std::string(context.value_or(""));
    };
    std::vector<std::string> expected;
    // Index of the first change not yet met in the macOS table.
    std::size_t next = 0;
    for (const auto& row : keymap::default_rows()) {
        // The bounds test comes first, since after the last change has been used the remaining
        // rows still pass through here and are copied unchanged.
        if (next < std::size(changed) && changed[next].macos == row.keystrokes && changed[next].action == row.action &&
            changed[next].context == row.context) {
            if (!changed[next].linux_keys.empty())
                expected.push_back(as_row(changed[next].linux_keys, row.action, row.context));
            // Advances for dropped rows too. They are used up without adding an expected row;
            // "ctrl-b" in Editor, for example, leaves nothing behind.
            ++next;
        } else {
            expected.push_back(as_row(row.keystrokes, row.action, row.context));
        }
    }
    // Stops here because the comparison below would say nothing useful with changes left over. The
    // streamed text is evaluated only on failure, when `next` is below the size and the index is
    // valid.
    ASSERT_EQ(next, std::size(changed)) << "not in the macOS table in this order: " << changed[next].macos;
    // Open asks for files only on Linux, so Open Folder gets a key of its own.
    expected.push_back(as_row("secondary-k secondary-o", "workspace::OpenFolder", std::nullopt));
    std::vector<std::string> linux_rows;
    for (const auto& row : keymap::default_rows_for(KeyPlatform::Linux))
        linux_rows.push_back(as_row(row.keystrokes, row.action, row.context));
    // Order counts as well as content: binding_for shows the last row of an action, so moving a
    // row could change a hint. Open Folder has to be the very last Linux row.
    EXPECT_EQ(linux_rows, expected);
}

// Every action keeps a key wherever it had one on macOS, and no keystroke, in any of its
// spellings, binds two actions under one context.
TEST(KeymapDefaults, EveryActionKeepsAKeyAndNoKeystrokeBindsTwoActionsInOneContext)
{
    // Leaves the keystrokes out, so an action whose key differs between the platforms still counts
    // as the same entry.
    const auto where = [](const keymap::DefaultRow& row) {
        return std::string(row.action) + " @" + std::string(row.context.value_or(""));
    };
    // A std::set keeps its elements sorted, which std::set_difference below requires of both its
    // inputs.
    std::set<std::string> macos_actions;
    for (const auto& row : keymap::default_rows_for(KeyPlatform::MacOS))
        macos_actions.insert(where(row));
    for (const auto platform : both_platforms) {
        std::set<std::string> actions;
        // Maps context and typed strokes to the actions found there. The inner set lets one action
        // arrive several times, through two rows or two spellings, without counting as a clash.
        std::map<std::pair<std::string, std::string>, std::set<std::string>> bound;
        for (const auto& row : keymap::default_rows_for(platform)) {
            actions.insert(where(row));
            // Going through the spellings catches clashes the written table hides:
            // "secondary-shift-=" also occupies "secondary-+", so another action on that key would
            // show up.
            for (const auto& spelling : keymap::spellings(row.keystrokes)) {
                // The parsed strokes are compared, not the written text, so two notations that
                // parse to the same stroke on this platform meet under one entry.
                const auto strokes = framework::Keystroke::parse_sequence(spelling, platform);
                ASSERT_TRUE(strokes) << spelling;
                // The blank after each stroke keeps the strokes of a sequence apart. Whole
                // sequences are compared, so a row that is merely the beginning of a longer one is
                // not counted as a clash.
                std::string typed;
                for (const auto& stroke : *strokes)
                    typed += stroke.to_string() + " ";
                bound[{std::string(row.context.value_or("")), typed}].insert(std::string(row.action));
            }
        }
        std::vector<std::string> without_key;
        // Works in one direction only: it finds what macOS binds and this platform doesn't. Open
        // Folder, which Linux has in addition, passes.
        std::set_difference(macos_actions.begin(), macos_actions.end(), actions.begin(), actions.end(),
                            std::back_inserter(without_key));
        EXPECT_EQ(without_key, std::vector<std::string>{}) << platform_name(platform);
        for (const auto& [key, names] : bound)
            EXPECT_EQ(names.size(), 1u) << platform_name(platform) << ": " << key.second << "@" << key.first;
    }
}

TEST_F(KeymapApp, AnEmptyKeysMapInstallsTheDefaultsAndTheirShiftedSpellings)
{
    for (const auto platform : both_platforms) {
        EXPECT_TRUE(install({}, platform).empty());
        const auto& bindings = m_app.keymap().bindings();
        // The 3 are the second spellings that default rows get at installation, so macOS ends with
        // 283 + 3 = 286 bindings and Linux with 262 + 3 = 265. On the second pass the count also
        // shows that the other platform's bindings are gone.
        EXPECT_EQ(bindings.size(), keymap::default_rows_for(platform).size() + 3) << platform_name(platform);
        // Installing again replaces the bindings instead of adding a second set.
        EXPECT_TRUE(install({}, platform).empty());
        EXPECT_EQ(m_app.keymap().bindings().size(), keymap::default_rows_for(platform).size() + 3);
    }
}

// The cases show a context being recognised when it begins with a capital at the very first
// character and runs to the colon without a blank. Otherwise the whole entry counts as keystrokes,
// so "Editor : secondary-d" fails later as a bad keystroke and not here. Outer blanks are trimmed
// either way, the ideographic space U+3000 included.
TEST(KeymapParts, UserKeysNameAContextOnlyInTheirStrictForm)
{
    const struct {
        std::string_view key;
        std::optional<std::string_view> context;
        std::string_view keystrokes;
    } cases[] = {
        {"secondary-d", std::nullopt, "secondary-d"},
        {"Editor: secondary-d", "Editor", "secondary-d"},
        {"Editor:secondary-d", "Editor", "secondary-d"},
        {"Editor:\u3000secondary-d\t", "Editor", "secondary-d"},
        {"editor: secondary-d", std::nullopt, "editor: secondary-d"},
        {" Editor: secondary-d", std::nullopt, "Editor: secondary-d"},
        {"Editor : secondary-d", std::nullopt, "Editor : secondary-d"},
        {"DiffView && !editing: j", std::nullopt, "DiffView && !editing: j"},
        {"DiffView&&!editing: j", "DiffView&&!editing", "j"},
        {":secondary-d", std::nullopt, ":secondary-d"},
        {"  secondary-k secondary-t  ", std::nullopt, "secondary-k secondary-t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keymap::parse_user_key(c.key), (keymap::UserKey{c.context, c.keystrokes})) << c.key;
    }
}

// The text before "::" is matched exactly and with its case, so "editor" alone gives a context and
// "Editor::Undo" gives none. An entry that names no context falls back on this: "j" for
// review::NextHunk lands in "DiffView && !editing".
TEST(KeymapParts, NamespacesGiveTheirDefaultContexts)
{
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"editor::Undo", "Editor"},
        {"picker::Confirm", "Picker"},
        {"review::NextHunk", "DiffView && !editing"},
        {"preview::ScrollUp", "Preview"},
        {"filetree::Rename", "FileTree"},
        {"app::Quit", std::nullopt},
        {"workspace::Save", std::nullopt},
        {"pane::CloseTab", std::nullopt},
        {"history::Older", std::nullopt},
        {"licenses::Close", std::nullopt},
        {"about::Close", std::nullopt},
        {"editor", "Editor"},
        {"Editor::Undo", std::nullopt},
        {"none", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [action, context] : cases)
        EXPECT_EQ(keymap::context_for_action(action), context) << action;
}

// The first spelling is the input untouched. A second follows when the last stroke holds shift and
// a key with a shifted symbol; shift is then dropped in any case and number, so
// "alt-SHIFT-shift-=" gives "alt-+". Strokes are rejoined with single blanks. In "shift--" the
// final dash is the key, while "shift-" has no key and stays alone.
TEST(KeymapParts, SpellingsAddTheShiftedSymbolVariant)
{
    using Spellings = std::vector<std::string>;
    const std::pair<std::string_view, Spellings> cases[] = {
        {"secondary-shift-/", {"secondary-shift-/", "secondary-?"}},
        {"shift-a", {"shift-a"}},
        {"ctrl-shift-tab", {"ctrl-shift-tab"}},
        {"shift-1", {"shift-1", "!"}},
        {"Shift-secondary-1", {"Shift-secondary-1", "secondary-!"}},
        {"secondary-k shift-[", {"secondary-k shift-[", "secondary-k {"}},
        {"secondary-k   shift-]", {"secondary-k   shift-]", "secondary-k }"}},
        {"alt-SHIFT-shift-=", {"alt-SHIFT-shift-=", "alt-+"}},
        {"shift--", {"shift--", "_"}},
        {"secondary--", {"secondary--"}},
        {"shift-\\", {"shift-\\", "|"}},
        {"-", {"-"}},
        {"shift-", {"shift-"}},
        {"shift-\u00e9", {"shift-\u00e9"}},
    };
    for (const auto& [keystrokes, expected] : cases)
        EXPECT_EQ(keymap::spellings(keystrokes), expected) << keystrokes;

    // Takes exactly one character: "==" has no shifted symbol although "=" has one. Letters have
    // none either, which is why "shift-a" keeps a single spelling.
    EXPECT_EQ(keymap::shifted_symbol("'"), "\"");
    EXPECT_EQ(keymap::shifted_symbol("`"), "~");
    EXPECT_EQ(keymap::shifted_symbol("2"), "@");
    EXPECT_EQ(keymap::shifted_symbol("a"), std::nullopt);
    EXPECT_EQ(keymap::shifted_symbol("=="), std::nullopt);
}

// The "+ 3" in the binding counts of the other tests rests on this list. A new default with shift
// and a symbol key changes it here and there.
TEST(KeymapDefaults, OnlyThreeDefaultRowsHaveASecondSpelling)
{
    std::vector<std::string> second;
    for (const auto& row : keymap::default_rows()) {
        const auto spellings = keymap::spellings(row.keystrokes);
        // Index 1 exists only when there are two spellings.
        if (spellings.size() == 2)
            second.push_back(spellings[1]);
    }
    EXPECT_EQ(second, (std::vector<std::string>{"secondary-+", "secondary-}", "secondary-{"}));
}

TEST_F(KeymapApp, FaultyEntriesAreReportedInOrderAndSkippedAlone)
{
    // Seven of the eight entries are faulty, yet eight messages follow, because
    // "secondary-shift-/" is tried once per spelling. "None" is looked up as an action name, so
    // the unbinding word is matched with its case.
    const auto config = with_keys({
        {"Editor: secondary-shift-/", "editor::Nope"},    // unknown, once per spelling
        {"Editor: secondary-y", "None"},                  // not an unbinding value
        {"Editor: secondary-u", "editor::Undo"},          // fine
        {"Picker && (: secondary-j", "picker::Confirm"},  // not a context form: blank before the colon
        {"Broken&&: secondary-j", "editor::Nope"},        // unknown action wins over the bad context
        {"Broken&&: secondary-l", "picker::Confirm"},     // bad context
        {"secondary-wat", "app::Quit"},                   // bad keystroke
        {"cmd-", "app::Quit"},                            // no key
    });
    for (const auto platform : both_platforms) {
        const auto messages = install(config, platform);
        // In ascending byte order of the keys.
        const std::vector<std::string> expected = {
            "unknown action `editor::Nope`: no action named `editor::Nope`",
            "bad context `Broken&&`: expected a name at the end",
            "unknown action `editor::Nope`: no action named `editor::Nope`",
            "unknown action `editor::Nope`: no action named `editor::Nope`",
            "unknown action `None`: no action named `None`",
            "bad keystroke `Picker && (: secondary-j`: unknown key `Picker` in `Picker`",
            "bad keystroke `cmd-`: `cmd-` ends with a modifier but no key",
            "bad keystroke `secondary-wat`: unknown key `wat` in `secondary-wat`",
        };
        EXPECT_EQ(messages, expected) << platform_name(platform);
        // Every default and the good entry are in force.
        EXPECT_EQ(m_app.keymap().bindings().size(), keymap::default_rows_for(platform).size() + 3 + 1);
    }
}

// Both keys pass as contexts, since they start with a capital and hold no blank. The depth has to
// be counted while parsing: recursing through 100000 levels could exhaust the stack. The limit is
// also reported ahead of the parentheses that are never closed.
TEST_F(KeymapApp, ADeeplyNestedContextIsReportedLikeAnyOtherBadEntry)
{
    const auto parens = "Editor&&" + std::string(100000, '(') + "Editor";
    const auto nots = "Editor&&" + std::string(100000, '!') + "Editor";
    const auto config = with_keys({
        {parens + ": secondary-j", "editor::Undo"},
        {nots + ": secondary-k", "editor::Undo"},
        {"Editor: secondary-u", "editor::Undo"},
    });
    for (const auto platform : both_platforms) {
        const auto messages = install(config, platform);
        // "!" sorts before "(".
        const std::vector<std::string> expected = {
            "bad context `" + nots + "`: nested more than 64 levels deep",
            "bad context `" + parens + "`: nested more than 64 levels deep",
        };
        // Compares inside EXPECT_TRUE because EXPECT_EQ would print both lists on failure, each
        // with more than 200000 characters.
        EXPECT_TRUE(messages == expected) << platform_name(platform) << ": " << messages.size() << " messages";
        EXPECT_EQ(m_app.keymap().bindings().size(), keymap::default_rows_for(platform).size() + 3 + 1);
    }
}

// A listing is made from the config and the platform alone; nothing gets installed. Unbinding
// entries appear as rows of their own and take no default row out.
TEST_F(KeymapApp, ListingShowsDefaultsThenUserEntriesInKeyOrder)
{
    const auto config = with_keys({{"secondary-y", "app::Quit"},
                                   {"Editor: secondary-u", "editor::Undo"},
                                   {"Editor: secondary-d", "none"},
                                   {"j", "review::NextHunk"},
                                   {" x ", ""}});
    const auto rows = keymap::listing(config, KeyPlatform::MacOS);
    ASSERT_EQ(rows.size(), keymap::default_rows().size() + 5);
    EXPECT_EQ(rows.front(), (ListingRow{"secondary-q", "app::Quit", ""}));
    EXPECT_EQ(rows[keymap::default_rows().size() - 1], (ListingRow{"secondary-a", "editor::SelectAll", "Preview"}));
    // The size assertion above makes stepping back five rows valid.
    const std::vector<ListingRow> user(rows.end() - 5, rows.end());
    // " x " comes first because a blank sorts before any letter, and it is shown trimmed. "j"
    // names no context and gets the one of its action's namespace.
    EXPECT_EQ(user, (std::vector<ListingRow>{
                        {"x", "", ""},
                        {"secondary-d", "none", "Editor"},
                        {"secondary-u", "editor::Undo", "Editor"},
                        {"j", "review::NextHunk", "DiffView && !editing"},
                        {"secondary-y", "app::Quit", ""},
                    }));
}

// The hint is the key as written in the table, not its second spelling: zooming in shows
// "secondary-shift-=". Dropped rows shift the answer: moving to the beginning of a line ends with
// "ctrl-a" on macOS, but on Linux that row is gone and "home" is the last one left.
TEST(KeymapHints, BindingForShowsTheLastRowOfAnAction)
{
    const struct {
        std::string_view action;
        // The trailing underscore keeps the name clear of `linux`, which GCC defines as a macro in
        // its GNU dialects.
        std::optional<std::string> macos, linux_;
    } cases[] = {
        {"pane::NextTab", "secondary-alt-right", "secondary-alt-right"},
        {"app::ZoomIn", "secondary-shift-=", "secondary-shift-="},
        {"editor::FindNext", "enter", "enter"},
        {"workspace::ClearBaseline", std::nullopt, std::nullopt},
        {"editor::MoveToBeginningOfLine", "ctrl-a", "home"},
        {"picker::SelectNext", "down", "down"},
        {"workspace::FocusEditor", "escape", "escape"},
        {"workspace::FocusSidebar", "ctrl-0", "alt-0"},
        {"editor::GoToLine", "ctrl-g", "alt-g"},
        {"editor::MoveLineUp", "ctrl-secondary-up", "alt-up"},
        {"editor::DeleteToPreviousWordStart", "alt-backspace", "ctrl-backspace"},
        {"editor::MoveToPreviousWordStart", "alt-b", "alt-b"},
        {"editor::MoveToBeginning", "secondary-home", "ctrl-home"},
        {"review::CommitStaged", "secondary-enter", "secondary-enter"},
        {"editor::undo", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keymap::binding_for({}, c.action, KeyPlatform::MacOS), c.macos) << c.action;
        EXPECT_EQ(keymap::binding_for({}, c.action, KeyPlatform::Linux), c.linux_) << c.action;
    }
    // User entries win over the defaults, which would give "secondary-alt-right" and
    // "secondary-q". Contexts play no part in the choice: "Editor: alt-t" loses only because "E"
    // sorts before "a".
    const auto config =
        with_keys({{"Editor: alt-t", "pane::NextTab"}, {"alt-n", "pane::NextTab"}, {"alt-m", "app::Quit"}});
    // The greatest key among the action's entries wins: "alt-n" sorts after "Editor: alt-t".
    EXPECT_EQ(keymap::binding_for(config, "pane::NextTab", KeyPlatform::Linux), "alt-n");
    EXPECT_EQ(keymap::binding_for(config, "app::Quit", KeyPlatform::MacOS), "alt-m");
}

}  // namespace
