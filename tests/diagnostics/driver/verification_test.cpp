/*
 * Checks verify_snapshots, which compares what an editor held with a fresh parse of its text. A
 * snapshot carries a buffer, the highlights and syntax tree the editor had, and the text an
 * independent model expects. The helpers build one from two strings, so a stale tree can be paired
 * with newer text. The tests expect a message for each kind of drift, no further work after a
 * failure, and a result from the background task as well.
 */
#include "diagnostics/driver/verification.h"

#include <gtest/gtest.h>

#include "diagnostics/driver/tracing.h"
#include "framework/test_app.h"
#include "syntax/highlighter/highlighter.h"

namespace orv::diagnostics::driver {
namespace {

// Repeats until update returns true and continue_injections returns false. The short circuit means
// injections are advanced only after an update that returned true; leaving the loop sooner could
// give a tree or highlights that are not final.
syntax::highlighter::Highlighter parsed(text::Buffer& buffer, syntax::LanguageId language)
{
    auto highlighter = syntax::highlighter::Highlighter::new_blocking(language);
    while (!(highlighter.update(buffer) && !highlighter.continue_injections())) {
    }
    return highlighter;
}

// What capturing an editor that showed `shown` would give, with `text` in its buffer.
Snapshot snapshot_of(std::string_view shown, std::string_view text,
                     syntax::LanguageId language = syntax::LanguageId::Rust)
{
    // Highlights and tree come from `shown`, the buffer and the expected text from `text`. Equal
    // strings should verify, while different ones stand for an incremental parse that missed an
    // edit.
    text::Buffer seen(shown);
    auto highlighter = parsed(seen, language);
    const ByteRange all{0, seen.text().size()};
    // The tree is copied because the highlighter it comes from ends with this function. A null
    // main() gives a null tree.
    return Snapshot{text::Buffer(text),
                    {{all, highlighter.highlights(all.start, all.end, seen)}},
                    std::string(text),
                    syntax::highlighter::copy_tree(highlighter.main() ? highlighter.main()->tree() : nullptr),
                    language};
}

std::string verdict(std::vector<Snapshot> snapshots)
{
    const auto verified = verify_snapshots(std::move(snapshots));
    return verified ? "(verified)" : verified.error().message;
}

// An initializer list would have to copy the snapshot, since its elements are const; push_back can
// move it.
std::vector<Snapshot> one(Snapshot snapshot)
{
    std::vector<Snapshot> out;
    out.push_back(std::move(snapshot));
    return out;
}

TEST(SnapshotVerification, EqualTreesAndAnEmptyListPass)
{
    EXPECT_EQ(verdict({}), "(verified)");
    std::vector<Snapshot> snapshots;
    snapshots.push_back(snapshot_of("fn main() {\n    let s = \"x\";\n}\n", "fn main() {\n    let s = \"x\";\n}\n"));
    // Source that lacks a semicolon still passes, because the check asks whether the two trees
    // agree, not whether the text parses without errors.
    snapshots.push_back(snapshot_of("let x = 1 let y = 2", "let x = 1 let y = 2", syntax::LanguageId::JavaScript));
    EXPECT_EQ(verdict(std::move(snapshots)), "(verified)");
}

TEST(SnapshotVerification, EachDriftFailsWithItsMessage)
{
    const auto reordered = [] {
        auto snapshot = snapshot_of("fn main() { let x = 1; }\n", "fn main() { let x = 1; }\n");
        auto& spans = snapshot.highlights.front().spans;
        // With a single span the swap would change nothing and the case would test nothing.
        EXPECT_GE(spans.size(), 2u);
        std::swap(spans.front(), spans.back());
        return snapshot;
    };
    const auto drifted = [] {
        auto snapshot = snapshot_of("fn a() {}\n", "fn a() {}\n");
        // Only the model's text changes. Buffer, tree and highlights still agree, so no other
        // comparison can cause the failure.
        snapshot.expected_text = "fn b() {}\n";
        return snapshot;
    };
    // In the first case one space becomes a newline and both texts stay 19 bytes long. JavaScript
    // accepts a line break in place of the semicolon, so only the tree of the shown text has a
    // missing token.
    const struct {
        const char* name;
        std::function<Snapshot()> make;
        std::string error;
    } cases[] = {
        // The published grammars put the error mark on every missing node, so a missing token
        // the fresh parse does not have shows in both marks, over the same byte ranges.
        {"missing token",
         [] { return snapshot_of("let x = 1 let y = 2", "let x = 1\nlet y = 2", syntax::LanguageId::JavaScript); },
         "incremental tree differs from a fresh parse"},
        // Same length, so the root and everything before the comment match.
        {"extra trailing child after matching nodes", [] { return snapshot_of("fn a() {}  \n", "fn a() {}//\n"); },
         "incremental tree differs from a fresh parse"},
        {"one extra trailing child", [] { return snapshot_of("fn a() {}\n", "fn a() {}\nfn b() {}\n"); },
         "incremental tree differs from a fresh parse"},
        {"extra child in a nested block", [] { return snapshot_of("fn a() { f(); }\n", "fn a() { f(); g(); }\n"); },
         "incremental tree differs from a fresh parse"},
        {"reordered highlights", reordered, "incremental highlights differ from fresh highlights"},
        {"plain text", [] { return snapshot_of("words\n", "words\n", syntax::LanguageId::PlainText); },
         "fresh parser produced no tree"},
        {"drifted text", drifted, "final text did not match the independent edit model"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(one(c.make())), c.error) << c.name;
}

TEST(SnapshotVerification, LaterSnapshotsAreLeftUnexaminedAfterAFailure)
{
    // Each examined snapshot builds a fresh highlighter, which takes a stream id while tracing.
    test::trace_on();
    const auto streams_taken = [](std::vector<Snapshot> snapshots) {
        // Read only after the caller has built the snapshots, because building them creates
        // highlighters that take stream ids too.
        const auto before = trace::NEXT_STREAM.load();
        (void)verify_snapshots(std::move(snapshots));
        return trace::NEXT_STREAM.load() - before;
    };
    std::vector<Snapshot> both_good;
    both_good.push_back(snapshot_of("fn a() {}\n", "fn a() {}\n"));
    both_good.push_back(snapshot_of("fn b() {}\n", "fn b() {}\n"));
    EXPECT_EQ(streams_taken(std::move(both_good)), 2u);

    std::vector<Snapshot> first_bad;
    first_bad.push_back(snapshot_of("fn a() {}\n", "fn a() {}\n"));
    first_bad.back().expected_text = "drifted";
    first_bad.push_back(snapshot_of("fn b() {}\n", "fn b() {}\n"));
    first_bad.back().expected_text = "drifted too";
    // The text comparison comes before the fresh parse, so the first snapshot fails without taking
    // an id, and the second takes none either.
    EXPECT_EQ(streams_taken(std::move(first_bad)), 0u);
}

TEST(SnapshotVerification, RunsAsABackgroundTask)
{
    framework::TestApp app;
    // The optional tells a callback that never ran from one that received an error: the first
    // check below covers the former, the second the latter.
    std::optional<Result<void>> got;
    auto done = verification(one(snapshot_of("fn a() {}\n", "fn a() {}\n")), app)
                    .then(app, [&](Result<void> result, framework::App&) { got = std::move(result); });
    app.run_until_parked();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got);
}

}  // namespace
}  // namespace orv::diagnostics::driver
