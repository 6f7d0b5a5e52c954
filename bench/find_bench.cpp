// Finding every match of the find bar's query in a 100 MB buffer of source-like text, literal and
// regular expression, against ripgrep counting the same matches in the same text written to a
// file, in the same run. Orv's side is timed from the search request (the refresh an edit or a
// key in the find bar makes) to the matches taken back on the main thread, everything the editor
// does in between included (the edit too, in the cases after one); "main ms" is the part of it
// spent on the main thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config.h"
#include "editor/editor.h"
#include "framework/test_app.h"
#include "framework/window.h"
#include "peer.h"
#include "settings.h"

namespace fs = std::filesystem;
namespace fw = orv::framework;
using orv::editor::Editor;

namespace {

// `edited`: a blank is typed at the end before each search, so that the text is a new version
// (else each search is a new query over the same version, as keys in the find bar make it).
struct Case {
    const char* name;
    const char* query;
    bool regex;
    bool edited;
};
const Case cases[] = {
    {"literal", "needle_value", false, false},
    {"regex", "needle_\\w+", true, false},
    {"literal_after_edit", "needle_value", false, true},
    {"regex_after_edit", "needle_\\w+", true, true},
};

// Lines of made-up C-like code: identifiers of one to three words joined in the usual styles,
// numbers, strings and comments, a few of them not ASCII, from a fixed seed.
class SourceText {
public:
    std::string make(std::size_t size)
    {
        std::string text;
        text.reserve(size + 256);
        while (text.size() < size)
            line(text);
        return text;
    }

private:
    static constexpr const char* words[] = {
        "count",  "index",  "buffer",  "needle", "value",  "total",  "item",    "node",   "parser", "token",  "state",
        "result", "offset", "length",  "cache",  "entry",  "table",  "key",     "limit",  "range",  "line",   "column",
        "width",  "height", "frame",   "layer",  "source", "target", "path",    "name",   "file",   "stream", "reader",
        "writer", "queue",  "task",    "worker", "pool",   "event",  "handler", "config", "option", "flag",   "mode",
        "status", "error",  "message", "text",   "chunk",  "block",  "tree",    "leaf",   "root",   "child",  "parent",
        "list",   "map",    "set",     "pair",   "span",   "view",   "model",   "scene",  "input",
    };
    static constexpr std::size_t word_count = sizeof words / sizeof words[0];
    static constexpr const char* types[] = {"int", "auto", "std::size_t", "bool", "double", "std::string"};
    static constexpr const char* prose[] = {
        "keeps the last answer so that repeated questions stay cheap",
        "must not run past the end of the block",
        "is checked again after the lock is taken",
        "the größte value wins; ties keep the earlier one",
        "falls back to the slow path when the table is full",
        "— see the note above about ordering",
    };

    std::uint64_t next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    const char* word() { return words[below(word_count)]; }

    std::string identifier()
    {
        const std::size_t parts = 1 + below(3);
        const std::size_t style = below(3);  // snake_case, camelCase, PascalCase
        std::string id;
        for (std::size_t i = 0; i < parts; ++i) {
            std::string w = word();
            if ((style == 1 && i > 0) || style == 2)
                w[0] = static_cast<char>(w[0] - 'a' + 'A');
            if (style == 0 && i > 0)
                id += '_';
            id += w;
        }
        if (below(8) == 0)
            id += std::to_string(below(100));
        return id;
    }

    void line(std::string& text)
    {
        const std::string indent(4 * below(4), ' ');
        text += indent;
        switch (below(8)) {
        case 0:
            text += "const " + std::string(types[below(6)]) + " " + identifier() + " = " + identifier() + "(" +
                    identifier() + ", " + std::to_string(below(10000)) + ");\n";
            break;
        case 1:
            text += "if (" + identifier() + " > " + identifier() + ") { return " + identifier() + "::" + identifier() +
                    "; }\n";
            break;
        case 2:
            text += "// The " + std::string(word()) + " " + prose[below(6)] + ".\n";
            break;
        case 3:
            text += "for (std::size_t " + identifier() + " = 0; i < " + identifier() + ".size(); ++i)\n";
            break;
        case 4:
            text += identifier() + "." + identifier() + "(\"" + word() + " " + word() + "\", " + identifier() + ");\n";
            break;
        case 5:
            text += "}\n";
            break;
        case 6:
            text +=
                identifier() + " += " + identifier() + "[" + identifier() + "] * " + std::to_string(below(64)) + ";\n";
            break;
        default:
            text += "\n";
            break;
        }
    }

    std::uint64_t m_state = 0x9e3779b97f4a7c15ULL;
};

struct Blank {
    fw::Div render(fw::Window&, fw::Context<Blank>&) { return fw::div().size_full(); }
};

struct Fixture {
    std::string text;
    fs::path file;

    Fixture()
    {
        text = SourceText().make(100 * 1024 * 1024);
        file = fs::temp_directory_path() / "orv_find_bench.txt";
        std::ofstream(file, std::ios::binary) << text;
    }
    ~Fixture() { fs::remove(file); }
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

// An editor holding the text, as the find bar searches it.
struct Session {
    fw::TestApp app;
    fw::Entity<Editor> editor;

    explicit Session(const std::string& text)
    {
        app.set_global(orv::settings::Settings(orv::config::Config{}, std::nullopt, orv::theme::Appearance::Dark));
        auto blank = app.new_entity<Blank>([](auto&) { return Blank{}; });
        auto& window = app.open_test_window({800, 600}, [blank](fw::Window&, fw::App&) { return fw::AnyView(blank); });
        editor = app.new_entity<Editor>([&](fw::Context<Editor>& cx) {
            return Editor::with_buffer(orv::text::Buffer(text), orv::syntax::LanguageId::PlainText,
                                       orv::editor::EditorMode::full(), window, cx);
        });
        app.run_until_parked();
    }

    // From the request to the matches in the editor; returns the seconds spent on the main thread.
    double find(const Case& c)
    {
        const auto start = std::chrono::steady_clock::now();
        editor.update(app, [&](Editor& e, fw::Context<Editor>& cx) {
            if (c.edited) {
                const auto end = e.buffer().text().size();
                e.select({{std::nullopt, end, end}}, 0, cx);
                e.insert(" ", cx);
            }
            auto& search = e.search();
            search.query = c.query;
            search.match_case = true;
            search.whole_word = false;
            search.regex = c.regex;
            search.searched_version = orv::editor::stale_search_version;
            e.refresh_search(cx);
        });
        const std::chrono::duration<double> main = std::chrono::steady_clock::now() - start;
        app.run_until_parked();
        return main.count();
    }
};

Session& session()
{
    static Session instance(fixture().text);
    return instance;
}

std::vector<std::string> rg_args(const Case& c)
{
    return {"rg",    "--no-config",          "--count-matches", c.regex ? "--regexp" : "--fixed-strings",
            c.query, fixture().file.string()};
}

void orv_find(benchmark::State& state, Case c)
{
    auto& s = session();
    double main_seconds = 0;
    for (auto _ : state)
        main_seconds += s.find(c);
    const auto& search = s.editor.read(s.app).search();
    if (search.error)
        state.SkipWithError(search.error->c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
    state.counters["matches"] = static_cast<double>(search.matches.size());
    state.counters["main ms"] = main_seconds * 1e3 / static_cast<double>(state.iterations());
}

void rg_find(benchmark::State& state, Case c)
{
    const auto args = rg_args(c);
    for (auto _ : state) {
        if (!orv::bench::run_peer(args)) {
            state.SkipWithError("rg failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().text.size()));
}

// Both sides must do the same work: the same number of matches, all under the editor's cap.
bool same_counts()
{
    bool same = true;
    for (const auto& c : cases) {
        session().find(c);
        const auto ours = session().editor.read(session().app).search().matches.size();
        const auto theirs = orv::bench::run_peer_output(rg_args(c));
        const auto counted = theirs ? std::strtoull(theirs->c_str(), nullptr, 10) : 0;
        std::printf("%s: orv %zu matches, rg %llu\n", c.name, ours, counted);
        if (ours != counted || ours == 0 || ours >= orv::editor::max_search_matches)
            same = false;
    }
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool with_rg = orv::bench::on_path("rg");
    if (with_rg && !same_counts()) {
        std::fprintf(stderr, "orv and rg do not count the same matches\n");
        return 1;
    }
    for (const auto& c : cases) {
        orv::bench::register_timed(std::string("find/orv/") + c.name, orv_find, c);
        if (with_rg)
            orv::bench::register_timed(std::string("find/rg/") + c.name, rg_find, c);
    }
    orv::bench::run_with_ratios(argc, argv, "rg", with_rg);
    benchmark::Shutdown();
}
