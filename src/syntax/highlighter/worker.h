#pragma once
// The "orv-parse" thread of a highlighter with a large text: it keeps its own highlighter over a
// copy of the text, takes the newest text and its edits from a mailbox, parses in short slices
// and posts the finished tree back, where the owner collects it on its next update, woken for it
// when it asked to be. It also
// frees the trees its owner no longer needs, so large trees are never freed on the owner's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/result.h"
#include "syntax/cache/cache.h"
#include "syntax/highlighter/injection.h"
#include "syntax/highlighter/layer.h"
#include "syntax/language.h"
#include "text/buffer.h"
#include "text/rope.h"

namespace orv::syntax::highlighter {

// Past either limit a request drops its edits and asks for a parse from scratch.
constexpr std::size_t max_queued_edits = 1'024;
constexpr std::uint64_t max_replaced_bytes = 262'144;

// The bytes that edits replace, saturating instead of wrapping.
std::uint64_t replaced_bytes(std::span<const text::EditDelta> edits);

struct Parsed {
    std::vector<Injection> injections;
    std::uint64_t generation = 0;
    TreePtr tree;
    // The generation of the tree posted before this one, when `changed` holds where this tree's
    // colours may differ from that tree's, edited as the text was since; nothing is known without.
    // All outside the part of the text on screen when it was sent counts as changed.
    std::optional<std::uint64_t> since;
    std::vector<ByteRange> changed;
};

struct Backlog {
    std::size_t waiting = 0;  // 1 while a request waits for the worker
    std::size_t edits = 0;    // the edits queued in it
    friend bool operator==(const Backlog&, const Backlog&) = default;
};

class BackgroundParse {
public:
    // Starts the thread; the error is the system's reason when it cannot start.
    [[nodiscard]] static Result<BackgroundParse> spawn(LanguageId language, std::uint64_t stream,
                                                       cache::Cache grammars);

    BackgroundParse(BackgroundParse&&) noexcept;
    BackgroundParse& operator=(BackgroundParse&&) noexcept;
    // Asks the thread to stop; it ends after its current slice at most, nobody waits for it.
    ~BackgroundParse();

    std::optional<std::uint64_t> requested() const { return m_requested; }
    // Hands over the newest text; queued requests the worker has not taken yet merge into it.
    // The tree's changes are looked for around `shown`, the part of the text on screen.
    void send(const text::Rope& text, std::span<const text::EditDelta> edits, std::uint64_t generation,
              std::uint64_t version, ByteRange shown);
    std::optional<Parsed> collect();
    // Called on the worker's thread each time a finished result waits to be collected, never
    // after this object is gone; it must only hand the news to the owner's thread.
    void on_result(std::function<void()> wake);
    // Frees the tree and injections on the worker thread.
    void retire(TreePtr tree, std::vector<Injection> injections);
    Backlog backlog() const;
    // Whether the thread ended abnormally.
    bool stopped() const;
    // Whether a finished result waits to be collected.
    bool has_result() const;

    struct Shared;

private:
    explicit BackgroundParse(std::shared_ptr<Shared> shared);
    void stop();

    std::optional<std::uint64_t> m_requested;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace orv::syntax::highlighter
