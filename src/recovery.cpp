#include "recovery.h"

#include "base/json_name.h"
#include "base/utf8_text.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/log.h"
#include "base/shared_pool.h"
#include "diagnostics/trace.h"
#include "files/io.h"

namespace orv::recovery {

namespace fs = std::filesystem;
namespace trace = diagnostics::trace;

namespace {

std::atomic<std::uint64_t> UNTITLED{1};
std::atomic<std::uint64_t> OWNERS{1};
std::atomic<std::uint64_t> TICKETS{1};

struct Writes {
    std::mutex mutex;
    WriteState state;
};

Writes& WRITES()
{
    static Writes writes;
    return writes;
}

struct Claims {
    std::mutex mutex;
    std::vector<fs::path> files;
};

Claims& CLAIMED()
{
    static Claims claims;
    return claims;
}

std::uint64_t fnv1a(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::optional<fs::path> absolute_env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

std::optional<fs::path> home_dir()
{
    if (auto home = absolute_env("HOME"))
        return home;
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    fs::path path(found->pw_dir);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// Claims compare these names, so load_for and file_for must spell them alike.
std::string file_name(std::string_view key, std::optional<std::string_view> owner)
{
    return owner ? fmt::format("{}--{}.json", key, *owner) : fmt::format("{}.json", key);
}

// A folder that other users could change would let them plant snapshots that come back as the
// user's own unsaved text, so it must be ours and closed to group and others' writes. Its owner
// must be able to list it: the mode says so for root too, who could list it anyway.
Result<void> check_private(const fs::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return fail(fmt::format("Cannot read the recovery folder {}: {}", folder.string(), files::error_text(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(
            fmt::format("The recovery folder {} is not a folder; remove it or set ORV_RECOVERY_DIR", folder.string()));
    if (info.st_uid != ::geteuid())
        return fail(
            fmt::format("The recovery folder {} belongs to another user; set ORV_RECOVERY_DIR to a folder of your own",
                        folder.string()));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(
            fmt::format("The recovery folder {} can be changed by other users; run chmod 700 on it", folder.string()));
    if ((info.st_mode & (S_IRUSR | S_IXUSR)) != (S_IRUSR | S_IXUSR))
        return fail(fmt::format("The recovery folder {} cannot be read (mode {:03o}); run chmod 700 on it",
                                folder.string(), info.st_mode & 0777));
    return {};
}

// Creates the missing folders of the path with mode 0700, then checks the folder. A folder that
// passes the check already is left alone: every write comes here, and trying to make each of
// its parents again costs more than the write itself on a busy file system.
Result<void> ensure_private_dir(const fs::path& folder)
{
    if (check_private(folder))
        return {};
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) {
            // A umask can only take bits away; make sure the owner keeps all of them.
            ::chmod(partial.c_str(), 0700);
        } else if (errno != EEXIST) {
            return fail(
                fmt::format("Cannot create the recovery folder {}: {}", partial.string(), files::error_text(errno)));
        }
    }
    return check_private(folder);
}

// A stale temporary from an interrupted write is removed, then the exclusive creation tried
// once more, so that it only ever refuses a file that appeared in between. It is removed only
// when it is there: each removal waits for the folder, which the other writers hold.
Result<void> write_private_file(const fs::path& path, std::string_view bytes)
{
    const files::WriteOptions options{
        .existing = files::Existing::Refuse, .mode = files::Mode::Private, .links = files::Links::Refuse};
    auto written = files::write_all(path, bytes, options);
    if (!written && written.error().step == files::WriteFailure::Step::Open && written.error().error == EEXIST) {
        ::unlink(path.c_str());
        written = files::write_all(path, bytes, options);
    }
    if (!written)
        return fail(files::error_text(written.error().error));
    return {};
}

fs::path temporary_for(const fs::path& file)
{
    auto temporary = file;
    temporary += ".tmp";
    return temporary;
}

fs::path canonical_or_unchanged(const fs::path& path)
{
    std::error_code error;
    auto canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

// Component-wise prefix; a trailing separator adds no component.
bool lies_under(const fs::path& path, const fs::path& root)
{
    auto here = path.begin();
    for (auto part = root.begin(); part != root.end(); ++part) {
        if (part->empty() && std::next(part) == root.end())
            break;
        if (here == path.end() || *here != *part)
            return false;
        ++here;
    }
    return true;
}

bool same_path(const fs::path& a, const fs::path& b) { return lies_under(a, b) && lies_under(b, a); }

bool is_snapshot_name(const fs::path& name)
{
    const std::string text = name.string();
    const auto dot = text.rfind('.');
    return dot != std::string::npos && dot > 0 && text.compare(dot + 1, std::string::npos, "json") == 0;
}

bool belongs_to(const Snapshot& snapshot, const std::optional<fs::path>& root)
{
    if (!root)
        return !snapshot.project_root;
    if (snapshot.project_root)
        return same_path(canonical_or_unchanged(*snapshot.project_root), *root);
    return !snapshot.path || lies_under(canonical_or_unchanged(*snapshot.path), *root);
}

bool claimed_locked(const Claims& claims, const fs::path& file)
{
    return std::find(claims.files.begin(), claims.files.end(), file) != claims.files.end();
}

// Whether an operation of the owner with this ticket is newer than every one applied so far.
bool admit(WriteState& state, const fs::path& folder, std::string_view owner, Ticket ticket)
{
    auto& last = state.last_tickets[{folder, std::string(owner)}];
    if (ticket < last)
        return false;
    last = ticket;
    return true;
}

bool should_write(WriteState& state, const Snapshot& snapshot, std::optional<Writer> writer, Ticket ticket)
{
    const auto folder = dir();
    if (!folder)
        return true;  // the write reports why there is no folder
    const auto owner = snapshot.owner_id();
    if (writer && state.writer_retired(*writer, owner))
        return false;
    const auto moved = state.owner_keys.find({*folder, owner});
    if (moved != state.owner_keys.end() && moved->second != snapshot.key)
        return false;
    return admit(state, *folder, owner, ticket);
}

void remove_both(const WriteLock& lock, std::string_view key, std::string_view owner)
{
    for (const auto& name : {std::optional<std::string_view>(owner), std::optional<std::string_view>()}) {
        if (const auto file = file_for(key, name))
            remove_matching(lock, *file, owner);
    }
}

Result<std::string> required_string(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end())
        return fail(fmt::format("missing field `{}`", name));
    if (!found->is_string())
        return fail(fmt::format("invalid type for field `{}`: expected a string", name));
    return found->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return std::optional<std::string>();
    if (!found->is_string())
        return fail(fmt::format("invalid type for field `{}`: expected a string or null", name));
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::optional<bool>> optional_bool(const nlohmann::json& object, const char* name)
{
    const auto found = object.find(name);
    if (found == object.end() || found->is_null())
        return std::optional<bool>();
    if (!found->is_boolean())
        return fail(fmt::format("invalid type for field `{}`: expected a boolean or null", name));
    return std::optional<bool>(found->get<bool>());
}

Result<std::optional<fs::path>> optional_path(const nlohmann::json& object, const char* name)
{
    auto text = optional_string(object, name);
    if (!text)
        return tl::unexpected(text.error());
    if (!*text)
        return std::optional<fs::path>();
    auto bytes = name_from_json(**text);
    if (!bytes)
        return fail(fmt::format("invalid field `{}`: {}", name, bytes.error().message));
    return std::optional<fs::path>(std::move(*bytes));
}

// The snapshot document is written by hand: going through a JSON value copied every text and
// escaped it a byte at a time, which made large unsaved buffers slow to protect. The output is
// the compact form files have always had: fields in declaration order, only quotes, backslashes
// and control characters escaped, everything else (U+007F and all non-ASCII) copied as it is.

struct Escape {
    std::array<char, 8> bytes{};  // padded, so that one fixed-size copy writes any of them
    std::uint8_t size = 1;
};

constexpr std::array<Escape, 256> ESCAPES = [] {
    std::array<Escape, 256> table{};
    constexpr std::string_view hex = "0123456789abcdef";
    for (unsigned byte = 0; byte < 0x20; ++byte)
        table[byte] = {{'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]}, 6};
    for (const auto& [byte, letter] :
         {std::pair{'\b', 'b'}, std::pair{'\t', 't'}, std::pair{'\n', 'n'}, std::pair{'\f', 'f'}, std::pair{'\r', 'r'},
          std::pair{'"', '"'}, std::pair{'\\', '\\'}})
        table[static_cast<unsigned char>(byte)] = {{'\\', letter}, 2};
    return table;
}();

constexpr std::uint64_t LOW_BITS = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

static_assert(std::endian::native == std::endian::little, "the word scans number bytes from the low end");

std::uint64_t load_word(const char* at)
{
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void store_word(char* at, std::uint64_t word) { std::memcpy(at, &word, sizeof word); }

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The word without its first `bytes` bytes (at most 8), moved to the start; two shifts, since
// one of 64 bits is undefined.
std::uint64_t drop_bytes(std::uint64_t word, std::size_t bytes) { return word >> (4 * bytes) >> (4 * bytes); }

// The high bit of every byte of the word equal to zero. No carry crosses from one byte to the
// next, so each bit is exact.
std::uint64_t zero_bytes(std::uint64_t word) { return ~(((word & ~HIGH_BITS) + ~HIGH_BITS) | word) & HIGH_BITS; }

// The high bit of every byte that must be escaped: below U+0020, a quote or a backslash.
std::uint64_t special_bytes(std::uint64_t word)
{
    const auto below_space = ~(((word & ~HIGH_BITS) + 0x60 * LOW_BITS) | word) & HIGH_BITS;
    return below_space | zero_bytes(word ^ ('"' * LOW_BITS)) | zero_bytes(word ^ ('\\' * LOW_BITS));
}

std::size_t byte_at(std::uint64_t mask) { return static_cast<std::size_t>(std::countr_zero(mask)) / 8; }

bool is_special(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// Writes the text escaped at `out`, which must have room for six bytes per byte of the text and
// 8 more: runs and escapes are copied eight bytes at a time. The input goes a word at a time
// whatever it holds, so that only the output position waits on the escapes found.
char* write_escaped_by_words(char* out, std::string_view text)
{
    const char* at = text.data();
    const char* const end = at + text.size();
    for (; end - at >= 8; at += 8) {
        const auto word = load_word(at);
        auto mask = special_bytes(word);
        std::size_t from = 0;
        for (; mask != 0; mask &= mask - 1) {
            const auto next = byte_at(mask);
            store_word(out, drop_bytes(word, from));
            out += next - from;
            const auto& escape = ESCAPES[static_cast<unsigned char>(at[next])];
            std::memcpy(out, escape.bytes.data(), 8);
            out += escape.size;
            from = next + 1;
        }
        store_word(out, drop_bytes(word, from));
        out += 8 - from;
    }
    for (; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (is_special(byte)) {
            const auto& escape = ESCAPES[byte];
            std::memcpy(out, escape.bytes.data(), 8);
            out += escape.size;
        } else {
            *out++ = *at;
        }
    }
    return out;
}

#if defined(__x86_64__)
// For each pattern of escapes among eight bytes, where each output byte comes from: lane 8
// holds a backslash, and the escaped bytes have already been replaced by their letters.
struct Expansion {
    std::array<char, 16> lanes{};
    std::uint8_t size = 8;
};

constexpr std::array<Expansion, 256> EXPANSIONS = [] {
    std::array<Expansion, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint8_t out = 0;
        for (char at = 0; at < 8; ++at) {
            if ((mask >> at) & 1u)
                table[mask].lanes[out++] = 8;
            table[mask].lanes[out++] = at;
        }
        table[mask].size = out;
    }
    return table;
}();

__m128i load_lanes(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void store_lanes(char* at, __m128i lanes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), lanes); }

// As write_escaped_by_words, sixteen bytes at a time, each half expanded by one shuffle. The
// rare control characters without a letter of their own go through write_escaped_by_words.
[[gnu::target("ssse3")]] char* write_escaped_ssse3(char* out, std::string_view text)
{
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i last_lettered = _mm_set1_epi8(0x0F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lettered_lanes = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, 0, -1, -1, 0, 0);
    const __m128i letter_lanes = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 'b', 't', 'n', 0, 'f', 'r', 0, 0);
    const char* at = text.data();
    const char* const end = at + text.size();
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = load_lanes(at);
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i special =
            _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        if (mask == 0) {
            store_lanes(out, bytes);
            out += 16;
            continue;
        }
        const __m128i lettered = _mm_and_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, last_lettered), bytes),
                                               _mm_shuffle_epi8(lettered_lanes, bytes));
        if (_mm_movemask_epi8(_mm_andnot_si128(lettered, control)) != 0) {
            out = write_escaped_by_words(out, std::string_view(at, 16));
            continue;
        }
        const __m128i letters = _mm_or_si128(_mm_andnot_si128(lettered, bytes),
                                             _mm_and_si128(lettered, _mm_shuffle_epi8(letter_lanes, bytes)));
        const auto& low = EXPANSIONS[mask & 0xFFu];
        store_lanes(out, _mm_shuffle_epi8(_mm_unpacklo_epi64(letters, backslash), load_lanes(low.lanes.data())));
        out += low.size;
        const auto& high = EXPANSIONS[mask >> 8];
        store_lanes(out, _mm_shuffle_epi8(_mm_unpackhi_epi64(letters, backslash), load_lanes(high.lanes.data())));
        out += high.size;
    }
    return write_escaped_by_words(out, std::string_view(at, static_cast<std::size_t>(end - at)));
}
#endif

// Writes the text escaped at `out`, with the same room as write_escaped_by_words.
char* write_escaped(char* out, std::string_view text)
{
#if defined(__x86_64__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        return write_escaped_ssse3(out, text);
#endif
    return write_escaped_by_words(out, text);
}

// The bytes of a document being written, kept with room to spare past the used part. It starts
// at a guess of the final size, so that a large text is copied once, into its final place, and
// grows only for a text dense with escapes.
class Document {
public:
    explicit Document(std::size_t estimate) : m_bytes(estimate + SPARE, '\0') {}

    void append(std::string_view bytes)
    {
        char* out = room(bytes.size());
        std::memcpy(out, bytes.data(), bytes.size());
        m_used += bytes.size();
    }

    // Returns false, having written part of the text, for a text that is not UTF-8.
    bool append_escaped(std::string_view text)
    {
        append("\"");
        // In blocks, so that the room for the worst case stays small, and each block's UTF-8 is
        // checked while it is in the cache: a large text read twice from memory took a fifth of
        // the time. A block ends where a character starts, so that each is whole; in a valid text
        // one starts within the last four bytes.
        constexpr std::size_t block = 4096;
        for (std::size_t at = 0; at < text.size();) {
            auto end = std::min(at + block, text.size());
            for (std::size_t back = 0; back < 3 && end < text.size() && is_continuation(text[end]); ++back)
                --end;
            const auto part = text.substr(at, end - at);
            if (!is_valid_utf8(part))
                return false;
            char* out = room(6 * part.size());
            m_used = static_cast<std::size_t>(write_escaped(out, part) - m_bytes.data());
            at = end;
        }
        append("\"");
        return true;
    }

    std::string finish() &&
    {
        m_bytes.resize(m_used);
        return std::move(m_bytes);
    }

private:
    static constexpr std::size_t SPARE = 8;

    char* room(std::size_t bytes)
    {
        const auto needed = m_used + bytes + SPARE;
        if (needed > m_bytes.size())
            m_bytes.resize(std::max(needed, m_bytes.size() + m_bytes.size() / 2));
        return m_bytes.data() + m_used;
    }

    std::string m_bytes;
    std::size_t m_used = 0;
};

// A field's value: a quoted text, or a literal.
struct Value {
    std::optional<std::string_view> text;
    std::string_view literal = "null";

    // Source code has a few escapes in every line: tabs, quotes, the line ends.
    std::size_t estimate() const { return text ? text->size() + text->size() / 8 + 2 : literal.size(); }
    bool write(Document& document) const
    {
        if (text)
            return document.append_escaped(*text);
        document.append(literal);
        return true;
    }
};

Value string_value(const std::optional<std::string>& text) { return text ? Value{std::string_view(*text)} : Value{}; }

std::optional<std::string> stored_path(const std::optional<fs::path>& path)
{
    return path ? std::optional(json_name(path->native())) : std::nullopt;
}

Value bool_value(std::optional<bool> value)
{
    if (!value)
        return Value{};
    return Value{std::nullopt, *value ? "true" : "false"};
}

// Nothing for a snapshot with a text that is not UTF-8.
std::optional<std::string> write_document(const Snapshot& snapshot)
{
    const auto path = stored_path(snapshot.path);
    const auto project_root = stored_path(snapshot.project_root);
    const std::pair<std::string_view, Value> fields[] = {
        {"{\"key\":", Value{std::string_view(snapshot.key)}},
        {",\"owner\":", string_value(snapshot.owner)},
        {",\"path\":", string_value(path)},
        {",\"project_root\":", string_value(project_root)},
        {",\"text\":", Value{std::string_view(snapshot.text)}},
        {",\"crlf\":", bool_value(snapshot.crlf)},
        {",\"base\":", Value{std::string_view(snapshot.base)}},
    };
    std::size_t estimate = 1;  // the closing brace
    for (const auto& [name, value] : fields)
        estimate += name.size() + value.estimate();
    Document document(estimate);
    for (const auto& [name, value] : fields) {
        document.append(name);
        if (!value.write(document))
            return std::nullopt;
    }
    document.append("}");
    return std::move(document).finish();
}

}  // namespace

std::string Snapshot::owner_id() const { return owner ? *owner : "legacy-" + key; }

Ticket take_ticket() { return Ticket{TICKETS.fetch_add(1, std::memory_order_relaxed)}; }

Result<fs::path> dir()
{
    if (const char* value = std::getenv("ORV_RECOVERY_DIR"); value != nullptr && *value != '\0') {
        fs::path path(value);
        if (path.is_absolute() && is_valid_utf8(value))
            return path;
        static std::once_flag warned;
        std::call_once(warned, [] {
            log::target("orv::recovery").warn("ORV_RECOVERY_DIR is not an absolute UTF-8 path; ignoring it");
        });
    }
    if (auto state = absolute_env("XDG_STATE_HOME"))
        return *state / "orv" / "recovery";
    if (auto home = home_dir())
        return *home / ".local" / "state" / "orv" / "recovery";
    return fail("Cannot find a folder for recovery snapshots; set HOME or ORV_RECOVERY_DIR to an absolute path");
}

Result<fs::path> ensure_dir()
{
    auto folder = dir();
    if (!folder)
        return folder;
    if (auto made = ensure_private_dir(*folder); !made)
        return tl::unexpected(made.error());
    return folder;
}

std::string key_for(const std::optional<fs::path>& path)
{
    if (!path)
        return fmt::format("untitled-{}-{}", ::getpid(), UNTITLED.fetch_add(1, std::memory_order_relaxed));
    return fmt::format("{:016x}", fnv1a(to_utf8_lossy(path->native())));
}

std::string new_owner()
{
    static const std::string process = [] {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        return fmt::format("{}-{:x}", ::getpid(), nanoseconds < 0 ? 0 : nanoseconds);
    }();
    return fmt::format("{}-{}", process, OWNERS.fetch_add(1, std::memory_order_relaxed));
}

bool is_valid_name(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == ':' || c == '\\' || byte < 0x20 || byte == 0x7F;
    });
}

Result<fs::path> file_for(std::string_view key, std::optional<std::string_view> owner)
{
    if (!is_valid_name(key))
        return fail(fmt::format("invalid recovery key `{}`", key));
    if (owner && !is_valid_name(*owner))
        return fail(fmt::format("invalid recovery owner `{}`", *owner));
    auto folder = dir();
    if (!folder)
        return tl::unexpected(folder.error());
    return *folder / file_name(key, owner);
}

Result<std::string> serialise(const Snapshot& snapshot)
{
    auto document = write_document(snapshot);
    if (!document)
        return fail("text contains invalid UTF-8 characters");
    return std::move(*document);
}

Result<Snapshot> parse(std::string_view json)
{
    std::vector<std::string> seen;
    std::optional<std::string> duplicate;
    const nlohmann::json::parser_callback_t note_keys = [&](int depth, nlohmann::json::parse_event_t event,
                                                            nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && !duplicate) {
            auto name = parsed.get<std::string>();
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                duplicate = std::move(name);
            else
                seen.push_back(std::move(name));
        }
        return true;
    };
    nlohmann::json object;
    try {
        object = nlohmann::json::parse(json.begin(), json.end(), note_keys);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    if (duplicate)
        return fail(fmt::format("duplicate field `{}`", *duplicate));
    if (!object.is_object())
        return fail("invalid type: expected a snapshot object");
    auto key = required_string(object, "key");
    auto owner = optional_string(object, "owner");
    auto path = optional_path(object, "path");
    auto project_root = optional_path(object, "project_root");
    auto text = required_string(object, "text");
    auto crlf = optional_bool(object, "crlf");
    auto base = required_string(object, "base");
    for (const Error* error :
         {key ? nullptr : &key.error(), owner ? nullptr : &owner.error(), path ? nullptr : &path.error(),
          project_root ? nullptr : &project_root.error(), text ? nullptr : &text.error(),
          crlf ? nullptr : &crlf.error(), base ? nullptr : &base.error()}) {
        if (error != nullptr)
            return tl::unexpected(*error);
    }
    return Snapshot{std::move(*key), std::move(*owner), std::move(*path), std::move(*project_root), std::move(*text),
                    *crlf,           std::move(*base)};
}

bool WriteState::writer_retired(Writer writer, std::string_view owner) const
{
    const auto folder = dir();
    return folder && retired_writers.contains({*folder, writer, std::string(owner)});
}

void WriteState::set_owner_key(std::string_view owner, std::string key)
{
    if (const auto folder = dir())
        owner_keys[{*folder, std::string(owner)}] = std::move(key);
}

WriteLock::WriteLock() : m_lock(WRITES().mutex), m_state(&WRITES().state) {}

Result<void> write_snapshot(const WriteLock& lock, const Snapshot& snapshot)
{
    const auto file = file_for(snapshot.key, snapshot.owner);
    if (!file)
        return tl::unexpected(file.error());
    if (auto made = ensure_private_dir(file->parent_path()); !made)
        return made;
    const auto bytes = serialise(snapshot);
    if (!bytes)
        return tl::unexpected(bytes.error());
    const auto temporary = temporary_for(*file);
    // The temporary file is this write's own (write_private_file replaces a stale one too), so a
    // failure removes it rather than leave part of a snapshot behind.
    if (auto written = write_private_file(temporary, *bytes); !written) {
        ::unlink(temporary.c_str());
        return fail(
            fmt::format("Cannot write the recovery snapshot {}: {}", temporary.string(), written.error().message));
    }
    if (::rename(temporary.c_str(), file->c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(fmt::format("Cannot move the recovery snapshot {} into place: {}", file->string(),
                                files::error_text(error)));
    }
    if (snapshot.owner) {
        if (const auto legacy = file_for(snapshot.key, std::nullopt))
            remove_matching(lock, *legacy, *snapshot.owner);
    }
    return {};
}

Result<void> write_with_trace(const Snapshot& snapshot, std::optional<Writer> writer, Ticket ticket,
                              std::uint64_t stream, std::optional<std::uint64_t> revision)
{
    const bool tracing = trace::active();
    const auto started = tracing ? trace::Clock::now() : trace::Instant{};
    Result<void> result;
    {
        WriteLock lock;
        if (should_write(lock.state(), snapshot, writer, ticket))
            result = write_snapshot(lock, snapshot);
    }
    if (tracing)
        trace::record("recovery.write", stream, revision, started, trace::Clock::now() - started);
    return result;
}

Result<void> write_batch(const std::vector<BatchWrite>& writes)
{
    const bool tracing = trace::active();
    WriteLock lock;
    // Decided first, in the batch's order, exactly as separate writes would be.
    std::vector<char> admitted(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i)
        admitted[i] = should_write(lock.state(), writes[i].snapshot, writes[i].writer, writes[i].ticket);
    // Most of a write is the file system's waiting, so several run side by side. The writes of one
    // key stay together in their order: they share a file or its legacy file.
    std::map<std::string_view, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < writes.size(); ++i)
        by_key[writes[i].snapshot.key].push_back(i);
    std::vector<const std::vector<std::size_t>*> groups;
    for (const auto& [key, members] : by_key)
        groups.push_back(&members);

    constexpr std::size_t at_once = 8;
    std::vector<Result<void>> results(writes.size());
    std::atomic<std::size_t> next_group{0};
    run_at_once(std::min(at_once, groups.size()), [&](std::size_t) {
        for (auto group = next_group.fetch_add(1); group < groups.size(); group = next_group.fetch_add(1)) {
            for (const auto i : *groups[group]) {
                const auto started = tracing ? trace::Clock::now() : trace::Instant{};
                if (admitted[i])
                    results[i] = write_snapshot(lock, writes[i].snapshot);
                if (tracing)
                    trace::record("recovery.write", writes[i].stream, writes[i].revision, started,
                                  trace::Clock::now() - started);
            }
        }
    });
    for (auto& result : results) {
        if (!result)
            return std::move(result);
    }
    return {};
}

void remove_matching(const WriteLock&, const fs::path& file, std::string_view owner)
{
    const auto content = files::read_all(file, files::Links::Refuse);
    if (!content)
        return;
    const auto snapshot = parse(*content);
    if (snapshot && snapshot->owner_id() == owner)
        ::unlink(file.c_str());
}

void remove_owned(std::string_view key, std::string_view owner, Ticket ticket)
{
    WriteLock lock;
    const auto folder = dir();
    if (folder && admit(lock.state(), *folder, owner, ticket))
        remove_both(lock, key, owner);
}

void remove_for_editor(std::string_view key, std::string_view owner, Writer writer, Ticket ticket)
{
    WriteLock lock;
    const auto folder = dir();
    if (!folder || lock.state().writer_retired(writer, owner))
        return;
    if (admit(lock.state(), *folder, owner, ticket))
        remove_both(lock, key, owner);
}

std::string detach_writer(std::string_view owner, Writer writer)
{
    WriteLock lock;
    if (const auto folder = dir())
        lock.state().retired_writers.insert({*folder, writer, std::string(owner)});
    return new_owner();
}

void saved_as(std::string_view old_key, std::string_view new_key, std::string_view owner)
{
    WriteLock lock;
    lock.state().set_owner_key(owner, std::string(new_key));
    remove_both(lock, old_key, owner);
    remove_both(lock, new_key, owner);
}

bool claim(const fs::path& file)
{
    auto& claims = CLAIMED();
    const std::lock_guard guard(claims.mutex);
    if (claimed_locked(claims, file))
        return false;
    claims.files.push_back(file);
    return true;
}

bool is_claimed(std::string_view key, std::string_view owner)
{
    const auto file = file_for(key, owner);
    if (!file)
        return false;
    auto& claims = CLAIMED();
    const std::lock_guard guard(claims.mutex);
    return claimed_locked(claims, *file);
}

namespace {

Result<std::vector<fs::path>> list_folder(const fs::path& folder)
{
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error)
        return fail(fmt::format("Cannot read the recovery folder {}: {}", folder.string(), error.message()));
    for (const fs::directory_iterator end; listing != end; listing.increment(error)) {
        if (error)
            break;
        entries.push_back(folder / listing->path().filename());
    }
    return entries;
}

std::optional<Snapshot> read_valid(const fs::path& entry)
{
    if (!is_snapshot_name(entry.filename()))
        return std::nullopt;
    const auto content = files::read_all(entry, files::Links::Refuse);
    if (!content)
        return std::nullopt;
    auto snapshot = parse(*content);
    if (!snapshot || !is_valid_name(snapshot->key) || (snapshot->owner && !is_valid_name(*snapshot->owner)))
        return std::nullopt;
    return std::move(*snapshot);
}

bool path_order(const Snapshot& a, const Snapshot& b)
{
    if (!a.path || !b.path)
        return !a.path && b.path;
    return *a.path < *b.path;
}

}  // namespace

Result<std::vector<Snapshot>> load_for(const std::optional<fs::path>& root)
{
    auto loaded = load_for_each({root});
    if (!loaded)
        return tl::unexpected(loaded.error());
    return std::move(loaded->front());
}

Result<std::vector<std::vector<Snapshot>>> load_for_each(const std::vector<std::optional<fs::path>>& roots)
{
    std::vector<std::vector<Snapshot>> found(roots.size());
    const auto folder = dir();
    if (!folder)
        return found;
    // Only a folder known to be absent holds nothing; any other failure is the check's to tell.
    if (std::error_code error; !fs::exists(*folder, error) && !error)
        return found;
    auto listed = check_private(*folder).and_then([&] { return list_folder(*folder); });
    if (!listed) {
        log::target("orv::recovery").warn("not loading recovery snapshots: {}", listed.error().message);
        return tl::unexpected(listed.error());
    }
    // Each file is read once, however many roots ask.
    std::vector<std::pair<fs::path, Snapshot>> valid;
    for (const auto& entry : *listed)
        if (auto snapshot = read_valid(entry))
            valid.emplace_back(entry, std::move(*snapshot));

    std::vector<bool> taken(valid.size(), false);
    auto& claims = CLAIMED();
    const std::lock_guard guard(claims.mutex);
    for (std::size_t at = 0; at < roots.size(); ++at) {
        const auto& root = roots[at];
        const auto canonical_root = root ? std::optional(canonical_or_unchanged(*root)) : std::nullopt;
        for (std::size_t i = 0; i < valid.size(); ++i) {
            auto& [entry, snapshot] = valid[i];
            if (taken[i] || !belongs_to(snapshot, canonical_root))
                continue;
            const auto canonical = *folder / file_name(snapshot.key, snapshot.owner_id());
            if (claimed_locked(claims, canonical))
                continue;
            // A legacy file counts only while no canonical file of the same key and owner id exists.
            if (std::error_code ignored; entry != canonical && fs::exists(canonical, ignored))
                continue;
            claims.files.push_back(canonical);
            taken[i] = true;
            found[at].push_back(std::move(snapshot));
        }
        std::stable_sort(found[at].begin(), found[at].end(), path_order);
    }
    return found;
}

}  // namespace orv::recovery
