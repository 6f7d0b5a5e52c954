/*
 * Builds the updater's test data: signed installation folders, and tar or gzip streams held in
 * memory. Sealing hashes the files of a folder into a JSON record and signs that record's exact
 * bytes. Reading a folder back yields entries that can be altered and then passed to the tar
 * writer, so a folder must be sealed first for its record to travel in the archive. The archive
 * functions share one pattern: configure a libarchive writer, open it onto a growing string,
 * write, close, and only then take the string.
 */
#include "support/update_tarball.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace orv::test {
namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("writing " + path.string() + " failed");
}

struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

// Anything but ARCHIVE_OK throws, so libarchive's warnings count as failures too.
void check(archive* writer, int result)
{
    if (result != ARCHIVE_OK)
        throw std::runtime_error(std::string("libarchive: ") + archive_error_string(writer));
}

// A memory writer that grows its buffer as needed, since libarchive's own wants a fixed size.
struct Sink {
    std::string bytes;
    // The writer passes its Sink back as `user`. Returning the full size tells libarchive that
    // nothing is left to write again.
    static la_ssize_t write(archive*, void* user, const void* data, size_t size)
    {
        static_cast<Sink*>(user)->bytes.append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    }
};

using Writer = std::unique_ptr<archive, WriterDeleter>;

void open(archive* writer, Sink& sink)
{
    // A last block of 1 byte means no padding up to the full output block, so nothing is added
    // after the archive or the gzip stream ends.
    check(writer, archive_write_set_bytes_in_last_block(writer, 1));
    check(writer, archive_write_open(writer, &sink, nullptr, Sink::write, nullptr));
}

// Format and filter have to be chosen before the writer is opened, and the sink receives the
// finished stream, compressed or not.
std::string write_tar(const std::vector<TarEntry>& entries, TarFormat format, bool compressed)
{
    Writer writer(archive_write_new());
    check(writer.get(), format == TarFormat::Ustar ? archive_write_set_format_ustar(writer.get())
                                                   : archive_write_set_format_pax(writer.get()));
    if (compressed)
        check(writer.get(), archive_write_add_filter_gzip(writer.get()));
    Sink sink;
    open(writer.get(), sink);
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        // One fixed time for each entry, so that it does not depend on when the test runs.
        archive_entry_set_mtime(entry.get(), 1'700'000'000, 0);
        // Stays 0 for the kinds other than File, whose headers announce no data.
        std::int64_t size = 0;
        switch (item.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The header normally states the content's size. With 3 bytes of content and 10
            // declared, it says 10, and finishing the entry supplies the other 7.
            size = item.declared.value_or(static_cast<std::int64_t>(item.content.size()));
            break;
        case TarEntry::Kind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.target.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            // A hard link has no file type of its own: the entry is a regular file, and the link
            // name set next makes it a link in the archive.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.target.c_str());
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case TarEntry::Kind::Device:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        archive_entry_set_size(entry.get(), size);
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (!item.content.empty() && archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0)
            throw std::runtime_error(std::string("libarchive: ") + archive_error_string(writer.get()));
        // A header that claims more than the content is filled up with zeros here.
        check(writer.get(), archive_write_finish_entry(writer.get()));
    }
    // Closing writes the end of the archive and flushes the gzip filter into the sink; bytes taken
    // before this would be cut short.
    check(writer.get(), archive_write_close(writer.get()));
    return std::move(sink.bytes);
}

}  // namespace

std::string sha256_hex(std::string_view bytes)
{
    // Room for the longest digest OpenSSL has; `length` then reports the 32 bytes SHA-256 fills,
    // which become 64 characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xaf gives 10 and then 15, written "af".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0f];
    }
    return text;
}

// Modes and digests are taken as the files stand now, so a file changed afterwards no longer
// matches the record. Sealing again replaces both the record and its signature.
std::string seal(const fs::path& folder, const RecordFields& fields, const SigningKey& key)
{
    auto files = nlohmann::json::array();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            paths.push_back(entry.path());
    // Directory iteration has no set order; sorting makes the list the same on each run.
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const auto relative = path.lexically_relative(folder).generic_string();
        // The record cannot hold its own digest, nor that of a signature made over it. Only the
        // two at the top are skipped: files of the same names in a subfolder are listed.
        if (relative == "orv-release.json" || relative == "orv-release.json.sig")
            continue;
        struct stat status {};
        ::stat(path.c_str(), &status);
        // The mask keeps the permission, set-id and sticky bits and drops the file type. JSON has
        // no octal, so a mode of 0755 is written as 493.
        files.push_back(
            {{"path", relative}, {"mode", status.st_mode & 07777}, {"sha256", sha256_hex(read_file(path))}});
    }
    nlohmann::json record = {
        {"identifier", fields.identifier},
        {"executable", fields.executable},
        {"short_version", fields.short_version.value_or(fields.version)},
        {"version", fields.version},
        {"files", files},
    };
    // The newline belongs to the signed bytes. File, signature and return value all come from this
    // one string, since a record dumped anew might differ by a byte and fail the check.
    const auto bytes = record.dump(2) + "\n";
    write_file(folder / "orv-release.json", bytes);
    write_file(folder / "orv-release.json.sig", key.sign(bytes));
    return bytes;
}

std::string tar(const std::vector<TarEntry>& entries, TarFormat format) { return write_tar(entries, format, false); }

std::string tarball(const std::vector<TarEntry>& entries, TarFormat format) { return write_tar(entries, format, true); }

std::string gzip(std::string_view bytes, std::uint64_t trailing_zeros)
{
    Writer writer(archive_write_new());
    // The raw format adds no header or trailer of its own, so the gzip stream holds just the bytes
    // given. It takes a single entry, whose name is not stored as tar data.
    check(writer.get(), archive_write_set_format_raw(writer.get()));
    check(writer.get(), archive_write_add_filter_gzip(writer.get()));
    Sink sink;
    open(writer.get(), sink);
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_pathname(entry.get(), "data");
    check(writer.get(), archive_write_header(writer.get(), entry.get()));
    if (archive_write_data(writer.get(), bytes.data(), bytes.size()) < 0)
        throw std::runtime_error(std::string("libarchive: ") + archive_error_string(writer.get()));
    // Zeros go out in pieces of at most 1 MiB, so a huge count costs little memory: 2.5 MiB takes
    // two full pieces and one of half a MiB.
    const std::string zeros(1024 * 1024, '\0');
    while (trailing_zeros > 0) {
        const auto count = std::min<std::uint64_t>(trailing_zeros, zeros.size());
        if (archive_write_data(writer.get(), zeros.data(), count) < 0)
            throw std::runtime_error(std::string("libarchive: ") + archive_error_string(writer.get()));
        trailing_zeros -= count;
    }
    check(writer.get(), archive_write_close(writer.get()));
    return std::move(sink.bytes);
}

std::vector<TarEntry> entries_of(const fs::path& parent, std::string_view top)
{
    // The iterator does not yield the folder it starts from, so `top` is added by hand.
    std::vector<fs::path> paths = {parent / top};
    for (const auto& entry : fs::recursive_directory_iterator(parent / top))
        paths.push_back(entry.path());
    // Sorting puts a folder before what lies in it, as "orv" comes before "orv/bin", so that an
    // extractor meets parents first.
    std::sort(paths.begin(), paths.end());
    std::vector<TarEntry> entries;
    for (const auto& path : paths) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0)
            throw std::runtime_error("reading " + path.string() + " failed");
        TarEntry entry;
        // Relative to the parent, so names keep `top`: /tmp/a/orv/bin under /tmp/a becomes
        // "orv/bin".
        entry.name = path.lexically_relative(parent).generic_string();
        entry.mode = status.st_mode & 07777;
        if (S_ISDIR(status.st_mode)) {
            entry.kind = TarEntry::Kind::Folder;
            // Tar names of folders end in a slash by convention.
            entry.name += "/";
        } else {
            entry.content = read_file(path);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace orv::test
