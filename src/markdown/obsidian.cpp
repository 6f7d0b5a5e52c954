/*
 * Recognises note syntax in text with regular expressions and turns it into markers, embeds and
 * inline runs. `take_callout_marker` works on blocks that are already built and edits them in
 * place, `embed_in` tests one whole paragraph text and looks its file up through `resolve_embed`,
 * and `push_obsidian_text` splits running text, handing what lies between its matches to
 * `push_refs`. The matches are byte ranges into the text last given to the matcher, so that text
 * must stay unchanged while they are read.
 */
#include "markdown/obsidian.h"

#include "base/strings.h"
#include "base/utf8_text.h"
#include "markdown/pattern.h"

namespace orv::markdown {
namespace {

// Group 1 is the type, group 2 the title up to the end of the line; a fold sign is accepted but
// not kept. "[!Note]- My title" gives "Note" and "My title".
constexpr std::string_view callout_pattern = R"(^\[!([A-Za-z][A-Za-z0-9_-]*)\][+-]?[ \t]*([^\n]*))";
// Matches the whole text, with the extension in either case. What follows "|" is accepted and
// dropped: "![[photo.PNG|300]]" has the target "photo.PNG".
constexpr std::string_view embed_pattern = R"((?i)^!\[\[([^\]|\#]+\.(?:png|jpe?g|gif|webp|bmp|svg))(?:\|[^\]]*)?\]\]$)";
// In (?x) mode spaces are ignored and a bare "#" starts a comment, hence the escaped ones. At one
// position the alternatives are tried in order. A tag needs the start of the text, white space or
// "(" before it and a letter or "_" first, so "#12" is no tag.
constexpr std::string_view obsidian_pattern = "(?x)"
                                              "\n        (?P<comment>%%[\\s\\S]*?%%)"
                                              "\n        |(?P<embed>!?)\\[\\[(?P<target>[^\\]|\\#]+)(?:\\#(?P<heading>"
                                              "[^\\]|]*))?(?:\\|(?P<alias>[^\\]]*))?\\]\\]"
                                              "\n        |==(?P<mark>[^=\\n]+?)=="
                                              "\n        |(?P<pre>^|[\\s(])\\#(?P<tag>[\\p{L}_][\\p{L}\\p{N}_/-]*)";

struct ObsidianGroups {
    std::uint32_t comment, target, heading, alias, mark, pre, tag;
};

// The group numbers are looked up by name once; `verify` catches a name that the pattern no longer
// has.
const ObsidianGroups& obsidian_groups()
{
    static const ObsidianGroups groups = [] {
        const auto& pattern = fixed_pattern<obsidian_pattern>();
        const auto number = [&](std::string_view name) {
            const auto found = pattern.group(name);
            verify(found.has_value(), name);
            return *found;
        };
        return ObsidianGroups{number("comment"), number("target"), number("heading"), number("alias"),
                              number("mark"),    number("pre"),    number("tag")};
    }();
    return groups;
}

std::string_view slice(std::string_view text, regex::Range range)
{
    return text.substr(range.start, range.end - range.start);
}

// A piece of a group that took part in the match and is not empty once trimmed.
std::optional<std::string> trimmed_group(const regex::Matcher& matcher, std::uint32_t group, std::string_view text)
{
    const auto range = matcher.group(group);
    if (!range)
        return std::nullopt;
    const auto value = trim_white_space(slice(text, *range));
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

// The shown text is the alias, else target and heading, else the target; the link ignores the
// alias. "[[Plan#Costs|money]]" shows "money" and links to "wiki:Plan#Costs".
InlineRun wikilink_run(const regex::Matcher& matcher, std::string_view text, const InlineRun& style)
{
    const auto& groups = obsidian_groups();
    const auto target_range = matcher.group(groups.target);
    const std::string target(trim_white_space(target_range ? slice(text, *target_range) : std::string_view{}));
    const auto heading = trimmed_group(matcher, groups.heading, text);
    const auto alias = trimmed_group(matcher, groups.alias, text);
    InlineRun run = style;
    if (alias)
        run.text = *alias;
    else if (heading)
        run.text = target + " \u203A " + *heading;
    else
        run.text = target;
    run.link = "wiki:" + target + (heading ? "#" + *heading : "");
    return run;
}

}  // namespace

std::optional<CalloutMarker> take_callout_marker(std::vector<Block>& blocks)
{
    if (blocks.empty())
        return std::nullopt;
    auto* paragraph = std::get_if<Paragraph>(&blocks.front().value);
    if (paragraph == nullptr || paragraph->runs.empty())
        return std::nullopt;
    auto& first = paragraph->runs.front();
    // A marker written with styling or inside a link is ordinary content.
    if (first.link || first.bold || first.italic || first.code)
        return std::nullopt;
    auto& matcher = fixed_matcher<callout_pattern>();
    matcher.reset(first.text);
    const auto match = matcher.next();
    if (!match)
        return std::nullopt;
    const auto kind = matcher.group(1);
    const auto title = matcher.group(2);
    // Kind and title are copied out before `first.text` is replaced below, as the match ranges
    // index into it.
    CalloutMarker marker;
    marker.kind = ascii_lower(slice(first.text, *kind));
    marker.title = title ? std::string(trim_white_space(slice(first.text, *title))) : std::string();
    auto rest = std::string_view(first.text).substr(match->end);
    while (rest.starts_with('\n'))
        rest.remove_prefix(1);
    first.text = std::string(rest);
    if (first.text.empty())
        paragraph->runs.erase(paragraph->runs.begin());
    // A callout with nothing but a marker and title ends up with no blocks.
    if (paragraph->runs.empty())
        blocks.erase(blocks.begin());
    return marker;
}

std::optional<Embed> embed_in(std::string_view text, std::span<const std::filesystem::path> roots)
{
    const auto trimmed = trim_white_space(text);
    auto& matcher = fixed_matcher<embed_pattern>();
    matcher.reset(trimmed);
    if (!matcher.next())
        return std::nullopt;
    const auto target = matcher.group(1);
    Embed embed;
    embed.target = std::string(trim_white_space(slice(trimmed, *target)));
    embed.file = resolve_embed(roots, embed.target);
    return embed;
}

// Root order comes first, then folder order: a file in any folder of the first root wins over one
// directly in the second.
std::optional<std::filesystem::path> resolve_embed(std::span<const std::filesystem::path> roots,
                                                   std::string_view target)
{
    const std::filesystem::path name{std::string(trim_white_space(target))};
    for (const auto& root : roots) {
        for (const char* folder : {"", "attachments", "assets", "images", "files"}) {
            const auto candidate = *folder == '\0' ? root / name : root / folder / name;
            // With an error code, a path that cannot be examined counts as not found instead of
            // throwing.
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error))
                return candidate;
        }
    }
    return std::nullopt;
}

void push_obsidian_text(std::string_view text, const InlineRun& style, std::vector<InlineRun>& runs)
{
    const auto& groups = obsidian_groups();
    // `push_refs` runs between the calls of `next` below, so it must not use this same matcher.
    auto& matcher = fixed_matcher<obsidian_pattern>();
    matcher.reset(text);
    std::size_t pos = 0;
    while (const auto match = matcher.next()) {
        const auto pre = matcher.group(groups.pre);
        const auto plain_end = pre ? pre->end : match->start;
        if (plain_end > pos)
            push_refs(text.substr(pos, plain_end - pos), style, runs);
        if (matcher.group(groups.target)) {
            runs.push_back(wikilink_run(matcher, text, style));
        } else if (const auto mark = matcher.group(groups.mark)) {
            InlineRun run = style;
            run.text = std::string(slice(text, *mark));
            run.mark = true;
            runs.push_back(std::move(run));
        } else if (const auto tag = matcher.group(groups.tag)) {
            InlineRun run = style;
            std::string hashed(1, '#');
            hashed += slice(text, *tag);
            run.text = std::move(hashed);
            run.tag = true;
            runs.push_back(std::move(run));
        }
        // A comment enters none of the branches above; moving past it is what drops it.
        pos = match->end;
    }
    if (pos < text.size())
        push_refs(text.substr(pos), style, runs);
}

}  // namespace orv::markdown
