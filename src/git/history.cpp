/*
 * Asks git for the commits that touched one file and turns the log text into entries, and reads
 * the file as it was at one commit. `file_history` runs the arguments of `history_args` through
 * the read command; `parse_history` cuts the output into records, each record into lines and its
 * first line into fields. The three cutters return views into the output, which must outlive them,
 * while the entries hold copies.
 */
#include "git/history.h"

#include "base/utf8_text.h"
#include "git/command.h"
#include "git/diff.h"
#include "process/process.h"

namespace orv::git {

namespace {

constexpr char record_separator = '\x1e';
constexpr char unit_separator = '\x1f';
constexpr std::size_t field_count = 5;

// A record starts at a separator at the start of the output or of a line: a subject, which
// never holds a line feed, may hold the separator byte itself.
std::vector<std::string_view> records_of(std::string_view output)
{
    std::vector<std::string_view> records;
    // Output that does not open with a separator is skipped up to the first line that does;
    // without such a line there are no records.
    std::size_t start = output.starts_with(record_separator) ? 1 : 0;
    if (start == 0) {
        const auto first = output.find(std::string_view("\n\x1e"));
        if (first == std::string_view::npos)
            return records;
        start = first + 2;
    }
    // The equality lets output that ends right after a separator give one last empty record, which
    // `parse_history` drops.
    while (start <= output.size()) {
        const auto next = output.find(std::string_view("\n\x1e"), start);
        // The line feed before the next separator stays in this record, and the search restarts
        // two bytes on, past both.
        const auto end = next == std::string_view::npos ? output.size() : next + 1;
        records.push_back(output.substr(start, end - start));
        if (next == std::string_view::npos)
            break;
        start = next + 2;
    }
    return records;
}

std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        // A carriage return is dropped only in front of a line feed, so an unterminated last line
        // keeps its own.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The result is never empty and keeps empty fields: two separators in a row give an empty one
// between them.
std::vector<std::string_view> fields_of(std::string_view line)
{
    std::vector<std::string_view> fields;
    while (true) {
        const auto end = line.find(unit_separator);
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            return fields;
        line.remove_prefix(end + 1);
    }
}

}  // namespace

std::vector<std::string> history_args(const std::string& path)
{
    return {"log", "--no-show-signature", "--follow", "--name-only", "--format=%x1e%H%x1f%h%x1f%cr%x1f%an%x1f%s", "--",
            path};
}

std::vector<HistoryEntry> parse_history(std::string_view output, const std::string& asked)
{
    std::vector<HistoryEntry> entries;
    for (const auto record : records_of(output)) {
        const auto piece = trim_white_space(record);
        if (piece.empty())
            continue;
        const auto lines = lines_of(piece);
        const auto fields = fields_of(lines.front());
        // A subject holding the unit separator gives more than five fields; the entry takes the
        // first five, so such a subject ends at that byte.
        if (fields.size() < field_count)
            continue;
        HistoryEntry entry{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]),
                           std::string(fields[3]), std::string(fields[4]), asked};
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto name = trim_white_space(lines[i]);
            if (name.empty())
                continue;
            // Git quotes a name with control bytes, quotes or backslashes in C style.
            entry.path = diff::take_quoted(name).first;
            break;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<std::vector<HistoryEntry>> file_history(const std::filesystem::path& root, const std::string& path)
{
    const auto args = history_args(path);
    auto process = command::read_command(root);
    // The path is a name, not a pattern: "*" or a leading ":" must not widen what is asked for.
    process.arg("--literal-pathspecs");
    for (const auto& arg : args)
        process.arg(arg);
    auto output = process::output(std::move(process));
    if (!output)
        return tl::unexpected(output.error());
    if (!output->status.success())
        return fail(command::failure_text(args, output->err));
    return parse_history(output->out, path);
}

std::optional<std::string> show_rev_sandboxed(const std::filesystem::path& dir, const std::string& rev,
                                              const std::string& path)
{
    auto process = command::read_command(dir);
    for (const auto* arg : {"show", "--end-of-options"})
        process.arg(arg);
    // Revision and path form a single argument, so the pair names one blob; "--end-of-options"
    // before it keeps a revision that starts with "-" from being read as an option.
    process.arg(rev + ":" + path);
    process.arg("--");
    auto output = process::output(std::move(process));
    if (!output || !output->status.success())
        return std::nullopt;
    return std::move(output->out);
}

}  // namespace orv::git
