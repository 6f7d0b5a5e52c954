// Reading the code-host client's answers into request records with the strict reader, against
// the general JSON parser building its tree from the same bytes in the same run: 10,000 review
// comments gathered in pages of 100 (about 7 MB), and a list of 1,000 requests.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "peer.h"
#include "review/gh.h"

namespace gh = orv::review::gh;

namespace {

std::string comment(std::size_t id)
{
    // The fragment brings its own comma, so leaving it empty still gives valid JSON. Ids start at
    // 1, so the first reply is comment 3, answering 2.
    const auto reply = id % 3 == 0 ? fmt::format(R"("in_reply_to_id":{},)", id - 1) : std::string();
    return fmt::format(
        R"({{"pull_request_review_id":{1},"id":{0},"diff_hunk":"@@ -{2},7 +{2},8 @@ impl Reader {{\n     fn )"
        R"(read(&mut self) -> Result<()> {{\n-        let old = self.take();\n+        let new = self.take()?;\n+)"
        R"(        self.check(&new)?;\n         Ok(())\n     }}","path":"src/module_{3}/file \"{4}\".rs",)"
        R"("commit_id":"89abcdef0123456789abcdef0123456789abcdef",)"
        R"("user":{{"login":"reviewer-{3}","id":{1},"type":"User","site_admin":false}},)"
        R"("body":"Could this \u00e9chec return early instead? The caller already checks \"{4}\" \ud83d\ude00\n\n)"
        R"(```rust\nif x {{ return; }}\n```","created_at":"2026-12-01T10:{5:02}:00Z",)"
        R"("html_url":"https://github.com/owner/repo/pull/7#discussion_r{0}",)"
        R"("start_line":null,"line":{2},"original_line":{2},"side":"RIGHT",{6})"
        R"("subject_type":"line"}})",
        id, id / 7, 10 + id % 900, id % 40, id % 13, id % 60, reply);
}

// Builds an array of pages, each an array of comments, as in [[1,2],[3,4]]. Both arguments must be
// at least 1: the closing "]]" counts on a page having been opened, and per_page is a divisor.
std::string comment_pages(std::size_t count, std::size_t per_page)
{
    std::string text = "[";
    for (std::size_t id = 1; id <= count; ++id) {
        // With 100 per page, ids 1, 101, 201 and so on start a page. Id 1 only opens a bracket,
        // while the later ones first close the page before them.
        const bool first_of_page = (id - 1) % per_page == 0;
        if (first_of_page)
            text += id == 1 ? "[" : "],[";
        else
            text += ",";
        text += comment(id);
    }
    return text + "]]";
}

// Request 1000, for example, gets 0 additions, 14 deletions, 2 changed files and author-14, and is
// a draft because 1000 divides by 5. Its two checks are of different kinds with different field
// names ("name" and "conclusion" against "context" and "state"), so a reader has to handle both
// shapes.
std::string request(std::size_t number)
{
    return fmt::format(
        R"({{"additions":{0},"author":{{"id":"MDQ6VXNlcj{1}","is_bot":false,"login":"author-{1}","name":"A {1}"}},)"
        R"("baseRefName":"main","changedFiles":{2},"deletions":{1},"headRefName":"feature/change-{3}",)"
        R"("isDraft":{4},"labels":[{{"id":"LA_{3}","name":"area/{1}","description":"","color":"d73a4a"}}],)"
        R"("number":{3},"reviewDecision":"REVIEW_REQUIRED","state":"OPEN","statusCheckRollup":[)"
        R"({{"__typename":"CheckRun","completedAt":"2026-12-01T10:05:00Z","conclusion":"SUCCESS",)"
        R"("detailsUrl":"https://ci.example/run/{3}","name":"build","startedAt":"2026-12-01T10:00:00Z",)"
        R"("status":"COMPLETED","workflowName":"CI"}},{{"__typename":"StatusContext","context":"ci/legacy",)"
        R"("startedAt":"2026-12-01T10:00:00Z","state":"PENDING","targetUrl":"https://legacy.example/{3}"}}],)"
        R"("title":"Change number {3}: make the \"reader\" strict \u2014 part {1}","updatedAt":"2026-12-01T10:06:00Z",)"
        R"("url":"https://github.com/owner/repo/pull/{3}"}})",
        number % 500, number % 17, number % 9 + 1, number, number % 5 == 0 ? "true" : "false");
}

std::string request_list(std::size_t count)
{
    std::string text = "[";
    for (std::size_t number = 1; number <= count; ++number)
        text.append(number == 1 ? "" : ",").append(request(number));
    return text + "]";
}

// Built on the first call and kept until the program ends. That makes it cheap to call inside a
// timed loop and lets main hand out its address.
const std::string& comments_answer()
{
    static const std::string text = comment_pages(10'000, 100);
    return text;
}

const std::string& requests_answer()
{
    static const std::string text = request_list(1'000);
    return text;
}

// The expected size is the number of comments, not of pages, so the reader must have joined the
// 100 pages into one list. The result is destroyed inside the loop, so freeing the records is
// timed too, as it is for the general parser.
void orv_comments(benchmark::State& state)
{
    for (auto _ : state) {
        auto comments = gh::read_comment_listing(comments_answer());
        if (!comments || comments->size() != 10'000)
            state.SkipWithError(comments ? "wrong count" : comments.error().message.c_str());
        benchmark::DoNotOptimize(comments);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * comments_answer().size()));
}

void orv_requests(benchmark::State& state)
{
    for (auto _ : state) {
        // Unlike the comments, this answer is one flat array, so it goes through the plain list
        // reader.
        auto requests = gh::read_list<gh::PrSummary>(requests_answer());
        if (!requests || requests->size() != 1'000)
            state.SkipWithError(requests ? "wrong count" : requests.error().message.c_str());
        benchmark::DoNotOptimize(requests);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * requests_answer().size()));
}

// Takes the text by pointer so that one function serves both answers; the text must outlive the
// run, which the static strings do.
void general_parse(benchmark::State& state, const std::string* text)
{
    for (auto _ : state) {
        // The last argument turns exceptions off, so bad input comes back as a discarded value,
        // which is checked next.
        auto value = nlohmann::json::parse(*text, nullptr, false);
        if (value.is_discarded())
            state.SkipWithError("the general parser refused the answer");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

}  // namespace

int main(int argc, char** argv)
{
    // Asking for the sizes also builds both texts here, before a benchmark runs, so their
    // construction is not timed.
    std::fprintf(stderr, "comments: %zu bytes, requests: %zu bytes\n", comments_answer().size(),
                 requests_answer().size());
    // The two names of a pair differ only in the middle part, the reader's name; the rest says
    // which answer is read and how many records it holds.
    orv::bench::register_timed("records/orv/comments-10000", orv_comments);
    orv::bench::register_timed("records/nlohmann/comments-10000", general_parse, &comments_answer());
    orv::bench::register_timed("records/orv/requests-1000", orv_requests);
    orv::bench::register_timed("records/nlohmann/requests-1000", general_parse, &requests_answer());
    orv::bench::run_with_ratios(argc, argv, "nlohmann", true);
    benchmark::Shutdown();
}
