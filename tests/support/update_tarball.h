#pragma once
// Installations and release tarballs for tests of the updater, made at test time: a folder `orv`
// with its release record signed by a test key, and gzip-compressed tar archives written with
// libarchive, hostile ones included. Set-up failures throw std::runtime_error, which GoogleTest
// reports as a failure of the test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/signing_keys.h"

namespace orv::test {

// What a release record says of its installation; the files are listed from the folder.
struct RecordFields {
    std::string identifier;
    std::string version = "0.13";
    std::optional<std::string> short_version;  // the version when absent
    std::string executable = "orv";
};

// Writes orv-release.json into `folder`, listing every other regular file below it with its mode
// and digest, and orv-release.json.sig, the key's detached signature over the record's bytes.
// Returns the record's bytes.
std::string seal(const std::filesystem::path& folder, const RecordFields& fields, const SigningKey& key);

// The SHA-256 digest of the bytes, in lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);

struct TarEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, Fifo, Device };
    std::string name;
    Kind kind = Kind::File;
    std::string content;
    unsigned mode = 0644;
    std::string target;                    // of a link
    std::optional<std::int64_t> declared;  // the size the header claims; the writer pads with zeros
};

enum class TarFormat { Ustar, Pax };

// The entries as an uncompressed tar stream, and the same compressed with gzip.
std::string tar(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Ustar);
std::string tarball(const std::vector<TarEntry>& entries, TarFormat format = TarFormat::Ustar);
// Any bytes, followed by as many zeros, compressed with gzip: for tar streams changed after they
// were written.
std::string gzip(std::string_view bytes, std::uint64_t trailing_zeros = 0);

// The entries of every folder and file below `parent`/`top`, named from `top` on, with their modes.
std::vector<TarEntry> entries_of(const std::filesystem::path& parent, std::string_view top = "orv");

}  // namespace orv::test
