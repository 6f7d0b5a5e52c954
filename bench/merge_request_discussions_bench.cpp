// Reading a merge request's discussions as the GitLab client prints them when it gathers pages
// (two pages back to back, 5,000 discussions with 20,000 notes), then turning every discussion
// into review comments, against the general JSON parser building its tree from the same bytes,
// one page at a time as it takes one value only, in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "peer.h"
#include "review/glab_discussions.h"

namespace glab = orv::review::glab;

namespace {

// Must divide evenly by pages: each page takes 5,000 / 2 = 2,500 discussions, and a remainder
// would be left out of the answer.
constexpr std::size_t discussion_count = 5'000;
constexpr std::size_t notes_per_discussion = 4;
constexpr std::size_t pages = 2;

// Returns a member, key and object, without braces around it, ready to be placed inside a note.
std::string position(std::size_t id, std::string_view key)
{
    // Id 7 gives old_line 17 and new_line 19; id 6 gives 16 and null, as every third id has no new
    // line. The quotes in the paths are escaped, so a reader can't take those strings as they
    // stand.
    return fmt::format(
        R"("{0}":{{"base_sha":"0123456789abcdef0123456789abcdef01234567",)"
        R"("start_sha":"89abcdef0123456789abcdef0123456789abcdef","head_sha":"fedcba9876543210fedcba9876543210fedcba98",)"
        R"("old_path":"src/module_{1}/file \"{2}\".rs","new_path":"src/module_{1}/file \"{2}\".rs",)"
        R"("position_type":"text","old_line":{3},"new_line":{4},"line_range":null}})",
        key, id % 40, id % 13, 10 + id % 900, id % 3 == 0 ? "null" : std::to_string(12 + id % 900));
}

// A thread: a note on a line, two answers, and the system note GitLab adds when the code moves.
std::string discussion(std::size_t id)
{
    std::string notes;
    for (std::size_t n = 0; n < notes_per_discussion; ++n) {
        // Numbers run on across discussions: discussion 2 holds notes 8 to 11.
        const auto note = id * notes_per_discussion + n;
        const bool system = n == notes_per_discussion - 1;
        notes += fmt::format(
            R"({0}{{"id":{1},"type":{2},"body":"Could this \u00e9chec return early instead? The caller checks )"
            R"(\"{3}\" \ud83d\ude00\n\n```rust\nif x {{ return; }}\n```","attachment":null,)"
            R"("author":{{"id":{4},"username":"reviewer-{4}","name":"Reviewer {4}","state":"active",)"
            R"("web_url":"https://gitlab.example/reviewer-{4}"}},"created_at":"2026-12-01T10:{5:02}:00.000Z",)"
            R"("updated_at":"2026-12-01T10:{5:02}:00.000Z","system":{6},"noteable_id":77,)"
            R"("noteable_type":"MergeRequest","project_id":9,"resolvable":true,"resolved":false,{7},{8}}})",
            n == 0 ? "" : ",", note, system ? "null" : "\"DiffNote\"", id % 13, note % 40, note % 60,
            system ? "true" : "false", position(id, "position"), position(id + 1, "original_position"));
    }
    // The id is padded to 40 hexadecimal digits, the length of a SHA-1: 255 becomes 38 zeros and
    // "ff".
    return fmt::format(R"({{"id":"{:040x}","individual_note":false,"notes":[{}]}})", id, notes);
}

// The pages are views into bytes, so they hold only as long as that string is neither changed nor
// destroyed.
struct Answer {
    std::string bytes;
    std::vector<std::string_view> pages;
};

// Built on the first call and shared by both benchmarks, so that they read the same bytes.
const Answer& answer()
{
    static const Answer built = [] {
        Answer made;
        std::vector<std::size_t> ends;
        const auto per_page = discussion_count / pages;
        for (std::size_t page = 0; page < pages; ++page) {
            made.bytes += "[";
            for (std::size_t i = 0; i < per_page; ++i)
                made.bytes.append(i == 0 ? "" : ",").append(discussion(page * per_page + i));
            made.bytes += "]\n";
            ends.push_back(made.bytes.size());
        }
        // The views are cut only once the text is complete, because appending may move the
        // string's storage. Until then just the end offsets are kept.
        std::size_t start = 0;
        for (const auto end : ends) {
            made.pages.push_back(std::string_view(made.bytes).substr(start, end - start));
            start = end;
        }
        return made;
    }();
    return built;
}

// Three comments a discussion, 15,000 in all: the system note is not expected among them.
constexpr std::size_t kept_comments = discussion_count * (notes_per_discussion - 1);

// Reads both pages in one call, then converts each thread. Counting the comments makes a reader
// that drops or adds notes fail instead of looking fast.
void orv_discussions(benchmark::State& state)
{
    for (auto _ : state) {
        const auto discussions = glab::read_discussions(answer().bytes);
        if (!discussions) {
            state.SkipWithError(discussions.error().message.c_str());
            break;
        }
        std::size_t comments = 0;
        for (const auto& discussion : *discussions) {
            auto thread = glab::thread_comments(discussion);
            comments += thread.size();
            benchmark::DoNotOptimize(thread);
        }
        if (comments != kept_comments)
            state.SkipWithError("wrong count");
    }
    // Both benchmarks count the bytes of the whole answer per iteration, so their rates compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().bytes.size()));
}

void general_parse(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto page : answer().pages) {
            // With exceptions turned off, bad input comes back as a discarded value, checked
            // below.
            auto value = nlohmann::json::parse(page, nullptr, false);
            if (value.is_discarded())
                state.SkipWithError("the general parser refused a page");
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer().bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    // This first call to answer() builds the text before any benchmark runs, which keeps that work
    // out of the timings.
    std::fprintf(stderr, "discussions: %zu bytes in %zu pages\n", answer().bytes.size(), answer().pages.size());
    orv::bench::register_timed("discussions/orv/5000-discussions-20000-notes", orv_discussions);
    orv::bench::register_timed("discussions/nlohmann/5000-discussions-20000-notes", general_parse);
    orv::bench::run_with_ratios(argc, argv, "nlohmann", true);
    benchmark::Shutdown();
}
