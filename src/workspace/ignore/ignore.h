#pragma once
// Which paths a project's ignore files exclude, answered as git answers `check-ignore`: the
// `.gitignore` files of a folder and its ancestors up to the repository's top, the repository's
// info/exclude, the user's global excludes file, and `.ignore` files, which outrank the git
// files. Outside a repository the same git rules apply, the ancestors reaching up to the file
// system's root. Ignore files are read once per folder and kept until the matcher is dropped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orv::workspace::ignore {

enum class IsDir { No, Yes };

// What one ignore file says about a path: nothing, excluded, or re-included by a "!" pattern.
enum class Verdict { None, Ignore, Keep };

// Glob matching as git's ignore patterns use it: "*", "?" and classes never match "/", "**"
// between slashes matches any number of folders, "\" quotes the next character.
bool glob_match(std::string_view pattern, std::string_view text);

// The patterns of one ignore file, relative to the folder they apply to.
class Rules {
public:
    Rules() = default;
    static Rules parse(std::string_view text, std::filesystem::path base);
    // Reads the file; a missing or unreadable file has no patterns.
    static Rules read(const std::filesystem::path& file, std::filesystem::path base);

    bool empty() const { return m_patterns.empty(); }
    const std::filesystem::path& base() const { return m_base; }
    // The last pattern that matches decides.
    Verdict verdict(const std::filesystem::path& path, IsDir is_dir) const;
    // The same for a path given as its text and its last name.
    Verdict verdict(std::string_view path, std::string_view name, IsDir is_dir) const;

private:
    // Most patterns are a plain name, "*" and a suffix, or a prefix and "*": those are compared
    // directly, which keeps a listing of thousands of entries within a frame.
    enum class Shape : std::uint8_t { Glob, Literal, StarSuffix, PrefixStar };
    struct Pattern {
        std::string glob;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // matched against the path below the base, not the name alone
        Shape shape = Shape::Glob;
        std::string literal;  // the fixed part of the shapes other than Glob
        bool matches(std::string_view text) const;
    };
    std::vector<Pattern> m_patterns;
    std::filesystem::path m_base;
    std::string m_base_text;  // the base with a trailing "/", compared as bytes
};

// The user's global excludes file: core.excludesFile as git reads it in `dir`, else git's default
// global ignore file ($XDG_CONFIG_HOME/git/ignore, or ~/.config/git/ignore). None without a home.
std::optional<std::filesystem::path> global_excludes_file(const std::filesystem::path& dir);

struct Options {
    // The global excludes file; none when the user has none.
    std::optional<std::filesystem::path> global_excludes;
    // Outside a repository, what the global patterns are anchored to and the folder that no
    // pattern can exclude as a whole (usually the project root).
    std::optional<std::filesystem::path> anchor;
    bool dot_ignore = true;
};

// Which of the names that a matcher reads in a folder a listing of that folder showed.
struct Listed {
    bool gitignore = true;
    bool dot_ignore = true;
    bool git = true;
};

class Matcher {
public:
    explicit Matcher(Options options);
    Matcher(const Matcher&) = delete;
    Matcher& operator=(const Matcher&) = delete;
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    ~Matcher();

    // Whether the path (absolute, without "." or ".." components) is excluded, by its own
    // patterns or by an excluded folder above it, which no "!" pattern can undo.
    bool is_ignored(const std::filesystem::path& path, IsDir is_dir);
    // The same for the entry `name` of the folder `dir`, for listings that ask about every entry.
    bool is_ignored(const std::filesystem::path& dir, std::string_view name, IsDir is_dir);
    // A walk that has just listed the folder says what it found, so that the names it did not
    // list are not looked for; before any question about the folder's entries.
    void listed(const std::filesystem::path& dir, Listed listed);

private:
    struct Folder;
    const Folder& folder(const std::filesystem::path& dir, Listed listed = {});
    bool folder_ignored(const std::filesystem::path& dir);
    bool decide(const Folder& parent, std::string_view path, std::string_view name, IsDir is_dir) const;

    Options m_options;
    std::shared_ptr<const Rules> m_global_outside;
    std::unordered_map<std::string, std::unique_ptr<Folder>> m_folders;
    std::unordered_map<std::string, bool> m_ignored_folders;
    // The folder of the last question, as a listing asks about every entry of one folder in turn.
    std::string m_last_dir;
    const Folder* m_last_folder = nullptr;
    bool m_last_dir_ignored = false;
    std::string m_path_buffer;
};

}  // namespace orv::workspace::ignore
