/*
 * Compiles each language's grammar at most once per cache and serves callers that block, callers
 * that poll and a warm-up thread. Whoever first flips a slot's started flag sees to the compile;
 * the others wait for its cell or peek at it. A failure is stored as nothing and not tried again.
 * The state sits in Shared, which the detached warm-up thread holds as well, so it can outlive the
 * Cache object.
 */
#include "syntax/cache/cache.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/log.h"

namespace orv::syntax::cache {

namespace {

// A write-once cell: unset until compiled, then a grammar or nothing for good.
struct Slot {
    // Claims the compile: exchange lets exactly one caller see false. It says nothing about the
    // result, which is in cell.
    std::atomic<bool> started = false;
    mutable std::mutex mutex;
    mutable std::condition_variable filled;
    // The outer optional tells whether the slot is filled, the inner one whether there is a
    // grammar.
    std::optional<std::optional<GrammarHandle>> cell;

    void set(std::optional<GrammarHandle> value)
    {
        {
            const std::lock_guard lock(mutex);
            if (cell)
                return;  // somebody was first; theirs stands
            cell = std::move(value);
        }
        filled.notify_all();
    }

    std::optional<std::optional<GrammarHandle>> peek() const
    {
        const std::lock_guard lock(mutex);
        return cell;
    }

    std::optional<GrammarHandle> wait() const
    {
        std::unique_lock lock(mutex);
        // The predicate covers a slot filled before the wait began as well as spurious wakeups.
        filled.wait(lock, [this] { return cell.has_value(); });
        return *cell;
    }
};

bool has_slot(LanguageId id)
{
    const auto value = static_cast<unsigned>(id);
    return value >= 1 && value <= 23;
}

// Linux takes names of at most 15 characters, and "grammar-compile" uses them all.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

constexpr int warmup_niceness = 10;

constexpr std::array common_languages{
    LanguageId::Markdown,   LanguageId::MarkdownInline, LanguageId::Rust,   LanguageId::Go,
    LanguageId::TypeScript, LanguageId::JavaScript,     LanguageId::Python, LanguageId::Ruby,
    LanguageId::Json,       LanguageId::Toml,           LanguageId::Yaml,
};

}  // namespace

struct Cache::Shared {
    Compiler compiler;
    mutable std::mutex mutex;
    std::map<LanguageId, std::shared_ptr<Slot>> slots;

    std::shared_ptr<Slot> slot(LanguageId id)
    {
        // Held for the lookup only. Compiling happens outside this lock, so one language does not
        // hold up another.
        const std::lock_guard lock(mutex);
        auto& slot = slots[id];
        if (!slot)
            slot = std::make_shared<Slot>();
        return slot;
    }

    // Fills the slot whatever happens: a waiter must never wait for good.
    static void fill(Slot& slot, const Compiler& compiler, LanguageId id)
    {
        std::optional<GrammarHandle> handle;
        try {
            if (auto grammar = compiler(id))
                handle = std::make_shared<const Grammar>(std::move(*grammar));
        } catch (const std::exception& error) {
            log::target("orv::syntax")
                .error("highlight grammar compilation for {} failed: {}", debug_name(id), error.what());
        } catch (...) {
            log::target("orv::syntax").error("highlight grammar compilation for {} failed", debug_name(id));
        }
        slot.set(std::move(handle));
    }

    std::optional<GrammarHandle> grammar(LanguageId id)
    {
        if (!has_slot(id))
            return std::nullopt;
        const auto target = slot(id);
        // The first caller compiles on its own thread; later ones, also after a poll has started
        // the work, just wait.
        if (!target->started.exchange(true))
            fill(*target, compiler, id);
        return target->wait();
    }

    Poll poll(LanguageId id)
    {
        if (!has_slot(id))
            return Ready{};
        const auto target = slot(id);
        if (!target->started.exchange(true))
            start_compile_thread(target, id);
        if (auto value = target->peek())
            return Ready{std::move(*value)};
        return Pending{};
    }

    void start_compile_thread(const std::shared_ptr<Slot>& target, LanguageId id)
    {
        try {
            // The thread owns a reference to the slot and a copy of the compiler, so it can finish
            // after the cache is gone.
            std::thread([target, compiler = compiler, id] {
                name_thread("grammar-compile");
                fill(*target, compiler, id);
            }).detach();
        } catch (const std::system_error& error) {
            // The started flag is already set, so nobody else would compile; without this a caller
            // of grammar would wait for good.
            target->set(std::nullopt);
            log::target("orv::syntax::cache").error("could not start highlight grammar compilation: {}", error.what());
        }
    }
};

Cache::Cache() : Cache([](LanguageId id) { return syntax::compile(id); }) {}

Cache::Cache(Compiler compiler) : m_shared(std::make_shared<Shared>()) { m_shared->compiler = std::move(compiler); }

Cache& Cache::global()
{
    static Cache instance;
    return instance;
}

std::optional<GrammarHandle> Cache::grammar(LanguageId id) { return m_shared->grammar(id); }

Poll Cache::poll_grammar(LanguageId id) { return m_shared->poll(id); }

void Cache::warm_grammars(std::span<const std::filesystem::path> paths)
{
    try {
        // The list is made on the caller's thread, so the paths need not outlive the call. With
        // two paths, indexes 0 and 1 run at normal priority and the niceness changes at index 2,
        // for this thread alone.
        std::thread([shared = m_shared, list = warm_up_list(paths), opened = paths.size()] {
            name_thread("grammar-warmup");
            for (std::size_t index = 0; index < list.size(); ++index) {
                // The common languages' grammars may never be used: they give way to the first frames.
                if (index == opened)
                    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), warmup_niceness);
                shared->grammar(list[index]);
            }
        }).detach();
    } catch (const std::system_error& error) {
        log::target("orv::syntax::cache").warn("could not start grammar warmup: {}", error.what());
    }
}

std::size_t Cache::slot_count() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->slots.size();
}

std::vector<LanguageId> warm_up_list(std::span<const std::filesystem::path> paths)
{
    std::vector<LanguageId> list;
    list.reserve(paths.size() + common_languages.size());
    // Adds one entry per path, duplicates included, because warm_grammars counts on the first
    // paths.size() entries being the opened files. A repeated language finds its slot already
    // filled.
    for (const auto& path : paths)
        list.push_back(language_for_path(path));
    list.insert(list.end(), common_languages.begin(), common_languages.end());
    return list;
}

std::optional<GrammarHandle> grammar(LanguageId id) { return Cache::global().grammar(id); }

Poll poll_grammar(LanguageId id) { return Cache::global().poll_grammar(id); }

void warm_grammars(std::span<const std::filesystem::path> paths) { Cache::global().warm_grammars(paths); }

}  // namespace orv::syntax::cache
