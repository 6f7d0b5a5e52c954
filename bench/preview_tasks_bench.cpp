// The statuses of a preview's references: the main thread's share of a re-parse whose references
// are all known (2,000 of them, and a hostile 25,000), the merge of newly arrived statuses into a
// 1 MiB document with a selection, and the background lookup of 2,000 references in a real
// repository with a scripted gh.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "markdown/parse.h"
#include "markdown/preview/preview.h"
#include "markdown/preview/task_lookup.h"
#include "settings.h"
#include "support/git_fixture.h"

namespace fw = orv::framework;
namespace md = orv::markdown;
namespace fs = std::filesystem;
using orv::editor::Editor;

namespace {

// Hash-like words that git resolves or not, and request numbers, in lines of list items.
std::string references(const std::vector<std::string>& hashes, std::size_t requests)
{
    std::string text = "# Changelog\n\n";
    for (std::size_t i = 0; i < hashes.size() || i < requests; ++i) {
        text += "- ";
        if (i < hashes.size())
            text += hashes[i] + " ";
        if (i < requests)
            text.append("#").append(std::to_string(i + 1)).append(" ");
        text += "an entry\n";
    }
    return text;
}

std::vector<std::string> fake_hashes(std::size_t count)
{
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < count; ++i)
        hashes.push_back(std::string("c0ffee").append(std::to_string(1000000 + i)));
    return hashes;
}

struct Host {
    std::optional<fw::Entity<md::MarkdownPreview>> preview;
    fw::Div render(fw::Window&, fw::Context<Host>&)
    {
        auto column = fw::div().w(fw::px(900)).h_full().flex_col();
        if (preview)
            std::move(column).child_view(*preview);
        return fw::div().size_full().flex_row().child(std::move(column));
    }
};

// A trusted repository's document in a preview whose first lookup is sent and held, so every
// reference of it is known and none is answered.
struct KnownPreview {
    orv::test::GitConfigScope config;
    orv::test::Repo repo = orv::test::Repo::init();
    fw::TestApp app;
    fw::Entity<Host> host;
    fw::Window* window = nullptr;
    fw::Entity<Editor> editor;
    fw::Entity<md::MarkdownPreview> preview;

    explicit KnownPreview(std::string text) : host(app.new_entity<Host>([](auto&) { return Host{}; }))
    {
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        window = &app.open_test_window({1000, 800}, [this](fw::Window&, fw::App&) { return fw::AnyView(host); });
        const auto root = fs::canonical(repo.root());
        repo.write("notes.md", "");
        editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
            orv::text::Buffer buffer(text);
            buffer.set_path(root / "notes.md");
            return Editor::with_buffer(std::move(buffer), orv::syntax::LanguageId::Markdown,
                                       orv::editor::EditorMode::full(), *window, cx);
        });
        app.test_dispatcher().hold_background(true);
        preview = app.new_entity<md::MarkdownPreview>([&](md::MarkdownPreview::Cx& cx) {
            return md::MarkdownPreview::create(editor, root, {root, false, false}, *window, cx);
        });
        host.update(app, [&](Host& state, auto& cx) {
            state.preview = preview;
            cx.notify();
        });
        app.run_until_parked();
        app.advance_clock(md::parse_settle);
        // The parse runs; the lookup its landing sends stays queued.
        app.test_dispatcher().run_background_job(0);
        app.run_until_parked();
    }
};

// What the main thread does after each re-parse of a document whose references are all known.
void resolve_known(benchmark::State& state)
{
    const auto hashes = static_cast<std::size_t>(state.range(0));
    const auto requests = static_cast<std::size_t>(state.range(1));
    KnownPreview known(references(fake_hashes(hashes), requests));
    for (auto _ : state)
        known.preview.update(known.app,
                             [](md::MarkdownPreview& p, md::MarkdownPreview::Cx& cx) { p.resolve_tasks(false, cx); });
    state.counters["references"] = static_cast<double>(hashes + requests);
}

// Statuses landing in a 1 MiB document: the new shared map, and what follows it.
void merge_statuses(benchmark::State& state)
{
    std::string text;
    for (std::size_t i = 0; text.size() < (std::size_t{1} << 20); ++i)
        text.append("Paragraph ")
            .append(std::to_string(i))
            .append(" names c0ffee")
            .append(std::to_string(1000000 + i % 2000))
            .append(" and #")
            .append(std::to_string(i % 500 + 1))
            .append(" among words that wrap across the column.\n\n");
    KnownPreview known(text);
    md::StatusMap results;
    for (std::size_t i = 0; i < 50; ++i)
        results.emplace(md::TaskRef::Pr(i + 1),
                        md::TaskStatus{md::TaskStatus::Request{"Title", "", false, md::PrState::Open}});
    for (auto _ : state)
        known.preview.update(known.app,
                             [&](md::MarkdownPreview& p, md::MarkdownPreview::Cx& cx) { p.merge_tasks(results, cx); });
}

// The lookup task's background work for 1,000 commits of the repository and 1,000 requests.
void resolve_all_background(benchmark::State& state)
{
    const orv::test::GitConfigScope config;
    const auto repo = orv::test::Repo::init();
    std::string stream;
    for (int i = 1; i <= 1000; ++i) {
        stream.append("commit refs/heads/main\nmark :")
            .append(std::to_string(i))
            .append("\ncommitter Bench <b@example.com> 1700000000 +0000\ndata 12\nchange ")
            .append(std::to_string(1000 + i))
            .append("\n");
        if (i > 1)
            stream.append("from :").append(std::to_string(i - 1)).append("\n");
        stream += "\n";
    }
    if (orv::test::run_process({"git", "fast-import", "--quiet"}, repo.root(), {}, stream).exit_code != 0) {
        state.SkipWithError("fast-import failed");
        return;
    }
    repo.git({"remote", "add", "origin", "https://github.com/o/r.git"});
    std::vector<md::TaskRef> refs;
    std::string listed = repo.git({"rev-list", "--abbrev-commit", "--abbrev=10", "main"});
    for (std::size_t start = 0, end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1)
        refs.push_back(md::TaskRef::Commit(listed.substr(start, end - start)));
    for (std::uint64_t i = 1; i <= 1000; ++i)
        refs.push_back(md::TaskRef::Pr(i));
    const auto gh = config.home() / "gh";
    std::ofstream(gh)
        << "#!/bin/sh\necho '{\"number\":1,\"title\":\"T\",\"state\":\"OPEN\",\"reviewDecision\":\"\"}'\n";
    fs::permissions(gh, fs::perms::owner_all);
    orv::forge::Clis clis;
    clis.gh.path = gh.string();
    for (auto _ : state)
        benchmark::DoNotOptimize(md::resolve_all(repo.root(), refs, clis));
    state.counters["references"] = static_cast<double>(refs.size());
}

}  // namespace

BENCHMARK(resolve_known)->Args({1000, 1000})->Args({20000, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(merge_statuses)->Unit(benchmark::kMillisecond);
BENCHMARK(resolve_all_background)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
