/*
 * Turns a gzip-compressed JSON catalogue linked into the program into typed records, and groups
 * its components into projects. The bytes from embedded_catalog() go through load_catalog(), which
 * inflates them and hands the text to parse_catalog(); errors travel up as Result values, and
 * catalog() ends the process on one. Projects and licence references hold indices into a Catalog,
 * so they make sense only beside the catalogue they came from. The process-wide state is the
 * catalogue and project list, each a function-local static, and the flag behind catalog_loaded().
 */
#include "licenses/catalog.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/utf8_text.h"

// Defined by the generated catalogue source that the program links; absent from programs that
// never show the licences, such as the one the build inspects for its libraries.
extern "C" {
// Weak symbols: a program that does not define them still links, and their addresses are then
// null, which embedded_catalog() tests.
[[gnu::weak]] extern const unsigned char orv_license_catalog_data[];
[[gnu::weak]] extern const std::size_t orv_license_catalog_size;
}

namespace orv::licenses {
namespace {

using nlohmann::json;

// An absent optional key gives an empty string, but a key that is present must hold a string even
// when it is optional; a JSON null is an error.
Result<std::string> string_at(const json& object, const char* key, bool required)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        if (required)
            return fail(std::string("missing \"") + key + "\"");
        return std::string();
    }
    if (!found->is_string())
        return fail(std::string("\"") + key + "\" is not a string");
    return found->get<std::string>();
}

// The pointer leads into the object passed in, so it is valid only while that JSON document lives
// unchanged.
Result<const json*> array_at(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end())
        return fail(std::string("missing \"") + key + "\"");
    if (!found->is_array())
        return fail(std::string("\"") + key + "\" is not an array");
    return &*found;
}

Result<LicenseReference> read_reference(const json& value)
{
    if (!value.is_object())
        return fail("a licence reference is not an object");
    const auto index = value.find("license");
    if (index == value.end())
        return fail("missing \"license\"");
    // The parser stores 3 as unsigned but -1 as signed and 3.0 as floating point, so the last two
    // fail here. The upper bound comes before the cast, which would turn 4294967296 into 0.
    // Whether the index exists is checked later, in parse_catalog(), once the licences are read.
    if (!index->is_number_unsigned() || index->get<std::uint64_t>() > UINT32_MAX)
        return fail("\"license\" is not a non-negative index");
    LicenseReference reference;
    reference.license = static_cast<std::uint32_t>(index->get<std::uint64_t>());
    auto prefix = string_at(value, "prefix", false);
    if (!prefix)
        return tl::unexpected(prefix.error());
    auto suffix = string_at(value, "suffix", false);
    if (!suffix)
        return tl::unexpected(suffix.error());
    reference.prefix = std::move(*prefix);
    reference.suffix = std::move(*suffix);
    return reference;
}

Result<Component> read_component(const json& value)
{
    if (!value.is_object())
        return fail("a component is not an object");
    Component component;
    // Pairs each required key with the field it fills, so one loop reads them all; the texts may
    // be empty, but the keys may not be absent.
    const std::pair<const char*, std::string*> strings[] = {{"name", &component.name},
                                                            {"version", &component.version},
                                                            {"website", &component.website},
                                                            {"source", &component.source},
                                                            {"description", &component.description}};
    for (const auto& [key, field] : strings) {
        auto text = string_at(value, key, true);
        if (!text)
            return tl::unexpected(text.error());
        *field = std::move(*text);
    }
    auto references = array_at(value, "licenses");
    if (!references)
        return tl::unexpected(references.error());
    for (const auto& item : **references) {
        auto reference = read_reference(item);
        if (!reference)
            return tl::unexpected(reference.error());
        component.licenses.push_back(std::move(*reference));
    }
    auto notices = array_at(value, "notices");
    if (!notices)
        return tl::unexpected(notices.error());
    for (const auto& notice : **notices) {
        if (!notice.is_string())
            return fail("a notice is not a string");
        component.notices.push_back(notice.get<std::string>());
    }
    return component;
}

Result<License> read_license(const json& value)
{
    if (!value.is_object())
        return fail("a licence is not an object");
    auto name = string_at(value, "name", true);
    if (!name)
        return tl::unexpected(name.error());
    auto text = string_at(value, "text", true);
    if (!text)
        return tl::unexpected(text.error());
    return License{std::move(*name), std::move(*text)};
}

Result<std::string> gunzip(std::span<const std::byte> bytes)
{
    // Inflates in 64 KiB steps: 100000 bytes of output arrive as one append of 65536 and one of
    // 34464. Empty or truncated input leaves inflate unable to progress, so the loop ends without
    // Z_STREAM_END and the result is an error.
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
    // format.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return fail("cannot start the gzip decoder");
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int status = Z_OK;
    char chunk[64 * 1024];
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof chunk - stream.avail_out);
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    // Released before the status is looked at, so the decoder's memory is freed on success and on
    // failure alike.
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return fail("the gzip stream is damaged or cut short");
    return out;
}

[[noreturn]] void stop(const Error& error)
{
    std::fprintf(stderr, "generated third-party notices must be valid: %s\n", error.message.c_str());
    std::abort();
}

// Atomic, so that a thread can ask whether the catalogue was read while another is still loading
// it.
std::atomic<bool> catalog_read = false;

}  // namespace

// Indexes the licences unchecked: the catalogue must be the one this reference was read with,
// where parse_catalog() has proved the index.
std::string LicenseReference::text(const Catalog& catalog) const
{
    std::string out;
    for (const std::string_view part :
         {std::string_view(prefix), std::string_view(catalog.licenses[license].text), std::string_view(suffix)}) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += "\n\n";
        out += part;
    }
    return out;
}

Result<Catalog> parse_catalog(std::string_view text)
{
    // The last argument turns exceptions off; a syntax error yields a discarded value instead.
    auto document = json::parse(text, nullptr, false);
    if (document.is_discarded())
        return fail("the catalogue is not JSON");
    if (!document.is_object())
        return fail("the catalogue is not a JSON object");
    Catalog catalog;
    auto components = array_at(document, "components");
    if (!components)
        return tl::unexpected(components.error());
    for (const auto& value : **components) {
        auto component = read_component(value);
        // The items stored so far give the zero-based position of the failing one, as in
        // "component 2: missing "name"".
        if (!component)
            return fail("component " + std::to_string(catalog.components.size()) + ": " + component.error().message);
        catalog.components.push_back(std::move(*component));
    }
    auto licenses = array_at(document, "licenses");
    if (!licenses)
        return tl::unexpected(licenses.error());
    for (const auto& value : **licenses) {
        auto license = read_license(value);
        if (!license)
            return fail("licence " + std::to_string(catalog.licenses.size()) + ": " + license.error().message);
        catalog.licenses.push_back(std::move(*license));
    }
    // References can be checked only now that both arrays are read. With 3 licences the valid
    // indices are 0 to 2, so an index of 3 fails; this is what lets LicenseReference::text() index
    // without a check.
    for (std::size_t i = 0; i < catalog.components.size(); ++i) {
        for (const auto& reference : catalog.components[i].licenses) {
            if (reference.license >= catalog.licenses.size())
                return fail("component " + std::to_string(i) + " refers to licence " +
                            std::to_string(reference.license) + " of " + std::to_string(catalog.licenses.size()));
        }
    }
    return catalog;
}

Result<Catalog> load_catalog(std::span<const std::byte> gzip)
{
    auto text = gunzip(gzip);
    if (!text)
        return tl::unexpected(text.error());
    return parse_catalog(*text);
}

std::vector<Project> build_projects(const Catalog& catalog)
{
    std::vector<Project> projects;
    // The keys view the names inside the catalogue, which must not change while the map is in use.
    std::unordered_map<std::string_view, std::size_t> by_name;
    for (std::size_t i = 0; i < catalog.components.size(); ++i) {
        const auto& component = catalog.components[i];
        // A new name is given the index of the project about to be appended, while a known name
        // keeps its own. Components named A, B, A give two projects, holding components 0 and 2,
        // and component 1.
        const auto [place, added] = by_name.try_emplace(component.name, projects.size());
        if (added)
            projects.emplace_back();
        auto& project = projects[place->second];
        project.components.push_back(i);
        for (const auto& reference : component.licenses) {
            // Equality covers prefix, suffix and index, so the same licence with another prefix
            // stays as a separate entry.
            if (std::find(project.licenses.begin(), project.licenses.end(), reference) == project.licenses.end())
                project.licenses.push_back(reference);
        }
        for (const auto& notice : component.notices) {
            if (std::find(project.notices.begin(), project.notices.end(), notice) == project.notices.end())
                project.notices.push_back(notice);
        }
    }
    return projects;
}

// "a\n b\n\n\nc" gives "a\nb" and "c": blank lines close a paragraph, and closing an empty one
// does nothing, so a run of them adds no empty entries.
std::vector<std::string> paragraphs(std::string_view text)
{
    std::vector<std::string> out;
    std::string current;
    const auto finish = [&] {
        if (!current.empty())
            out.push_back(std::exchange(current, {}));
    };
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // On a last line without a line feed this moves one past the end, which stops the loop.
        start = end + 1;
        line = trim_white_space(line);
        if (line.empty()) {
            finish();
            continue;
        }
        if (!current.empty())
            current += '\n';
        current += line;
    }
    // Text need not end in a blank line, so the last paragraph is closed here.
    finish();
    return out;
}

std::span<const std::byte> embedded_catalog()
{
    // The addresses are tested before the size is read, since reading an undefined weak symbol
    // would go through a null address. The empty span then fails to inflate, which makes catalog()
    // stop the program.
    if (&orv_license_catalog_size == nullptr || orv_license_catalog_data == nullptr)
        return {};
    return {reinterpret_cast<const std::byte*>(orv_license_catalog_data), orv_license_catalog_size};
}

const Catalog& catalog()
{
    // A local static is initialised once even if several threads call at the same time. The flag
    // is set only after a successful load, because stop() does not return.
    static const Catalog value = [] {
        auto loaded = load_catalog(embedded_catalog());
        if (!loaded)
            stop(loaded.error());
        catalog_read = true;
        return std::move(*loaded);
    }();
    return value;
}

const std::vector<Project>& projects()
{
    static const std::vector<Project> value = build_projects(catalog());
    return value;
}

bool catalog_loaded() { return catalog_read; }

}  // namespace orv::licenses
