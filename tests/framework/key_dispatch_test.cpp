#include "framework/key_dispatch.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "framework/test_views.h"

using namespace orv::framework;

namespace {

struct Chord : test::NamedAction<Chord, "editor::Chord"> {};
struct Copy : test::NamedAction<Copy, "editor::Copy"> {};
struct StepNext : test::NamedAction<StepNext, "editor::FindNext"> {};
struct Confirm : test::NamedAction<Confirm, "editor::Newline"> {};
struct Fallback : test::NamedAction<Fallback, "pane::CloseTab"> {};

// A focus path with listeners that log what they are offered, taking or declining it.
struct FakeTarget final : KeyTarget {
    struct Listener {
        std::string name;
        bool takes = true;
    };
    Keymap bindings;
    std::vector<KeyContext> contexts;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners;  // by action name
    std::vector<std::string> log;
    bool timer_running = false;

    const Keymap& keymap() const override { return bindings; }
    std::vector<KeyContext> context_path() const override { return contexts; }
    std::vector<ActionResponder> responders(const Action& action) override
    {
        std::vector<ActionResponder> out;
        for (const auto& listener : listeners[std::string(action.name())])
            out.push_back([this, listener](const Action&) {
                log.push_back(listener.name + (listener.takes ? "" : " declines"));
                return listener.takes;
            });
        return out;
    }
    bool dispatch_global_action(const Action& action) override
    {
        log.push_back("app " + std::string(action.name()));
        return false;
    }
    void type_text(std::string_view text) override { log.push_back("type " + std::string(text)); }
    void start_sequence_timer() override { timer_running = true; }
    void stop_sequence_timer() override { timer_running = false; }

    void bind(const char* keys, std::unique_ptr<Action> action, const char* context)
    {
        auto binding = KeyBinding::create(keys, std::move(action), context);
        ASSERT_TRUE(binding.has_value()) << binding.error().message;
        std::vector<KeyBinding> one;
        one.push_back(std::move(*binding));
        bindings.add_bindings(std::move(one));
    }
};

Keystroke stroke(const char* text)
{
    auto parsed = Keystroke::parse(text);
    EXPECT_TRUE(parsed.has_value());
    if (parsed->key.size() == 1 && !parsed->modifiers.any())
        parsed->key_char = parsed->key;
    return *parsed;
}

std::vector<KeyContext> path(std::initializer_list<const char*> names)
{
    std::vector<KeyContext> out;
    for (const auto* name : names)
        out.push_back(*KeyContext::parse(name));
    return out;
}

}  // namespace

TEST(KeyDispatch, SequencesWaitThenCompleteBreakOffOrLapse)
{
    FakeTarget target;
    target.contexts = path({"Editor"});
    target.bind("ctrl-k ctrl-c", std::make_unique<Chord>(), "Editor");
    target.bind("ctrl-j", std::make_unique<Copy>(), "Editor");
    target.bind("ctrl-j ctrl-u", std::make_unique<Chord>(), "Editor");
    target.listeners["editor::Chord"] = {{"chord"}};
    target.listeners["editor::Copy"] = {{"copy"}};
    KeyDispatch keys(target);

    keys.push(stroke("ctrl-k"));
    EXPECT_EQ(keys.pending().size(), 1u);
    EXPECT_TRUE(target.timer_running);
    keys.push(stroke("ctrl-c"));
    EXPECT_EQ(target.log, std::vector<std::string>{"chord"});
    EXPECT_TRUE(keys.pending().empty());
    EXPECT_FALSE(target.timer_running);

    // Broken off: the first stroke binds nothing and types nothing; the second starts afresh.
    target.log.clear();
    keys.push(stroke("ctrl-k"));
    keys.push(stroke("x"));
    EXPECT_EQ(target.log, std::vector<std::string>{"type x"});
    EXPECT_TRUE(keys.pending().empty());

    // Broken off after a stroke with a binding of its own: that binding runs.
    target.log.clear();
    keys.push(stroke("ctrl-j"));
    keys.push(stroke("y"));
    EXPECT_EQ(target.log, (std::vector<std::string>{"copy", "type y"}));

    // The wait lapses: the strokes run as they stand, and a second lapse finds nothing left.
    target.log.clear();
    keys.push(stroke("ctrl-j"));
    EXPECT_TRUE(target.log.empty());
    keys.abandon();
    keys.abandon();
    EXPECT_EQ(target.log, std::vector<std::string>{"copy"});
    EXPECT_TRUE(keys.pending().empty());
}

TEST(KeyDispatch, DeclinedActionWaitsForItsRankThenGoesOutwards)
{
    FakeTarget target;
    target.contexts = path({"Bar", "Field"});
    target.bind("enter", std::make_unique<Confirm>(), "Field");
    target.bind("enter", std::make_unique<StepNext>(), "Bar > Field");
    target.bind("shift-enter", std::make_unique<Fallback>(), "Bar");
    target.bind("shift-enter", std::make_unique<StepNext>(), "Bar > Field");
    target.bind("ctrl-q", std::make_unique<Copy>(), "Bar");
    target.listeners["editor::FindNext"] = {{"field next", false}, {"bar next"}};
    target.listeners["editor::Newline"] = {{"field confirm"}};
    target.listeners["pane::CloseTab"] = {{"bar fallback"}};
    KeyDispatch keys(target);

    // The best binding is declined: the other one as specific runs before the bar is asked.
    keys.push(stroke("enter"));
    EXPECT_EQ(target.log, (std::vector<std::string>{"field next declines", "field confirm"}));

    // Nothing as specific is left: the declined action goes on outwards before the less
    // specific binding is tried.
    target.log.clear();
    keys.push(stroke("shift-enter"));
    EXPECT_EQ(target.log, (std::vector<std::string>{"field next declines", "bar next"}));

    // Declined all along the path, an action goes to the app.
    target.listeners["editor::FindNext"] = {{"field next", false}};
    target.log.clear();
    EXPECT_FALSE(keys.dispatch(StepNext{}));
    EXPECT_EQ(target.log, (std::vector<std::string>{"field next declines", "app editor::FindNext"}));

    // With no listener on the path, the app is asked at once.
    target.log.clear();
    EXPECT_FALSE(keys.run_best(target.bindings.match(std::vector{stroke("ctrl-q")}, target.contexts)));
    EXPECT_EQ(target.log, std::vector<std::string>{"app editor::Copy"});
}
