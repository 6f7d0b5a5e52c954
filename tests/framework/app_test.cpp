/*
 * Exercises entities, globals, tasks and timers through a TestApp that each test drives by hand.
 * Events emitted in an update wait until the outermost update returns; results of background work
 * and timers arrive when the test calls run_until_parked or advance_clock. Subscriptions and tasks
 * are owning handles: dropping one cancels what it stands for, so tests keep them in locals they
 * may never read again, or detach the task.
 */
#include "framework/app.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "framework/test_app.h"

using namespace orv::framework;
using namespace std::chrono_literals;

namespace {

struct Renamed {
    std::string name;
};
struct Cleared {};

// State for most of the entity tests. Its nested Event type is what emit accepts and what
// subscribers to the entity receive.
struct Document {
    using Event = std::variant<Renamed, Cleared>;
    std::string name;
    int revision = 0;
};

// Records what it hears, with what it saw of the emitter when it heard it.
struct Hearer {
    std::vector<std::string> heard;
    // Held in the entity's own state, so it ends together with the entity.
    Subscription subscription;
};

}  // namespace

TEST(Entities, EventsReachSubscribersOnlyAfterTheUpdate)
{
    TestApp app;
    auto document = app.new_entity<Document>([](Context<Document>&) { return Document{"a.txt"}; });
    std::vector<std::string> log;
    auto subscription = app.subscribe(document, [&](const Document::Event& event, App& cx) {
        // Delivered after the update, so the entity can be read: it is no longer leased.
        log.push_back(std::get<Renamed>(event).name + " seen as " + document.read(cx).name);
    });

    document.update(app, [&](Document& state, Context<Document>& cx) {
        // Emitted before the name changes, yet the handler reads "b.txt": delivery waits for the
        // whole update, including the lines after emit.
        cx.emit(Renamed{"b.txt"});
        log.push_back("emitted");
        state.name = "b.txt";
    });
    EXPECT_EQ(log, (std::vector<std::string>{"emitted", "b.txt seen as b.txt"}));
}

TEST(Entities, NestedUpdatesDeliverOnceTheOutermostReturns)
{
    TestApp app;
    auto first = app.new_entity<Document>([](auto&) { return Document{"1"}; });
    auto second = app.new_entity<Document>([](auto&) { return Document{"2"}; });
    std::vector<std::string> log;
    auto on_first = app.subscribe(first, [&](const Document::Event&, App&) { log.push_back("first"); });
    auto on_second = app.subscribe(second, [&](const Document::Event&, App&) { log.push_back("second"); });

    first.update(app, [&](Document&, Context<Document>& cx) {
        cx.emit(Cleared{});
        // Updating through cx nests this inside the outer update. Its own return delivers nothing,
        // so both events wait and then arrive in the order they were emitted.
        second.update(cx, [&](Document&, Context<Document>& inner) { inner.emit(Cleared{}); });
        log.push_back("end of outer update");
    });
    EXPECT_EQ(log, (std::vector<std::string>{"end of outer update", "first", "second"}));
}

TEST(Entities, DroppedSubscriptionReceivesNothing)
{
    TestApp app;
    auto document = app.new_entity<Document>([](auto&) { return Document{}; });
    int calls = 0;
    auto kept = app.subscribe(document, [&](const Document::Event&, App&) { ++calls; });
    Subscription dropped_inside;
    // The first handler drops the second while the same event is being delivered.
    auto dropper = app.subscribe(document, [&](const Document::Event&, App&) { dropped_inside.reset(); });
    // Subscribed after the dropper, so its turn has not come yet when the dropper resets it.
    dropped_inside = app.subscribe(document, [&](const Document::Event&, App&) { calls += 100; });
    {
        auto dropped = app.subscribe(document, [&](const Document::Event&, App&) { calls += 1000; });
    }

    document.update(app, [](Document&, Context<Document>& cx) { cx.emit(Cleared{}); });
    // The kept handler adds 1. An extra 100 would mean a handler dropped during delivery still
    // ran, and an extra 1000 that leaving the scope did not unsubscribe.
    EXPECT_EQ(calls, 1);
}

TEST(Entities, SubscriberEntityHandlesEventsInItsOwnUpdate)
{
    TestApp app;
    auto document = app.new_entity<Document>([](auto&) { return Document{"x"}; });
    auto listener = app.new_entity<Hearer>([&](Context<Hearer>& cx) {
        Hearer listener;
        // The handler gets the listener's state and context, not the document's, and the
        // subscription travels into the entity with the returned state.
        listener.subscription =
            cx.subscribe(document, [](Hearer& self, const Document::Event& event, Context<Hearer>& cx) {
                if (const auto* renamed = std::get_if<Renamed>(&event))
                    self.heard.push_back(renamed->name);
                // This context belongs to the listener, so its observers are the ones told, and
                // its id is the one take_notified reports.
                cx.notify();
            });
        return listener;
    });
    int notified = 0;
    auto observer = app.observe(listener, [&](App&) { ++notified; });

    document.update(app, [](Document&, Context<Document>& cx) { cx.emit(Renamed{"y"}); });
    EXPECT_EQ(listener.read(app).heard, std::vector<std::string>{"y"});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(app.take_notified(), std::vector<EntityId>{listener.id()});
    // Taking the ids also clears them, so a second call with no update in between finds none.
    EXPECT_TRUE(app.take_notified().empty());

    // Once the subscriber is gone its handler is skipped, not run on freed state.
    listener = {};
    document.update(app, [](Document&, Context<Document>& cx) { cx.emit(Renamed{"z"}); });
    EXPECT_EQ(notified, 1);
}

TEST(Entities, ReentrantUpdateFailsLoudly)
{
    TestApp app;
    auto document = app.new_entity<Document>([](auto&) { return Document{}; });
    // A death test runs its statement in a child process. The document here is never left in the
    // middle of an update, and the second check can use it again.
    EXPECT_DEATH(document.update(app,
                                 [&](Document&, Context<Document>& cx) {
                                     document.update(cx, [](Document& again, auto&) { ++again.revision; });
                                 }),
                 "entity updated while it is already being updated");
    EXPECT_DEATH(document.update(app, [&](Document&, Context<Document>& cx) { (void)document.read(cx); }),
                 "entity read while it is being updated");
}

TEST(Entities, DroppingTheLastHandleInsideItsUpdateIsSafe)
{
    TestApp app;
    std::optional<Entity<Document>> holder = app.new_entity<Document>([](auto&) { return Document{"kept"}; });
    const auto name = holder->update(app, [&](Document& state, Context<Document>&) {
        // This was the last handle, so the state read on the next line exists only because update
        // keeps the entity alive until the callback returns.
        holder.reset();
        return state.name;
    });
    EXPECT_EQ(name, "kept");
}

TEST(Globals, SetReadAndReplace)
{
    TestApp app;
    EXPECT_FALSE(app.has_global<int>());
    app.set_global<int>(3);
    // global returns a reference, so this changes the stored value: 3 becomes 4. Setting the same
    // type again replaces it with 9.
    app.global<int>() += 1;
    EXPECT_EQ(app.global<int>(), 4);
    app.set_global<int>(9);
    EXPECT_EQ(*app.try_global<int>(), 9);
    // Globals are found by type, so a stored int does not help a read of double.
    EXPECT_DEATH(app.global<double>(), "global read before it was set");
}

TEST(Tasks, DroppedTaskNeverRunsItsContinuation)
{
    TestApp app;
    int ran = 0;
    {
        // The task dies at the closing brace, before the app is next run, and takes its
        // continuation with it.
        auto task = app.background_spawn([] { return 5; }).then(app, [&](int value, App&) { ran += value; });
    }
    auto timer = app.timer(10ms).then(app, [&](App&) { ran += 100; });
    // Assigning an empty task cancels the timer before its 10 ms have passed; otherwise the
    // one-second advance would add 100.
    timer = {};
    app.advance_clock(1s);
    EXPECT_EQ(ran, 0);

    auto kept = app.background_spawn([] { return 5; }).then(app, [&](int value, App&) { ran += value; });
    app.run_until_parked();
    EXPECT_EQ(ran, 5);
}

TEST(Tasks, DroppingAsksTheWorkToStop)
{
    TestApp app;
    bool stop_seen = false;
    std::stop_token token;
    auto task = app.background_spawn([&](std::stop_token stop) {
        // A copy of the token shares the stop state, so it can still be asked after the task is
        // gone.
        token = stop;
        return 1;
    });
    app.run_until_parked();
    // The work has already returned by now; dropping its task requests the stop all the same.
    task = {};
    stop_seen = token.stop_requested();
    EXPECT_TRUE(stop_seen);
}

TEST(Tasks, DetachedChainRunsToTheEnd)
{
    TestApp app;
    std::vector<int> seen;
    // Each continuation receives what the one before returned, so 2 becomes 20. Without detach the
    // whole chain would be dropped at the end of the statement.
    app.background_spawn([] { return 2; })
        .then(app, [](int value, App&) { return value * 10; })
        .then(app, [&](int value, App&) { seen.push_back(value); })
        .detach();
    app.run_until_parked();
    EXPECT_EQ(seen, std::vector<int>{20});
}

TEST(Tasks, DetachedChainWhoseWorkNeverRunsIsFreed)
{
    auto captured = std::make_shared<int>(0);
    // The only owning pointer moves into the continuation below, so this one expires exactly when
    // the detached chain is freed.
    const std::weak_ptr<int> watch = captured;
    {
        TestApp app;
        app.timer(1s)
            .then(app, [captured = std::move(captured)](App&) { ++*captured; })
            .then(app, [](App&) {})
            .detach();
    }  // gone before the timer fired
    EXPECT_TRUE(watch.expired());
}

TEST(Tasks, ResultThroughAWeakEntityIsDiscardedOnceTheEntityIsGone)
{
    TestApp app;
    auto document = app.new_entity<Document>([](auto&) { return Document{}; });
    int applied = 0;
    const auto start = [&](Entity<Document>& target) {
        return target.update(app, [&](Document&, Context<Document>& cx) {
            return cx.spawn_background([] { return 7; },
                                       [&](Document& self, int value, Context<Document>&) {
                                           self.revision = value;
                                           ++applied;
                                       });
        });
    };

    auto kept = start(document);
    app.run_until_parked();
    EXPECT_EQ(document.read(app).revision, 7);

    auto orphan_target = app.new_entity<Document>([](auto&) { return Document{}; });
    auto orphaned = start(orphan_target);
    // The task is still held, so only the loss of its entity can keep the value from being
    // applied. The count stays at the 1 left by the first run.
    orphan_target = {};
    app.run_until_parked();
    EXPECT_EQ(applied, 1);
}

TEST(Timers, FireInVirtualTimeOrder)
{
    TestApp app;
    std::vector<std::string> fired;
    // Keeps every task alive for the length of the test, since a dropped one would never fire.
    std::vector<Task<void>> timers;
    const auto at = [&](auto delay, std::string name) {
        // The name is captured by value because the parameter is gone by the time the timer fires.
        timers.push_back(app.timer(delay).then(app, [&fired, name](App&) { fired.push_back(name); }));
    };
    at(300ms, "c");
    at(100ms, "a");
    at(200ms, "b1");
    at(200ms, "b2");  // equal deadlines keep the order they were started in

    app.advance_clock(150ms);
    EXPECT_EQ(fired, std::vector<std::string>{"a"});
    // A timer started by a firing timer counts from the virtual instant of its parent.
    timers.push_back(app.timer(50ms).then(app, [&](App& cx) {
        fired.push_back("d");
        timers.push_back(cx.timer(100ms).then(cx, [&](App&) { fired.push_back("e"); }));
    }));
    app.advance_clock(1s);
    // The clock stood at 150 ms when "d" was started, so it is due at 200, behind "b1" and "b2",
    // which were started earlier for that instant. "e" is due at 200 + 100 = 300 and follows "c"
    // for the same reason.
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "b1", "b2", "d", "c", "e"}));
}

TEST(Timers, DebounceThroughAnEntity)
{
    // The pattern views use: each edit restarts the timer, so only the last one fires.
    struct Saver {
        int saves = 0;
        Task<void> pending;
        void edited(Context<Saver>& cx)
        {
            // Assigning over the previous task drops it, which cancels its timer.
            pending = cx.after(250ms, [](Saver& self, Context<Saver>&) { ++self.saves; });
        }
    };
    TestApp app;
    auto saver = app.new_entity<Saver>([](auto&) { return Saver{}; });
    for (int i = 0; i < 3; ++i) {
        saver.update(app, [](Saver& self, Context<Saver>& cx) { self.edited(cx); });
        app.advance_clock(100ms);
    }
    // The clock is at 300 ms, past the 250 ms of the first edit, so a zero shows that the first
    // timer was cancelled.
    EXPECT_EQ(saver.read(app).saves, 0);
    // The last edit came at 200 ms and is due at 450; 300 + 150 reaches that instant exactly.
    app.advance_clock(150ms);
    EXPECT_EQ(saver.read(app).saves, 1);
}

TEST(Tasks, HeldBackgroundJobsFinishInTheOrderTheTestPicks)
{
    TestApp app;
    auto& dispatcher = app.test_dispatcher();
    // While held, jobs stay queued even through run_until_parked, until the test runs one by its
    // index.
    dispatcher.hold_background(true);
    std::vector<std::string> finished;
    for (const char* name : {"first", "second"})
        app.background_spawn([name] { return std::string(name); })
            .then(app, [&](std::string value, App&) { finished.push_back(value); })
            .detach();
    app.run_until_parked();
    EXPECT_TRUE(finished.empty());
    ASSERT_EQ(dispatcher.queued_background(), 2u);

    // Index 1 is the job queued second. Its continuation still has to be run by the next
    // run_until_parked.
    dispatcher.run_background_job(1);
    app.run_until_parked();
    EXPECT_EQ(finished, (std::vector<std::string>{"second"}));
    dispatcher.hold_background(false);
    app.run_until_parked();
    EXPECT_EQ(finished, (std::vector<std::string>{"second", "first"}));
}
