// GitLab's answers about merge requests and their discussions, over any input: the client's
// output read as pages of discussions, and any JSON value taken for a merge request node and for
// a discussion. Beside not crashing, a node reads or fails only for its number, and a comment
// only answers a comment of its own thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "review/glab_discussions.h"
#include "review/glab_requests.h"

namespace {

using namespace orv;
namespace glab = review::glab;

std::optional<glab::Json> parse(std::string_view text)
{
    try {
        return glab::Json::parse(text);
    } catch (const glab::Json::exception&) {
        return std::nullopt;
    }
}

void check_node(const glab::Json& node)
{
    const bool numbered = glab::number_of(node, "iid").value_or(0) != 0;
    const auto listed = glab::summary(node);
    const auto short_status = glab::brief(node);
    const auto full = glab::detail(node);
    verify(listed.has_value() == numbered && short_status.has_value() == numbered && full.has_value() == numbered,
           "a merge request node fails only for its number");
    if (!numbered) {
        verify(listed.error().message == "GitLab returned a merge request without a number",
               "a node without a number says so");
        return;
    }
    verify(short_status->reference == "!" + std::to_string(short_status->number), "a brief is named by its number");
    verify(listed->state == "OPEN" || listed->state == "CLOSED" || listed->state == "MERGED",
           "a state is one of three");
    verify(full->comments.empty(), "discussions are not read from the node");
}

void check_discussion(const glab::Json& discussion)
{
    const auto comments = glab::thread_comments(discussion);
    for (std::size_t i = 0; i < comments.size(); ++i) {
        verify(comments[i].in_reply_to_id.has_value() == (i > 0), "only the first comment opens the thread");
        if (i > 0)
            verify(*comments[i].in_reply_to_id == comments[0].id, "a reply answers the first comment");
        verify(!comments[i].side || comments[i].line || comments[i].original_line, "a side comes with a line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto pages = glab::read_discussions(text)) {
        for (const auto& discussion : *pages)
            check_discussion(discussion);
    } else {
        verify(pages.error().message.starts_with("GitLab returned no discussions: "), "a refusal says so");
    }

    if (const auto value = parse(text)) {
        check_node(*value);
        check_discussion(*value);
        if (value->is_array())
            for (const auto& element : *value)
                check_node(element);
    }
    return 0;
}
