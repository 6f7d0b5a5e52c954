/*
 * Rewrites HTML as Markdown in one pass from left to right. html_to_markdown cuts the input at
 * angle brackets, appends the entity-decoded text between tags to the converter's output, and
 * hands each tag to open or close, which append the matching Markdown. No tree is built: the
 * converter remembers just the open lists, the preformatted flag and the marked hrefs waiting in
 * its output, so tags must arrive in source order.
 */
#include "markdown/html.h"

#include <vector>

#include "base/strings.h"
#include "base/utf8_text.h"

namespace orv::markdown {
namespace {

// Brackets an open anchor's href in the output until the anchor closes; a private-use character,
// so it cannot come from the text.
constexpr std::string_view link_marker = "\uE000";

// Goes on behind each replacement, so inserted text is not searched again. `from` must not be
// empty, or the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

void trim_trailing_blank_lines(std::string& text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
}

struct Converter {
    std::string out;
    std::vector<bool> lists;  // ordered or not, innermost last
    // While set, code tags add no backticks, which would show up as text inside the fence.
    bool pre = false;

    void open(std::string_view name, std::string_view attributes);
    void close(std::string_view name, std::string_view attributes);
    void close_anchor();
};

// Expects `name` in lower case. A tag not listed here adds nothing, so its text stays and the tag
// itself vanishes.
void Converter::open(std::string_view name, std::string_view attributes)
{
    if (name == "b" || name == "strong") {
        out += "**";
    } else if (name == "i" || name == "em") {
        out += "*";
    } else if (name == "code") {
        if (!pre)
            out += "`";
    } else if (name == "p") {
        trim_trailing_blank_lines(out);
        out += "\n\n";
    } else if (name == "br") {
        out += "\n";
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        const auto level = std::min(name[1] - '0', 5);
        out += "\n\n";
        out.append(static_cast<std::size_t>(level), '#');
        out += " ";
    } else if (name == "pre") {
        out += "\n\n```\n";
        pre = true;
    } else if (name == "blockquote") {
        out += "\n\n> ";
    } else if (name == "ul" || name == "ol") {
        lists.push_back(name == "ol");
        out += "\n";
    } else if (name == "li") {
        trim_trailing_blank_lines(out);
        out += "\n";
        // Two spaces for each enclosing list: an item three lists deep gets 2 * (3 - 1) = 4. The
        // test also keeps size() - 1 from wrapping outside a list.
        if (lists.size() > 1)
            out += std::string(2 * (lists.size() - 1), ' ');
        // The empty check comes first, since back() on an empty stack is undefined. Each ordered
        // item is written as 1 because Markdown counts on from the first number.
        out += !lists.empty() && lists.back() ? "1. " : "- ";
    } else if (name == "hr") {
        out += "\n\n---\n\n";
    } else if (name == "table" || name == "details") {
        out += "\n\n";
    } else if (name == "td" || name == "th") {
        out += "| ";
    } else if (name == "summary") {
        out += "\n\n**";
    } else if (name == "a") {
        out += "[";
        if (const auto href = attr_value(attributes, "href"))
            out += std::string(link_marker) + *href + std::string(link_marker);
    } else if (name == "img") {
        if (const auto src = attr_value(attributes, "src")) {
            out += "![";
            out += attr_value(attributes, "alt").value_or("");
            out += "](" + *src + ")";
        }
    }
}

void Converter::close(std::string_view name, std::string_view attributes)
{
    if (name == "b" || name == "strong") {
        out += "**";
    } else if (name == "i" || name == "em") {
        out += "*";
    } else if (name == "code") {
        if (!pre)
            out += "`";
    } else if (name == "p" || name == "blockquote" || name == "table" || name == "details") {
        out += "\n\n";
    } else if (name == "br" || name == "li" || name == "tr") {
        out += "\n";
    } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
        out += "\n\n";
    } else if (name == "pre") {
        trim_trailing_blank_lines(out);
        out += "\n```\n\n";
        pre = false;
    } else if (name == "ul" || name == "ol") {
        if (!lists.empty())
            lists.pop_back();
        out += "\n\n";
    } else if (name == "hr") {
        out += "\n\n---\n\n";
    } else if (name == "td" || name == "th") {
        out += " ";
    } else if (name == "summary") {
        out += "**\n\n";
    } else if (name == "a") {
        close_anchor();
    } else if (name == "img") {
        open(name, attributes);
    }
}

// The href waits between two markers in front of the link text; it moves behind the text now.
void Converter::close_anchor()
{
    // The last pair of markers belongs to the innermost anchor still waiting, as closed ones have
    // had theirs erased. A marker at 0 has none before it, and last - 1 would wrap there.
    const auto last = out.rfind(link_marker);
    const auto first = last == std::string::npos || last == 0 ? std::string::npos : out.rfind(link_marker, last - 1);
    if (first == std::string::npos) {
        out += "]";
        return;
    }
    const auto href_start = first + link_marker.size();
    const std::string href = out.substr(href_start, last - href_start);
    // With three-byte markers, `[` marker `u` marker `t` has first = 1 and last = 5; seven bytes
    // go, leaving `[t`, and the next line completes `[t](u)`. The href had to be copied before the
    // erase removes it.
    out.erase(first, last + link_marker.size() - first);
    out += "](" + href + ")";
}

}  // namespace

std::optional<std::string> html_to_markdown(std::string_view html)
{
    Converter converter;
    bool handled = false;
    std::size_t at = 0;
    while (at < html.size()) {
        const auto open = html.find('<', at);
        if (open == std::string_view::npos) {
            converter.out += decode_entities(html.substr(at));
            break;
        }
        converter.out += decode_entities(html.substr(at, open - at));
        const auto close = html.find('>', open + 1);
        if (close == std::string_view::npos) {
            converter.out += html.substr(open);
            break;
        }
        auto body = html.substr(open + 1, close - open - 1);
        if (body.starts_with("!--")) {
            // Skips the whole comment, even with `>` inside it, as in `<!-- a > b -->`. An
            // unterminated one loses only the part up to its first `>`. Comments do not count as
            // handled.
            const auto end = html.find("-->", open + 4);
            at = end == std::string_view::npos ? close + 1 : end + 3;
            continue;
        }
        // Read before the slashes are stripped, as `</p>` and `<br/>` both lose theirs.
        const bool closing = body.starts_with('/');
        while (!body.empty() && body.front() == '/')
            body.remove_prefix(1);
        while (!body.empty() && body.back() == '/')
            body.remove_suffix(1);
        body = trim_white_space(body);
        const auto words = split_white_space(body);
        const auto name = ascii_lower(words.empty() ? std::string_view{} : words.front());
        const auto attributes =
            words.empty() ? std::string_view{} : trim_white_space(body.substr(words.front().size()));
        if (closing)
            converter.close(name, attributes);
        else
            converter.open(name, attributes);
        // Set for unknown tags as well, so the result is none just when the input held no complete
        // tag outside comments.
        handled = true;
        at = close + 1;
    }
    if (!handled)
        return std::nullopt;
    // An anchor left unclosed still has its markers in the output, and they must not reach the
    // reader.
    replace_all(converter.out, link_marker, "");
    return std::move(converter.out);
}

std::optional<std::string> attr_value(std::string_view attributes, std::string_view name)
{
    // Lowering ASCII letters keeps the length, so an offset found here also fits the original,
    // whose value keeps its case.
    const auto lowered = ascii_lower(attributes);
    const auto at = lowered.find(std::string(name) + "=");
    if (at == std::string::npos)
        return std::nullopt;
    const auto start = at + name.size() + 1;
    if (start >= attributes.size())
        return std::nullopt;
    const char quote = attributes[start];
    if (quote == '"' || quote == '\'') {
        const auto end = attributes.find(quote, start + 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        return std::string(attributes.substr(start + 1, end - start - 1));
    }
    const auto words = split_white_space(attributes.substr(start));
    return words.empty() ? std::string() : std::string(words.front());
}

std::string decode_entities(std::string_view text)
{
    std::string decoded(text);
    if (decoded.find('&') == std::string::npos)
        return decoded;
    replace_all(decoded, "&nbsp;", " ");
    replace_all(decoded, "&lt;", "<");
    replace_all(decoded, "&gt;", ">");
    replace_all(decoded, "&quot;", "\"");
    replace_all(decoded, "&#39;", "'");
    // Must come last: `&amp;lt;` then becomes `&lt;`, whereas decoding it first would go on to
    // give `<`.
    replace_all(decoded, "&amp;", "&");
    return decoded;
}

}  // namespace orv::markdown
