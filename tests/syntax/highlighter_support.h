#pragma once
// Drives highlighters to a settled state and compares them with a fresh parse.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "syntax/cache/cache.h"
#include "syntax/grammar.h"
#include "syntax/highlighter/highlighter.h"
#include "text/buffer.h"

namespace orv::test {

namespace hl = syntax::highlighter;

// Polls as an editor does, one update and one injection slice per frame, until nothing remains.
// A worker answers asynchronously, so waits between frames; gives up after a generous bound.
// `unfinished` counts the updates that left the main layer unsettled.
inline bool settle(hl::Highlighter& highlighter, text::Buffer& buffer, std::size_t* unfinished = nullptr)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        const bool main = highlighter.update(buffer);
        const bool remaining = highlighter.continue_injections();
        if (main && !remaining)
            return true;
        if (unfinished && !main)
            ++*unfinished;
        if (highlighter.worker() || !main)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The spans of a fresh parse. A parse resumed after its time slice may recover from syntax
// errors differently than an uninterrupted one, so on a busy machine an interrupted parse that
// met errors is tried again.
inline std::vector<syntax::HighlightSpan> fresh_spans(syntax::LanguageId language, std::string_view text)
{
    text::Buffer buffer(text);
    for (int attempt = 1;; ++attempt) {
        auto highlighter = hl::Highlighter::new_blocking(language);
        std::size_t unfinished = 0;
        settle(highlighter, buffer, &unfinished);
        const auto& main = highlighter.main();
        const bool errors = main && main->tree() && ts_node_has_error(ts_tree_root_node(main->tree()));
        if (unfinished == 0 || !errors || attempt == 100)
            return highlighter.highlights(0, buffer.text().size(), buffer);
    }
}

inline void replace(text::Buffer& buffer, std::size_t start, std::size_t end, std::string_view with)
{
    const ByteRange range{start, end};
    buffer.edit({text::Edit{std::string(with), range}}, std::span(&range, 1), text::UndoKind::Other);
}

// The number of this process's threads with the name.
inline std::size_t threads_named(std::string_view name)
{
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        count += line == name ? 1 : 0;
    }
    return count;
}

inline bool wait_until(const std::function<bool()>& condition)
{
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the compilation of one language until opened, and tells when somebody waits on it.
class Gate {
public:
    explicit Gate(syntax::LanguageId held) : m_held(held) {}

    syntax::cache::Cache cache()
    {
        return syntax::cache::Cache([this](syntax::LanguageId id) {
            if (id == m_held) {
                std::unique_lock lock(m_mutex);
                m_waiting = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_open; });
            }
            return syntax::compile(id);
        });
    }

    void wait_for_waiter()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_waiting; });
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    syntax::LanguageId m_held;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

}  // namespace orv::test
