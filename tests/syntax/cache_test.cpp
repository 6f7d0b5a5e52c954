#include "syntax/cache/cache.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/log.h"

namespace syntax = orv::syntax;
namespace cache = orv::syntax::cache;
using syntax::LanguageId;

namespace {

std::string thread_name()
{
    // Linux thread names have at most 15 characters and a null; "grammar-compile" is exactly 15.
    std::array<char, 32> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    return name.data();
}

// Whatever the language, this compiles one small query against the JSON parser, which keeps the
// tests quick. The grammar still carries the id asked for, so a test can tell whose it is.
std::optional<syntax::Grammar> tiny_grammar(LanguageId id)
{
    auto grammar = syntax::compile_query(id, syntax::tree_sitter_language(LanguageId::Json), "(number) @number");
    return grammar ? std::optional(std::move(*grammar)) : std::nullopt;
}

// A compiler that records its calls and, while the gate is closed, holds every compilation.
class GatedCompiler {
public:
    // The returned function keeps a pointer to this object, which must outlive the cache that
    // calls it. The tests therefore declare the compiler before the cache.
    cache::Compiler compiler()
    {
        return [this](LanguageId id) {
            std::unique_lock lock(m_mutex);
            // The call is recorded before the wait at the gate, so a test can see compilations
            // that have begun but are held. Waiting releases the mutex, which lets other languages
            // come in meanwhile.
            m_calls.push_back(id);
            m_threads.push_back(thread_name());
            // On Linux niceness belongs to the thread, so the thread's id is asked about and not
            // the process's.
            m_niceness.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return tiny_grammar(id);
        };
    }

    // The gate opens once and for good: calls held at it go on, and later ones pass straight
    // through.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Counts compilations that have started, not finished. To know that one is over, a test
    // fetches its grammar, which blocks until the slot is filled.
    void wait_for_calls(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_calls.size() >= count; });
    }

    // Returns a copy made under the lock, as compile threads may still be adding to the original.
    std::vector<LanguageId> calls()
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

    std::vector<std::string> threads()
    {
        const std::lock_guard lock(m_mutex);
        return m_threads;
    }

    std::vector<int> niceness()
    {
        const std::lock_guard lock(m_mutex);
        return m_niceness;
    }

private:
    // Guards the gate and the three lists. Each call adds to all three under one lock, so equal
    // positions describe the same compilation.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::vector<LanguageId> m_calls;
    std::vector<std::string> m_threads;
    std::vector<int> m_niceness;
};

bool pending(const cache::Poll& poll) { return std::holds_alternative<cache::Pending>(poll); }

// Gives nothing both for Pending and for Ready without a grammar; tests that must tell these apart
// look at the variant itself.
std::optional<syntax::GrammarHandle> ready(const cache::Poll& poll)
{
    const auto* value = std::get_if<cache::Ready>(&poll);
    return value ? value->grammar : std::nullopt;
}

}  // namespace

TEST(GrammarCache, ConcurrentPollsStartOneCompileThreadPerLanguage)
{
    GatedCompiler gated;
    cache::Cache cache(gated.compiler());
    std::vector<std::thread> pollers;
    // Eight threads make 200 rounds over two languages, 3200 polls in all, and may count at the
    // same time, hence the atomic.
    std::atomic<int> not_pending = 0;
    for (int i = 0; i < 8; ++i)
        pollers.emplace_back([&] {
            // While the compilations are held, every poll must come back at once as Pending.
            for (int k = 0; k < 200; ++k)
                for (const auto id : {LanguageId::Rust, LanguageId::Go})
                    if (!pending(cache.poll_grammar(id)))
                        ++not_pending;
        });
    for (auto& poller : pollers)
        poller.join();
    EXPECT_EQ(not_pending, 0);
    // Both compilations must have reached the gate before it opens, so two were really held at
    // once.
    gated.wait_for_calls(2);
    gated.open();
    // The blocking fetch waits for the threads that are running instead of compiling again.
    const auto rust = cache.grammar(LanguageId::Rust);
    const auto go = cache.grammar(LanguageId::Go);
    ASSERT_TRUE(rust && go);
    EXPECT_EQ((*rust)->id, LanguageId::Rust);
    EXPECT_EQ(ready(cache.poll_grammar(LanguageId::Rust)), rust);
    EXPECT_EQ(ready(cache.poll_grammar(LanguageId::Go)), go);

    auto calls = gated.calls();
    // The scheduler decides which thread records first, so the order is taken out before
    // comparing.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector{LanguageId::Rust, LanguageId::Go}));
    EXPECT_EQ(gated.threads(), (std::vector<std::string>{"grammar-compile", "grammar-compile"}));
}

TEST(GrammarCache, BlockingFetchCompilesOnItsOwnThreadOnce)
{
    GatedCompiler gated;
    // Nothing needs holding here, so the gate is opened before any thread can fetch.
    gated.open();
    cache::Cache cache(gated.compiler());
    std::vector<std::thread> fetchers;
    std::vector<std::optional<syntax::GrammarHandle>> results(6);
    // Each thread writes only its own element and the vector never grows, so the results need no
    // lock.
    for (std::size_t i = 0; i < results.size(); ++i)
        fetchers.emplace_back([&, i] { results[i] = cache.grammar(LanguageId::Python); });
    for (auto& fetcher : fetchers)
        fetcher.join();
    // Six fetches at once must lead to one call; the other five get the first one's result.
    EXPECT_EQ(gated.calls(), std::vector{LanguageId::Python});
    EXPECT_NE(gated.threads().front(), "grammar-compile");  // the caller's own thread
    for (const auto& result : results) {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, *results.front());  // one shared grammar
    }
}

TEST(GrammarCache, LanguagesWithoutGrammarNeedNoSlot)
{
    // The gate stays closed, so a blocking fetch that wrongly compiled would hang here instead of
    // passing unnoticed.
    GatedCompiler gated;
    cache::Cache cache(gated.compiler());
    for (const auto value : {0, 24, 25, 200}) {
        const auto id = static_cast<LanguageId>(value);
        EXPECT_FALSE(cache.grammar(id)) << value;
        const auto poll = cache.poll_grammar(id);
        // The variant is checked first: Pending would also carry no grammar, but here the answer
        // must be final at once.
        ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll)) << value;
        EXPECT_FALSE(std::get<cache::Ready>(poll).grammar) << value;
    }
    EXPECT_EQ(cache.slot_count(), 0u);
    EXPECT_TRUE(gated.calls().empty());
}

TEST(GrammarCache, FailedQueryIsLoggedOnceThenAnswersNone)
{
    // The ring keeps the last 16 messages, enough to show a repeated warning if there were one.
    const auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    orv::log::target("orv::syntax").sinks().push_back(sink);
    std::atomic<int> compilations = 0;
    cache::Cache cache([&](LanguageId id) {
        ++compilations;
        // The query names a node type that the grammar lacks, so compiling it fails while the
        // language itself is valid.
        return syntax::compile(id, syntax::tree_sitter_language(id), "(no_such_node) @keyword");
    });
    EXPECT_FALSE(cache.grammar(LanguageId::Rust));  // waits for the failed compilation
    for (int i = 0; i < 3; ++i) {
        const auto poll = cache.poll_grammar(LanguageId::Rust);
        ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll));
        EXPECT_FALSE(std::get<cache::Ready>(poll).grammar);
        EXPECT_FALSE(cache.grammar(LanguageId::Rust));
    }
    // Seven look-ups, the first fetch and three rounds of a poll and a fetch, share this one
    // compilation. A failure is remembered like a success.
    EXPECT_EQ(compilations, 1);
    const auto logged = sink->last_formatted();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("failed to compile highlight query for Rust: invalid node type \"no_such_node\""),
              std::string::npos)
        << logged[0];
}

TEST(GrammarCache, AbnormalCompilationStillFillsTheSlot)
{
    // Unlike a bad query, this compiler throws. The exception must not reach the caller, and the
    // poll afterwards must say Ready with no grammar, not Pending.
    cache::Cache cache([](LanguageId) -> std::optional<syntax::Grammar> { throw std::runtime_error("broken"); });
    EXPECT_FALSE(cache.grammar(LanguageId::Go));
    const auto poll = cache.poll_grammar(LanguageId::Go);
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll));
    EXPECT_FALSE(std::get<cache::Ready>(poll).grammar);
}

TEST(GrammarCache, WarmUpCompilesOpenedFilesFirst)
{
    const std::vector<std::filesystem::path> paths{"src/main.rs", "notes.zem", "README", "x.unknown"};
    // The four paths give the first four languages, one each and in their order; the eleven common
    // ones follow. Duplicates stay in this list, so Markdown and Rust appear twice.
    EXPECT_EQ(cache::warm_up_list(paths),
              (std::vector{LanguageId::Rust, LanguageId::Zemlang, LanguageId::Markdown, LanguageId::PlainText,
                           LanguageId::Markdown, LanguageId::MarkdownInline, LanguageId::Rust, LanguageId::Go,
                           LanguageId::TypeScript, LanguageId::JavaScript, LanguageId::Python, LanguageId::Ruby,
                           LanguageId::Json, LanguageId::Toml, LanguageId::Yaml}));

    GatedCompiler gated;
    gated.open();
    cache::Cache cache(gated.compiler());
    cache.warm_grammars(paths);
    // Duplicates and languages without a grammar cost a look-up, never a compilation.
    const std::vector expected{LanguageId::Rust,           LanguageId::Zemlang, LanguageId::Markdown,
                               LanguageId::MarkdownInline, LanguageId::Go,      LanguageId::TypeScript,
                               LanguageId::JavaScript,     LanguageId::Python,  LanguageId::Ruby,
                               LanguageId::Json,           LanguageId::Toml,    LanguageId::Yaml};
    gated.wait_for_calls(expected.size());
    // The last compilation has finished once its slot is filled; then the compiler is idle.
    EXPECT_TRUE(cache.grammar(LanguageId::Yaml));
    // Compared without sorting: the warm-up has to work through its list in order.
    EXPECT_EQ(gated.calls(), expected);
    for (const auto& name : gated.threads())
        EXPECT_EQ(name, "grammar-warmup");
}

// The opened files' grammars compile at the caller's priority; the common languages', which may
// never be used, below it, so that they give way to the first frames.
TEST(GrammarCache, WarmUpOfCommonLanguagesGivesWay)
{
    // The calling thread's niceness is the measure for the rest; a higher number means a lower
    // priority.
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    // Niceness ends at 19 on Linux, so a start near the top would leave too little room to see the
    // drop.
    if (own >= 10)
        GTEST_SKIP() << "the tests already run at a low priority";
    GatedCompiler gated;
    gated.open();
    cache::Cache cache(gated.compiler());
    cache.warm_grammars(std::vector<std::filesystem::path>{"src/main.c"});
    // C, then the eleven common languages.
    gated.wait_for_calls(12);
    EXPECT_TRUE(cache.grammar(LanguageId::Yaml));
    const auto niceness = gated.niceness();
    ASSERT_EQ(niceness.size(), 12u);
    EXPECT_EQ(gated.calls().front(), LanguageId::C);
    EXPECT_EQ(niceness.front(), own);
    // Position 0 is the opened C file; the eleven after it must all have run at a higher niceness.
    for (std::size_t i = 1; i < niceness.size(); ++i)
        EXPECT_GT(niceness[i], own) << i;
}

TEST(GrammarCache, ProcessCacheServesRealGrammars)
{
    const auto first = cache::poll_grammar(LanguageId::Rust);
    const auto rust = cache::grammar(LanguageId::Rust);
    ASSERT_TRUE(rust);
    // This cache is shared by the whole process, so another test may already have filled the slot:
    // the first poll may be Pending or Ready, but if Ready it must hold the same grammar.
    EXPECT_TRUE(pending(first) || ready(first) == rust);
    EXPECT_EQ(ready(cache::poll_grammar(LanguageId::Rust)), rust);
    EXPECT_EQ(&cache::Cache::global(), &cache::Cache::global());
}

TEST(GrammarCache, ZemlangCompilesOnceLikeTheOtherLanguages)
{
    // The blocking fetch comes first, so the poll below has no excuse to be Pending and must
    // return the same grammar.
    const auto zemlang = cache::grammar(LanguageId::Zemlang);
    ASSERT_TRUE(zemlang);
    EXPECT_TRUE((*zemlang)->zemlang);
    const auto poll = cache::poll_grammar(LanguageId::Zemlang);
    ASSERT_TRUE(std::holds_alternative<cache::Ready>(poll));
    EXPECT_EQ(std::get<cache::Ready>(poll).grammar, zemlang);
}
