/*
 * Runs GitLab API requests through the glab command line tool and picks values out of the JSON
 * that comes back. graphql is the centre: it builds the arguments, runs the tool and turns
 * transport, parse and GraphQL errors into one failed Result, and page_through, review_state and
 * refs build their queries on top of it. merge_request_in then steps down to the merge request
 * inside the answer. The small readers at the end accept a value of any JSON type and give an
 * empty result for an absent or unsuitable member, so callers can chain them without checking each
 * level.
 */
#include "review/glab_api.h"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace orv::review::glab {

namespace {

// With 100 nodes to a page this bounds one read at 5000 nodes, and it also stops a server that
// keeps announcing another page.
constexpr int max_pages = 50;

// The member `name` of an object, or null when the value is no object or lacks it.
const Json* member(const Json& value, std::string_view name)
{
    if (!value.is_object())
        return nullptr;
    const auto found = value.find(std::string(name));
    return found == value.end() ? nullptr : &*found;
}

// GraphQL answers null for an object it cannot find, so null and an absent member are treated
// alike.
bool missing(const Json* value) { return value == nullptr || value->is_null(); }

// The doubled braces are fmt's escape for single ones. The connection and the fields become part
// of the query text unescaped, while the path, iid and cursor travel as variables. `$after` may be
// null, and the first page is asked for without it.
std::string page_query(std::string_view connection, std::string_view fields)
{
    return fmt::format("query($path: ID!, $iid: String!, $after: String) {{ project(fullPath: $path) {{ "
                       "mergeRequest(iid: $iid) {{ {}(first: 100, after: $after) {{ pageInfo {{ hasNextPage "
                       "endCursor }} nodes {{ {} }} }} }} }} }}",
                       connection, fields);
}

}  // namespace

// The same host with another project path. The repo argument is expected to end in the old path,
// and what stands before it is kept: with path `group/app` and repo `git.local/group/app`, moving
// to `other/app` gives `git.local/other/app`.
Project Project::at(std::string_view new_path) const
{
    Project moved{std::string(new_path), host, repo};
    if (repo) {
        std::string_view front = *repo;
        if (front.ends_with(path))
            front.remove_suffix(path.size());
        moved.repo = std::string(front) + std::string(new_path);
    }
    return moved;
}

// Host arguments for `glab api`; without a host none are given and the client chooses one itself.
// Commands that take a repository use repo_args instead.
std::vector<std::string> Project::api() const
{
    if (!host)
        return {};
    return {"--hostname", *host};
}

std::vector<std::string> Project::repo_args() const
{
    if (!repo)
        return {};
    return {"-R", *repo};
}

// One line, with invalid UTF-8 replaced; the default error handler of dump would throw on such
// bytes.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::vector<Variable> merge_request_variables(const Project& project, std::uint64_t iid)
{
    // The iid is sent as text because the queries declare `$iid` as `String!`; the numeric
    // alternative of a variable would go out as a JSON number.
    return {{"path", project.path}, {"iid", std::to_string(iid)}};
}

// The result points into `data`, so the caller must keep that document alive and unchanged while
// using it. The project is checked first, which lets the message tell a wrong project from a wrong
// number.
Result<const Json*> merge_request_in(const Json& data, const Project& project, std::uint64_t iid)
{
    const auto* found = member(data, "project");
    if (missing(found))
        return fail(fmt::format("GitLab project {} was not found", project.path));
    const auto* request = member(*found, "mergeRequest");
    if (missing(request))
        return fail(fmt::format("Merge request !{} was not found", iid));
    return request;
}

// Returns the `data` member alone, or JSON null when the answer has none; merge_request_in reports
// such a null as a project that was not found.
Result<Json> graphql(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                     std::string_view query, std::span<const Variable> variables, std::chrono::milliseconds deadline)
{
    std::vector<std::string> args{"api"};
    for (auto& arg : project.api())
        args.push_back(std::move(arg));
    args.insert(args.end(), {"graphql", "-f", "query=" + std::string(query)});
    for (const auto& variable : variables) {
        // `-f` passes the value as a plain string, so a project path or cursor that looks like a
        // number, `true` or `@name` stays text. `-F` lets the client infer the type, which is what
        // turns digits into a JSON number.
        if (const auto* value = std::get_if<std::string>(&variable.value)) {
            args.insert(args.end(), {"-f", variable.name + "=" + *value});
        } else {
            args.insert(args.end(),
                        {"-F", variable.name + "=" + std::to_string(std::get<std::uint64_t>(variable.value))});
        }
    }
    const auto out = glab.run(dir, args, std::nullopt, deadline);
    if (!out)
        return tl::unexpected(out.error());

    Json answer;
    try {
        answer = Json::parse(trim_white_space(*out));
    } catch (const Json::exception& problem) {
        return fail(std::string("GitLab returned no JSON: ") + problem.what());
    }
    // Looked at before `data`, since a GraphQL answer may carry both; partial data next to an
    // error is dropped.
    if (const auto* errors = member(answer, "errors"); errors && errors->is_array() && !errors->empty()) {
        const auto* message = member(errors->front(), "message");
        return fail("GitLab: " + (message && message->is_string() ? message->get<std::string>() : "request failed"));
    }
    // Moved out, not copied: a copy of a deeply nested answer would recurse as deep.
    if (!answer.is_object())
        return Json();
    const auto data = answer.find("data");
    return data == answer.end() ? Json() : std::move(*data);
}

// Hands the nodes to `visit` in order until it returns true. The result is true when a visit
// stopped the reading and false when the pages ran out. Nodes are visited as their page arrives,
// so a failure on a later page comes after earlier nodes were already seen. For 250 nodes it makes
// three requests, of 100, 100 and 50.
Result<bool> page_through(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                          std::uint64_t iid, std::string_view connection, std::string_view fields,
                          const std::function<bool(const Json&)>& visit)
{
    const auto query = page_query(connection, fields);
    std::optional<std::string> cursor;
    for (int page = 1;; ++page) {
        // Built anew for each page, so that only the latest cursor is sent as `after`.
        auto variables = merge_request_variables(project, iid);
        if (cursor)
            variables.push_back({"after", *cursor});
        const auto data = graphql(glab, dir, project, query, variables);
        if (!data)
            return tl::unexpected(data.error());
        const auto request = merge_request_in(*data, project, iid);
        if (!request)
            return tl::unexpected(request.error());
        const auto* nodes_of = member(**request, connection);
        if (missing(nodes_of))
            return fail(fmt::format("GitLab did not answer about {}", connection));

        if (const auto* nodes = member(*nodes_of, "nodes"); nodes && nodes->is_array()) {
            for (const auto& node : *nodes)
                if (visit(node))
                    return true;
        }
        const auto* page_info = member(*nodes_of, "pageInfo");
        const auto* more = page_info ? member(*page_info, "hasNextPage") : nullptr;
        // Anything but a JSON true counts as the last page.
        if (!more || !more->is_boolean() || !more->get<bool>())
            return false;
        const auto* next = member(*page_info, "endCursor");
        // More pages are promised here, so going on without a cursor would read the first page
        // again.
        if (!next || !next->is_string())
            return fail(fmt::format("GitLab gave a page of {} with no way to the next", connection));
        // Reached only when page 50 says that more follow; a list that ends exactly there has
        // already returned.
        if (page == max_pages)
            return fail(fmt::format("Too many pages of {} to read through", connection));
        cursor = next->get<std::string>();
    }
}

// The name of the mutation serves twice, as the field in the query and as the key of its result.
// It must be one whose input takes just a project path and an iid.
Result<void> review_state(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                          std::uint64_t iid, std::string_view mutation)
{
    const auto query = fmt::format(
        "mutation($path: ID!, $iid: String!) {{ {}(input: {{ projectPath: $path, iid: $iid }}) {{ errors }} }}",
        mutation);
    const auto data = graphql(glab, dir, project, query, merge_request_variables(project, iid));
    if (!data)
        return tl::unexpected(data.error());
    const auto* result = member(*data, mutation);
    // A refused mutation reports its reason in its own `errors` list inside `data`, which graphql
    // does not look at.
    const auto* errors = result ? member(*result, "errors") : nullptr;
    if (errors && errors->is_array() && !errors->empty() && errors->front().is_string())
        return fail("GitLab: " + errors->front().get<std::string>());
    return {};
}

Result<DiffRefs> refs(const tool::Tool& glab, const std::filesystem::path& dir, const Project& project,
                      std::uint64_t iid)
{
    constexpr std::string_view query = "query($path: ID!, $iid: String!) { project(fullPath: $path) { "
                                       "mergeRequest(iid: $iid) { diffRefs { baseSha headSha startSha } } } }";
    const auto data = graphql(glab, dir, project, query, merge_request_variables(project, iid));
    if (!data)
        return tl::unexpected(data.error());
    const auto request = merge_request_in(*data, project, iid);
    if (!request)
        return tl::unexpected(request.error());
    DiffRefs found;
    // The order follows the fields of DiffRefs, base, start and head, and not the order in the
    // query. A missing base or start is left empty; only the head is required.
    if (const auto* shas = member(**request, "diffRefs"))
        found = {text(*shas, "baseSha"), text(*shas, "startSha"), text(*shas, "headSha")};
    if (found.head.empty())
        return fail("GitLab did not name the merge request head");
    return found;
}

Result<std::string> run(const tool::Tool& glab, const std::filesystem::path& dir, const std::vector<std::string>& args,
                        std::optional<std::string_view> input)
{
    // The output comes back as the tool printed it: unlike graphql, nothing here parses it or
    // looks for errors inside it.
    return glab.run(dir, args, input);
}

// Percent-encodes every byte except the unreserved characters of URLs, so a slash cannot split the
// segment: `group/app` becomes `group%2Fapp`.
std::string encode_segment(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, a byte above 0x7F would be negative and index before the start of
        // `hex`. As unsigned, 0xC3 splits into 12 and 3 and gives `%C3`.
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (kept) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0xF];
        }
    }
    return encoded;
}

std::string rest_project(const Project& project)
{
    // A path that is all dots would still be a dot segment, which URL handling folds away.
    if (project.path == ".")
        return "projects/%2E";
    if (project.path == "..")
        return "projects/%2E%2E";
    return "projects/" + encode_segment(project.path);
}

std::optional<std::uint64_t> number_of(const Json& value, std::string_view name)
{
    const auto* found = member(value, name);
    if (!found)
        return std::nullopt;
    // Tested first because is_number_integer is true for unsigned values as well, and one above
    // the signed maximum would not survive the int64 read below.
    if (found->is_number_unsigned())
        return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        const auto number = found->get<std::int64_t>();
        return number < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(number));
    }
    if (!found->is_string())
        return std::nullopt;
    // GraphQL often sends ids as strings, so `"42"` reads as 42 like the number would. Fractions,
    // booleans and null have already answered none.
    return decimal(found->get_ref<const std::string&>());
}

std::optional<std::uint64_t> decimal(std::string_view digits)
{
    // from_chars accepts no plus sign, so one is removed here: `+7` gives 7, while `+`, `++7`,
    // `-7` and ` 7` give none.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The text holds only digits by now, so this catches overflow: 18446744073709551615 is the
    // largest number accepted.
    if (problem != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::string text(const Json& value, std::string_view name)
{
    const auto* found = member(value, name);
    return found && found->is_string() ? found->get<std::string>() : std::string();
}

// Gives a shared null for an absent member, so calls can be nested without checks. Otherwise the
// reference points into `value` and lives no longer than it does.
const Json& child(const Json& value, std::string_view name)
{
    static const Json none;
    const auto* found = member(value, name);
    return found ? *found : none;
}

bool is_true(const Json& value, std::string_view name)
{
    const auto& found = child(value, name);
    // The type is checked first because get<bool> throws on other types; the string `"true"` and
    // the number 1 count as false.
    return found.is_boolean() && found.get<bool>();
}

}  // namespace orv::review::glab
