#include "diff_view/comments.h"

#include <gtest/gtest.h>

namespace orv::diff_view {
namespace {

std::vector<std::string> bodies(const Comments& comments)
{
    std::vector<std::string> out;
    for (const auto& draft : comments.drafts())
        out.push_back(draft.body);
    return out;
}

TEST(Comments, OnlyTheDraftsTheHostTookGo)
{
    using Bodies = std::vector<std::string>;
    const struct {
        std::vector<std::size_t> posted;
        Bodies left;
    } cases[] = {
        {{}, {"a", "b", "c"}},
        {{1}, {"a", "c"}},
        {{2, 0}, {"b"}},
        {{0, 1, 2}, {}},
        // A place given twice, or past the end, takes nothing else with it.
        {{1, 1, 7}, {"a", "c"}},
    };
    for (const auto& c : cases) {
        Comments comments;
        for (const auto* body : {"a", "b", "c"}) {
            review::gh::DraftComment draft;
            draft.body = body;
            comments.add_draft(std::move(draft));
        }
        comments.drop_posted(c.posted);
        EXPECT_EQ(bodies(comments), c.left) << testing::PrintToString(c.posted);
    }
}

}  // namespace
}  // namespace orv::diff_view
