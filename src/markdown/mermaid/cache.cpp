#include "markdown/mermaid/cache.h"

#include <bit>
#include <random>
#include <unordered_map>
#include <utility>

#include "base/siphash.h"
#include "markdown/mermaid/layout.h"
#include "markdown/mermaid/parse.h"
#include "markdown/mermaid/quenz.h"

namespace orv::markdown::mermaid {

namespace fw = framework;

namespace {

// The keys are fixed for the process; the map mixes them with a seed of its own so that crafted
// sources cannot pile into one bucket.
struct SeededHash {
    std::uint64_t seed = std::random_device{}() | (std::uint64_t{std::random_device{}()} << 32);
    std::size_t operator()(std::uint64_t key) const
    {
        std::uint64_t z = key ^ seed;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return static_cast<std::size_t>(z ^ (z >> 31));
    }
};

// The source is kept beside its entry: a key is only 64 bits, and a block crafted to share one
// must not be shown another block's diagram.
struct Stored {
    std::string source;
    std::shared_ptr<const Cached> entry;
};

struct LayoutCache {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, Stored, SeededHash> map;
};

constexpr std::size_t eviction_threshold = 256;

LayoutCache& layout_cache()
{
    static LayoutCache* const created = new LayoutCache;  // lives for the whole process
    return *created;
}

std::shared_ptr<const Cached> make_entry(Cached::Error error)
{
    return std::make_shared<const Cached>(Cached{std::move(error)});
}

using LayoutResult = Result<std::shared_ptr<const Diagram>>;

void complete(std::uint64_t key, const std::shared_ptr<const Cached>& pending_entry,
              const std::shared_ptr<PendingLayout>& pending, LayoutResult result, fw::App& app)
{
    auto entry = result ? std::make_shared<const Cached>(Cached{Cached::Ready{std::move(*result)}})
                        : make_entry({std::move(result.error().message)});
    {
        auto& cache = layout_cache();
        const std::lock_guard lock(cache.mutex);
        // Only over its own pending entry: the key may have left the map, or another source
        // sharing it may have taken its place meanwhile.
        if (const auto found = cache.map.find(key); found != cache.map.end() && found->second.entry == pending_entry)
            found->second.entry = std::move(entry);
    }
    std::vector<std::function<void()>> wakers;
    {
        const std::lock_guard lock(pending->mutex);
        pending->done = true;
        wakers = std::exchange(pending->wakers, {});
    }
    for (auto& wake : wakers)
        wake();
    refresh_windows(app);
}

std::shared_ptr<const Cached> start_flow(std::uint64_t key, parse::FlowGraph graph, fw::TextSystem& text_system,
                                         fw::App& app)
{
    // Quenz's limits come before any label is measured: a large state diagram would otherwise
    // measure thousands of labels on the main thread only to be refused.
    if (auto limits = quenz::check_limits(graph); !limits)
        return make_entry({std::move(limits.error().message)});
    AppMeasure measure(text_system);
    auto text = layout::prepare_flow(graph, measure);
    auto pending = std::make_shared<PendingLayout>();
    auto entry = std::make_shared<const Cached>(Cached{Cached::Pending{pending}});
    app.background_spawn([graph = std::move(graph), text = std::move(text)]() -> LayoutResult {
           auto drawn = layout::paint_flow(graph, text);
           if (!drawn)
               return tl::unexpected(std::move(drawn.error()));
           auto diagram = std::make_shared<const Diagram>(std::move(*drawn));
           fill_meshes(*diagram);
           return diagram;
       })
        .then(app, [key, entry, pending](LayoutResult result,
                                         fw::App& app) { complete(key, entry, pending, std::move(result), app); })
        .detach();
    return entry;
}

std::shared_ptr<const Cached> lay_out(std::uint64_t key, std::string_view source, fw::TextSystem& text_system,
                                      fw::App& app)
{
    auto parsed = parse::parse(source);
    if (!parsed)
        return make_entry({std::move(parsed.error().message)});
    return std::visit(
        [&](auto& diagram) -> std::shared_ptr<const Cached> {
            using D = std::decay_t<decltype(diagram)>;
            if constexpr (std::is_same_v<D, parse::Diagram::Flow>) {
                return start_flow(key, std::move(diagram), text_system, app);
            } else {
                AppMeasure measure(text_system);
                auto drawn = [&] {
                    if constexpr (std::is_same_v<D, parse::Diagram::Sequence>)
                        return layout::layout_sequence(diagram, measure);
                    else
                        return layout::layout_pie(diagram, measure);
                }();
                return std::make_shared<const Cached>(
                    Cached{Cached::Ready{std::make_shared<const Diagram>(std::move(drawn))}});
            }
        },
        parsed->value);
}

}  // namespace

std::uint64_t layout_key(std::string_view source, const fw::TextSystem& text_system)
{
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&text_system));
    char bytes[8];
    for (std::size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(address >> (8 * i));
    return siphash({source, "\xFF", {bytes, sizeof bytes}});
}

std::shared_ptr<const Cached> cached_layout(std::string_view source, fw::TextSystem& text_system, fw::App& app)
{
    return cached_layout_keyed(layout_key(source, text_system), source, text_system, app);
}

std::shared_ptr<const Cached> cached_layout_keyed(std::uint64_t key, std::string_view source,
                                                  fw::TextSystem& text_system, fw::App& app)
{
    auto& cache = layout_cache();
    {
        const std::lock_guard lock(cache.mutex);
        if (const auto found = cache.map.find(key); found != cache.map.end() && found->second.source == source)
            return found->second.entry;
    }
    // No parse, measurement or layout under the lock.
    auto entry = lay_out(key, source, text_system, app);
    const std::lock_guard lock(cache.mutex);
    if (cache.map.size() >= eviction_threshold)
        std::erase_if(cache.map, [](const auto& item) {
            return !std::holds_alternative<Cached::Pending>(item.second.entry->value);
        });
    cache.map.insert_or_assign(key, Stored{std::string(source), entry});
    return entry;
}

fw::Task<void> prepare(std::span<const std::string> sources, fw::TextSystem& text_system, fw::App& app)
{
    std::vector<std::shared_ptr<PendingLayout>> waiting;
    for (const auto& source : sources) {
        const auto entry = cached_layout(source, text_system, app);
        if (const auto* pending = std::get_if<Cached::Pending>(&entry->value))
            waiting.push_back(pending->layout);
    }
    auto state = std::make_shared<fw::detail::TaskState<void>>(app.dispatcher());
    // Waits for the records one after another; a record finished already is passed at once. No
    // thread blocks: the pool that would wait also runs the layouts.
    struct Warmup : std::enable_shared_from_this<Warmup> {
        std::vector<std::shared_ptr<PendingLayout>> records;
        std::size_t next = 0;
        // Held as pending work holds its task: dropping the handle cancels it, and then the
        // next wake-up ends here.
        std::shared_ptr<fw::detail::TaskState<void>> task;
        void advance()
        {
            if (task->cancelled())
                return;
            for (; next < records.size(); ++next) {
                auto& record = *records[next];
                const std::lock_guard lock(record.mutex);
                if (!record.done) {
                    record.wakers.push_back([self = shared_from_this()] { self->advance(); });
                    return;
                }
            }
            task->complete({});
        }
    };
    auto warmup = std::make_shared<Warmup>();
    warmup->records = std::move(waiting);
    warmup->task = state;
    warmup->advance();
    return fw::Task<void>(std::move(state));
}

std::optional<AnchorGeometry> anchor_geometry(const Cached& entry, float content_width)
{
    const auto* ready = std::get_if<Cached::Ready>(&entry.value);
    if (!ready)
        return std::nullopt;
    const auto& drawn = ready->diagram->layout();
    const float factor = display_factor(content_width, drawn.width);
    auto rows = scaled_rows(drawn, factor);
    AnchorGeometry geometry;
    geometry.row_heights = std::move(rows.row_heights);
    geometry.anchors = std::move(rows.anchors);
    geometry.height = drawn.height * factor;
    return geometry;
}

std::size_t cache_size()
{
    auto& cache = layout_cache();
    const std::lock_guard lock(cache.mutex);
    return cache.map.size();
}

void clear_cache()
{
    auto& cache = layout_cache();
    std::unordered_map<std::uint64_t, Stored, SeededHash> dropped;
    {
        const std::lock_guard lock(cache.mutex);
        dropped.swap(cache.map);
    }
}

}  // namespace orv::markdown::mermaid
