/*
 * Turns the environment and a JSON workload file into the settings of one diagnostics run, or into
 * an error. from_env settles the environment first, then reads the file, gives its text to
 * parse_workload and checks the values' ranges last. parse_workload takes an array or an object,
 * and both forms end in read_field, which numbers the fields by their place in field_names. Faults
 * in the JSON are kept in the reader, so the helpers return only a bool and parse_workload fetches
 * the error once.
 */
#include "diagnostics/driver/config.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "benchmark/release.h"
#include "diagnostics/harness.h"
#include "files/io.h"
#include "json/reader.h"

namespace orv::diagnostics {

namespace {

// The order must match the enumerators of Kind: kind_name indexes with the enum value and
// kind_from_name casts the index back, so "edits" at 3 is Kind::Edits.
constexpr std::array<std::string_view, 8> kind_names{
    "empty-launch", "project-launch", "existing-window", "edits",
    "deep-scroll",  "wrapped-lines",  "parse-burst",     "load-during-input",
};

// A field's place here is its number in read_field, in the array form and in the seen table, so
// these must change together.
constexpr std::array<std::string_view, 6> field_names{"schema_version", "id",        "kind",
                                                      "fixture",        "secondary", "samples"};
// The one field an object may leave out. The array form still needs a value in its place, null for
// none.
constexpr std::size_t secondary_field = 4;

bool read_kind(json::Reader& in, Kind& out)
{
    std::string name;
    if (!in.read_string(name))
        return false;
    const auto kind = kind_from_name(name);
    if (!kind) {
        in.fail(fmt::format("unknown variant `{}`", name), in.token_offset());
        return false;
    }
    out = *kind;
    return true;
}

bool read_secondary(json::Reader& in, std::optional<std::string>& out)
{
    if (in.read_null()) {
        out.reset();
        return true;
    }
    std::string path;
    if (!in.read_string(path))
        return false;
    out = std::move(path);
    return true;
}

// Callers pass a number below six, so the default case is field 5, samples.
bool read_field(json::Reader& in, std::size_t field, Workload& out)
{
    switch (field) {
    case 0:
        return in.read_u32(out.schema_version);
    case 1:
        return in.read_string(out.id);
    case 2:
        return read_kind(in, out.kind);
    case 3:
        return in.read_string(out.fixture);
    case 4:
        return read_secondary(in, out.secondary);
    default:
        return in.read_u64(out.samples);
    }
}

bool read_array(json::Reader& in, Workload& out)
{
    if (!in.begin_array())
        return false;
    std::size_t at = 0;
    while (in.next_element()) {
        // Tested before reading: a seventh element would otherwise reach read_field as 6 and
        // overwrite samples.
        if (at == field_names.size()) {
            in.fail(fmt::format("invalid length: expected {} elements", field_names.size()), in.token_offset());
            return false;
        }
        if (!read_field(in, at, out))
            return false;
        ++at;
    }
    // The loop also ends when the reader has failed, and that first error must stand. A sound
    // array of four elements gives "invalid length 4, expected 6 elements".
    if (!in.failed() && at < field_names.size())
        in.fail(fmt::format("invalid length {}, expected {} elements", at, field_names.size()), in.token_offset());
    return !in.failed();
}

bool read_object(json::Reader& in, Workload& out)
{
    if (!in.begin_object())
        return false;
    std::array<bool, field_names.size()> seen{};
    std::string_view key;
    while (in.next_key(key)) {
        const auto* found = std::find(field_names.begin(), field_names.end(), key);
        if (found == field_names.end()) {
            // The value of an unknown key has to be consumed before the next key can be read.
            if (!in.skip_value())
                return false;
            continue;
        }
        const auto field = static_cast<std::size_t>(found - field_names.begin());
        if (seen[field]) {
            in.fail(fmt::format("duplicate field `{}`", field_names[field]), in.token_offset());
            return false;
        }
        seen[field] = true;
        if (!read_field(in, field, out))
            return false;
    }
    // Without this, a syntax error that ended the loop would be reported as a missing field.
    if (in.failed())
        return false;
    for (std::size_t field = 0; field < field_names.size(); ++field) {
        if (!seen[field] && field != secondary_field) {
            in.fail(fmt::format("missing field `{}`", field_names[field]), in.token_offset());
            return false;
        }
    }
    return true;
}

// A variable set to the empty string counts as set.
bool set(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

std::string_view kind_name(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kind_names.size(); ++i) {
        if (kind_names[i] == name)
            return static_cast<Kind>(i);
    }
    return std::nullopt;
}

Result<Workload> parse_workload(std::string_view text)
{
    json::Reader in(text);
    Workload workload;
    // Any value that is not an array goes to read_object and has to get past begin_object there.
    const bool read = in.peek() == json::Kind::Array ? read_array(in, workload) : read_object(in, workload);
    if (read && in.finish())
        return workload;
    return tl::unexpected(in.error());
}

Result<std::optional<Config>> Config::from_env()
{
    const char* output = std::getenv(output_variable);
    // Unset means that no run was asked for, which is a success holding nothing and not an error.
    if (output == nullptr)
        return std::nullopt;
    if (set(harness::benchmark_variable))
        return fail("diagnostics and release benchmarks cannot run together");
    if (set("ORV_AUTOTEST"))
        return fail("diagnostics and autotest cannot run together");
    // An empty or relative folder would leave the run on the user's own configuration and
    // recovery files, so it counts as none.
    if (!harness::isolated_folder("ORV_CONFIG_DIR") || !harness::isolated_folder("ORV_RECOVERY_DIR"))
        return fail("diagnostics require isolated config and recovery directories");
    const char* workload_path = std::getenv(workload_variable);
    if (workload_path == nullptr)
        return fail("missing diagnostics workload");
    auto text = files::read_all(workload_path);
    if (!text)
        return tl::unexpected(text.error());
    auto workload = parse_workload(*text);
    if (!workload)
        return tl::unexpected(workload.error());
    // The parser accepts any number and any string here, so the meaning is checked afterwards.
    if (workload->schema_version != 1 || workload->id.empty())
        return fail("unsupported diagnostics workload");
    // Both ends are allowed. The message spells out max_samples by hand and must follow it.
    if (workload->samples < 1 || workload->samples > max_samples)
        return fail("diagnostics samples must be between 1 and 1000");
    return Config{output, std::move(*workload)};
}

}  // namespace orv::diagnostics
