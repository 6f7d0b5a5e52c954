// The code-host client's answers as the strict reader takes them: every record and list reader,
// the comment listing and the short status, over any input. Beside not crashing, the strict
// reader must agree with the general JSON parser on what is JSON, wherever its nesting bound
// does not decide first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "review/gh.h"
#include "json/reader.h"

namespace {

using namespace orv;
namespace gh = review::gh;

// A record reader either fails with a placed message or reads a text that is JSON.
template <class T>
void check(const Result<T>& read, bool is_json)
{
    if (read)
        verify(is_json, "a record is read only from JSON");
    else
        verify(read.error().message.find(" at line ") != std::string::npos, "a read error names its place");
}

template <class Record>
void read_both(std::string_view text, bool is_json)
{
    check(gh::read<Record>(text), is_json);
    check(gh::read_list<Record>(text), is_json);
}

// None when the general parser refuses the text. `limited` tells that it refused only for a limit
// of its own: a number too large for a double, which JSON's grammar allows and the strict
// reader passes over.
std::optional<nlohmann::json> general_parse(std::string_view text, bool& limited)
{
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
        limited = true;
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    json::Reader in(text);
    const bool strict = in.skip_value() && in.finish();
    const bool too_deep = !strict && in.error().message.starts_with("the value nests deeper");
    bool limited = false;
    const auto value = general_parse(text, limited);
    // The general parser also passes over a byte-order mark and takes a NUL byte for the end of
    // the text; JSON itself allows neither.
    const bool lenient = text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
    if (!too_deep && !limited && !lenient)
        verify(strict == value.has_value(), "the strict reader and the general parser agree on what is JSON");

    read_both<gh::Author>(text, strict);
    read_both<gh::Label>(text, strict);
    read_both<gh::StatusCheck>(text, strict);
    read_both<gh::PrSummary>(text, strict);
    read_both<gh::PrFile>(text, strict);
    read_both<gh::ReviewSummary>(text, strict);
    read_both<gh::IssueComment>(text, strict);
    read_both<gh::PrDetail>(text, strict);
    read_both<gh::pr_refs::Refs>(text, strict);
    read_both<gh::ReviewComment>(text, strict);
    check(gh::read_comment_listing(text), strict);

    if (value) {
        const auto brief = gh::brief(*value, 12);
        verify(brief.reference == "#12" && brief.number == 12, "a brief is named by its number");
    }
    return 0;
}
