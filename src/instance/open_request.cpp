/*
 * Turns open requests into JSON and back, makes their paths absolute and cuts long path lists into
 * batches. A request holds one of three kinds: Paths and Documents share the list code, reached
 * through path_list, while RestoreSession takes its own branch in each operation. Failures come
 * back as a Result, and one bad path or request fails the whole call instead of being skipped.
 * Parsing from text goes through parsed_text to the overload that takes a JSON value.
 */
#include "instance/open_request.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_name.h"
#include "base/utf8_text.h"

namespace orv::instance {

namespace {

using nlohmann::json;

// The text a"b comes out as "a\"b". Control characters and bytes that are not UTF-8 pass
// unchanged, so this is no JSON string.
std::string debug_quoted(std::string_view text)
{
    // Debug rendering only: escape what would make the list ambiguous.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string debug_list(const std::vector<std::string>& paths)
{
    std::string out = "[";
    for (std::size_t i = 0; i < paths.size(); ++i)
        out += (i ? ", " : "") + debug_quoted(paths[i]);
    return out + "]";
}

// Reading the folder can fail, for example when it was deleted; the error_code overload gives that
// as a value instead of an exception.
Result<std::string> current_folder()
{
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    if (error)
        return fail("Could not read the current folder: " + error.message());
    return here.string();
}

// Joins a relative path to the current folder and rebuilds it: "." and empty components go,
// ".." stays, links stay unresolved.
Result<std::string> made_absolute(const std::string& path)
{
    if (path.empty())
        return fail("cannot make an empty path absolute");
    // An absolute path is returned as it stands, including any "." or doubled slashes in it.
    if (path.front() == '/')
        return path;
    auto here = current_folder();
    if (!here)
        return tl::unexpected(here.error());
    // From /home/u, the path ./a//../b joins to /home/u/./a//../b and is rebuilt as
    // /home/u/a/../b.
    const std::string joined = *here + "/" + path;
    std::string out;
    std::size_t start = 0;
    // The bound includes size() itself, where a trailing slash leaves an empty last component.
    // After the last component start is size() + 1, which ends the loop.
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos)
            end = joined.size();
        const std::string_view component(joined.data() + start, end - start);
        if (!component.empty() && component != ".") {
            out += '/';
            out += component;
        }
        start = end + 1;
    }
    // Nothing is left when "." is joined to the root folder, and that means the root itself.
    return out.empty() ? std::string("/") : out;
}

// A path in JSON is stored as every JSON record of Orv's stores it, so a name that is not UTF-8
// travels as its bytes.
json path_json(const std::string& path) { return json_name(path); }

// Gives nothing both for a value that is not a string and for a string that name_from_json cannot
// turn back into a name.
std::optional<std::string> path_of_json(const json& item)
{
    if (!item.is_string())
        return std::nullopt;
    auto path = name_from_json(item.get_ref<const std::string&>());
    if (!path)
        return std::nullopt;
    return std::move(*path);
}

// Looks at the disk and follows links. A missing or unreadable path counts as no folder, so it is
// sorted with the files rather than failing.
bool names_folder(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// Puts folders before everything else, keeping the given order within each group, then fills
// batches up to batch_budget. An empty list still gives one request without paths, so the request
// itself is not lost.
template <class Kind>
Result<std::vector<OpenRequest>> split(std::vector<std::string> paths)
{
    std::vector<OpenRequest> out;
    if (paths.empty()) {
        out.emplace_back(Kind{});
        return out;
    }
    std::vector<std::string> ordered;
    ordered.reserve(paths.size());
    std::vector<std::string> others;
    for (auto& path : paths)
        (names_folder(path) ? ordered : others).push_back(std::move(path));
    for (auto& path : others)
        ordered.push_back(std::move(path));

    Kind current;
    std::size_t total = 0;
    for (auto& path : ordered) {
        // Measures the JSON text, quotes and escapes included, because that is what gets sent; it
        // can be longer than the name itself.
        const std::size_t size = path_json(path).dump().size();
        // One more byte is counted for the comma, so with a budget of 100 a path of 99 just fits
        // and one of 100 is refused. Every path that passes therefore fits into an empty batch.
        if (size >= batch_budget)
            return fail("Path is too long to open");
        // With a budget of 100 and sizes 60, 30 and 20, the total goes to 61 and then 92; the
        // third would make 113, so it opens a new batch at 21. The braces and the kind's name
        // around the list are not counted.
        if (total + size + 1 > batch_budget && !current.paths.empty()) {
            out.emplace_back(std::move(current));
            // The moved-from value has no dependable content, so a fresh one replaces it before
            // the next path is added.
            current = Kind{};
            total = 0;
        }
        current.paths.push_back(std::move(path));
        total += size + 1;
    }
    out.emplace_back(std::move(current));
    return out;
}

// kind only names the request in the error text. The paths keep their order in the array.
Result<std::vector<std::string>> parse_path_list(const json& value, std::string_view kind)
{
    if (!value.is_array())
        return fail(std::string(kind) + " needs an array of paths");
    std::vector<std::string> paths;
    for (const auto& item : value) {
        auto path = path_of_json(item);
        if (!path)
            return fail(std::string(kind) + " needs an array of paths");
        paths.push_back(std::move(*path));
    }
    return paths;
}

// Null is a valid answer, an empty optional inside a successful result, and differs from the error
// for a wrong value.
Result<std::optional<std::uint32_t>> parse_after(const json& value)
{
    if (value.is_null())
        return std::optional<std::uint32_t>{};
    // The parser stores non-negative integers as unsigned, but a value built in code from a signed
    // int is stored as signed, hence the second test. A number such as 1.0 is a float and is
    // refused.
    if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
        return fail("after must be a process id or null");
    const auto number = value.get<std::uint64_t>();
    // 4294967295 is the largest id accepted. The check comes before the cast, which would turn
    // 4294967296 into 0.
    if (number > std::numeric_limits<std::uint32_t>::max())
        return fail("after must be a process id or null");
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
}

// Takes two forms, ["/s", 42] and {"path": "/s", "after": 42}. The array needs both entries, with
// null for no process; the object may leave "after" out, and its other members are ignored.
Result<OpenRequest> parse_restore(const json& value)
{
    RestoreSession restore;
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string())
            return fail("RestoreSession needs a path and a process id");
        // Read as plain text without name_from_json, matching to_json, which writes this path as
        // an ordinary JSON string.
        restore.path = value[0].get<std::string>();
        auto after = parse_after(value[1]);
        if (!after)
            return tl::unexpected(after.error());
        restore.after = *after;
        return OpenRequest(std::move(restore));
    }
    if (!value.is_object())
        return fail("RestoreSession needs an object");
    const auto path = value.find("path");
    if (path == value.end() || !path->is_string())
        return fail("RestoreSession needs a path");
    restore.path = path->get<std::string>();
    if (const auto after = value.find("after"); after != value.end()) {
        auto parsed = parse_after(*after);
        if (!parsed)
            return tl::unexpected(parsed.error());
        restore.after = *parsed;
    }
    return OpenRequest(std::move(restore));
}

Result<json> parsed_text(std::string_view text)
{
    // With exceptions turned off, a syntax error gives a discarded value, which has to be checked
    // before any other use.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return fail("not valid JSON");
    return value;
}

}  // namespace

// Null for a RestoreSession, so callers must rule that kind out before using the pointer.
const std::vector<std::string>* OpenRequest::path_list() const
{
    if (const auto* paths = std::get_if<Paths>(&m_value))
        return &paths->paths;
    if (const auto* documents = std::get_if<Documents>(&m_value))
        return &documents->paths;
    return nullptr;
}

// Casting const away is allowed here because this overload runs only on a request that is not
// const.
std::vector<std::string>* OpenRequest::path_list()
{
    return const_cast<std::vector<std::string>*>(std::as_const(*this).path_list());
}

// Consumes the request. When a path fails, the earlier ones are already rewritten, but the caller
// receives only the error.
Result<OpenRequest> OpenRequest::absolute() &&
{
    if (auto* restore = std::get_if<RestoreSession>(&m_value)) {
        auto path = made_absolute(restore->path);
        if (!path)
            return tl::unexpected(path.error());
        restore->path = std::move(*path);
        return std::move(*this);
    }
    // The pointer cannot be null here, since the restore branch above has returned.
    for (auto& entry : *path_list()) {
        auto path = made_absolute(entry);
        if (!path)
            return tl::unexpected(path.error());
        entry = std::move(*path);
    }
    return std::move(*this);
}

// A restore has one path and is passed on whole, without the size check that split makes.
Result<std::vector<OpenRequest>> OpenRequest::batches() &&
{
    if (is_restore())
        return std::vector<OpenRequest>{std::move(*this)};
    if (auto* paths = std::get_if<Paths>(&m_value))
        return split<Paths>(std::move(paths->paths));
    return split<Documents>(std::move(std::get<Documents>(m_value).paths));
}

std::string OpenRequest::debug() const
{
    if (const auto* paths = std::get_if<Paths>(&m_value))
        return "Paths(" + debug_list(paths->paths) + ")";
    if (const auto* documents = std::get_if<Documents>(&m_value))
        return "Documents(" + debug_list(documents->paths) + ")";
    const auto& restore = std::get<RestoreSession>(m_value);
    const std::string after = restore.after ? "Some(" + std::to_string(*restore.after) + ")" : "None";
    return "RestoreSession { path: " + debug_quoted(restore.path) + ", after: " + after + " }";
}

std::string debug(const std::vector<OpenRequest>& requests)
{
    std::string out = "[";
    for (std::size_t i = 0; i < requests.size(); ++i)
        out += (i ? ", " : "") + requests[i].debug();
    return out + "]";
}

// The lists go through path_json and so can carry names that are not UTF-8; a restore's path
// cannot and is refused.
Result<std::string> to_json(const OpenRequest& request)
{
    if (const auto* restore = std::get_if<RestoreSession>(&request.value())) {
        // Must come before dump(), which throws on invalid UTF-8.
        if (!is_valid_utf8(restore->path))
            return fail("path contains invalid UTF-8 characters");
        const std::string after = restore->after ? std::to_string(*restore->after) : "null";
        // Put together by hand, so "path" stands before "after"; a json object would write its
        // keys in sorted order.
        return "{\"RestoreSession\":{\"path\":" + json(restore->path).dump() + ",\"after\":" + after + "}}";
    }
    auto paths = json::array();
    for (const auto& path : *request.path_list())
        paths.push_back(path_json(path));
    const char* name = request.is_paths() ? "Paths" : "Documents";
    // A braced pair of a string and a value becomes an object with one member, for example
    // {"Paths":["/a"]}.
    return json{{name, std::move(paths)}}.dump();
}

// Joins texts that are already JSON, so the pieces need no further escaping. An empty list gives
// "[]".
Result<std::string> to_json(const std::vector<OpenRequest>& requests)
{
    std::string out = "[";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto one = to_json(requests[i]);
        if (!one)
            return tl::unexpected(one.error());
        if (i)
            out += ',';
        out += *one;
    }
    return out + "]";
}

Result<OpenRequest> parse_open_request(const json& value)
{
    // Exactly one member is allowed: with two, it would be unclear which kind was meant, and with
    // none begin() could not be read.
    if (!value.is_object() || value.size() != 1)
        return fail("an open request is an object with one of Paths, Documents or RestoreSession");
    // The key and value are read through an iterator that lives here: binding to what
    // `*items().begin()` yields would refer into a temporary gone by the next line.
    const auto entry = value.begin();
    const std::string& name = entry.key();
    const json& inner = entry.value();
    if (name == "Paths") {
        auto paths = parse_path_list(inner, name);
        if (!paths)
            return tl::unexpected(paths.error());
        return OpenRequest(Paths{std::move(*paths)});
    }
    if (name == "Documents") {
        auto paths = parse_path_list(inner, name);
        if (!paths)
            return tl::unexpected(paths.error());
        return OpenRequest(Documents{std::move(*paths)});
    }
    if (name == "RestoreSession")
        return parse_restore(inner);
    return fail("unknown open request \"" + name + "\"");
}

Result<OpenRequest> parse_open_request(std::string_view text)
{
    auto value = parsed_text(text);
    if (!value)
        return tl::unexpected(value.error());
    return parse_open_request(*value);
}

// Keeps the order of the array. "[]" gives an empty list, not an error, while one bad request
// discards those parsed before it.
Result<std::vector<OpenRequest>> parse_open_requests(std::string_view text)
{
    auto value = parsed_text(text);
    if (!value)
        return tl::unexpected(value.error());
    if (!value->is_array())
        return fail("expected an array of open requests");
    std::vector<OpenRequest> out;
    for (const auto& item : *value) {
        auto request = parse_open_request(item);
        if (!request)
            return tl::unexpected(request.error());
        out.push_back(std::move(*request));
    }
    return out;
}

}  // namespace orv::instance
