// Look-ups that run while views are built: syntax styles per highlighted span, and embedded
// files per icon.

#include <benchmark/benchmark.h>

#include "assets.h"
#include "theme.h"

namespace {

// Times theme and asset look-ups, handing each result to DoNotOptimize so the compiler cannot drop
// calls whose values go unused.
void syntax_style_with_fallback(benchmark::State& state)
{
    // Made before the loop, so building the theme stays out of the figure.
    const auto theme = orv::theme::one_dark();
    const std::string_view keys[] = {
        "keyword",    "comment.doc", "punctuation.bracket.angle", "string.special.symbol", "variable.parameter.builtin",
        "no.such.key"};
    for (auto _ : state) {
        for (const auto key : keys)
            benchmark::DoNotOptimize(theme.syntax_style(key));
    }
    // Counts look-ups, not passes: with six keys, 1,000 iterations are 6,000 items, while the time
    // per iteration still covers all six.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(keys)));
}
BENCHMARK(syntax_style_with_fallback);

void asset_get(benchmark::State& state)
{
    const std::string_view paths[] = {"icons/x.svg", "icons/lang-rs.svg", "themes/nord.toml", "icons/missing.svg"};
    for (auto _ : state) {
        for (const auto path : paths)
            benchmark::DoNotOptimize(orv::assets::Assets::get(path));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(paths)));
}
BENCHMARK(asset_get);

void theme_list(benchmark::State& state)
{
    // One iteration is one whole listing, so no item count is set.
    for (auto _ : state)
        benchmark::DoNotOptimize(orv::theme::Theme::available(std::nullopt));
}
BENCHMARK(theme_list);

}  // namespace
