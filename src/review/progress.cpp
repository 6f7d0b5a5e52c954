/*
 * Turns diffs into hunk keys, keeps the keys and file fingerprints the user has marked, and stores
 * them as JSON. Marks are matched by key alone: toggle_file puts hashes from hunk_key_at into the
 * set, and reconcile later drops those the current diff no longer yields. When the index changed,
 * old-side starts can shift, so index_key_moves pairs old keys with new ones and remap applies the
 * pairs; reconciling with the new diff first would discard the shifted marks. On disk, load_in
 * reads through parse and moves an unreadable record aside, while save writes the text of to_json.
 */
#include "review/progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/json_name.h"
#include "base/utf8_text.h"
#include "files/io.h"
#include "git/command.h"

namespace orv::review::progress {

namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One incremental SHA-256 computation.
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        verify(m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1, "SHA-256 starts");
    }

    void add(std::string_view bytes)
    {
        verify(EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) == 1, "SHA-256 takes bytes");
    }
    void add_byte(unsigned char byte) { add(std::string_view(reinterpret_cast<const char*>(&byte), 1)); }
    // Shifting puts the lowest byte first whatever the machine's byte order, so stored keys do not
    // depend on it: 258 goes in as 02 01 and six zero bytes.
    void add_u64(std::uint64_t value)
    {
        std::array<char, 8> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        add(std::string_view(bytes.data(), bytes.size()));
    }

    // Finishes the computation, so call it once and add nothing afterwards. Each byte gives two
    // digits, high half first: 0xaf becomes "af".
    std::string hex()
    {
        std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
        unsigned int length = 0;
        verify(EVP_DigestFinal_ex(m_context.get(), raw.data(), &length) == 1, "SHA-256 finishes");
        static constexpr std::string_view digits = "0123456789abcdef";
        std::string out;
        out.reserve(2 * length);
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(digits[raw[i] >> 4]);
            out.push_back(digits[raw[i] & 0xf]);
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> m_context;
};

unsigned char sign_of(git::diff::LineKind kind)
{
    switch (kind) {
    case git::diff::LineKind::Added:
        return '+';
    case git::diff::LineKind::Deleted:
        return '-';
    case git::diff::LineKind::Context:
        break;
    }
    return ' ';
}

std::string temp_name()
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so threads share no state. Names can still collide; save relies on
    // O_EXCL to notice that.
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i)
        name.push_back(alphabet[pick(random)]);
    return name;
}

// Moves the file to the first free "<name>.broken", "<name>.broken-2", ... beside it.
Result<std::filesystem::path> move_aside(const std::filesystem::path& path)
{
    for (int attempt = 1; attempt <= 100; ++attempt) {
        auto aside = path;
        aside += attempt == 1 ? std::string(".broken") : fmt::format(".broken-{}", attempt);
        // The rename refuses a name that is taken, so an earlier broken record is not overwritten.
        // Only EEXIST moves on to the next suffix; another error ends the search.
        const int error = files::rename_exclusive(path, aside);
        if (error == 0)
            return aside;
        if (error != EEXIST)
            return fail(files::error_text(error));
    }
    return fail(fmt::format("every name up to {}.broken-100 is taken", path.filename().string()));
}

}  // namespace

std::string digest(std::string_view text)
{
    Sha256 sha;
    sha.add(text);
    return sha.hex();
}

// The order and width of the parts act as a file format: keys are stored and compared after a
// restart, so changing either one orphans every saved hunk mark. The new-side start is
// deliberately absent from the hash.
std::string hunk_key_at(std::string_view path, std::span<const git::diff::DiffLine> lines, std::uint64_t old_start)
{
    Sha256 sha;
    sha.add_u64(path.size());
    sha.add(path);
    sha.add_u64(old_start);
    for (const auto& line : lines) {
        sha.add_byte(line.crlf ? 1 : 0);
        sha.add_byte(line.no_newline ? 1 : 0);
        sha.add_byte(sign_of(line.kind));
        // Without the length, one line whose text happens to contain the flag and sign bytes of a
        // following line could hash the same as two lines.
        sha.add_u64(line.text.size());
        sha.add(line.text);
    }
    return sha.hex();
}

// Marks, hunk keys and the matching in index_key_moves all use this name, so a deleted file goes
// by its old path and a renamed one by its new path.
std::string display_path(const git::diff::FileDiff& file)
{
    if (file.new_path)
        return *file.new_path;
    return file.old_path.value_or(std::string());
}

void Progress::toggle_file(const git::diff::FileDiff& file, const std::optional<std::string>& fingerprint)
{
    const auto path = display_path(file);
    // The file's own entry alone decides between marking and clearing. With two of three hunks
    // marked but no file entry, the call marks the third hunk too and, given a fingerprint, adds
    // the file.
    const bool was_marked = files.erase(path) > 0;
    for (const auto& hunk : file.hunks) {
        auto key = hunk_key_at(path, hunk.lines, hunk.old_start);
        if (was_marked)
            hunks.erase(key);
        else
            hunks.insert(std::move(key));
    }
    if (!was_marked && fingerprint)
        files[path] = *fingerprint;
}

void Progress::remap(const std::unordered_map<std::string, std::string>& moves)
{
    // A second set is needed because one hunk's new key may be another's old key: with moves A to
    // B and B to C, changing the set in place could carry A on to C.
    std::unordered_set<std::string> moved;
    for (const auto& key : hunks) {
        if (const auto found = moves.find(key); found != moves.end())
            moved.insert(found->second);
    }
    hunks = std::move(moved);
}

void Progress::reconcile(std::span<const git::diff::FileDiff> shown,
                         const std::unordered_map<std::string, std::string>& fingerprints)
{
    // Hashing every hunk of a large change costs more than drawing it; without marks there is
    // nothing to keep.
    std::unordered_set<std::string> current;
    if (!hunks.empty()) {
        for (const auto& file : shown) {
            const auto path = display_path(file);
            for (const auto& hunk : file.hunks)
                current.insert(hunk_key_at(path, hunk.lines, hunk.old_start));
        }
    }
    reconcile_keys(current, fingerprints);
}

void Progress::reconcile_keys(const std::unordered_set<std::string>& shown_hunks,
                              const std::unordered_map<std::string, std::string>& fingerprints)
{
    std::erase_if(hunks, [&](const std::string& key) { return !shown_hunks.contains(key); });
    // A path missing from `fingerprints` loses its mark just like one whose fingerprint differs,
    // so the caller has to pass an entry for every file whose mark should survive.
    std::erase_if(files, [&](const auto& entry) {
        const auto found = fingerprints.find(entry.first);
        return found == fingerprints.end() || found->second != entry.second;
    });
}

// Hunks come out in the set's iteration order, so equal records can give different text; compare
// Progress values rather than files. An absent index tree is written as null, which parse treats
// like a missing key.
std::string to_json(const Progress& progress)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["hunks"] = nlohmann::ordered_json::array();
    for (const auto& key : progress.hunks)
        out["hunks"].push_back(key);
    out["files"] = nlohmann::ordered_json::object();
    for (const auto& [path, fingerprint] : progress.files)
        out["files"][json_name(path)] = fingerprint;
    out["index_tree"] = progress.index_tree ? nlohmann::ordered_json(*progress.index_tree) : nullptr;
    return out.dump();
}

Result<Progress> parse(std::string_view json)
{
    // nlohmann keeps the last of two equal keys; the record must not, so keys are counted per object.
    std::vector<std::unordered_set<std::string>> open_objects;
    std::optional<std::string> repeated;
    // The stack holds one set of names per object still open, so a name may recur in different
    // objects: {"a":{"x":1},"b":{"x":2}} passes, while {"x":1,"x":2} is refused. Returning true
    // keeps each parsed value.
    const auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start)
            open_objects.emplace_back();
        else if (event == Event::object_end && !open_objects.empty())
            open_objects.pop_back();
        else if (event == Event::key && !open_objects.empty() && !repeated) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second)
                repeated = std::move(key);
        }
        return true;
    };
    // The last argument turns exceptions off, so bad input comes back as a discarded document,
    // which is tested before anything else is read from it.
    const auto document = nlohmann::json::parse(json.begin(), json.end(), watch, false);
    if (document.is_discarded())
        return fail("the review progress file is not valid JSON");
    if (repeated)
        return fail(fmt::format("the review progress file names \"{}\" twice", *repeated));
    if (!document.is_object())
        return fail("the review progress file does not hold an object");
    const auto hunks = document.find("hunks");
    if (hunks == document.end() || !hunks->is_array())
        return fail("the review progress file has no \"hunks\" list");
    const auto files = document.find("files");
    if (files == document.end() || !files->is_object())
        return fail("the review progress file has no \"files\" object");
    Progress progress;
    for (const auto& key : *hunks) {
        if (!key.is_string())
            return fail("the review progress file has a hunk key that is not text");
        progress.hunks.insert(key.get<std::string>());
    }
    for (const auto& [stored, fingerprint] : files->items()) {
        if (!fingerprint.is_string())
            return fail("the review progress file has a file mark that is not text");
        auto path = name_from_json(stored);
        if (!path)
            return fail("the review progress file has a file name that cannot be read: " + path.error().message);
        progress.files.emplace(std::move(*path), fingerprint.get<std::string>());
    }
    if (const auto tree = document.find("index_tree"); tree != document.end() && !tree->is_null()) {
        if (!tree->is_string())
            return fail("the review progress file has an index tree that is not text");
        progress.index_tree = tree->get<std::string>();
    }
    return progress;
}

Result<Store> Store::load(const std::filesystem::path& root, std::string_view key)
{
    auto git_dir = git::run(root, {"rev-parse", "--absolute-git-dir"});
    if (!git_dir)
        return tl::unexpected(git_dir.error());
    return load_in(std::string(trim_white_space(*git_dir)), key);
}

Result<Store> Store::load_in(const std::filesystem::path& git_dir, std::string_view key)
{
    // Hashing the review key gives a file name of fixed length whatever characters the key holds.
    Store store{git_dir / "orv" / "reviews" / (digest(key) + ".json"), {}, std::nullopt};
    std::error_code error;
    // Only a certain absence counts as "no record yet". When the check itself fails, the code goes
    // on to read the file, so the trouble is reported instead of passing for an empty record.
    if (!std::filesystem::exists(store.path, error) && !error)
        return store;
    auto progress = files::read_all(store.path).and_then([](const std::string& text) { return parse(text); });
    if (progress) {
        store.progress = std::move(*progress);
        return store;
    }
    // Another load moved it aside meanwhile: there is no record to restore.
    if (!std::filesystem::exists(store.path, error) && !error)
        return store;
    // A broken record left in place would make every later save either fail or destroy it.
    const auto reason = fmt::format("{}: {}", store.path.string(), progress.error().message);
    auto aside = move_aside(store.path);
    if (!aside)
        return fail(
            fmt::format("{}; it could not be moved aside ({}), so marks are not saved", reason, aside.error().message));
    store.set_aside =
        fmt::format("{}; it was kept beside it as {} and a fresh record starts", reason, aside->filename().string());
    return store;
}

Result<void> Store::save(const Progress& progress) const
{
    // Made before the temporary file exists, so that nothing can fail between its creation and
    // its removal.
    const auto text = to_json(progress);
    const auto folder = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return fail(fmt::format("Could not create {}: {}", folder.string(), error.message()));
    // The temporary file sits in the target's own folder because a rename replaces a file in one
    // step only within a single file system.
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder / temp_name();
        // O_EXCL makes the open fail when the name exists, so another writer's file is not
        // touched. That failure alone is retried, with a fresh name each time, up to 16 attempts.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(files::error_text(fmt::format("Could not create a file in {}", folder.string()), errno));
    }
    if (fd < 0)
        return fail(fmt::format("Could not create a file in {}", folder.string()));
    files::UniqueFd owned(fd);
    Result<void> written;
    if (const int failure = files::write_all(owned.get(), text); failure != 0)
        written = fail(files::error_text("write", failure));
    // Some file systems report a failed write only at close, so the result is checked before the
    // rename may replace the good record. Releasing first keeps `owned` from closing the
    // descriptor again.
    if (written && ::close(owned.release()) != 0)
        written = fail(files::error_text("close", errno));
    if (written) {
        std::filesystem::rename(temp, path, error);
        if (error)
            written = fail(fmt::format("Could not replace {}: {}", path.string(), error.message()));
    }
    // The reason is already text inside `written`, so reusing `error` here does not lose it.
    if (!written)
        std::filesystem::remove(temp, error);
    return written;
}

// Both diffs have the current index as their old side; the new side of `index_diff` is the
// previous index. Translating a hunk's start into the previous numbering gives the key it had
// before. The lines are hashed as they are now, so a mark carries over only when the earlier hunk
// had the same lines.
std::unordered_map<std::string, std::string> index_key_moves(std::span<const git::diff::FileDiff> files,
                                                             std::span<const git::diff::FileDiff> index_diff)
{
    std::unordered_map<std::string, std::string> moves;
    for (const auto& file : files) {
        const auto path = display_path(file);
        const git::diff::FileDiff* changed = nullptr;
        for (const auto& candidate : index_diff) {
            if (display_path(candidate) == path) {
                changed = &candidate;
                break;
            }
        }
        for (const auto& hunk : file.hunks) {
            const std::uint64_t start = hunk.old_start;
            auto now = hunk_key_at(path, hunk.lines, start);
            // The index change does not touch this file, so its keys stay the same. The identity
            // entry is still needed, because remap drops any key without one.
            if (!changed) {
                moves.emplace(now, now);
                continue;
            }
            if (start == 0)
                continue;
            // Old-side lines of the current index, translated into the previous index's numbering.
            const std::int64_t p = static_cast<std::int64_t>(start) - 1;
            std::int64_t q = p;
            bool inside = false;
            // The changes must come in ascending order, since the walk stops at the first one
            // beyond p. A hunk starting at 10 has p = 9; a change with old_start 3, old_len 2 and
            // new_len 5 has e = 2 and ends before 4, so it adds 3: q = 12, and the previous start
            // was 13.
            for (const auto& h : changed->hunks) {
                const std::int64_t old_start = h.old_start;
                const std::int64_t e = (h.old_len > 0 && h.old_start > 0) ? old_start - 1 : old_start;
                if (p < e)
                    break;
                if (p >= e + static_cast<std::int64_t>(h.old_len)) {
                    q += static_cast<std::int64_t>(h.new_len) - static_cast<std::int64_t>(h.old_len);
                    continue;
                }
                // The hunk's first old line was itself changed in the index and has no counterpart
                // in the previous one, so no entry is made and remap drops the mark.
                inside = true;
                break;
            }
            if (inside || q < 0)
                continue;
            moves.emplace(hunk_key_at(path, hunk.lines, static_cast<std::uint64_t>(q + 1)), std::move(now));
        }
    }
    return moves;
}

}  // namespace orv::review::progress
