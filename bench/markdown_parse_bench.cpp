// Parsing a mixed Markdown document into the document model, against the parse of the same text
// by cmark-gfm alone with the same extensions and options: the cost of everything recognised on
// top of its tree.

#include <benchmark/benchmark.h>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <string>

#include "markdown/parse.h"
#include "peer.h"

namespace {

// One section of the kind of notes and plans a preview shows, with every construct that the
// model recognises on top of the parse.
std::string section(std::size_t n)
{
    // The number goes into headings, links and labels, so each section defines its own reference:
    // section 7 uses and defines ref7, and no definition collides with another.
    const auto i = std::to_string(n);
    return "## Section " + i + "\n\n" + "Some **bold** and *italic* text with `code " + i +
           "`, a [link](https://example.com/" + i + ") and a [reference][ref" + i + "], see #" + i + " and !" + i +
           " or commit abc" + i + "def.\nA [[Note " + i +
           "#Part|wikilink]] with ==marks== and a #tag, %%a comment%% and ~~gone~~.\n\n" +
           "- [ ] task for https://git.example.com/o/r/pull/" + i + "\n- [x] done #" + i +
           "\n  - nested item with [[Other]]\n\n" + "1. first\n2. second\n\n" +
           "| name | value | note |\n|:-----|------:|:----:|\n| a" + i + " | " + i + " | `x` |\n| b | 2 | **y** |\n\n" +
           "```cpp\nint f" + i + "() { return " + i + "; }\n```\n\n" + "> [!note] A callout\n> with a body line.\n\n" +
           "[ref" + i + "]: https://example.com/ref/" + i + "\n\n";
}

// Adds whole sections until the text reaches `bytes`. The size is tested before each addition, so
// the result overshoots by less than one section and never ends inside a construct.
std::string document(std::size_t bytes)
{
    std::string text = "# Plan\n\n";
    for (std::size_t n = 0; text.size() < bytes; ++n)
        text += section(n);
    return text;
}

// Both texts are built once, on the first call, which the benchmarks make before their timed
// loops. A request for 102,400 bytes gets the small text, whose real size is at least that;
// 1,048,576 gets the large one.
const std::string& text_of_size(std::size_t bytes)
{
    static const std::string small = document(100 * 1024);
    static const std::string large = document(1024 * 1024);
    return bytes <= small.size() ? small : large;
}

void orv_parse(benchmark::State& state, std::size_t bytes)
{
    const auto& text = text_of_size(bytes);
    // One cache serves all iterations, so code blocks highlighted in the first pass can be found
    // again in later ones.
    const auto cache = std::make_shared<orv::markdown::HighlightCache>();
    for (auto _ : state) {
        auto doc = orv::markdown::parse_with_roots(text, cache, {});
        benchmark::DoNotOptimize(doc);
    }
    // Uses the real text size rather than the requested one, so the overshoot is counted in the
    // throughput.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void cmark_parse(benchmark::State& state, std::size_t bytes)
{
    const auto& text = text_of_size(bytes);
    // Registration must come before the lookups by name below, which find only registered
    // extensions.
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
        // Extensions must be attached before any text is fed, because they take part in block
        // parsing as the input arrives.
        for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, text.data(), text.size());
        cmark_node* root = cmark_parser_finish(parser);
        benchmark::DoNotOptimize(root);
        // The finished tree belongs to the caller and is freed separately from the parser. Both
        // are released in every iteration, so their cost is part of the time.
        cmark_node_free(root);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    // Spelling out the first pair fixes the element type, which lets the second be a plain braced
    // list.
    for (const auto& [name, bytes] :
         {std::pair{"100KiB", std::size_t{100 * 1024}}, {"1MiB", std::size_t{1024 * 1024}}}) {
        orv::bench::register_timed(std::string("markdown/orv/") + name, orv_parse, bytes);
        orv::bench::register_timed(std::string("markdown/cmark-gfm/") + name, cmark_parse, bytes);
    }
    // Registration has to be complete before this runs. The name given matches the middle part of
    // the peer's entries, such as markdown/cmark-gfm/1MiB.
    orv::bench::run_with_ratios(argc, argv, "cmark-gfm", true);
    benchmark::Shutdown();
}
