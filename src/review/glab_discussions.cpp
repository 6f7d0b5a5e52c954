/*
 * Fetches the discussions of a merge request through the client and turns a discussion into the
 * review comments of one thread. The pages arrive as arrays printed back to back in one output, so
 * they are parsed in turn and their elements joined in order. A page that does not parse or is no
 * array fails the whole read. Turning a discussion into comments is a separate step, in which
 * missing members give empty values.
 */
#include "review/glab_discussions.h"

#include <istream>
#include <optional>
#include <streambuf>
#include <string>

namespace orv::review::glab {

namespace {

constexpr std::string_view white_space = " \t\n\r";

// Lets the JSON parser read a view in place and tells how far it got, so that the value after
// it can be read next.
class ViewBuffer : public std::streambuf {
public:
    // Holds pointers into the viewed bytes and no copy, so those bytes must outlive the buffer.
    // The end of the view reads as the end of the stream.
    explicit ViewBuffer(std::string_view bytes)
    {
        // The get area is only ever read.
        auto* first = const_cast<char*>(bytes.data());
        setg(first, first, first + bytes.size());
    }
    // The distance from the start of the view to the next unread byte. An array ends at its
    // closing bracket, so after parsing the first value of "[1][2]" this is 3.
    [[nodiscard]] std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }
};

// What a page that is no list of discussions says about it.
std::string refusal(const Json& page)
{
    const auto& message = child(page, "message");
    return "GitLab returned no discussions: " + (message.is_string() ? message.get<std::string>() : std::string());
}

struct Line {
    std::uint64_t number = 0;
    std::string side;
};

// Only JSON integers from zero up count: -1, 4.0 and the text "12" all give none.
std::optional<std::uint64_t> line_number(const Json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// A new line wins: it is where the comment shows in the diff as it stands.
std::optional<Line> line_of(const Json& position)
{
    if (const auto line = line_number(child(position, "new_line")))
        return Line{*line, "RIGHT"};
    if (const auto line = line_number(child(position, "old_line")))
        return Line{*line, "LEFT"};
    return std::nullopt;
}

// A note with no type, or an empty one, is kept like the two named types; a system note is dropped
// whatever its type.
bool kept(const Json& note)
{
    if (is_true(note, "system"))
        return false;
    const auto& type = child(note, "type");
    if (!type.is_string())
        return true;
    const auto& word = type.get_ref<const std::string&>();
    return word.empty() || word == "DiffNote" || word == "DiscussionNote";
}

void anchor(gh::ReviewComment& comment, const Json& note)
{
    const auto& position = child(note, "position");
    const auto& original = child(note, "original_position");
    const Json* anchor = position.is_object() ? &position : original.is_object() ? &original : nullptr;
    if (!anchor)
        return;

    auto path = text(*anchor, "new_path");
    // The old path stands in only when the new one is missing or empty.
    comment.path = path.empty() ? text(*anchor, "old_path") : std::move(path);
    comment.base_sha = text(*anchor, "base_sha");
    comment.start_sha = text(*anchor, "start_sha");
    comment.head_sha = text(*anchor, "head_sha");
    // Positions of other types keep their path and commit ids but get no line and no side.
    if (text(*anchor, "position_type") != "text")
        return;

    // Lines come from both positions, whichever gave the path. With new_line 12 now and old_line 9
    // originally, line is 12, original_line 9 and side "RIGHT". With the original alone, line
    // stays unset, original_line is 9 and side "LEFT".
    const auto now = position.is_object() ? line_of(position) : std::nullopt;
    const auto before = original.is_object() ? line_of(original) : std::nullopt;
    if (now)
        comment.line = now->number;
    if (before)
        comment.original_line = before->number;
    else if (now)
        comment.original_line = now->number;
    if (now)
        comment.side = now->side;
    else if (before)
        comment.side = before->side;
}

}  // namespace

Result<std::vector<Json>> discussions(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                                      std::uint64_t iid)
{
    std::vector<std::string> args{"api"};
    for (auto& arg : project.api())
        args.push_back(std::move(arg));
    args.push_back("--paginate");
    args.push_back(rest_project(project) + "/merge_requests/" + std::to_string(iid) + "/discussions?per_page=100");
    const auto out = run(glab, dir, args);
    if (!out)
        return tl::unexpected(out.error());
    return read_discussions(*out);
}

Result<std::vector<Json>> read_discussions(std::string_view output)
{
    std::vector<Json> found;
    for (;;) {
        // Skipping white space first lets a newline after the last array end the loop instead of
        // reaching the parser, which fails on empty input.
        const auto start = output.find_first_not_of(white_space);
        if (start == std::string_view::npos)
            return found;
        output.remove_prefix(start);

        ViewBuffer buffer(output);
        std::istream in(&buffer);
        Json page;
        try {
            in >> page;
        } catch (const Json::exception& problem) {
            return fail(std::string("GitLab returned no discussions: ") + problem.what());
        }
        if (!page.is_array())
            return fail(refusal(page));
        for (auto& discussion : page)
            found.push_back(std::move(discussion));
        // Drops exactly what was parsed. An array takes at least two bytes, so each round shortens
        // the output and the loop ends.
        output.remove_prefix(buffer.consumed());
    }
}

std::vector<gh::ReviewComment> thread_comments(const Json& discussion)
{
    std::vector<gh::ReviewComment> comments;
    const auto& notes = child(discussion, "notes");
    if (!notes.is_array())
        return comments;
    const auto thread = text(discussion, "id");
    std::optional<std::uint64_t> first;
    for (const auto& note : notes) {
        if (!kept(note))
            continue;
        gh::ReviewComment comment;
        comment.id = number_of(note, "id").value_or(0);
        comment.thread_id = thread;
        comment.body = text(note, "body");
        comment.author.login = text(child(note, "author"), "username");
        comment.created_at = text(note, "created_at");
        anchor(comment, note);
        // Set before the first id is recorded, so the thread's first kept comment replies to
        // nothing and later ones refer to that first comment, not to the one before them. With a
        // system note 7 and then notes 8 and 9, 8 has no parent and 9 refers to 8.
        comment.in_reply_to_id = first;
        if (!first)
            first = comment.id;
        comments.push_back(std::move(comment));
    }
    return comments;
}

}  // namespace orv::review::glab
