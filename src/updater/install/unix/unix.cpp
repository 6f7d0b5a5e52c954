/*
 * Prepares a signed replacement of the running installation in a temporary folder beside it, then
 * swaps the two folders in one step. Staged::prepare downloads the release through one descriptor
 * while hashing it, reads the tarball once to judge it and once more to unpack it, and ends with
 * Staged::verify, which holds both the installed and the unpacked tree to their signed records.
 * Staged::install takes a lock, checks that the installed folder is still the one seen by prepare,
 * runs verify again and calls exchange. The Staged object carries the state between the two calls:
 * the paths, the signing key, the version, and the device and inode of the installed folder. Its
 * temporary folder is removed when its owner goes, so a failed preparation cleans up by returning.
 */
#include "updater/install/unix/unix.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include "base/log.h"
#include "base/strings.h"
#include "config.h"

namespace fs = std::filesystem;

namespace orv::updater::install::unix {
namespace {

// The size of each buffer here: compressed input, inflated output, unpacking and file digests. No
// file or download is held in memory whole.
constexpr std::size_t piece_size = 64 * 1024;
// Counts folders as well as files. The count is raised before the comparison, so entry 10,000
// passes and entry 10,001 is refused.
constexpr std::size_t most_entries = 10'000;
// The bound on the files' bytes taken together, not on one file. It is applied to the sizes the
// headers declare and again to the bytes written.
constexpr std::uint64_t largest_unpacked = 512ull * 1024 * 1024;
// What the tar stream itself may add to the files' bytes: a header and up to one block of
// padding per entry, and the end records. A stream that inflates past this holds more than its
// headers say.
constexpr std::uint64_t largest_inflated = largest_unpacked + (most_entries + 1) * 1024 + 64 * 1024;
constexpr mode_t folder_mode = 0755;

auto& logger() { return log::target("orv::updater::install"); }

// ---- digests ----

class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new())
    {
        // EVP_MD_CTX_new returns null when it cannot allocate, so the pointer is tested before
        // OpenSSL is given it.
        verify(m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1, "SHA-256 starts");
    }
    void update(std::string_view bytes)
    {
        verify(EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) == 1, "SHA-256 takes bytes");
    }
    // 64 lower-case hexadecimal digits.
    std::string hex()
    {
        // Finishing ends the digest, so this is called once, after the last update.
        std::array<unsigned char, EVP_MAX_MD_SIZE> raw{};
        unsigned int length = 0;
        verify(EVP_DigestFinal_ex(m_context.get(), raw.data(), &length) == 1, "SHA-256 finishes");
        std::string text;
        // The zero padding keeps two digits a byte: 0x0a becomes "0a". Without it the text would
        // be shorter than 64 digits and could not equal a published digest.
        for (unsigned int i = 0; i < length; ++i)
            text += fmt::format("{:02x}", raw[i]);
        return text;
    }

private:
    struct Deleter {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Deleter> m_context;
};

// ---- the tarball ----

struct ArchiveDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

std::string archive_text(archive* reader)
{
    // libarchive returns null when no error has been recorded on the reader, and a std::string
    // must not be built from null.
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "the archive could not be read";
}

// The tar stream inside the gzip-compressed download, inflated here rather than inside the
// archive reader so that every inflated byte is counted: a stream that inflates past what its
// headers can account for is refused, however small it was compressed.
class InflatedStream {
public:
    // Borrows the descriptor: it is read from its current offset and not closed here. A failed
    // start is kept in m_ready, which makes next() fail and keeps the destructor from ending an
    // inflater that never began.
    explicit InflatedStream(int fd) : m_fd(fd), m_input(piece_size, '\0'), m_output(piece_size, '\0')
    {
        // 16 above the window bits: a gzip wrapper, nothing else.
        m_ready = ::inflateInit2(&m_stream, 15 + 16) == Z_OK;
    }
    ~InflatedStream()
    {
        if (m_ready)
            ::inflateEnd(&m_stream);
    }
    // zlib's internal state points back at its z_stream, and the archive reader holds this
    // object's address, so the object has to stay where it was made. Declaring the copies deleted
    // also leaves it without moves.
    InflatedStream(const InflatedStream&) = delete;
    InflatedStream& operator=(const InflatedStream&) = delete;

    // The next piece of the inflated stream; empty at its end.
    [[nodiscard]] Result<std::string_view> next()
    {
        if (!m_ready)
            return fail("the inflater could not be started");
        // Goes round until there are bytes to return, the stream ends or something fails. An empty
        // view means the end to the callers, so a turn that only consumed input, such as a gzip
        // header, must not return.
        while (true) {
            if (m_stream.avail_in == 0 && !m_input_ended) {
                const auto count = ::read(m_fd, m_input.data(), m_input.size());
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0)
                    return fail(files::error_text("reading the download", errno));
                // A read of zero bytes still goes on to the code below with avail_in at 0. The
                // inflater may have output left to hand over, and if it has not, its answer tells
                // a finished stream from one cut short.
                m_input_ended = count == 0;
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = static_cast<uInt>(count);
            }
            // The end of a member is the end of the stream only if the file has ended too. With
            // the input buffer empty and the file still open, the loop reads again first, since
            // another member may follow.
            if (m_member_ended) {
                if (m_stream.avail_in == 0 && m_input_ended)
                    return std::string_view();
                // Concatenated gzip members make one stream.
                if (m_stream.avail_in == 0)
                    continue;
                ::inflateReset(&m_stream);
                m_member_ended = false;
            }
            // The output buffer is reused from its start, so the view returned by one call is
            // overwritten by the next. Callers must be done with a piece before asking for
            // another.
            m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data());
            m_stream.avail_out = static_cast<uInt>(m_output.size());
            const auto result = ::inflate(&m_stream, Z_NO_FLUSH);
            // Z_BUF_ERROR means that no progress was possible, which is harmless while more input
            // can still be read. With the file at its end and nothing buffered, it means the
            // member never reached its trailer. An empty download ends here as well.
            if (result == Z_STREAM_END)
                m_member_ended = true;
            else if (result == Z_BUF_ERROR && m_input_ended && m_stream.avail_in == 0)
                return fail("the compressed stream is cut short");
            else if (result != Z_OK && result != Z_BUF_ERROR)
                return fail(m_stream.msg != nullptr ? m_stream.msg : "the compressed stream is damaged");
            const auto produced = m_output.size() - m_stream.avail_out;
            // Counted across members, as inflateReset clears zlib's own totals but not this one.
            // Splitting the data into many gzip members therefore gains no room.
            m_total += produced;
            if (m_total > largest_inflated)
                return fail("Update archive is too large");
            if (produced > 0)
                return std::string_view(m_output.data(), produced);
        }
    }

    // What stopped the archive reader when the stream failed under it.
    std::optional<Error>& failure() { return m_failure; }

    // The callback libarchive pulls its input through; `user` is the stream given to
    // archive_read_open. It returns the piece's length, 0 at the end, or -1 after recording an
    // error. The error is also kept in m_failure, so that Tarball::error can return it whole
    // instead of libarchive's text for it.
    static la_ssize_t read(archive* reader, void* user, const void** buffer)
    {
        auto& stream = *static_cast<InflatedStream*>(user);
        auto piece = stream.next();
        if (!piece) {
            archive_set_error(reader, EIO, "%s", piece.error().message.c_str());
            stream.m_failure = piece.error();
            return -1;
        }
        *buffer = piece->data();
        return static_cast<la_ssize_t>(piece->size());
    }

private:
    int m_fd = -1;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_input_ended = false;
    bool m_member_ended = false;
    std::uint64_t m_total = 0;
    std::string m_input;
    std::string m_output;
    std::optional<Error> m_failure;
};

// A tar reader over the download's descriptor, from its start. Nothing but tar is offered to
// the reader, so no other format's code ever sees the download.
struct Tarball {
    // Held by pointer so its address, which the reader keeps, survives a move of the Tarball.
    // Declared before the reader because members are destroyed in reverse order: the reader is
    // freed while its stream still exists.
    std::unique_ptr<InflatedStream> stream;
    ArchivePtr reader;

    // The reader's error, or the stream's when that stopped it.
    Error error() const
    {
        if (stream->failure())
            return *stream->failure();
        return Error{archive_text(reader.get())};
    }
};

Result<Tarball> open_tarball(int fd)
{
    // The descriptor's offset is shared by all its users. After the download is written, and again
    // after the inspection, it stands away from the start, and a reader begun there would miss the
    // archive's first headers.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return fail(files::error_text("rewinding the download", errno));
    Tarball tarball{std::make_unique<InflatedStream>(fd), ArchivePtr(archive_read_new())};
    if (!tarball.reader)
        return fail("the archive reader could not be created");
    if (archive_read_support_format_tar(tarball.reader.get()) != ARCHIVE_OK ||
        archive_read_open(tarball.reader.get(), tarball.stream.get(), nullptr, InflatedStream::read, nullptr) !=
            ARCHIVE_OK)
        return tl::unexpected(tarball.error());
    return tarball;
}

// One header that passed the entry rules.
struct Entry {
    std::vector<std::string> components;  // "orv" first
    bool folder = false;
    bool executable = false;
    std::uint64_t size = 0;
};

// Relative, of ordinary components, under "orv"; an inner "." is dropped. Nothing otherwise.
std::optional<std::vector<std::string>> components_of(std::string_view name)
{
    // Only a leading "." is refused, in "." itself and in "./orv/src"; one further in is skipped
    // by the loop. A null name arrives from EntryRules as an empty one and is refused here.
    if (name.empty() || name.front() == '/' || name == "." || name.starts_with("./"))
        return std::nullopt;
    std::vector<std::string> components;
    // Empty parts are dropped as well, so "orv//src/./orv" and "orv/src/orv" both give orv, src,
    // orv. A ".." is refused wherever it stands, even where it would lead back under "orv".
    for (const auto part : split_views(name, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        components.emplace_back(part);
    }
    if (components.empty() || components.front() != "orv")
        return std::nullopt;
    return components;
}

// The rules every header is held to, by the inspection and again by the unpacking: the same
// stream read twice must not be trusted to say the same thing twice.
class EntryRules {
public:
    [[nodiscard]] Result<Entry> check(archive* reader, archive_entry* header)
    {
        // One EntryRules object serves one pass over the archive: the count, the total and the
        // names build up from header to header. A second pass needs a fresh object, or its first
        // entry would be refused as a duplicate.
        if (++m_count > most_entries)
            return fail("Update archive has too many entries");
        const char* raw_name = archive_entry_pathname(header);
        const auto components = components_of(raw_name != nullptr ? raw_name : "");
        if (!components)
            return fail("Unexpected update archive path");
        // Duplicates are found on the cleaned components, not on the raw name: "orv/src" and
        // "orv/src/" both become "/orv/src", and the second is refused. A file and a folder of the
        // same name clash in the same way.
        std::string key;
        for (const auto& component : *components)
            key += "/" + component;
        if (!m_names.insert(key).second)
            return fail("Unexpected update archive path");

        // Extended pax or GNU headers can rename, relink or resize what follows them.
        const auto type = archive_entry_filetype(header);
        // libarchive sets the format as it reads each header, so this is asked for every entry.
        // Formats other than plain ustar are refused here, even for an ordinary file.
        const bool plain = archive_format(reader) == ARCHIVE_FORMAT_TAR_USTAR;
        if (!plain || (type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(header) != nullptr ||
            archive_entry_symlink(header) != nullptr || archive_entry_sparse_count(header) > 0)
            return fail("Update archive contains a link or special file");

        const auto declared = archive_entry_size(header);
        if (declared < 0)
            return fail("Invalid archive size");
        const auto size = static_cast<std::uint64_t>(declared);
        // Unsigned addition wraps round, so a sum smaller than what it started from has
        // overflowed. Without this test a huge declared size could bring the total back under the
        // limit.
        if (m_total + size < m_total)
            return fail("Invalid archive size");
        m_total += size;
        if (m_total > largest_unpacked)
            return fail("Update archive is too large");
        // Any one of the three execute bits counts: 0744 and 0711 are executable, 0644 is not. The
        // other bits are dropped, so an archive cannot ask for set-user-ID or for a world-writable
        // file.
        return Entry{*components, type == AE_IFDIR, (archive_entry_perm(header) & 0111) != 0, size};
    }

private:
    std::size_t m_count = 0;
    std::uint64_t m_total = 0;
    std::set<std::string> m_names;
};

// Looks at the name and the kind alone. The execute bit is left to Staged::verify, which asks the
// unpacked file.
bool is_program(const Entry& entry)
{
    return !entry.folder && entry.components == std::vector<std::string>{"orv", "src", "orv"};
}

// Every header, before anything is written, and the stream to its end.
Result<void> inspect(int fd)
{
    auto tarball = open_tarball(fd);
    if (!tarball)
        return tl::unexpected(tarball.error());
    auto* reader = tarball->reader.get();
    EntryRules rules;
    // Remembered over the whole pass because the entries may come in any order.
    bool program = false;
    while (true) {
        archive_entry* header = nullptr;
        const auto read = archive_read_next_header(reader, &header);
        if (read == ARCHIVE_EOF)
            break;
        if (read != ARCHIVE_OK)
            return tl::unexpected(tarball->error());
        auto entry = rules.check(reader, header);
        if (!entry)
            return tl::unexpected(entry.error());
        program = program || is_program(*entry);
        // Skipping still pulls the data through the inflater, so damaged or over-long content is
        // found here, before unpack creates a file.
        if (archive_read_data_skip(reader) != ARCHIVE_OK)
            return tl::unexpected(tarball->error());
    }
    // Past the end of the archive the stream may hold only zeros, and no more than the bound.
    while (true) {
        // Asks the stream directly, as the reader stops pulling at the archive's end. Reading on
        // to the stream's own end keeps the inflated total under its bound and lets zlib reach the
        // gzip trailer, where the checksum of the contents is compared.
        const auto rest = tarball->stream->next();
        if (!rest)
            return tl::unexpected(rest.error());
        if (rest->empty())
            break;
        if (std::any_of(rest->begin(), rest->end(), [](char c) { return c != '\0'; }))
            return fail("Update archive is too large", Error{"the stream goes on past the end of the archive"});
    }
    if (!program)
        return fail("Update does not contain Orv");
    return {};
}

// The folder at `components` below `root`, each one opened without following a link and made
// when missing.
Result<files::UniqueFd> open_folders(int root, std::span<const std::string> components)
{
    // A duplicate, so that the loop can replace and close `current` while the caller's root stays
    // open. With no components the result is simply another descriptor of the root.
    files::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current.valid())
        return fail(files::error_text(errno));
    for (const auto& component : components) {
        // O_NOFOLLOW guards only the last component of a path, which is why the walk opens one
        // component at a time from its parent's descriptor. A link in the middle is then refused
        // as well.
        const auto flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        files::UniqueFd next(::openat(current.get(), component.c_str(), flags));
        // Only a missing folder is made. Any other failure, such as a link or a regular file in
        // the folder's place, falls through to the error below.
        if (!next.valid() && errno == ENOENT) {
            if (::mkdirat(current.get(), component.c_str(), folder_mode) != 0)
                return fail(files::error_text(component, errno));
            next.reset(::openat(current.get(), component.c_str(), flags));
            // mkdirat's mode is cut down by the process's umask: under 077 the folder would come
            // out as 0700. Folders that were already there keep their mode.
            if (next.valid() && ::fchmod(next.get(), folder_mode) != 0)
                return fail(files::error_text(component, errno));
        }
        if (!next.valid())
            return fail(files::error_text(component, errno));
        current = std::move(next);
    }
    return current;
}

// Writes the entry whose header the reader has just returned. `written_total` and `buffer` belong
// to the caller and are shared by all entries; the total must not restart with each file.
Result<void> unpack_entry(const Tarball& tarball, const Entry& entry, int root, std::uint64_t& written_total,
                          std::string& buffer)
{
    auto* reader = tarball.reader.get();
    if (entry.folder) {
        auto folder = open_folders(root, entry.components);
        if (!folder)
            return tl::unexpected(folder.error());
        return {};
    }
    // All but the last component: for orv, src, orv these are orv and src, and the last "orv" is
    // the file made inside them. An archive need not list a folder before the files in it.
    const auto parents = std::span<const std::string>(entry.components).first(entry.components.size() - 1);
    auto parent = open_folders(root, parents);
    if (!parent)
        return tl::unexpected(parent.error());
    const auto& name = entry.components.back();
    const mode_t mode = entry.executable ? 0755 : 0644;
    // O_EXCL makes an existing name an error, so an entry never overwrites or writes through
    // something already there.
    files::UniqueFd file(
        ::openat(parent->get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!file.valid())
        return fail(files::error_text(name, errno));
    // Undoes the umask, as for folders. It matters later: matches_files compares the permission
    // bits exactly, so a file left at 0600 by a umask of 077 would fail against a record that says
    // 0644.
    if (::fchmod(file.get(), mode) != 0)
        return fail(files::error_text(name, errno));
    std::uint64_t written = 0;
    while (true) {
        const auto count = archive_read_data(reader, buffer.data(), buffer.size());
        if (count < 0)
            return tl::unexpected(tarball.error());
        if (count == 0)
            break;
        const auto bytes = static_cast<std::uint64_t>(count);
        written += bytes;
        written_total += bytes;
        // Tested before the write, so the bytes that go over are not written. Both limits are
        // needed: one holds the file to its own header, the other holds all the files to the
        // common bound.
        if (written > entry.size || written_total > largest_unpacked)
            return fail(fmt::format("{} holds more than its header says", name));
        if (const auto error = files::write_all(file.get(), std::string_view(buffer.data(), bytes)); error != 0)
            return fail(files::error_text(name, error));
    }
    // The loop above has already refused too many bytes, so a difference here means the data ended
    // early.
    if (written != entry.size)
        return fail(fmt::format("{} holds less than its header says", name));
    return {};
}

Result<void> unpack(int fd, int root)
{
    // Starts again from the beginning of the download with a new reader and new rules. A failure
    // leaves a partial tree behind, which goes with the temporary folder.
    auto tarball = open_tarball(fd);
    if (!tarball)
        return tl::unexpected(tarball.error());
    auto* reader = tarball->reader.get();
    EntryRules rules;
    std::uint64_t written = 0;
    std::string buffer(piece_size, '\0');
    while (true) {
        archive_entry* header = nullptr;
        const auto read = archive_read_next_header(reader, &header);
        if (read == ARCHIVE_EOF)
            return {};
        if (read != ARCHIVE_OK)
            return tl::unexpected(tarball->error());
        auto entry = rules.check(reader, header);
        if (!entry)
            return tl::unexpected(entry.error());
        if (auto done = unpack_entry(*tarball, *entry, root, written, buffer); !done)
            return done;
    }
}

// ---- the download ----

enum class Stop { None, TooLong, WriteFailed };

Result<void> download_release(const release::Release& release, const release::Source& source, int fd)
{
    auto client = release::Client::create(source.authorities,
                                          release::Limits{std::chrono::seconds(900), std::chrono::seconds(10)});
    if (!client)
        return tl::unexpected(client.error());
    Sha256 digest;
    std::uint64_t received = 0;
    Stop stop = Stop::None;
    int write_error = 0;
    const auto status = release::fetch_stream(*client, release.url, [&](std::string_view piece) {
        // Checked before the piece is hashed or written, so the file never grows past the
        // advertised size. With a size of 100 and 90 bytes received, a piece of 10 is taken and a
        // piece of 11 stops the transfer.
        if (received + piece.size() > release.size) {
            stop = Stop::TooLong;
            return false;
        }
        digest.update(piece);
        // The callback can only answer yes or no, so the reason and the errno value are put in the
        // variables outside it and turned into an error after the fetch.
        if (const auto error = files::write_all(fd, piece); error != 0) {
            stop = Stop::WriteFailed;
            write_error = error;
            return false;
        }
        received += piece.size();
        return true;
    });
    if (!status)
        return tl::unexpected(status.error());
    // Asked before `stop`, because the body of an error page also runs through the callback and
    // may be longer than the release. The status then names the real cause.
    if (*status != 200)
        return fail("Unexpected download server response");
    if (stop == Stop::TooLong)
        return fail("Update exceeds its advertised size");
    if (stop == Stop::WriteFailed)
        return fail(files::error_text("writing the download", write_error));
    if (received != release.size)
        return fail("Incomplete update download");
    // Sha256::hex gives lower-case digits, while the release may publish its digest in either
    // case.
    if (digest.hex() != ascii_lower(release.sha256))
        return fail("Update checksum does not match");
    return {};
}

// ---- the release records ----

struct Record {
    nlohmann::json json;
    std::string fingerprint;  // of the key whose signature over it was good
};

// Puts the path in front of the error, since signed_record reads two files and its message must
// tell which one failed.
Result<std::string> read_regular(const fs::path& path)
{
    auto bytes = files::read_all(path, files::Links::Refuse);
    if (!bytes)
        return fail(fmt::format("{}: {}", path.string(), bytes.error().message));
    return bytes;
}

// The record's bytes, checked against the pinned key before they are read as JSON.
Result<std::pair<std::string, std::string>> signed_record(const fs::path& folder, std::string_view key)
{
    auto record = read_regular(folder / record_name);
    if (!record)
        return tl::unexpected(record.error());
    auto signature = read_regular(folder / record_signature_name);
    if (!signature)
        return tl::unexpected(signature.error());
    // Runs over the exact bytes that are returned, so what the callers parse is what was signed,
    // with no second read of the file in between.
    auto fingerprint = release::verify_detached(key, *record, *signature);
    if (!fingerprint)
        return tl::unexpected(fingerprint.error());
    return std::pair{std::move(*record), std::move(*fingerprint)};
}

std::optional<std::string> text_field(const nlohmann::json& record, std::string_view key)
{
    // A missing key and a value that is not a string both give nothing. An empty optional differs
    // from any text, so comparing the result with an expected value also refuses a field that is
    // absent.
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

struct Listed {
    std::uint32_t mode = 0;
    std::string sha256;
};

Result<std::map<std::string, Listed>> listed_files(const nlohmann::json& record)
{
    // Needs a JSON object, which both callers of matches_files in verify have made sure of.
    const auto files = record.find("files");
    if (files == record.end() || !files->is_array())
        return fail("the record lists no files");
    std::map<std::string, Listed> listed;
    for (const auto& file : *files) {
        // The JSON parser stores a whole number without a minus sign as unsigned, so negative,
        // fractional and quoted modes are refused. JSON has no octal: the mode 0755 stands in the
        // record as 493, and 0644 as 420.
        if (!file.is_object() || !file.contains("path") || !file["path"].is_string() || !file.contains("mode") ||
            !file["mode"].is_number_unsigned() || !file.contains("sha256") || !file["sha256"].is_string())
            return fail("a file of the record lacks its path, mode or digest");
        const auto path = file["path"].get<std::string>();
        Listed entry{file["mode"].get<std::uint32_t>(), ascii_lower(file["sha256"].get<std::string>())};
        // emplace leaves the first entry in place and reports the clash. Refusing it avoids
        // choosing between two digests for one path.
        if (!listed.emplace(path, std::move(entry)).second)
            return fail(fmt::format("{} is listed twice", path));
    }
    return listed;
}

Result<std::string> file_digest(const fs::path& path)
{
    // A link in the file's place is an error instead of a way to hash some other file.
    files::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return fail(files::error_text(path.string(), errno));
    Sha256 digest;
    std::string buffer(piece_size, '\0');
    while (true) {
        const auto count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(files::error_text(path.string(), errno));
        if (count == 0)
            return digest.hex();
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
}

// Every regular file below `folder` but the record and its signature is listed with its mode
// and digest, every listed file is there, and nothing else but folders is.
Result<void> matches_files(const fs::path& folder, const nlohmann::json& record)
{
    // The map serves as a checklist: each file found on disk is compared and struck off, and
    // whatever is left at the end is missing.
    auto listed = listed_files(record);
    if (!listed)
        return tl::unexpected(listed.error());
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error)
        return fail(files::error_text(folder.string(), error.value()));
    for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
        if (error)
            return fail(files::error_text(folder.string(), error.value()));
        const auto relative = walk->path().lexically_relative(folder).generic_string();
        struct stat status {};
        // lstat describes a link itself, not its target, so a link fails the regular-file test
        // below even if it points to a listed file or folder.
        if (::lstat(walk->path().c_str(), &status) != 0)
            return fail(files::error_text(relative, errno));
        if (S_ISDIR(status.st_mode))
            continue;
        if (!S_ISREG(status.st_mode))
            return fail(fmt::format("{} is neither a regular file nor a folder", relative));
        // `relative` starts at the top of the folder, so only the two files directly in it are
        // exempt. A file of the same name deeper down has to be listed like any other.
        if (relative == record_name || relative == record_signature_name)
            continue;
        const auto found = listed->find(relative);
        if (found == listed->end())
            return fail(fmt::format("{} is not listed", relative));
        // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions:
        // a file listed as 0755 but found as 04755 is refused.
        if ((status.st_mode & 07777) != found->second.mode)
            return fail(fmt::format("{} has another mode", relative));
        const auto digest = file_digest(walk->path());
        if (!digest)
            return tl::unexpected(digest.error());
        if (*digest != found->second.sha256)
            return fail(fmt::format("{} has changed", relative));
        listed->erase(found);
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop without
    // running its body. This test keeps a walk that broke off from passing as a complete one.
    if (error)
        return fail(files::error_text(folder.string(), error.value()));
    if (!listed->empty())
        return fail(fmt::format("{} is missing", listed->begin()->first));
    return {};
}

fs::path without_trailing_separator(fs::path path)
{
    // "/opt/orv/" has no filename and becomes "/opt/orv". Without this, parent_path would give
    // "/opt/orv" itself and not "/opt". The root "/" has no relative path, so the loop leaves it
    // as it is.
    while (path.has_relative_path() && !path.has_filename())
        path = path.parent_path();
    return path;
}

}  // namespace

std::string_view bundle_identifier() { return ORV_BUNDLE_IDENTIFIER; }

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept
{
    if (this != &other) {
        // Takes over the folder held so far and removes it at the end of this block, after the new
        // path is in place. std::exchange empties the other object, so only one of them removes
        // the folder.
        TemporaryFolder gone(std::move(*this));
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

TemporaryFolder::~TemporaryFolder()
{
    // An empty path owns nothing, as after a move. Errors from the removal are dropped because a
    // destructor has no one to report them to.
    if (m_path.empty())
        return;
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Result<std::shared_ptr<const Staged>> Staged::prepare(release::Release release, const fs::path& installed)
{
    const auto loaded = config::Config::load();
    return prepare(std::move(release), installed, release::Source::from(loaded.config));
}

Result<std::shared_ptr<const Staged>> Staged::prepare(release::Release release, const fs::path& installed_path,
                                                      const release::Source& source)
{
    const auto installed = without_trailing_separator(installed_path);
    struct stat status {};
    // Taken before the download starts: the device and inode recorded from this are what install
    // later compares, to notice that another folder has come to stand at this path.
    if (::stat(installed.c_str(), &status) != 0)
        return fail(files::error_text(installed.string(), errno));
    if (!installed.has_relative_path())
        return fail("No installation directory");
    // The staging folder is made next to the installation because renameat2 cannot exchange paths
    // on different filesystems. For a relative path such as "orv" the parent is empty, and "."
    // stands for it.
    auto folder = installed.parent_path();
    if (folder.empty())
        folder = ".";

    // mkdtemp makes the folder 0700: nobody else may put anything in it while it fills.
    std::string pattern = (folder / ".orv-update-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so from here on `pattern` holds the real
    // path.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("Cannot write to the installation folder. Move Orv to a writable folder or "
                                "download the update from {}",
                                ORV_SITE_HOST),
                    Error{files::error_text(errno)});
    auto staged = std::make_shared<Staged>();
    // From this line on the folder has an owner, so each early return below removes it with
    // everything in it.
    staged->dir = TemporaryFolder(pattern);
    staged->installed = installed;
    staged->bundle = staged->dir.path() / "orv";
    // Only the notes are moved out; download_release still needs the release's URL, size and
    // digest.
    staged->notes = std::move(release.notes);
    staged->device = status.st_dev;
    staged->inode = status.st_ino;
    staged->version = release.version;

    files::UniqueFd root(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return fail(files::error_text(pattern, errno));
    // Hashed, inspected and unpacked through this one descriptor: a name looked up again after
    // the digest matched could by then name another file.
    files::UniqueFd download(
        ::openat(root.get(), "download", O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!download.valid())
        return fail(files::error_text((staged->dir.path() / "download").string(), errno));

    if (auto fetched = download_release(release, source, download.get()); !fetched)
        return tl::unexpected(fetched.error());
    if (::fsync(download.get()) != 0 || ::fsync(root.get()) != 0)
        return fail(files::error_text("flushing the download", errno));
    // The order matters: nothing is parsed before the digest has matched, and nothing is unpacked
    // before all headers have passed.
    if (auto inspected = inspect(download.get()); !inspected)
        return tl::unexpected(inspected.error());
    if (auto unpacked = unpack(download.get(), root.get()); !unpacked)
        return fail("Could not unpack the update", unpacked.error());

    auto key = release::signing_key_text(source);
    if (!key)
        return fail("Invalid embedded update signing key", key.error());
    // Kept with the staged update so that the second check, in install, uses the same key as this
    // one.
    staged->signing_key = std::move(*key);
    if (auto verified = verify(*staged); !verified)
        return tl::unexpected(verified.error());
    return std::shared_ptr<const Staged>(std::move(staged));
}

Result<void> Staged::verify(const Staged& staged)
{
    // Checks the installed tree first, as it sets the signer and the identifier the update must
    // share, and then the update against them. It changes nothing on disk, so it can run both
    // after unpacking and right before the exchange.
    const auto program = staged.bundle / executable_path;
    struct stat status {};
    if (::stat(program.c_str(), &status) != 0)
        return fail(files::error_text(program.string(), errno));
    if (!S_ISREG(status.st_mode) || (status.st_mode & 0111) == 0)
        return fail("Update binary is not executable");
    const auto version = staged.version.text();

    constexpr std::string_view unsigned_installation = "Automatic updates require a signed installation";
    auto installed = signed_record(staged.installed, staged.signing_key);
    if (!installed)
        return fail(std::string(unsigned_installation), installed.error());
    // With exceptions turned off, the parser reports bad JSON as a discarded value, which is
    // tested next.
    const auto installed_record = nlohmann::json::parse(installed->first, nullptr, false);
    if (installed_record.is_discarded() || !installed_record.is_object())
        return fail("Could not read the installed app's signature");
    // What the new installation must satisfy: the same signer, the same identifier.
    const auto& signer = installed->second;
    const auto identifier = text_field(installed_record, "identifier");
    // An empty identifier is refused too: otherwise an update with an empty one would count as the
    // same program.
    if (!identifier || identifier->empty())
        return fail("Missing app signing requirement");
    if (auto sealed = matches_files(staged.installed, installed_record); !sealed)
        return fail(std::string(unsigned_installation), sealed.error());

    constexpr std::string_view other_signer = "Update signature does not match the installed app";
    auto update = signed_record(staged.bundle, staged.signing_key);
    if (!update)
        return fail(std::string(other_signer), update.error());
    const auto update_record = nlohmann::json::parse(update->first, nullptr, false);
    if (update_record.is_discarded() || !update_record.is_object())
        return fail(std::string(other_signer), Error{"the record is not a JSON object"});
    // Both records have passed the check against the same key text; this also asks that the same
    // fingerprint came out for both.
    if (ascii_lower(update->second) != ascii_lower(signer))
        return fail(std::string(other_signer), Error{"another key signed the record"});
    // Compares two optionals. `identifier` is known to hold text here, so an update without one is
    // unequal and refused.
    if (text_field(update_record, "identifier") != identifier)
        return fail(std::string(other_signer), Error{"the record names another program"});
    if (auto sealed = matches_files(staged.bundle, update_record); !sealed)
        return fail(std::string(other_signer), sealed.error());

    // Ties the signed record to the release that was asked for. If the release is 1.4.0 and the
    // record says 1.3.0, the update is refused even though its signature and files are good.
    const std::pair<std::string_view, std::string> expected[] = {
        {"identifier", std::string(bundle_identifier())},
        {"executable", "orv"},
        {"short_version", version},
        {"version", version},
    };
    for (const auto& [key, value] : expected)
        if (text_field(update_record, key) != value)
            return fail("Unexpected update bundle metadata");
    return {};
}

// On success the locked descriptor goes to the caller. The lock lasts as long as that open file
// does, so dropping the result lets another process take it; each early return here drops it as
// well.
Result<files::UniqueFd> Staged::install(const Staged& staged)
{
    const auto program = staged.installed / executable_path;
    files::UniqueFd locked(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    if (!locked.valid())
        return fail(files::error_text(program.string(), errno));
    // LOCK_NB makes a second installer fail at once instead of waiting. EWOULDBLOCK means another
    // holder; any other error gives the same message with the system's reason attached.
    if (::flock(locked.get(), LOCK_EX | LOCK_NB) != 0) {
        constexpr std::string_view busy = "Another Orv process is installing an update";
        if (errno == EWOULDBLOCK)
            return fail(std::string(busy));
        return fail(std::string(busy), Error{files::error_text(errno)});
    }
    struct stat status {};
    if (::stat(staged.installed.c_str(), &status) != 0)
        return fail(files::error_text(staged.installed.string(), errno));
    // Compared once the lock is held, so an exchange that another process has already finished is
    // noticed. A rename keeps inodes, so after one the path leads to a different inode. A second
    // install from the same Staged fails here for that reason.
    if (status.st_dev != staged.device || status.st_ino != staged.inode)
        return fail("Orv was replaced since this download. Restart Orv and check again");
    // Repeated because time may have passed since prepare, and either tree may have changed
    // meanwhile.
    if (auto verified = verify(staged); !verified)
        return tl::unexpected(verified.error());
    // Afterwards staged.bundle is the previous installation, inside the temporary folder, and is
    // deleted along with it. The lock is on the old program's file and follows it there, since it
    // belongs to the file and not to its name.
    if (auto exchanged = exchange(staged.bundle, staged.installed); !exchanged)
        return fail("Could not replace the installed application", exchanged.error());
    return locked;
}

Result<void> exchange(const fs::path& a, const fs::path& b)
{
    // c_str() ends at the first NUL for the system call, so a longer path would silently name a
    // shorter one.
    if (a.native().find('\0') != std::string::npos || b.native().find('\0') != std::string::npos)
        return fail("A path to exchange holds a NUL byte");
    // RENAME_EXCHANGE swaps both names atomically and needs both to exist. At no moment is the
    // installed path empty, and a failure leaves both as they were.
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return fail(files::error_text(errno));
    // The exchange has happened whatever the flush says, so a failed flush only warns: reporting
    // it as a failure would have the caller act as if the old installation were still in place.
    std::set<fs::path> folders;
    // A rename is recorded in the parent folders, so those are what has to be flushed. The set
    // removes duplicates: two paths in one folder need one flush, while a staged bundle and the
    // installation have different parents and need two.
    for (const auto& path : {a, b}) {
        const auto parent = without_trailing_separator(path).parent_path();
        folders.insert(parent.empty() ? fs::path(".") : parent);
    }
    for (const auto& folder : folders) {
        files::UniqueFd descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!descriptor.valid() || ::fsync(descriptor.get()) != 0)
            logger().warn("flushing {} after the exchange: {}", folder.string(), files::error_text(errno));
    }
    return {};
}

}  // namespace orv::updater::install::unix
