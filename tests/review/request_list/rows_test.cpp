/*
 * Checks the functions that turn a pull request summary into what the request list shows: label
 * colours, icon, badge, checks chip, header, count and empty texts, and the meta line. Tests that
 * need a request start from request() and change only the fields they are about. Expected colours
 * come from the same theme object that is passed to the functions, and the current time is passed
 * in too, so no result depends on the clock.
 */
#include "review/request_list/rows.h"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "theme.h"

namespace orv::review::panel {
namespace {

// The static is built on the first call and lives until the program ends, so references to it stay
// valid in every test.
const theme::Theme& dark()
{
    static const auto theme = theme::one_dark();
    return theme;
}

gh::PrSummary request()
{
    gh::PrSummary made;
    made.number = 42;
    made.title = "Fix";
    made.state = "OPEN";
    made.author.login = "ann";
    made.head_ref_name = "fix";
    made.base_ref_name = "main";
    made.updated_at = "2024-04-29T10:00:00Z";
    return made;
}

gh::StatusCheck check(const char* conclusion, const char* status)
{
    gh::StatusCheck made;
    made.name = "ci";
    made.conclusion = conclusion;
    made.status = status;
    return made;
}

TEST(RequestRows, LabelColoursParseAsHexadecimalOfAtMost32Bits)
{
    const auto red = label_colour("d73a4a");
    ASSERT_TRUE(red);
    EXPECT_EQ(label_colour("#d73a4a"), red);
    EXPECT_EQ(label_colour("##d73a4a"), red);
    EXPECT_EQ(label_colour("+d73a4a"), red);
    EXPECT_EQ(*red, theme::from_rgba(0xd7, 0x3a, 0x4a, 255));
    // The limit is on the value, not on the number of digits: "123456789" needs 33 bits and is
    // refused, while the nine digits of "000000001" below still fit.
    for (const char* bad : {"", "#", "+", "zz", "-1", "123456789", "d73a4a ", "#+"})
        EXPECT_EQ(label_colour(bad), std::nullopt) << bad;
    // Higher bits go; the value 1 is a blue near black.
    EXPECT_EQ(label_colour("000000001"), theme::from_rgba(0, 0, 1, 255));
    // The top byte ff is dropped instead of being read as alpha, which leaves 00, 00, 01 with
    // alpha 255.
    EXPECT_EQ(label_colour("ff000001"), theme::from_rgba(0, 0, 1, 255));
}

TEST(RequestRows, StateIconsBadgesAndChecks)
{
    const auto& t = dark();
    struct Case {
        const char* name;
        std::string state;
        bool draft;
        std::string decision;
        Shown icon;
        std::optional<Shown> badge;
    };
    // The cases fix the precedence. A merged or closed state decides the icon before the draft
    // flag does, and a draft badge hides the review decision. States match in any case and an
    // empty one counts as open, but decisions must be in capitals.
    const std::vector<Case> cases{
        {"open", "OPEN", false, "", {"pr", t.success}, std::nullopt},
        {"empty state", "", false, "REVIEW_REQUIRED", {"pr", t.success}, Shown{"Review required", t.warning}},
        {"open draft approved", "OPEN", true, "APPROVED", {"pr", t.text_muted}, Shown{"Draft", t.text_muted}},
        {"merged draft", "merged", true, "", {"git-merge", t.accent}, Shown{"Draft", t.text_muted}},
        {"closed", "Closed", false, "CHANGES_REQUESTED", {"circle-x", t.error}, Shown{"Changes requested", t.error}},
        {"approved", "OPEN", false, "APPROVED", {"pr", t.success}, Shown{"Approved", t.success}},
        {"a decision in another case", "OPEN", false, "approved", {"pr", t.success}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        r.state = c.state;
        r.is_draft = c.draft;
        r.review_decision = c.decision;
        EXPECT_EQ(state_icon(r, t), c.icon);
        EXPECT_EQ(badge(r, t), c.badge);
    }

    auto r = request();
    EXPECT_EQ(checks_chip(r, t), std::nullopt);
    // Two failed, one running and, after the loop, five passed. The chip counts only the most
    // urgent group present, so the erasures below uncover the groups one by one.
    r.status_check_rollup = {check("FAILURE", "COMPLETED"), check("FAILURE", "COMPLETED"), check("", "IN_PROGRESS")};
    for (int i = 0; i < 5; ++i)
        r.status_check_rollup.push_back(check("SUCCESS", "COMPLETED"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(checks_chip(r, t), (Shown{"2 failed", t.error}));
    r.status_check_rollup.erase(r.status_check_rollup.begin(), r.status_check_rollup.begin() + 2);
    EXPECT_EQ(checks_chip(r, t), (Shown{"1 running", t.warning}));
    r.status_check_rollup.erase(r.status_check_rollup.begin());
    EXPECT_EQ(checks_chip(r, t), (Shown{"5 passed", t.success}));
}

TEST(RequestRows, TextsOfTheHeaderTheMessagesAndTheMetaLine)
{
    EXPECT_EQ(header_title(forge::Kind::GitHub), "Pull Requests");
    EXPECT_EQ(header_title(forge::Kind::GitLab), "Merge Requests");
    EXPECT_EQ(reference(forge::Kind::GitHub, 12), "#12");
    EXPECT_EQ(reference(forge::Kind::GitLab, 7), "!7");
    EXPECT_EQ(empty_text("all", forge::Kind::GitHub), "No pull requests · r to refresh");
    EXPECT_EQ(empty_text("merged", forge::Kind::GitLab), "No merged merge requests · r to refresh");
    EXPECT_EQ(count_text(3, "open", false, std::nullopt), "3 open");
    EXPECT_EQ(count_text(3, "all", false, std::nullopt), "3 total");
    EXPECT_EQ(count_text(3, "open", true, std::nullopt), std::nullopt);
    EXPECT_EQ(count_text(3, "open", false, std::string("boom")), std::nullopt);

    // This is 50 hours after the update time set in request(), which the meta line rounds down to
    // "2 days ago".
    const auto now = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(12);
    auto r = request();
    // Only 1 takes the singular. The pair with 2 comes last because the request keeps that count
    // for the line break check after the loop.
    for (const auto& [files, expected] :
         std::vector<std::pair<std::uint64_t, std::string>>{{1, "ann · fix → main · 2 days ago · 1 file"},
                                                            {0, "ann · fix → main · 2 days ago · 0 files"},
                                                            {2, "ann · fix → main · 2 days ago · 2 files"}}) {
        r.changed_files = files;
        EXPECT_EQ(meta_line(r, now), expected);
    }
    // A branch name with a line break stays on the line.
    r.head_ref_name = "a\nb";
    EXPECT_EQ(meta_line(r, now), "ann · a b → main · 2 days ago · 2 files");
}

}  // namespace
}  // namespace orv::review::panel
