/*
 * Turns the TOML configuration file into a Config, and writes back the one line that names the
 * theme. Reading runs from Config::load through parse_config, which looks each root entry up in
 * known_keys and has read_value convert it into the field that the key's member pointer names; the
 * first value that fails ends the read, and load then returns default settings with a message.
 * Writing runs from Config::write_theme through ensure_exists, then rewrite_theme_line, which
 * edits the text in memory, then replace_file, which renames the result into place. Both paths
 * find the file through Config::dir, which asks the environment anew at each call, so no path or
 * setting is kept here in between.
 */
#include "config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <variant>
#include <vector>

#include "actions.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "framework/key_text.h"
#include "keymap.h"
#include "toml_read.h"

namespace orv::config {
namespace {

// ---- keys of the file ----

using KeyMap = std::map<std::string, std::string>;
using Field = std::variant<std::string Config::*, std::optional<std::string> Config::*, float Config::*,
                           std::uint64_t Config::*, bool Config::*, KeyMap Config::*, Indent Config::*,
                           ShowWhitespace Config::*, MarkdownPreview Config::*, DiffLayout Config::*>;

// The values a number or count may take. Larger ones are refused rather than clamped: a tab size
// or font size in the billions makes the views that use it allocate until the program dies.
struct Range {
    // Both ends are allowed values: with {0, 64}, 0 and 64 pass and 65 is refused.
    std::int64_t min = 0;
    std::int64_t max = 0;
};

// The type of the member that `field` points to decides which TOML type the value must have;
// read_value picks the reader from it.
struct Key {
    std::string_view name;
    Field field;
    // Left out, this is {0, 0}, which would let a number or count accept nothing but 0, so such an
    // entry has to state its range.
    Range range{};  // numbers and counts only
};

// A new setting needs a line here besides its member in Config: parse_config passes over a name
// that this table lacks, without a message. Names are compared exactly, letter case included.
constexpr auto known_keys = std::to_array<Key>({
    {"theme", &Config::theme},
    {"light-theme", &Config::light_theme},
    {"dark-theme", &Config::dark_theme},
    {"font-family", &Config::font_family},
    {"font-size", &Config::font_size, {0, 200}},
    {"ui-font-family", &Config::ui_font_family},
    {"ui-font-size", &Config::ui_font_size, {0, 200}},
    {"line-height", &Config::line_height, {0, 10}},
    {"tab-size", &Config::tab_size, {0, 64}},
    {"indent", &Config::indent},
    {"soft-wrap", &Config::soft_wrap},
    {"line-numbers", &Config::line_numbers},
    {"relative-line-numbers", &Config::relative_line_numbers},
    {"cursor-blink", &Config::cursor_blink},
    {"scroll-beyond-last-line", &Config::scroll_beyond_last_line},
    {"show-whitespace", &Config::show_whitespace},
    {"indent-guides", &Config::indent_guides},
    {"trim-trailing-whitespace-on-save", &Config::trim_trailing_whitespace_on_save},
    {"ensure-final-newline-on-save", &Config::ensure_final_newline_on_save},
    {"format-on-save", &Config::format_on_save},
    {"autosave-on-focus-change", &Config::autosave_on_focus_change},
    {"markdown-preview", &Config::markdown_preview},
    {"hot-exit", &Config::hot_exit},
    {"auto-update", &Config::auto_update},
    {"update-feed", &Config::update_feed},
    {"update-signing-key", &Config::update_signing_key},
    {"update-feed-ca", &Config::update_feed_ca},
    {"diff-layout", &Config::diff_layout},
    {"diff-context", &Config::diff_context, {0, 1000}},
    {"sidebar-width", &Config::sidebar_width, {0, 4096}},
    {"show-sidebar", &Config::show_sidebar},
    {"plan-file", &Config::plan_file},
    {"gh-path", &Config::gh_path},
    {"glab-path", &Config::glab_path},
    {"code-host", &Config::code_host},
    {"keys", &Config::keys},
});

// Null means the name is not a known key, which parse_config takes as a reason to skip the entry,
// not as a fault.
const Key* find_key(std::string_view name)
{
    for (const auto& key : known_keys)
        if (key.name == name)
            return &key;
    return nullptr;
}

// ---- the words of choice keys ----

template <class E>
struct Word {
    // In a set marked AnyCase this must be in lower case, since choice_of lowers the user's word
    // but not this one.
    std::string_view text;
    E value;
};

// Under AnyCase "Tabs" matches "tabs"; under Exact "Split" does not match "split".
enum class Letters { Exact, AnyCase };

// The words a key knows, and what any other word acts as.
template <class E, std::size_t N>
struct Choices {
    Letters letters;
    // Must be the value of one of `words`: read_choice names it in the warning through word_of,
    // which returns an empty text for a value it cannot find.
    E otherwise;
    std::array<Word<E>, N> words;
};

// Deduced from the words: clang before 17 deduces no aggregate's arguments by itself.
template <class E, std::size_t N>
Choices(Letters, E, std::array<Word<E>, N>) -> Choices<E, N>;

constexpr Choices indent_choices{Letters::AnyCase, Indent::Spaces,
                                 std::to_array<Word<Indent>>({{"spaces", Indent::Spaces}, {"tabs", Indent::Tabs}})};
constexpr Choices whitespace_choices{
    Letters::Exact, ShowWhitespace::None,
    std::to_array<Word<ShowWhitespace>>(
        {{"none", ShowWhitespace::None}, {"all", ShowWhitespace::All}, {"selection", ShowWhitespace::Selection}})};
constexpr Choices markdown_choices{
    Letters::Exact, MarkdownPreview::Off,
    std::to_array<Word<MarkdownPreview>>(
        {{"off", MarkdownPreview::Off}, {"split", MarkdownPreview::Split}, {"reading", MarkdownPreview::Reading}})};
constexpr Choices layout_choices{
    Letters::Exact, DiffLayout::Split,
    std::to_array<Word<DiffLayout>>({{"split", DiffLayout::Split}, {"unified", DiffLayout::Unified}})};

// Overloads chosen by the type of an argument whose value is ignored, so the templates below reach
// the set for E with choices(E{}). A new choice type needs a set, an overload here and an
// alternative in Field.
constexpr const auto& choices(Indent) { return indent_choices; }
constexpr const auto& choices(ShowWhitespace) { return whitespace_choices; }
constexpr const auto& choices(MarkdownPreview) { return markdown_choices; }
constexpr const auto& choices(DiffLayout) { return layout_choices; }

// The view points at a string literal of the set, so it stays valid for the whole run.
template <class E>
std::string_view word_of(E value)
{
    for (const auto& word : choices(E{}).words) {
        if (word.value == value)
            return word.text;
    }
    return {};
}

// An unknown word gives nothing rather than the set's `otherwise`, so that read_choice can still
// tell the two apart and warn.
template <class E>
std::optional<E> choice_of(std::string_view text)
{
    const auto wanted = choices(E{}).letters == Letters::AnyCase ? ascii_lower(text) : std::string(text);
    for (const auto& word : choices(E{}).words) {
        if (word.text == wanted)
            return word.value;
    }
    return std::nullopt;
}

// ---- converting one value to its field's type ----

Result<std::string> read_text(std::string_view key, const toml::node& node)
{
    // as_string is null for a node of another type, so nothing is converted to text: theme = 5 is
    // an error, not the name "5".
    if (const auto* text = node.as_string())
        return text->get();
    return fail(toml_read::wrong_type(key, "a string", node));
}

// An unknown word is not a fault of the file: the key's rule gives it a meaning, which the
// warning names along with where the word was written.
template <class E>
Result<E> read_choice(std::string_view key, const toml::node& node)
{
    // A value that is not a string still fails the load; the fallback further down is for strings
    // with an unknown word.
    auto text = read_text(key, node);
    if (!text)
        return fail(text.error().message);
    if (const auto choice = choice_of<E>(*text))
        return *choice;
    // Lists the known words quoted and parted by commas. For indent = "tab" the warning offers
    // "spaces", "tabs" and says that the value acts as "spaces".
    std::string expected;
    for (const auto& word : choices(E{}).words)
        expected += (expected.empty() ? "\"" : ", \"") + std::string(word.text) + "\"";
    log::target("orv::config")
        .warn("unknown value for `{}`: expected one of {}, found \"{}\"{}; it acts as \"{}\"", key, expected, *text,
              toml_read::position(node.source()), word_of(choices(E{}).otherwise));
    return choices(E{}).otherwise;
}

std::string range_text(std::string_view kind, Range range)
{
    return std::string(kind) + " from " + std::to_string(range.min) + " to " + std::to_string(range.max);
}

// Takes integers as well as floats, so font-size = 14 and font-size = 14.0 give the same setting.
// The range is checked on the double, before it is narrowed.
Result<float> read_number(std::string_view key, const toml::node& node, Range range)
{
    double value = 0;
    if (const auto* integer = node.as_integer())
        value = static_cast<double>(integer->get());
    else if (const auto* real = node.as_floating_point())
        value = real->get();
    else
        return fail(toml_read::wrong_type(key, "a number", node));
    // Written so that nan fails too.
    if (!(value >= static_cast<double>(range.min) && value <= static_cast<double>(range.max)))
        return fail(toml_read::out_of_range(key, range_text("a number", range), node));
    // The value lies between two 64-bit integer bounds by now, so the cast may round it but cannot
    // overflow a float.
    return static_cast<float>(value);
}

// Unlike read_number this takes no floats: 4 passes where 4.0 is a wrong type.
Result<std::uint64_t> read_count(std::string_view key, const toml::node& node, Range range)
{
    const auto* integer = node.as_integer();
    // A negative number is turned down as a wrong type before the range is looked at, so -1 is
    // told "an integer of 0 or more", while 65 against {0, 64} gets the range message. It also
    // makes the cast to unsigned at the end keep the value.
    if (integer == nullptr || integer->get() < 0)
        return fail(toml_read::wrong_type(key, "an integer of 0 or more", node));
    if (integer->get() < range.min || integer->get() > range.max)
        return fail(toml_read::out_of_range(key, range_text("an integer", range), node));
    return static_cast<std::uint64_t>(integer->get());
}

Result<bool> read_boolean(std::string_view key, const toml::node& node)
{
    if (const auto* boolean = node.as_boolean())
        return boolean->get();
    return fail(toml_read::wrong_type(key, "a boolean", node));
}

// Reads a table whose values must all be strings; a single other value fails the whole table.
// Neither the keystroke nor the action name is checked for meaning here, so a misspelt one is
// stored as it stands.
Result<KeyMap> read_key_map(std::string_view key, const toml::node& node)
{
    const auto* table = node.as_table();
    if (table == nullptr)
        return fail(toml_read::wrong_type(key, "a table", node));
    KeyMap keys;
    for (const auto& [stroke, action] : *table) {
        // The joined name lets the message point at the entry: a number bound to "cmd-p" under
        // [keys] is reported as keys.cmd-p.
        auto text = read_text(std::string(key) + "." + std::string(stroke.str()), action);
        if (!text)
            return fail(text.error().message);
        keys.insert_or_assign(std::string(stroke.str()), std::move(*text));
    }
    return keys;
}

// Passes on the message of a failed read and assigns on success alone, so the field keeps its
// earlier value when the read fails. T must be exactly the member's type, as it is deduced from
// both the field and the result.
template <class T>
Result<void> store(Config& config, T Config::*field, Result<T> value)
{
    if (!value)
        return fail(value.error().message);
    config.*field = std::move(*value);
    return {};
}

// The branches are chosen at compile time because each one compiles only for its own member type.
// Whatever the named types leave over is taken for a choice with a set of words, so a new Field
// type of another sort needs its own branch above the last else.
Result<void> read_value(Config& config, const Key& key, const toml::node& node)
{
    const auto name = key.name;
    return std::visit(
        [&](auto field) -> Result<void> {
            using Member = std::remove_reference_t<decltype(config.*field)>;
            if constexpr (std::is_same_v<Member, std::string>)
                return store(config, field, read_text(name, node));
            else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
                // read_text returns a plain string, which store would not accept for an optional
                // member, so the field is set by hand. An empty string in the file still counts as
                // set; leaving the key out is what keeps the default.
                auto text = read_text(name, node);
                if (!text)
                    return fail(text.error().message);
                config.*field = std::move(*text);
                return {};
            } else if constexpr (std::is_same_v<Member, float>)
                return store(config, field, read_number(name, node, key.range));
            else if constexpr (std::is_same_v<Member, std::uint64_t>)
                return store(config, field, read_count(name, node, key.range));
            else if constexpr (std::is_same_v<Member, bool>)
                return store(config, field, read_boolean(name, node));
            else if constexpr (std::is_same_v<Member, KeyMap>)
                return store(config, field, read_key_map(name, node));
            else
                return store(config, field, read_choice<Member>(name, node));
        },
        key.field);
}

// The root's entries in the order they are written, so the first fault in the file is the one
// reported.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& root)
{
    // The table iterates by key, not by position, hence the sort. The views and pointers lead into
    // `root`, so the list must not outlive the parsed document.
    std::vector<std::pair<std::string_view, const toml::node*>> entries;
    for (const auto& [key, value] : root)
        entries.emplace_back(key.str(), &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& x = a.second->source().begin;
        const auto& y = b.second->source().begin;
        return std::pair(x.line, x.column) < std::pair(y.line, y.column);
    });
    return entries;
}

// All or nothing: a bad value also discards the settings read before it, since the partly filled
// Config is not returned. Keys absent from the text keep the defaults that a fresh Config starts
// with.
Result<Config> parse_config(std::string_view text)
{
    const auto document = toml_read::parse(text);
    if (!document)
        return fail(document.error().message);
    Config config;
    for (const auto& [name, node] : in_document_order(*document)) {
        // An unknown key is skipped whatever its value holds, so a file with settings this program
        // does not know still loads.
        const auto* key = find_key(name);
        if (key == nullptr)
            continue;
        if (auto read = read_value(config, *key, *node); !read)
            return fail(read.error().message);
    }
    return config;
}

// ---- the folder ----

std::optional<std::string> environment(const char* name)
{
    // An unset variable gives nothing, but one set to nothing gives an empty string, which
    // usable_folder turns down later. The text is copied because the pointer from getenv can go
    // stale when the environment changes.
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

// The home folder recorded for the real user id, which dir_from falls back on when HOME is not
// usable.
std::optional<std::string> user_database_home()
{
    // sysconf returns -1 when the system states no size, so a fixed size stands in for it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    struct passwd record {};
    struct passwd* found = nullptr;
    // The call also returns 0 when the user has no entry and then leaves `found` null, so both are
    // tested. The record's strings live in `buffer`, which is why the folder is copied out before
    // returning.
    if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// A folder taken from the environment must be absolute text: an empty or relative one would make
// the configuration depend on the current folder, and the configuration names programs Orv runs.
bool usable_folder(const std::optional<std::string>& value)
{
    // "/srv/orv" passes; "orv" and "~/orv" do not, as no tilde is expanded here.
    return value && !value->empty() && is_valid_utf8(*value) && std::filesystem::path(*value).is_absolute();
}

std::filesystem::path config_file() { return Config::dir() / "config.toml"; }

// ---- the theme line ----

// The theme line is found with the positions the TOML reader gives each key and value, not by
// matching text, so a quoted key counts and a "theme = " or "[t]" inside a multi-line string
// does not.

// The byte offset of a 1-based column as the TOML reader counts it, in code points.
std::size_t byte_of_column(std::string_view line, std::size_t column)
{
    // Steps over column - 1 characters. In a line that starts with "é", column 2 is byte 2,
    // because that letter takes two bytes in UTF-8. A column past the end gives the line's length,
    // which substr still accepts.
    std::size_t at = 0;
    for (std::size_t i = 1; i < column && at < line.size(); ++i)
        at += decode_utf8(line, at).length;
    return std::min(at, line.size());
}

// A table written with a "[name]" or "[[name]]" header, rather than inline or by dotted keys.
bool has_header(const toml::table& table, const std::vector<std::string>& lines)
{
    // The first character of the line where the table starts tells a header from dotted keys:
    // "[keys]" has the bracket, "keys.a = 1" has not. Inline tables are ruled out first because
    // one may sit inside an array on a line that itself begins with a bracket. Source lines count
    // from 1, so both bounds are checked before indexing.
    const auto line = table.source().begin.line;
    return !table.is_inline() && line >= 1 && line <= lines.size() &&
           trim_white_space_start(lines[line - 1]).starts_with('[');
}

// The index of the first line that starts a table, where keys of the root table end.
std::size_t root_end(const toml::table& root, const std::vector<std::string>& lines)
{
    // Without any header this stays one past the last line, so a new key is appended to the file.
    std::size_t end = lines.size();
    // Walked with a list, not recursion: tables may nest as deep as the file likes.
    std::vector<const toml::node*> pending{&root};
    while (!pending.empty()) {
        const auto* node = pending.back();
        pending.pop_back();
        if (const auto* table = node->as_table()) {
            if (table != &root && has_header(*table, lines))
                end = std::min<std::size_t>(end, table->source().begin.line - 1);
            for (const auto& [key, value] : *table)
                pending.push_back(&value);
        } else if (const auto* array = node->as_array()) {
            // Arrays are searched too, since the tables written under "[[name]]" are elements of
            // one.
            for (const auto& element : *array)
                pending.push_back(&element);
        }
    }
    return end;
}

// Whether the value is written after "key =" on the key's own line, rather than as a table
// made by dotted keys or headers, which no single line holds.
bool written_in_place(const toml::node& value)
{
    // "theme = {a = 1}" is in place; a "[theme]" header or "theme.a = 1" is not.
    if (const auto* table = value.as_table())
        return table->is_inline();
    if (const auto* array = value.as_array()) {
        // A table element that is not inline shows that the array was built from "[[name]]"
        // headers. An empty array or one of plain values counts as in place.
        return std::none_of(array->begin(), array->end(), [](const toml::node& element) {
            const auto* table = element.as_table();
            return table != nullptr && !table->is_inline();
        });
    }
    return true;
}

// A TOML basic string, so that any theme name reads back as written.
std::string basic_string(std::string_view text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below, so UTF-8 text would be escaped byte by byte.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\u00";
                out += digits[byte >> 4];
                out += digits[byte & 15];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Works on text alone and returns the whole new text, with one assignment replaced or added and
// the other lines kept; on any failure the caller still has the old text to rely on.
Result<std::string> rewrite_theme_line(std::string_view text, std::string_view name, theme::Appearance appearance)
{
    const auto document = toml_read::parse(text);
    if (!document)
        return fail(document.error().message);
    // Both keys must be there for the appearance to count: with light-theme alone, the name goes
    // to `theme`.
    const bool follows_appearance = document->contains("light-theme") && document->contains("dark-theme");
    const std::string key =
        follows_appearance ? (appearance == theme::Appearance::Light ? "light-theme" : "dark-theme") : "theme";
    auto lines = line_texts(text);
    std::string assignment = key + " = " + basic_string(name);
    if (const auto old = document->find(key); old != document->end()) {
        // A table made by headers or dotted keys can span separate places, so replacing one line
        // would leave the rest of it behind, in conflict with the new value.
        if (!written_in_place(old->second))
            return fail("`" + key + "` is a table, not a theme name");
        // The old key and value, over one or more lines, become the one new line; a comment
        // after the value stays.
        const auto first = old->first.source().begin.line - 1;
        const auto& value_end = old->second.source().end;
        const auto last = value_end.line - 1;
        // The positions come from the parser and the lines from line_texts; this keeps the
        // indexing below within bounds should the two disagree.
        if (first > last || last >= lines.size())
            return fail("the `" + key + "` line was not found");
        // For theme = "nord" # mine, the value ends at column 15, just past the closing quote,
        // which is byte 14. What follows is trimmed to "# mine" and put back after two spaces.
        const auto after =
            trim_white_space_start(std::string_view(lines[last]).substr(byte_of_column(lines[last], value_end.column)));
        if (after.starts_with('#'))
            assignment += "  " + std::string(after);
        // The line at `first` is kept to take the assignment and the value's further lines go:
        // with first 2 and last 4, indexes 3 and 4 are erased. For a value on one line the range
        // is empty.
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                    lines.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        lines[first] = std::move(assignment);
    } else {
        // The key has to land above the first header. At the end of a file that closes with
        // [keys], TOML would read it as a key binding.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(root_end(*document, lines)), std::move(assignment));
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";

    // Written only once it reads back with the new name in place.
    const auto check = toml_read::parse(out);
    if (!check)
        return fail("the rewritten file would not load: " + check.error().message);
    // Looks in the root table alone, so an assignment that ended up inside another table counts as
    // missing.
    const auto* stored = check->get(key);
    if (stored == nullptr || !stored->is_string() || stored->as_string()->get() != name)
        return fail("the rewritten file would not hold the new `" + key + "`");
    return out;
}

// ---- the default file ----

constexpr std::string_view template_intro = R"(# Orv configuration
# Every key is optional. Restart or run "Orv: Reload Config" after editing.

)";

// Follows "Theme: pick one with " and the theme picker's keys; filled into comment lines.
constexpr std::string_view theme_comment_rest =
    ". Bundled: one-dark, one-light, catppuccin-mocha, catppuccin-latte, tokyo-night, tokyo-night-day, "
    "github-dark, github-light, dracula, nord, rose-pine, rose-pine-dawn, gruvbox-dark, gruvbox-light, "
    "solarized-dark, solarized-light, nightfox, vscode-dark-modern, darcula, macos-classic, everforest-dark, "
    "kanagawa, osaka-jade, ethereal, pitch-black. Or a name in ~/.config/orv/themes/<name>.toml, or a path. "
    "light-theme / dark-theme follow the system appearance.";

// Here `theme` is live and the light and dark pair is commented out, so in a fresh file
// rewrite_theme_line changes `theme` until the user enables both others.
constexpr std::string_view template_head = R"(theme = "one-dark"
# light-theme = "one-light"
# dark-theme = "one-dark"

)";

// These values are fixed text, not taken from Config, so a default changed there does not reach
// new files until it is changed here as well.
constexpr std::string_view template_body = R"(font-size = 14
ui-font-family = ".SystemUIFont"
ui-font-size = 13
line-height = 1.5

tab-size = 4
indent = "spaces"            # "spaces" or "tabs"
soft-wrap = false
line-numbers = true
relative-line-numbers = false
cursor-blink = true
scroll-beyond-last-line = false
show-whitespace = "selection"  # "none", "all", "selection"
indent-guides = true
trim-trailing-whitespace-on-save = true
ensure-final-newline-on-save = true

markdown-preview = "off"     # Markdown files open with: "split" (live preview beside), "reading" (rendered in place), "off"
hot-exit = true              # quit and close windows without asking; unsaved buffers come back next launch
auto-update = true           # check at launch and daily; restart only when asked
)";

// Follows "update-feed = " and the feed's address.
constexpr std::string_view template_update_rest = R"(  # where releases are looked up; https only
# update-signing-key = "/etc/orv/release-key.asc"  # armoured OpenPGP public key trusted in place of the built-in one
# update-feed-ca = "/etc/ssl/certs/orv-feed.pem"  # PEM authorities the feed must chain to; unset uses the system's
diff-layout = "split"        # "split" (side by side) or "unified"
diff-context = 3

sidebar-width = 240
show-sidebar = true
# plan-file = "docs/PLAN.md"   # opened beside your code with cmd-alt-p

# GitHub CLI and GitLab CLI. Unset or empty uses PATH and common tool directories.
# gh-path = "/opt/homebrew/bin/gh"  # absolute path or ~/path, without arguments
# glab-path = "/opt/homebrew/bin/glab"  # absolute path or ~/path, without arguments
# code-host = "gitlab"  # "github" or "gitlab" when the origin host name says neither

# Keybindings. Keystroke syntax: [ctrl-][alt-][shift-][cmd-]key, chords
# separated by spaces ("cmd-k cmd-w"). Value is an action name, or "none"
# to unbind. Run "Orv: Show Keymap" to list every action and binding.
[keys]
# "cmd-p" = "workspace::ToggleFileFinder"
# "cmd-shift-p" = "workspace::ToggleCommandPalette"
# "cmd-d" = "editor::SelectNext"
)";

// Follows symbolic links, so a link to nothing counts as absent. A path that cannot be examined
// does too, and ensure_exists then depends on its write refusing to replace a file.
bool path_exists(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

// The caller gets a view, so the macro must expand to text that lasts as long as the program, such
// as a string literal.
std::string_view default_update_feed() { return ORV_UPDATE_FEED; }

// The first usable source wins, and an unusable one is passed over without a message: with
// XDG_CONFIG_HOME set to "conf" and HOME to "/home/user", the result is "/home/user/.config/orv".
// ORV_CONFIG_DIR is the folder itself, with no "orv" added.
std::filesystem::path dir_from(const DirSources& sources)
{
    if (usable_folder(sources.orv_config_dir))
        return std::filesystem::path(*sources.orv_config_dir);
    if (usable_folder(sources.xdg_config_home))
        return std::filesystem::path(*sources.xdg_config_home) / "orv";
    std::filesystem::path home = ".";
    if (usable_folder(sources.home))
        home = *sources.home;
    else if (sources.user_database_home && !sources.user_database_home->empty())
        home = *sources.user_database_home;
    return home / ".config" / "orv";
}

std::filesystem::path Config::dir()
{
    return dir_from(DirSources{environment("ORV_CONFIG_DIR"), environment("XDG_CONFIG_HOME"), environment("HOME"),
                               user_database_home()});
}

// A file that cannot be read, a missing one included, gives the defaults and no message. One that
// reads but does not parse gives the defaults too, with the path and the reason for the caller to
// show.
Loaded Config::load()
{
    const auto path = config_file();
    const auto text = files::read_all_utf8(path);
    if (!text)
        return Loaded{Config{}, std::nullopt};
    auto config = parse_config(*text);
    if (!config)
        return Loaded{Config{}, path.string() + ": " + config.error().message};
    return Loaded{std::move(*config), std::nullopt};
}

// The words as "# " comment lines of at most 80 columns, filled greedily.
std::string comment_lines(std::string_view words)
{
    constexpr std::size_t width = 80;
    std::string out;
    std::string line = "#";
    std::size_t columns = 1;
    for (const auto word : split_views(words, ' ')) {
        // Counts the bytes at which a character starts, so a key symbol such as ⌘, three bytes in
        // UTF-8, takes one column.
        std::size_t word_columns = 0;
        for (std::size_t at = 0; at < word.size(); ++at)
            word_columns += is_char_boundary(word, at) ? 1 : 0;
        // The 1 is the space before the word: with 70 columns used, a word of 9 fills the line to
        // exactly 80 and stays, while one of 10 moves on. A word wider than the line still goes
        // after a lone "#", so no empty comment line comes before it.
        if (columns > 1 && columns + 1 + word_columns > width) {
            out += line + "\n";
            line = "#";
            columns = 1;
        }
        line.append(" ").append(word);
        columns += 1 + word_columns;
    }
    // The line being filled has not been added to `out` yet.
    return out + line + "\n";
}

std::string default_file_text(framework::KeyPlatform platform)
{
    // A new file holds no keys of the user's: the default table names the picker's keys.
    const auto keys = keymap::binding_for(Config{}, actions::workspace::ToggleThemePicker::action_name, platform);
    // Without a binding on this platform, the comment names the command instead of its keys.
    const auto picker = keys ? framework::pretty_keys(*keys, platform) : "\"Workspace: Toggle Theme Picker\"";
    const auto theme_comment = comment_lines("Theme: pick one with " + picker + std::string(theme_comment_rest));
    // The font family and the feed come from Config's defaults and are quoted by basic_string, so
    // they read back as those defaults. The last piece must stay last: it finishes the update-feed
    // line with a comment and ends in the [keys] table, where a root key added after it would
    // become a binding.
    return std::string(template_intro) + theme_comment + std::string(template_head) +
           "font-family = " + basic_string(Config{}.font_family) + "\n" + std::string(template_body) +
           "update-feed = " + basic_string(Config{}.update_feed) + std::string(template_update_rest);
}

// Returns the path whether the file was already there or has just been made. The contents of an
// existing file are not looked at.
Result<std::filesystem::path> Config::ensure_exists()
{
    const auto path = config_file();
    if (path_exists(path))
        return path;
    if (const auto parent = path.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error)
            return fail(parent.string() + ": " + error.message());
    }
    // Never replace a file that appeared since the check.
    const auto written = files::write_all(path, default_file_text(), {.existing = files::Existing::Refuse});
    // EEXIST means that something else created the file in the meantime, which serves the caller
    // just as well.
    if (!written && written.error().error != EEXIST)
        return fail(written.error().message());
    return path;
}

namespace {

// The new text goes to a temporary file beside the file the path leads to (so a symbolic link
// stays a link), with that file's mode, and is renamed over it once synced: a failure at any step
// leaves the old file whole.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text)
{
    std::error_code error;
    const auto target = std::filesystem::canonical(path, error);
    if (error)
        return fail(path.string() + ": " + error.message());
    // Taken from the resolved target, so the mode restored below is that of the file and not of a
    // link to it.
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return fail(files::error_text(target.string(), errno));
    // The rename would not ask whether the file itself may be written.
    if (::access(target.c_str(), W_OK) != 0)
        return fail(files::error_text(target.string(), errno));
    // Kept in the target's own folder because rename cannot cross file systems. The process id
    // keeps two running copies of the program from choosing the same name.
    auto temporary = target;
    temporary += ".orv-" + std::to_string(::getpid()) + ".tmp";
    const auto written =
        files::write_all(temporary, text, {.existing = files::Existing::Refuse, .sync = files::Sync::Yes});
    if (!written) {
        std::filesystem::remove(temporary, error);
        return fail(written.error().message());
    }
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also holds. The mode is set before the rename so that the file does not appear under its
    // final name with other permissions.
    if (::chmod(temporary.c_str(), info.st_mode & 07777) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved first, because removing the temporary file may overwrite errno.
        const int failure = errno;
        std::filesystem::remove(temporary, error);
        return fail(files::error_text(target.string(), failure));
    }
    return {};
}

}  // namespace

// Edits the text as it is on disk now rather than writing out a Config, so comments, unknown keys
// and the user's layout survive. A missing file is created with the default text first, which
// gives the rewrite a theme line to change. Settings already loaded are not updated; the caller
// has to do that or load again.
Result<void> Config::write_theme(std::string_view name, theme::Appearance appearance)
{
    const auto path = ensure_exists();
    if (!path)
        return fail(path.error().message);
    const auto text = files::read_all_utf8(*path);
    if (!text)
        return fail(path->string() + ": " + text.error().message);
    const auto rewritten = rewrite_theme_line(*text, name, appearance);
    if (!rewritten)
        return fail(path->string() + ": " + rewritten.error().message + "; the file was left as it was");
    return replace_file(*path, *rewritten);
}

bool Config::indent_with_tabs() const { return indent == Indent::Tabs; }

std::string Config::indent_unit() const
{
    if (indent_with_tabs())
        return "\t";
    // The file may set tab-size to 0, which would make the unit empty, so at least one space is
    // used: 0 gives one space and 4 gives four.
    return std::string(static_cast<std::size_t>(std::max<std::uint64_t>(tab_size, 1)), ' ');
}

}  // namespace orv::config
