#pragma once
// The process-wide grammar cache: every language compiles at most once, on first use, and its
// grammar is shared by every view that highlights. Editors poll and never wait; callers that
// may wait (the parse worker, warm-up, one-shot highlighting) block on the result.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "syntax/grammar.h"
#include "syntax/language.h"

namespace orv::syntax::cache {

struct Pending {};
struct Ready {
    std::optional<GrammarHandle> grammar;  // nothing: this language has no grammar
};
using Poll = std::variant<Ready, Pending>;

using Compiler = std::function<std::optional<Grammar>(LanguageId)>;

class Cache {
public:
    // Compiles with syntax::compile.
    Cache();
    // With another compiler, so that the cache's own behaviour can be observed.
    explicit Cache(Compiler compiler);

    // The one instance the program uses, created on first use.
    static Cache& global();

    // Compiles on this thread if nobody has started, else waits for whoever did.
    std::optional<GrammarHandle> grammar(LanguageId);
    // Never waits: the first call for a language starts its "grammar-compile" thread.
    Poll poll_grammar(LanguageId);
    // Starts the "grammar-warmup" thread over the paths' languages and the common ones.
    void warm_grammars(std::span<const std::filesystem::path> paths);

    // Languages asked for so far (those with a grammar to ask about).
    std::size_t slot_count() const;

private:
    struct Shared;
    // Shared with the detached threads, which may outlive this object.
    std::shared_ptr<Shared> m_shared;
};

std::optional<GrammarHandle> grammar(LanguageId);
Poll poll_grammar(LanguageId);
void warm_grammars(std::span<const std::filesystem::path> paths);

// The languages the warm-up thread fetches, in order: the paths' own, then the common ones.
std::vector<LanguageId> warm_up_list(std::span<const std::filesystem::path> paths);

}  // namespace orv::syntax::cache
