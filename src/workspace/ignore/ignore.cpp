/*
 * Decides whether a path is ignored under gitignore-style rules. Rules::parse turns a file's text
 * into patterns, giving the simple ones a shape that plain string comparison can settle and
 * leaving the rest to the recursive matcher Wild. Matcher keeps one Folder of rules per directory,
 * linked to its parent up to the repository's top, and decide searches along those links. Folder
 * verdicts are cached too, and an ignored folder settles everything below it. What a listing found
 * must be passed to listed() before the first query that reaches the folder, since the first
 * Folder built is the one kept.
 */
#include "workspace/ignore/ignore.h"

#include <cstdlib>
#include <cstring>

#include "files/io.h"
#include "git/command.h"

namespace orv::workspace::ignore {

namespace fs = std::filesystem;

namespace {

// The two aborts tell an enclosing star to stop trying later starts. AbortAll means that no start
// can succeed, because the text ran out or a class is malformed; AbortToStarStar means that a
// single star was stopped by a slash, which only an enclosing "**" can pass.
enum class Glob { Match, NoMatch, AbortAll, AbortToStarStar };

// Takes an unsigned char because the ctype functions are undefined for negative values. The name
// must have passed known_class, since the last line treats any other name as "xdigit".
bool in_named_class(std::string_view name, unsigned char c)
{
    if (name == "alnum")
        return std::isalnum(c) != 0;
    if (name == "alpha")
        return std::isalpha(c) != 0;
    if (name == "blank")
        return c == ' ' || c == '\t';
    if (name == "cntrl")
        return std::iscntrl(c) != 0;
    if (name == "digit")
        return std::isdigit(c) != 0;
    if (name == "graph")
        return std::isgraph(c) != 0;
    if (name == "lower")
        return std::islower(c) != 0;
    if (name == "print")
        return std::isprint(c) != 0;
    if (name == "punct")
        return std::ispunct(c) != 0;
    if (name == "space")
        return std::isspace(c) != 0;
    if (name == "upper")
        return std::isupper(c) != 0;
    return std::isxdigit(c) != 0;  // "xdigit", the only name left once the caller checked it
}

bool known_class(std::string_view name)
{
    static constexpr std::string_view names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                 "lower", "print", "punct", "space", "upper", "xdigit"};
    for (auto known : names)
        if (known == name)
            return true;
    return false;
}

// The bytes of both strings are read as unsigned; `p` and `t` index them, the end being a NUL.
class Wild {
public:
    Wild(std::string_view pattern, std::string_view text) : m_p(pattern), m_t(text) {}
    // Pattern and text advance together except at a star, which calls run again for each possible
    // start. For "a*c" on "abc", the star first tries "c" at "b", gets NoMatch, then matches at
    // "c" with both strings used up.
    Glob run(std::size_t p, std::size_t t) const
    {
        for (; p < m_p.size(); ++p, ++t) {
            const int t_ch = at_text(t);
            unsigned char p_ch = at_pattern(p);
            // Only a star can match an empty rest. AbortAll rather than NoMatch, because starting
            // later would leave even less text.
            if (t_ch == 0 && p_ch != '*')
                return Glob::AbortAll;
            switch (p_ch) {
            case '\\':
                // The quoted byte is compared literally. After a backslash at the pattern's end
                // this reads 0, which cannot equal t_ch here, so such a pattern does not match.
                p_ch = at_pattern(++p);
                if (t_ch != p_ch)
                    return Glob::NoMatch;
                continue;
            case '?':
                if (t_ch == '/')
                    return Glob::NoMatch;
                continue;
            case '*': {
                bool match_slash = false;
                if (at_pattern(p + 1) == '*') {
                    // Must be computed before the loop below moves p to the last star of the run.
                    const bool after_slash = p == 0 || at_pattern(p - 1) == '/';
                    while (at_pattern(p + 1) == '*')
                        ++p;
                    const auto next = at_pattern(p + 1);
                    const bool before_slash = next == 0 || next == '/' || (next == '\\' && at_pattern(p + 2) == '/');
                    if (after_slash && before_slash) {
                        // "**/" also matches no folder at all.
                        if (next == '/' && run(p + 2, t) == Glob::Match)
                            return Glob::Match;
                        match_slash = true;
                    }
                }
                ++p;
                // A star at the end takes the whole rest, but a single one only if no slash is
                // left: "*" matches "ab" and not "a/b".
                if (p >= m_p.size()) {
                    if (!match_slash && m_t.find('/', t) != std::string_view::npos)
                        return Glob::AbortToStarStar;
                    return Glob::Match;
                }
                // A single star before a slash can only end at the next slash, so t jumps there
                // without trying the starts between.
                if (!match_slash && at_pattern(p) == '/') {
                    const auto slash = m_t.find('/', t);
                    if (slash == std::string_view::npos)
                        return Glob::AbortAll;
                    t = slash;
                    continue;  // the loop steps over both slashes
                }
                // The pattern left here is not empty and does not begin with a star, so it needs
                // at least one more byte; reaching the text's end is final.
                for (;; ++t) {
                    if (at_text(t) == 0)
                        return Glob::AbortAll;
                    const auto matched = run(p, t);
                    // NoMatch moves on to the next start and everything else ends the search,
                    // except that a "**" ignores AbortToStarStar, since it may step over the slash
                    // that stopped an inner star.
                    if (matched != Glob::NoMatch) {
                        if (!match_slash || matched != Glob::AbortToStarStar)
                            return matched;
                    } else if (!match_slash && at_text(t) == '/') {
                        return Glob::AbortToStarStar;
                    }
                }
            }
            case '[': {
                // bracket moves p to the closing bracket by reference, and the outer loop then
                // steps past it.
                const auto result = bracket(p, t_ch);
                if (result == Glob::AbortAll || result == Glob::NoMatch)
                    return result;
                continue;
            }
            default:
                if (t_ch != p_ch)
                    return Glob::NoMatch;
                continue;
            }
        }
        return t < m_t.size() ? Glob::NoMatch : Glob::Match;
    }

private:
    // Reading past the end gives 0, so looking ahead to p + 1 or p + 2 needs no bounds check.
    unsigned char at_pattern(std::size_t i) const { return i < m_p.size() ? static_cast<unsigned char>(m_p[i]) : 0; }
    unsigned char at_text(std::size_t i) const { return i < m_t.size() ? static_cast<unsigned char>(m_t[i]) : 0; }

    // A class at `p` ("[" ... "]"); leaves `p` on its closing bracket.
    Glob bracket(std::size_t& p, int t_ch) const
    {
        unsigned char p_ch = at_pattern(++p);
        if (p_ch == '^')
            p_ch = '!';
        const bool negated = p_ch == '!';
        if (negated)
            p_ch = at_pattern(++p);
        // Zero means that no range can start here, so the "-" in "[-a]" is an ordinary member.
        unsigned char prev_ch = 0;
        bool matched = false;
        // The first member is handled before "]" is tested, so "[]a]" is a class of "]" and "a".
        do {
            if (p_ch == 0)
                return Glob::AbortAll;
            if (p_ch == '\\') {
                p_ch = at_pattern(++p);
                if (p_ch == 0)
                    return Glob::AbortAll;
                if (t_ch == p_ch)
                    matched = true;
            } else if (p_ch == '-' && prev_ch != 0 && at_pattern(p + 1) != 0 && at_pattern(p + 1) != ']') {
                p_ch = at_pattern(++p);
                if (p_ch == '\\') {
                    p_ch = at_pattern(++p);
                    if (p_ch == 0)
                        return Glob::AbortAll;
                }
                if (t_ch <= p_ch && t_ch >= prev_ch)
                    matched = true;
                // After the range in "[a-c-e]" the second "-" has no start, so the class holds a
                // to c, "-" and "e".
                p_ch = 0;  // a range is no start of another one
            } else if (p_ch == '[' && at_pattern(p + 1) == ':') {
                // In "[[:digit:]]" the scan stops at index 9, the first "]", with a ":" before it;
                // start is 3, so the name is the 5 bytes "digit". p then moves to index 9 and the
                // outer "]" ends the class.
                const auto start = p + 2;
                auto end = start;
                while (at_pattern(end) != 0 && at_pattern(end) != ']')
                    ++end;
                if (at_pattern(end) == 0)
                    return Glob::AbortAll;
                if (end == start || at_pattern(end - 1) != ':') {
                    // No ":]": a plain "[" in the class.
                    if (t_ch == '[')
                        matched = true;
                } else {
                    const auto name = m_p.substr(start, end - 1 - start);
                    if (!known_class(name))
                        return Glob::AbortAll;
                    if (t_ch != 0 && in_named_class(name, static_cast<unsigned char>(t_ch)))
                        matched = true;
                    p = end;
                    p_ch = 0;
                }
            } else if (t_ch == p_ch) {
                matched = true;
            }
            prev_ch = p_ch;
            p_ch = at_pattern(++p);
        } while (p_ch != ']');
        // A slash is refused whatever the class says, so "[!a]" does not match "/" either.
        if (matched == negated || t_ch == '/')
            return Glob::NoMatch;
        return Glob::Match;
    }

    std::string_view m_p;
    std::string_view m_t;
};

// Blanks at the end go unless a backslash quotes them.
std::string_view trim_trailing_blanks(std::string_view line)
{
    // Marks the first blank of the current run and is cleared by any other byte. A backslash skips
    // the byte after it, so in a line ending with a backslash and two blanks the first blank stays
    // and the second goes. Tabs are not trimmed.
    std::optional<std::size_t> last_blank;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!last_blank)
                last_blank = i;
        } else if (line[i] == '\\') {
            if (++i == line.size())
                return line;
            last_blank.reset();
        } else {
            last_blank.reset();
        }
    }
    return last_blank ? line.substr(0, *last_blank) : line;
}

std::optional<fs::path> git_dir_of(const fs::path& dir)
{
    const auto dot_git = dir / ".git";
    std::error_code error;
    const auto status = fs::status(dot_git, error);
    if (error)
        return std::nullopt;
    if (fs::is_directory(status))
        return dot_git;
    if (!fs::is_regular_file(status))
        return std::nullopt;
    // A linked worktree or a submodule: "gitdir: <path>".
    const auto text = files::read_all(dot_git);
    if (!text || !text->starts_with("gitdir:"))
        return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(7);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || rest.back() == ' '))
        rest.remove_suffix(1);
    const fs::path target(rest);
    // A relative target is taken from the folder that holds the .git file, not from the working
    // directory.
    return target.is_absolute() ? target : dir / target;
}

// info/exclude lives in the common git folder that linked worktrees share.
fs::path exclude_file_of(const fs::path& git_dir)
{
    // A relative path in commondir counts from the git folder itself: "../.." in
    // /r/.git/worktrees/x leads to /r/.git/info/exclude.
    if (const auto common = files::read_all(git_dir / "commondir")) {
        std::string_view text = *common;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        const fs::path path(text);
        return (path.is_absolute() ? path : git_dir / path) / "info" / "exclude";
    }
    return git_dir / "info" / "exclude";
}

// Folders without patterns get a null pointer, which `decided` passes over without a search.
std::shared_ptr<const Rules> rules_or_null(Rules rules)
{
    if (rules.empty())
        return nullptr;
    return std::make_shared<const Rules>(std::move(rules));
}

// None of the patterns having a say gives nullopt, and the caller looks further; false is a
// definite "keep" that ends the search.
std::optional<bool> decided(const std::shared_ptr<const Rules>& rules, std::string_view path, std::string_view name,
                            IsDir is_dir)
{
    if (!rules)
        return std::nullopt;
    switch (rules->verdict(path, name, is_dir)) {
    case Verdict::Ignore:
        return true;
    case Verdict::Keep:
        return false;
    case Verdict::None:
        break;
    }
    return std::nullopt;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text)
{
    return Wild(pattern, text).run(0, 0) == Glob::Match;
}

Rules Rules::parse(std::string_view text, fs::path base)
{
    Rules rules;
    rules.m_base_text = base.string();
    // With the slash at the end, a base of /a/b does not take /a/bc as lying below it. The root
    // already ends in one and gets no second.
    if (rules.m_base_text.empty() || rules.m_base_text.back() != '/')
        rules.m_base_text += '/';
    rules.m_base = std::move(base);
    // A byte order mark would otherwise become part of the first pattern.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        line = trim_trailing_blanks(line);
        Pattern pattern;
        if (line.starts_with('!')) {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (line.ends_with('/')) {
            pattern.dir_only = true;
            line.remove_suffix(1);
        }
        // Tested after the trailing slash is gone and before the leading one goes: "build/" stays
        // unanchored and matches at any depth, while "/build" and "src/build" are tied to the
        // base.
        pattern.anchored = line.find('/') != std::string_view::npos;
        if (line.starts_with('/'))
            line.remove_prefix(1);
        // Lines such as "/" or "!" have nothing left and give no pattern.
        if (line.empty())
            continue;
        pattern.glob = std::string(line);
        const auto special = [](std::string_view text) {
            return text.find_first_of("*?[\\") != std::string_view::npos;
        };
        // The shape spares the common patterns the recursive matcher: "build" is Literal, "*.o" is
        // StarSuffix with ".o", "lib*" is PrefixStar with "lib", and "*.[ch]" stays a Glob. A
        // backslash also forces Glob, where the quoting is undone.
        if (!special(line)) {
            pattern.shape = Shape::Literal;
            pattern.literal = pattern.glob;
        } else if (line.size() > 1 && line.front() == '*' && !special(line.substr(1)) &&
                   line.find('/') == std::string_view::npos) {
            pattern.shape = Shape::StarSuffix;
            pattern.literal = std::string(line.substr(1));
        } else if (line.size() > 1 && line.back() == '*' && !special(line.substr(0, line.size() - 1)) &&
                   line[line.size() - 2] != '/' && line[line.size() - 2] != '*') {
            pattern.shape = Shape::PrefixStar;
            pattern.literal = std::string(line.substr(0, line.size() - 1));
        }
        rules.m_patterns.push_back(std::move(pattern));
    }
    return rules;
}

// A file that cannot be read gives rules without patterns, the same as an empty file.
Rules Rules::read(const fs::path& file, fs::path base)
{
    const auto text = files::read_all(file);
    if (!text)
        return Rules::parse({}, std::move(base));
    return Rules::parse(*text, std::move(base));
}

bool Rules::Pattern::matches(std::string_view text) const
{
    switch (shape) {
    case Shape::Literal:
        return text == literal;
    case Shape::StarSuffix:
        // "*" never crosses a folder.
        return text.ends_with(literal) && text.find('/') == std::string_view::npos;
    case Shape::PrefixStar:
        // Slashes inside the prefix are fine, so the search starts after it: "a/b*" matches
        // "a/bcd" but not "a/bc/d".
        return text.starts_with(literal) && text.find('/', literal.size()) == std::string_view::npos;
    case Shape::Glob:
        break;
    }
    return glob_match(glob, text);
}

Verdict Rules::verdict(const fs::path& path, IsDir is_dir) const
{
    return verdict(path.native(), path.filename().native(), is_dir);
}

Verdict Rules::verdict(std::string_view text, std::string_view name, IsDir is_dir) const
{
    std::optional<std::string_view> below;
    // `below` is the path relative to the base and stays unset for the base itself or a path
    // outside it, so anchored patterns cannot hit there. Unanchored ones compare the name alone.
    if (text.size() > m_base_text.size() && text.starts_with(m_base_text))
        below = text.substr(m_base_text.size());
    // The last matching line wins, hence the reverse order: with "*.log" followed by "!keep.log",
    // keep.log meets the negated pattern first and is kept.
    for (auto it = m_patterns.rbegin(); it != m_patterns.rend(); ++it) {
        if (it->dir_only && is_dir == IsDir::No)
            continue;
        const bool hit = it->anchored ? below && it->matches(*below) : it->matches(name);
        if (hit)
            return it->negated ? Verdict::Keep : Verdict::Ignore;
    }
    return Verdict::None;
}

std::optional<fs::path> global_excludes_file(const fs::path& dir)
{
    // With --null the value ends in a NUL instead of a newline, so a path containing a newline
    // survives; --path lets git expand a leading "~".
    const auto output = git::read_output(dir, {"config", "--null", "--path", "--get", "core.excludesFile"});
    if (output && output->status.success()) {
        std::string_view value = output->out;
        if (value.ends_with('\0'))
            value.remove_suffix(1);
        if (!value.empty() && value.find('\0') == std::string_view::npos)
            return fs::path(value);
    }
    // An empty variable counts as unset. The file need not exist, since Rules::read turns a
    // missing one into no rules.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return fs::path(xdg) / "git" / "ignore";
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / ".config" / "git" / "ignore";
    return std::nullopt;
}

// One folder's own ignore files, with what its repository (or the absence of one) adds.
struct Matcher::Folder {
    const Folder* parent = nullptr;  // none at a repository's top or the file system's root
    std::shared_ptr<const Rules> gitignore;
    std::shared_ptr<const Rules> dot_ignore;
    // These two are shared down from the repository's top, so decide asks just one folder for
    // them; the two kinds above belong to a single folder and need the walk along `parent`.
    std::shared_ptr<const Rules> exclude;
    std::shared_ptr<const Rules> global;
    bool in_repository = false;
};

Matcher::Matcher(Options options) : m_options(std::move(options))
{
    if (m_options.global_excludes)
        m_global_outside = rules_or_null(Rules::read(*m_options.global_excludes, m_options.anchor.value_or("/")));
}

// Defaulted here, where Folder is complete, because destroying the owned folders requires the full
// type.
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

const Matcher::Folder& Matcher::folder(const fs::path& dir, Listed listed)
{
    // The first call for a folder fixes its rules; `listed` has no effect on a folder already
    // held.
    if (const auto found = m_folders.find(dir.native()); found != m_folders.end())
        return *found->second;
    auto made = std::make_unique<Folder>();
    if (listed.gitignore)
        made->gitignore = rules_or_null(Rules::read(dir / ".gitignore", dir));
    if (m_options.dot_ignore && listed.dot_ignore)
        made->dot_ignore = rules_or_null(Rules::read(dir / ".ignore", dir));
    // A repository's top gets no parent, so the rules of folders above it do not reach inside. The
    // global patterns are read again with this folder as base, which ties the anchored ones to the
    // repository.
    if (const auto git_dir = listed.git ? git_dir_of(dir) : std::nullopt) {
        made->in_repository = true;
        made->exclude = rules_or_null(Rules::read(exclude_file_of(*git_dir), dir));
        if (m_options.global_excludes)
            made->global = rules_or_null(Rules::read(*m_options.global_excludes, dir));
    } else if (dir.has_relative_path()) {
        // Builds every missing folder up to the top. The parent pointer stays valid as the map
        // grows, because each Folder has its own allocation.
        const auto& parent = folder(dir.parent_path());
        made->parent = &parent;
        made->exclude = parent.exclude;
        made->global = parent.global;
        made->in_repository = parent.in_repository;
    } else {
        made->global = m_global_outside;
    }
    return *m_folders.emplace(dir.native(), std::move(made)).first->second;
}

bool Matcher::folder_ignored(const fs::path& dir)
{
    if (const auto found = m_ignored_folders.find(dir.native()); found != m_ignored_folders.end())
        return found->second;
    const auto& own = folder(dir);
    // Outside a repository the anchor stands for the top: nothing above it excludes it.
    const bool top = !own.parent || (!own.in_repository && m_options.anchor && dir == *m_options.anchor);
    bool ignored = false;
    // The parent folder is asked first: once it is ignored, a "!" pattern further down cannot
    // bring this one back. Each level's answer is cached, so a sibling folder costs a single
    // decide.
    if (!top)
        ignored =
            folder_ignored(dir.parent_path()) || decide(*own.parent, dir.native(), dir.filename().native(), IsDir::Yes);
    m_ignored_folders.emplace(dir.native(), ignored);
    return ignored;
}

// Expects the folder that contains the path and does not check whether that folder is itself
// ignored; callers settle that beforehand.
bool Matcher::decide(const Folder& parent, std::string_view path, std::string_view name, IsDir is_dir) const
{
    // .ignore files outrank the git files at any depth; within each kind the deepest file that
    // has a say decides.
    for (const auto* at = &parent; at; at = at->parent)
        if (const auto verdict = decided(at->dot_ignore, path, name, is_dir))
            return *verdict;
    for (const auto* at = &parent; at; at = at->parent)
        if (const auto verdict = decided(at->gitignore, path, name, is_dir))
            return *verdict;
    if (const auto verdict = decided(parent.exclude, path, name, is_dir))
        return *verdict;
    // A path on which no pattern has a say is not ignored.
    return decided(parent.global, path, name, is_dir).value_or(false);
}

bool Matcher::is_ignored(const fs::path& path, IsDir is_dir)
{
    // The file system's root has no containing folder whose rules could apply.
    if (!path.has_relative_path())
        return false;
    return is_ignored(path.parent_path(), path.filename().native(), is_dir);
}

void Matcher::listed(const fs::path& dir, Listed listed) { folder(dir, listed); }

bool Matcher::is_ignored(const fs::path& dir, std::string_view name, IsDir is_dir)
{
    // Remembers the last folder, so asking about its entries one after another looks the folder up
    // once. This and the caches change on every kind of query, so calls on one Matcher must not
    // overlap between threads.
    if (!m_last_folder || m_last_dir != dir.native()) {
        m_last_dir_ignored = folder_ignored(dir);
        m_last_folder = &folder(dir);
        m_last_dir = dir.native();
    }
    if (m_last_dir_ignored)
        return true;
    // The buffer is a member so that its storage is reused from one entry to the next.
    m_path_buffer = m_last_dir;
    if (m_path_buffer.empty() || m_path_buffer.back() != '/')
        m_path_buffer += '/';
    m_path_buffer += name;
    return decide(*m_last_folder, m_path_buffer, name, is_dir);
}

}  // namespace orv::workspace::ignore
