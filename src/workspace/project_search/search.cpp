/*
 * Runs one search over a list of files on several threads and returns the hits in a fixed order.
 * The query is compiled once, and the workers share the pattern, the optional prefilter and a
 * queue of files. Each worker reads, filters, decodes and scans files into a list of its own;
 * after all have been joined, the lists are merged, sorted and cut to max_hits. A requested stop
 * ends the work early with whatever was found and leaves no mark in the results, so the caller has
 * to know that they are partial.
 */
#include "workspace/project_search/search.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "base/utf8_text.h"
#include "files/io.h"
#include "regex/regex.h"
#include "workspace/project_search/clip_line.h"
#include "workspace/project_search/prefilter.h"

namespace orv::workspace::project_search {
namespace {

constexpr std::size_t fallback_workers = 4;
// Files a worker takes from the list at a time, at most: few enough that the workers end
// together, enough that they seldom meet at the shared counter.
constexpr std::size_t max_files_per_take = 16;

[[nodiscard]] Result<regex::Pattern> compile(std::string_view query, QueryOptions options)
{
    std::string pattern = options.regex ? std::string(query) : regex::escape(query);
    // The group makes both boundaries hold for the whole pattern: a|b becomes \b(?:a|b)\b, while
    // \ba|b\b would tie one boundary to each alternative.
    if (options.whole_word)
        pattern = "\\b(?:" + pattern + ")\\b";
    return regex::Pattern::compile(pattern, options.case_sensitive ? regex::Case::Sensitive : regex::Case::Insensitive);
}

std::optional<Prefilter> prefilter(std::string_view query, QueryOptions options)
{
    // A regex is not the text it matches, so its characters cannot be looked for. Whole-word
    // searches can use the filter, as their hits still contain the literal.
    if (options.regex)
        return std::nullopt;
    return Prefilter::make(query, options.case_sensitive ? Folding::None : Folding::Ascii);
}

bool looks_binary(std::string_view bytes)
{
    return std::memchr(bytes.data(), 0, std::min(bytes.size(), binary_probe_bytes)) != nullptr;
}

// Decodes with replacement, then turns CR LF into LF; offsets of hits refer to this text.
void normalise(std::string& text)
{
    if (!is_valid_utf8(text))
        text = to_valid_utf8(std::move(text));
    auto at = text.find("\r\n");
    if (at == std::string::npos)
        return;
    // Moves the text down in place; `out` never passes `in`, so no unread byte is overwritten. In
    // "a\r\nb" the CR is skipped, LF lands at 1 and b at 2, and the size becomes 3. A CR without
    // LF stays.
    std::size_t out = at;
    for (std::size_t in = at; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n')
            continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

// Brings the hits of a file together, which file_runs and the grouping into rows rely on.
bool by_position(const Match& a, const Match& b)
{
    if (const int order = a.relative_path.compare(b.relative_path); order != 0)
        return order < 0;
    if (a.line != b.line)
        return a.line < b.line;
    return a.start < b.start;
}

// Hands out the files of the list to the workers as they become free.
class FileQueue {
public:
    // `workers` is a divisor and must not be 0; search returns early for an empty list. With 200
    // files and 8 workers a take is 200 / 32 = 6 files, and a short list still gives 1.
    FileQueue(std::span<const std::string> files, std::size_t workers)
        : m_files(files), m_per_take(std::clamp<std::size_t>(files.size() / (4 * workers), 1, max_files_per_take))
    {
    }

    // The next files to search; empty once the list is done.
    std::span<const std::string> take()
    {
        // The counter runs on past the end, so it is limited to the size: with 200 files and 6 per
        // take, the take at 198 gets 2 files and one at 204 gets none. Relaxed order is enough, as
        // the counter only has to give out each range once.
        const auto begin = std::min(m_next.fetch_add(m_per_take, std::memory_order_relaxed), m_files.size());
        return m_files.subspan(begin, std::min(m_per_take, m_files.size() - begin));
    }

private:
    std::span<const std::string> m_files;
    std::size_t m_per_take;
    std::atomic<std::size_t> m_next = 0;
};

// The hits of the files one worker took. Once a worker holds far more hits than a search can
// keep, it drops those that sort after its own first `max_hits`: they could never make the final
// list.
class Worker {
public:
    Worker(const std::filesystem::path& root, const regex::Pattern& pattern, const std::optional<Prefilter>& prefilter,
           std::stop_token stop)
        : m_root(root), m_matcher(pattern), m_prefilter(prefilter), m_stop(std::move(stop))
    {
    }

    void run(FileQueue& queue)
    {
        for (auto files = queue.take(); !files.empty(); files = queue.take())
            for (const auto& relative : files) {
                if (m_stop.stop_requested())
                    return;
                search_file(relative);
                // Waiting for twice the limit lets each sort pay for at least max_hits new hits.
                if (m_hits.size() >= 2 * max_hits)
                    prune();
            }
    }

    std::vector<Match> take() { return std::move(m_hits); }
    bool pruned() const { return m_pruned; }
    std::size_t oversized() const { return m_oversized; }

private:
    void prune()
    {
        std::stable_sort(m_hits.begin(), m_hits.end(), by_position);
        m_hits.resize(max_hits);
        m_pruned = true;
    }

    void search_file(const std::string& relative)
    {
        auto path = m_root / relative;
        const auto outcome = files::read_regular_file(path, max_file_bytes, m_text);
        if (outcome == files::ReadOutcome::TooLarge)
            ++m_oversized;
        if (outcome != files::ReadOutcome::Read)
            return;
        if (m_prefilter && !m_prefilter->may_match(m_text))
            return;
        if (looks_binary(m_text))
            return;
        normalise(m_text);
        scan(path, relative);
    }

    void scan(const std::filesystem::path& path, const std::string& relative)
    {
        const std::string_view text = m_text;
        m_matcher.reset(text);
        std::size_t line = 0;
        std::size_t line_start = 0;
        std::size_t counted = 0;
        for (std::size_t found = 0; found < max_hits_per_file; ++found) {
            const auto hit = m_matcher.next();
            if (!hit || m_stop.stop_requested())
                return;
            // Lines are counted from hit to hit, so the text is scanned once.
            const char* from = text.data() + counted;
            // Needs hits in rising order, or the difference would wrap. For "ab\ncd\nef" and a hit
            // at 6, two breaks are counted, the last at 5, so line is 2 and line_start 6. Another
            // hit on that line finds no break and keeps both.
            const auto span = hit->start - counted;
            if (const auto breaks = static_cast<std::size_t>(std::count(from, from + span, '\n')); breaks > 0) {
                line += breaks;
                const auto* last = static_cast<const char*>(::memrchr(from, '\n', span));
                line_start = static_cast<std::size_t>(last - text.data()) + 1;
            }
            counted = hit->start;
            // Looked for from the start of the hit, so a hit over several lines shows only its
            // first; the end given to clip_line may then lie past line_text.
            const auto feed = text.find('\n', hit->start);
            const auto line_end = feed == std::string_view::npos ? text.size() : feed;
            const auto line_text = text.substr(line_start, line_end - line_start);
            auto excerpt = clip_line(line_text, hit->start - line_start, hit->end - line_start);
            m_hits.push_back(Match{path, relative, std::move(excerpt.text), line, excerpt.highlight_start,
                                   excerpt.highlight_end, hit->start, hit->end});
        }
    }

    const std::filesystem::path& m_root;
    regex::Matcher m_matcher;
    const std::optional<Prefilter>& m_prefilter;
    std::stop_token m_stop;
    // Reused from file to file. The matcher reads it through a view, so it must not change during
    // a scan.
    std::string m_text;
    std::vector<Match> m_hits;
    bool m_pruned = false;
    std::size_t m_oversized = 0;
};

void name_thread() { ::pthread_setname_np(::pthread_self(), "orv-search"); }

std::size_t file_runs(const std::vector<Match>& matches)
{
    std::size_t runs = 0;
    for (std::size_t i = 0; i < matches.size(); ++i)
        if (i == 0 || matches[i].relative_path != matches[i - 1].relative_path)
            ++runs;
    return runs;
}

using Pool = std::vector<std::unique_ptr<Worker>>;

// Returns once every worker has ended. The hits do not depend on which worker took which file:
// they are sorted by position in the end.
Pool run_workers(const std::filesystem::path& root, std::span<const std::string> files, const regex::Pattern& pattern,
                 const std::optional<Prefilter>& prefilter, std::stop_token stop)
{
    const std::size_t workers = std::min(worker_count(), files.size());
    FileQueue queue(files, workers);
    Pool pool;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) {
        // Held by pointer, so that a worker stays in place for its thread while the vector grows.
        auto& worker = *pool.emplace_back(std::make_unique<Worker>(root, pattern, prefilter, stop));
        try {
            threads.emplace_back([&worker, &queue] {
                name_thread();
                worker.run(queue);
            });
        } catch (const std::system_error&) {
            // No thread to be had: this worker runs here, those started go on in parallel.
            worker.run(queue);
            break;
        }
    }
    // The threads use `queue`, which lives in this frame, so they must end before the return.
    // Joining also makes their hits visible here.
    for (auto& thread : threads)
        thread.join();
    return pool;
}

// Joins the workers' lists.
void collect(Pool& pool, Results& results)
{
    for (auto& worker : pool) {
        auto hits = worker->take();
        results.truncated = results.truncated || worker->pruned();
        results.oversized_files += worker->oversized();
        results.matches.insert(results.matches.end(), std::make_move_iterator(hits.begin()),
                               std::make_move_iterator(hits.end()));
    }
}

// Sorting before the cut keeps the first hits by position, however the threads were timed. Files
// are counted after it, so those left without a hit do not count.
void order_and_bound(Results& results)
{
    std::stable_sort(results.matches.begin(), results.matches.end(), by_position);
    if (results.matches.size() > max_hits) {
        results.matches.resize(max_hits);
        results.truncated = true;
    }
    results.file_count = file_runs(results.matches);
}

}  // namespace

std::size_t worker_count()
{
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0)
        return fallback_workers;
    return std::min(static_cast<std::size_t>(online), max_workers);
}

Results search(const std::filesystem::path& root, std::span<const std::string> files, std::string_view query,
               QueryOptions options, std::stop_token stop)
{
    Results results;
    // Compiled before the file list is looked at, so a bad regex is reported even for an empty
    // project.
    auto pattern = compile(query, options);
    if (!pattern) {
        results.error_text = pattern.error().message;
        return results;
    }
    if (files.empty())
        return results;
    const auto filter = prefilter(query, options);
    auto pool = run_workers(root, files, *pattern, filter, std::move(stop));
    collect(pool, results);
    order_and_bound(results);
    return results;
}

}  // namespace orv::workspace::project_search
