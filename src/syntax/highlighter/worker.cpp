/*
 * Runs a highlighter on a detached thread and trades work with its owner through one mailbox under
 * one mutex. The owner merges the newest text and edits into a single request slot; the worker
 * takes it, replays the edits and parses in rounds, looking at the mailbox after each round, so
 * that a stop or a newer request ends the work early. A finished tree is compared with the one
 * posted before and then put in the result slot, where it replaces a result nobody collected.
 * Replaced trees are swapped out under the lock and freed after it.
 */
#include "syntax/highlighter/worker.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "base/log.h"
#include "syntax/highlighter/highlighter.h"
#include "syntax/highlighter/window.h"

namespace orv::syntax::highlighter {

namespace {

// The one job waiting for the worker. Once `reparse` is set, `edits` is empty and stays so until
// the worker takes the request.
struct Request {
    text::Rope text;
    std::vector<text::EditDelta> edits;
    std::uint64_t generation = 0;
    std::uint64_t version = 0;
    ByteRange shown;
    bool reparse = false;
};

struct Retired {
    TreePtr tree;
    std::vector<Injection> injections;
};

struct Mailbox {
    std::optional<Request> request;
    std::vector<Retired> retired;
    std::optional<Parsed> parsed;
    bool shutdown = false;
};

}  // namespace

// Owned jointly by the BackgroundParse and its detached thread, so neither can outlive the state
// it locks.
struct BackgroundParse::Shared {
    Shared(std::uint64_t stream, cache::Cache grammars) : stream(stream), grammars(std::move(grammars)) {}

    std::condition_variable wake;
    std::mutex mutex;
    Mailbox mailbox;
    std::function<void()> wake_owner;  // under the mutex, so that it is never called after stop
    const std::uint64_t stream;
    std::atomic<bool> stopped = false;
    const cache::Cache grammars;
};

namespace {

using Shared = BackgroundParse::Shared;

// Past this many edits between two posted trees, they are taken as one range over them all.
constexpr std::size_t max_tracked_edits = 64;
// Around the part of the text on screen, the trees are compared this far, for the view moved
// by the edits and the rows past it.
constexpr std::size_t compared_margin_bytes = 16'384;

// The tree last posted, edited as the text was since, so that the next one can say where its
// colours differ from it.
class Posted {
public:
    void reset() { *this = {}; }

    // Gives back the tree it replaces, to be freed outside the lock.
    [[nodiscard]] TreePtr post(const TSTree* tree, std::uint64_t generation)
    {
        // The list of edits starts empty again, as nothing has changed since this tree was posted.
        // A null tree clears the generation too, so no later result is described against it.
        auto replaced = std::exchange(m_tree, copy_tree(tree));
        m_generation = m_tree ? std::optional(generation) : std::nullopt;
        m_edited.clear();
        return replaced;
    }

    void apply_edits(std::span<const text::EditDelta> edits)
    {
        if (!m_tree)
            return;
        // Each edit moves the ranges noted before it and then adds its own, so that all end in the
        // newest offsets. With [10, 15) noted, inserting 3 bytes at 2 makes that range [13, 18)
        // and adds [2, 5).
        for (const auto& edit : edits) {
            const TSInputEdit input = to_input_edit(edit);
            ts_tree_edit(m_tree.get(), &input);
            for (auto& range : m_edited)
                range = shift_window(range, std::span(&edit, 1));
            m_edited.push_back({edit.start_byte, edit.new_end_byte});
        }
        if (m_edited.size() > max_tracked_edits) {
            ByteRange all = m_edited.front();
            for (const auto range : m_edited)
                all = {std::min(all.start, range.start), std::max(all.end, range.end)};
            m_edited.assign(1, all);
        }
    }

    // Fills in where `parsed`'s tree differs from this one, around the part on screen.
    void describe(Parsed& parsed, ByteRange shown) const
    {
        if (!m_tree || !parsed.tree)
            return;
        // The start is held at 0: a view starting at 20000 is compared from 3616, one starting at
        // 5000 from 0.
        const ByteRange window{shown.start > compared_margin_bytes ? shown.start - compared_margin_bytes : 0,
                               shown.end + compared_margin_bytes};
        auto changed = changed_ranges(*m_tree, *parsed.tree, m_edited, window);
        if (!changed)
            return;
        parsed.since = m_generation;
        parsed.changed = std::move(*changed);
    }

private:
    TreePtr m_tree;
    std::optional<std::uint64_t> m_generation;
    std::vector<ByteRange> m_edited;  // in the offsets of the newest text
};

// Used by the worker's thread alone, so the highlighter and the posted tree need no lock. Both
// outlive a request, which lets the next one build on a partly parsed state.
class WorkLoop {
public:
    WorkLoop(std::shared_ptr<Shared> shared, LanguageId language)
        : m_shared(std::move(shared)), m_language(language), m_highlighter(fresh_highlighter())
    {
    }

    void run()
    {
        while (true) {
            std::unique_lock lock(m_shared->mutex);
            auto& mailbox = m_shared->mailbox;
            // The predicate is tested under the mutex before sleeping, so a notify sent while the
            // worker was parsing is not lost.
            m_shared->wake.wait(lock, [&] { return mailbox.request || !mailbox.retired.empty() || mailbox.shutdown; });
            // Retired trees go first, so that they are freed before the next parse.
            if (!mailbox.retired.empty()) {
                auto retired = std::exchange(mailbox.retired, {});
                lock.unlock();
                retired.clear();
                continue;
            }
            if (mailbox.shutdown)
                return;
            Request request = std::move(*mailbox.request);
            mailbox.request.reset();
            lock.unlock();
            if (work_on(std::move(request)) == Next::Exit)
                return;
        }
    }

private:
    enum class Next : std::uint8_t { Continue, Exit };

    Highlighter fresh_highlighter() const
    {
        return Highlighter::for_worker(m_language, m_shared->stream, m_shared->grammars);
    }

    // Builds the result from copies, so that the worker's highlighter keeps its own state for the
    // next edits. Without a main layer the tree stays null.
    Parsed prepare(std::uint64_t generation) const
    {
        Parsed parsed;
        parsed.generation = generation;
        if (const auto& main = m_highlighter.main())
            parsed.tree = copy_tree(main->tree());
        parsed.injections.reserve(m_highlighter.injections().size());
        for (const auto& injection : m_highlighter.injections())
            parsed.injections.push_back(injection.copy_without_parsers());
        return parsed;
    }

    Next work_on(Request request)
    {
        if (request.reparse) {
            m_highlighter = fresh_highlighter();
            m_posted.reset();
        }
        // Must run before the edits are moved into the buffer below.
        m_posted.apply_edits(request.edits);
        const ByteRange shown = request.shown;
        text::Buffer buffer =
            text::Buffer::for_syntax(std::move(request.text), std::move(request.edits), request.version);
        while (true) {
            std::optional<Parsed> prepared;
            if (m_highlighter.update(buffer) && !m_highlighter.continue_injections()) {
                prepared = prepare(request.generation);
                // Has to come before post(): it compares with the tree posted earlier and stores
                // that tree's generation, which post() overwrites.
                m_posted.describe(*prepared, shown);
            }
            std::unique_lock lock(m_shared->mutex);
            auto& mailbox = m_shared->mailbox;
            if (mailbox.shutdown)
                return Next::Exit;
            // A newer text is waiting: its edits are replayed onto the partly parsed state.
            if (mailbox.request)
                return Next::Continue;
            // No newer request exists at this point, and the lock is still held. A result dropped
            // above never reached m_posted, which goes on standing for the tree last posted.
            if (prepared) {
                auto replaced = m_posted.post(prepared->tree.get(), request.generation);
                auto older = std::exchange(mailbox.parsed, std::move(prepared));
                auto retired = std::exchange(mailbox.retired, {});
                if (m_shared->wake_owner)
                    m_shared->wake_owner();
                lock.unlock();
                return Next::Continue;  // `older`, `retired` and `replaced` are freed here, outside the lock
            }
        }
    }

    std::shared_ptr<Shared> m_shared;
    LanguageId m_language;
    Highlighter m_highlighter;
    Posted m_posted;
};

// A worker that failed answers no more: the owner, woken, falls back to parsing on its own thread.
void stopped_abnormally(Shared& shared)
{
    // Set before the wake, so that an owner who answers it by calling stopped() already sees true.
    shared.stopped.store(true, std::memory_order_release);
    const std::lock_guard lock(shared.mutex);
    if (shared.wake_owner)
        shared.wake_owner();
}

void work(std::shared_ptr<Shared> shared, LanguageId language)
{
    // An exception leaving a thread function would end the process, so the loop and the building
    // of its highlighter both run inside the try.
    try {
        WorkLoop loop(shared, language);
        loop.run();
    } catch (const std::exception& error) {
        log::target("orv::syntax::highlighter").error("syntax worker failed: {}", error.what());
        stopped_abnormally(*shared);
    } catch (...) {
        log::target("orv::syntax::highlighter").error("syntax worker failed");
        stopped_abnormally(*shared);
    }
}

}  // namespace

std::uint64_t replaced_bytes(std::span<const text::EditDelta> edits)
{
    std::uint64_t total = 0;
    for (const auto& edit : edits) {
        const std::uint64_t replaced = edit.old_end_byte > edit.start_byte ? edit.old_end_byte - edit.start_byte : 0;
        // Compares with the room left, since adding first could wrap. An edit replacing [10, 30)
        // adds 20, an insertion adds 0.
        if (replaced > std::numeric_limits<std::uint64_t>::max() - total)
            return std::numeric_limits<std::uint64_t>::max();
        total += replaced;
    }
    return total;
}

Result<BackgroundParse> BackgroundParse::spawn(LanguageId language, std::uint64_t stream, cache::Cache grammars)
{
    auto shared = std::make_shared<Shared>(stream, std::move(grammars));
    try {
        std::thread thread(work, shared, language);
        // Named from here, so that the name is in place before anybody can look.
        pthread_setname_np(thread.native_handle(), "orv-parse");
        thread.detach();
    } catch (const std::system_error& error) {
        return fail(error.what());
    }
    return BackgroundParse(std::move(shared));
}

BackgroundParse::BackgroundParse(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

// A moved-from optional stays engaged, hence the exchange. The methods that reach the mailbox read
// m_shared unchecked, so after a move the other object may only be assigned to or destroyed.
BackgroundParse::BackgroundParse(BackgroundParse&& other) noexcept
    : m_requested(std::exchange(other.m_requested, std::nullopt)), m_shared(std::move(other.m_shared))
{
}

BackgroundParse& BackgroundParse::operator=(BackgroundParse&& other) noexcept
{
    if (this != &other) {
        // The old worker holds its own reference to the shared state and would wait for ever if it
        // were not told to stop before the pointer is replaced.
        stop();
        m_requested = std::exchange(other.m_requested, std::nullopt);
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

BackgroundParse::~BackgroundParse() { stop(); }

void BackgroundParse::stop()
{
    if (!m_shared)
        return;
    // Declared outside the locked block, so that the request's text is freed after the mutex is
    // released.
    std::optional<Request> dropped;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->mailbox.shutdown = true;
        m_shared->wake_owner = nullptr;
        dropped = std::exchange(m_shared->mailbox.request, std::nullopt);
    }
    m_shared->wake.notify_one();
    m_shared.reset();
}

void BackgroundParse::send(const text::Rope& text, std::span<const text::EditDelta> edits, std::uint64_t generation,
                           std::uint64_t version, ByteRange shown)
{
    m_requested = generation;
    {
        const std::lock_guard lock(m_shared->mutex);
        auto& slot = m_shared->mailbox.request;
        // A request not yet taken keeps its queued edits, while its text, generation, version and
        // view are overwritten with the newest.
        Request request = slot ? std::move(*slot) : Request{};
        request.text = text.fork();
        request.generation = generation;
        request.version = version;
        request.shown = shown;
        // A queue of 1000 edits takes 24 more but not 25. The byte limit counts this call's edits
        // only. A request marked for reparse stays so, because its dropped edits can no longer be
        // replayed.
        const bool fits = !request.reparse && request.edits.size() + edits.size() <= max_queued_edits &&
                          replaced_bytes(edits) <= max_replaced_bytes;
        if (fits) {
            request.edits.insert(request.edits.end(), edits.begin(), edits.end());
        } else {
            request.reparse = true;
            request.edits.clear();
        }
        slot = std::move(request);
    }
    m_shared->wake.notify_one();
}

std::optional<Parsed> BackgroundParse::collect()
{
    const std::lock_guard lock(m_shared->mutex);
    return std::exchange(m_shared->mailbox.parsed, std::nullopt);
}

// The callback runs with the mutex held, so calling collect() or has_result() from inside it would
// deadlock. Setting it does not announce a result posted earlier.
void BackgroundParse::on_result(std::function<void()> wake)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->wake_owner = std::move(wake);
}

// The worker empties this pile between requests and when it posts a result, so a tree handed in
// during a parse waits until then.
void BackgroundParse::retire(TreePtr tree, std::vector<Injection> injections)
{
    if (!tree && injections.empty())
        return;
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->mailbox.retired.push_back({std::move(tree), std::move(injections)});
    }
    m_shared->wake.notify_one();
}

Backlog BackgroundParse::backlog() const
{
    const std::lock_guard lock(m_shared->mutex);
    const auto& request = m_shared->mailbox.request;
    return request ? Backlog{1, request->edits.size()} : Backlog{};
}

bool BackgroundParse::stopped() const { return m_shared->stopped.load(std::memory_order_acquire); }

bool BackgroundParse::has_result() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->mailbox.parsed.has_value();
}

}  // namespace orv::syntax::highlighter
