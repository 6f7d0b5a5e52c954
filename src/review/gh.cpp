#include "review/gh.h"

#include "base/strings.h"

namespace orv::review::gh {

std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks)
{
    if (checks.empty())
        return std::nullopt;
    ChecksSummary summary;
    for (const auto& check : checks) {
        const auto conclusion = ascii_lower(check.conclusion);
        const auto state = ascii_lower(check.state);
        const auto status = ascii_lower(check.status);
        const bool passed =
            conclusion == "success" || conclusion == "neutral" || conclusion == "skipped" || state == "success";
        const bool running = status == "queued" || status == "pending" || status == "in_progress" ||
                             state == "pending" || state == "expected";
        if (passed)
            ++summary.passed;
        else if (running || (conclusion.empty() && state.empty()))
            // A finished run that reports no outcome has not told us it failed.
            ++summary.running;
        else
            summary.failing.emplace_back(check.name, check.link);
    }
    return summary;
}

}  // namespace orv::review::gh
