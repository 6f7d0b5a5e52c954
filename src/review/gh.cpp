/*
 * Reads the code host's JSON into typed records and derives short summaries from them. Each record
 * type has a constant table of fields; read_record walks an object against that table, and the
 * read_member overloads choose a reader by member type, so nested records, lists and optionals
 * recurse through the same path. read and read_list enter it through read_whole, which returns
 * either a complete value or the reader's error. summarize_checks and brief stand apart: one
 * condenses records already read, the other picks members from a parsed nlohmann value.
 */
#include "review/gh.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "json/reader.h"

namespace orv::review::gh {

bool is_web_address(std::string_view url)
{
    const auto lower = ascii_lower(url.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

// Sorts every check into passed, running or failing; no checks at all gives no summary instead of
// one full of zeros. A failing entry takes the context where the name is empty, and the target URL
// where the details URL is.
std::optional<ChecksSummary> summarize_checks(const std::vector<StatusCheck>& checks)
{
    if (checks.empty())
        return std::nullopt;
    ChecksSummary summary;
    for (const auto& check : checks) {
        const auto conclusion = ascii_lower(check.conclusion);
        const auto state = ascii_lower(check.state);
        const auto status = ascii_lower(check.status);
        // Checks report their outcome either as a conclusion or as a state, so both are consulted.
        // Skipped and neutral runs count as passed.
        const bool passed =
            conclusion == "success" || conclusion == "neutral" || conclusion == "skipped" || state == "success";
        const bool running = status == "queued" || status == "pending" || status == "in_progress" ||
                             state == "pending" || state == "expected";
        // The order decides. A pass wins over a running status, and whatever is neither ends as
        // failing: conclusion "FAILURE" with status "COMPLETED" lands there, and so does any
        // outcome not listed above.
        if (passed)
            ++summary.passed;
        else if (running || (conclusion.empty() && state.empty()))
            // A finished run that reports no outcome has not told us it failed.
            ++summary.running;
        else
            summary.failing.emplace_back(check.name.empty() ? check.context : check.name,
                                         check.details_url.empty() ? check.target_url : check.details_url);
    }
    return summary;
}

// Lenient, unlike the record readers below: a member that is missing or of the wrong type becomes
// an empty string or false, and a request that is not an object gives a brief with just its
// number. The number is the caller's and is not compared with the JSON.
PrBrief brief(const nlohmann::json& request, std::uint64_t number)
{
    const auto text = [&](const char* key) {
        if (!request.is_object())
            return std::string();
        const auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto draft = request.is_object() ? request.find("isDraft") : request.end();
    return PrBrief{
        .reference = fmt::format("#{}", number),
        .title = text("title"),
        .state = text("state"),
        .decision = text("reviewDecision"),
        .number = number,
        .draft = request.is_object() && draft != request.end() && draft->is_boolean() && draft->get<bool>(),
    };
}

namespace {

using json::Reader;

// Every member reader is declared before the field tables, whose readers pick among them.
bool read_member(Reader& in, std::string& out);
bool read_member(Reader& in, std::uint64_t& out);
bool read_member(Reader& in, bool& out);
template <class T>
bool read_member(Reader& in, std::optional<T>& out);
template <class T>
bool read_member(Reader& in, std::vector<T>& out);
bool read_member(Reader& in, Author& out);
bool read_member(Reader& in, Label& out);
bool read_member(Reader& in, StatusCheck& out);
bool read_member(Reader& in, PrSummary& out);
bool read_member(Reader& in, PrFile& out);
bool read_member(Reader& in, ReviewSummary& out);
bool read_member(Reader& in, IssueComment& out);
bool read_member(Reader& in, PrDetail& out);
bool read_member(Reader& in, pr_refs::Refs& out);
bool read_member(Reader& in, ReviewComment& out);

bool read_member(Reader& in, std::string& out) { return in.read_string(out); }

bool read_member(Reader& in, std::uint64_t& out) { return in.read_u64(out); }

bool read_member(Reader& in, bool& out) { return in.read_bool(out); }

// Only an optional member takes null, as none.
template <class T>
bool read_member(Reader& in, std::optional<T>& out)
{
    // Null has to be tried first, as the reader for T would refuse it.
    if (in.read_null()) {
        out.reset();
        return true;
    }
    // Read into a local, so a failed read leaves `out` as it was.
    T value{};
    if (!read_member(in, value))
        return false;
    out = std::move(value);
    return true;
}

template <class T>
bool read_member(Reader& in, std::vector<T>& out)
{
    // The array replaces earlier contents instead of adding to them.
    out.clear();
    if (!in.begin_array())
        return false;
    // Each element is read in place. On failure the list keeps what it had, including a partly
    // filled last element, so callers must go by the returned bool.
    while (in.next_element())
        if (!read_member(in, out.emplace_back()))
            return false;
    // next_element also returns false on an error, so the end of the array has to be told apart
    // from a failure.
    return !in.failed();
}

enum class Required { No, Yes };

// One row of a record's table. The reader is a plain function pointer, which lets the tables be
// constants.
template <class Record>
struct Field {
    std::string_view key;
    bool (*read)(Reader&, Record&);
    Required required = Required::No;
};

// Finds the record type a member pointer belongs to. The general form is left undefined, so a
// template argument that is not a member pointer does not compile.
template <class Member>
struct MemberOf;
template <class Record, class T>
struct MemberOf<T Record::*> {
    using Type = Record;
};

// Ties a JSON key to a member. The member's type picks the read_member overload at compile time,
// so a table row names no reader.
template <auto member>
constexpr auto field(std::string_view key, Required required = Required::No)
{
    using Record = typename MemberOf<decltype(member)>::Type;
    // The member is a template argument, so the lambda captures nothing and can turn into the
    // function pointer Field holds.
    return Field<Record>{key, [](Reader& in, Record& record) { return read_member(in, record.*member); }, required};
}

// Reads one object into the record by its field table: members by exact name, unknown ones
// skipped (and free to repeat), a field given twice refused, and the required fields checked in
// declared order once the object has closed.
template <class Record, std::size_t count>
bool read_record(Reader& in, Record& record, const Field<Record> (&fields)[count])
{
    static_assert(count <= 64, "one bit per field");
    if (!in.begin_object())
        return false;
    // Bit n is set once field n of the table has appeared; it serves both the duplicate test and
    // the check for required fields.
    std::uint64_t seen = 0;
    std::string_view key;
    while (in.next_key(key)) {
        std::size_t at = 0;
        while (at < count && fields[at].key != key)
            ++at;
        // The unknown value still has to be consumed, or the reader would not stand at the next
        // key.
        if (at == count) {
            if (!in.skip_value())
                return false;
            continue;
        }
        // The one is 64 bits wide because a shift may reach 63. In PrSummary's table "title" has
        // index 1 and so bit value 2; a second "title" finds that bit set and fails.
        const auto bit = std::uint64_t{1} << at;
        if ((seen & bit) != 0) {
            in.fail(fmt::format("duplicate field `{}`", fields[at].key), in.token_offset());
            return false;
        }
        seen |= bit;
        if (!fields[at].read(in, record))
            return false;
    }
    // next_key ends the loop on an error as well as at the closing brace. Without this test a
    // broken object could be reported as one with a missing field.
    if (in.failed())
        return false;
    // Stops at the first gap: `{}` read as a PrSummary reports `number`, and an object with just a
    // number reports `title`.
    for (std::size_t at = 0; at < count; ++at)
        if (fields[at].required == Required::Yes && (seen & (std::uint64_t{1} << at)) == 0) {
            in.fail(fmt::format("missing field `{}`", fields[at].key), in.token_offset());
            return false;
        }
    return true;
}

// To add a record type, declare its read_member in the list above, give it a table and a
// definition here, and instantiate read and read_list for it below. Keys are matched exactly,
// including case.
constexpr Field<Author> author_fields[] = {field<&Author::login>("login", Required::Yes)};

constexpr Field<Label> label_fields[] = {
    field<&Label::name>("name", Required::Yes),
    field<&Label::color>("color"),
};

// No field is required, because a check fills either set: name, status, conclusion and detailsUrl,
// or context, state and targetUrl. summarize_checks copes with the gaps.
constexpr Field<StatusCheck> status_check_fields[] = {
    field<&StatusCheck::name>("name"),
    field<&StatusCheck::context>("context"),
    field<&StatusCheck::state>("state"),
    field<&StatusCheck::conclusion>("conclusion"),
    field<&StatusCheck::status>("status"),
    field<&StatusCheck::details_url>("detailsUrl"),
    field<&StatusCheck::target_url>("targetUrl"),
};

// Number and title identify a request, so they must be there. Other members keep their default
// when absent, but a null is accepted just where the member is optional.
constexpr Field<PrSummary> pr_summary_fields[] = {
    field<&PrSummary::number>("number", Required::Yes),
    field<&PrSummary::title>("title", Required::Yes),
    field<&PrSummary::author>("author"),
    field<&PrSummary::head_ref_name>("headRefName"),
    field<&PrSummary::base_ref_name>("baseRefName"),
    field<&PrSummary::updated_at>("updatedAt"),
    field<&PrSummary::is_draft>("isDraft"),
    field<&PrSummary::review_decision>("reviewDecision"),
    field<&PrSummary::additions>("additions"),
    field<&PrSummary::deletions>("deletions"),
    field<&PrSummary::changed_files>("changedFiles"),
    field<&PrSummary::url>("url"),
    field<&PrSummary::state>("state"),
    field<&PrSummary::labels>("labels"),
    field<&PrSummary::status_check_rollup>("statusCheckRollup"),
};

constexpr Field<PrFile> pr_file_fields[] = {
    field<&PrFile::path>("path", Required::Yes),
    field<&PrFile::additions>("additions"),
    field<&PrFile::deletions>("deletions"),
};

constexpr Field<ReviewSummary> review_summary_fields[] = {
    field<&ReviewSummary::author>("author"),
    field<&ReviewSummary::state>("state"),
    field<&ReviewSummary::body>("body"),
    field<&ReviewSummary::submitted_at>("submittedAt"),
};

constexpr Field<IssueComment> issue_comment_fields[] = {
    field<&IssueComment::author>("author"),
    field<&IssueComment::body>("body"),
    field<&IssueComment::created_at>("createdAt"),
};

// "start_sha" is the one key here in snake case; spelling it like its neighbours would leave the
// member unset without any error, since unknown keys are skipped.
constexpr Field<PrDetail> pr_detail_fields[] = {
    field<&PrDetail::number>("number", Required::Yes),
    field<&PrDetail::title>("title", Required::Yes),
    field<&PrDetail::body>("body"),
    field<&PrDetail::author>("author"),
    field<&PrDetail::head_ref_name>("headRefName"),
    field<&PrDetail::base_ref_name>("baseRefName"),
    field<&PrDetail::head_ref_oid>("headRefOid"),
    field<&PrDetail::base_ref_oid>("baseRefOid"),
    field<&PrDetail::start_sha>("start_sha"),
    field<&PrDetail::url>("url"),
    field<&PrDetail::state>("state"),
    field<&PrDetail::is_draft>("isDraft"),
    field<&PrDetail::review_decision>("reviewDecision"),
    field<&PrDetail::files>("files"),
    field<&PrDetail::reviews>("reviews"),
    field<&PrDetail::comments>("comments"),
    field<&PrDetail::mergeable>("mergeable"),
    field<&PrDetail::status_check_rollup>("statusCheckRollup"),
    field<&PrDetail::labels>("labels"),
    field<&PrDetail::additions>("additions"),
    field<&PrDetail::deletions>("deletions"),
    field<&PrDetail::changed_files>("changedFiles"),
    field<&PrDetail::updated_at>("updatedAt"),
};

// Both may be absent, so an empty object reads successfully.
constexpr Field<pr_refs::Refs> refs_fields[] = {
    field<&pr_refs::Refs::head_ref_oid>("headRefOid"),
    field<&pr_refs::Refs::base_ref_oid>("baseRefOid"),
};

// Comments use snake case keys, unlike the request records. Two keys differ from their members:
// "user" fills author, and "thread" fills thread_id.
constexpr Field<ReviewComment> review_comment_fields[] = {
    field<&ReviewComment::id>("id", Required::Yes),
    field<&ReviewComment::path>("path"),
    field<&ReviewComment::line>("line"),
    field<&ReviewComment::original_line>("original_line"),
    field<&ReviewComment::start_line>("start_line"),
    field<&ReviewComment::side>("side"),
    field<&ReviewComment::body>("body"),
    field<&ReviewComment::author>("user"),
    field<&ReviewComment::created_at>("created_at"),
    field<&ReviewComment::in_reply_to_id>("in_reply_to_id"),
    field<&ReviewComment::diff_hunk>("diff_hunk"),
    field<&ReviewComment::html_url>("html_url"),
    field<&ReviewComment::thread_id>("thread"),
};

// These definitions follow the tables because read_record deduces the field count from the array
// it is given.
bool read_member(Reader& in, Author& out) { return read_record(in, out, author_fields); }

bool read_member(Reader& in, Label& out) { return read_record(in, out, label_fields); }

bool read_member(Reader& in, StatusCheck& out) { return read_record(in, out, status_check_fields); }

bool read_member(Reader& in, PrSummary& out) { return read_record(in, out, pr_summary_fields); }

bool read_member(Reader& in, PrFile& out) { return read_record(in, out, pr_file_fields); }

bool read_member(Reader& in, ReviewSummary& out) { return read_record(in, out, review_summary_fields); }

bool read_member(Reader& in, IssueComment& out) { return read_record(in, out, issue_comment_fields); }

bool read_member(Reader& in, PrDetail& out) { return read_record(in, out, pr_detail_fields); }

bool read_member(Reader& in, pr_refs::Refs& out) { return read_record(in, out, refs_fields); }

bool read_member(Reader& in, ReviewComment& out) { return read_record(in, out, review_comment_fields); }

// Reads one value and then requires finish() to agree that the text is done. If either fails, the
// partly filled value is dropped and the reader's error returned.
template <class T>
Result<T> read_whole(std::string_view json)
{
    Reader in(json);
    T value{};
    if (read_member(in, value) && in.finish())
        return value;
    return tl::unexpected(in.error());
}

}  // namespace

template <class Record>
Result<Record> read(std::string_view json)
{
    return read_whole<Record>(json);
}

template <class Record>
Result<std::vector<Record>> read_list(std::string_view json)
{
    return read_whole<std::vector<Record>>(json);
}

// The templates are defined in this source file, so other translation units can link just the
// types instantiated here. A new record needs a line in both groups.
template Result<Author> read<Author>(std::string_view);
template Result<Label> read<Label>(std::string_view);
template Result<StatusCheck> read<StatusCheck>(std::string_view);
template Result<PrSummary> read<PrSummary>(std::string_view);
template Result<PrFile> read<PrFile>(std::string_view);
template Result<ReviewSummary> read<ReviewSummary>(std::string_view);
template Result<IssueComment> read<IssueComment>(std::string_view);
template Result<PrDetail> read<PrDetail>(std::string_view);
template Result<pr_refs::Refs> read<pr_refs::Refs>(std::string_view);
template Result<ReviewComment> read<ReviewComment>(std::string_view);
template Result<std::vector<Author>> read_list<Author>(std::string_view);
template Result<std::vector<Label>> read_list<Label>(std::string_view);
template Result<std::vector<StatusCheck>> read_list<StatusCheck>(std::string_view);
template Result<std::vector<PrSummary>> read_list<PrSummary>(std::string_view);
template Result<std::vector<PrFile>> read_list<PrFile>(std::string_view);
template Result<std::vector<ReviewSummary>> read_list<ReviewSummary>(std::string_view);
template Result<std::vector<IssueComment>> read_list<IssueComment>(std::string_view);
template Result<std::vector<PrDetail>> read_list<PrDetail>(std::string_view);
template Result<std::vector<pr_refs::Refs>> read_list<pr_refs::Refs>(std::string_view);
template Result<std::vector<ReviewComment>> read_list<ReviewComment>(std::string_view);

// Accepts comments as a list of pages, each a list, or as one flat list, and returns them flat in
// their given order.
Result<std::vector<ReviewComment>> read_comment_listing(std::string_view json)
{
    // The paged form is tried first. "[]" already fits it as zero pages and gives an empty list.
    auto pages = read_whole<std::vector<std::vector<ReviewComment>>>(json);
    // Any failure leads to a second reading of the whole text, and the first error is dropped. A
    // defect inside a paged listing is therefore reported as the flat reading meets it, at the
    // first inner array.
    if (!pages)
        return read_list<ReviewComment>(json);
    std::vector<ReviewComment> comments;
    for (auto& page : *pages)
        for (auto& comment : page)
            comments.push_back(std::move(comment));
    return comments;
}

}  // namespace orv::review::gh
