#pragma once
// Staging a newer release beside the installation, proving it comes from the installation's own
// signer, and putting it in the installation's place in one atomic exchange.
//
// An installation is a folder `orv`, wherever it was unpacked, holding the program at src/orv,
// its release record orv-release.json and the record's detached binary OpenPGP signature
// orv-release.json.sig. The record is a JSON object:
//   identifier     the program's identifier (bundle_identifier())
//   executable     "orv"
//   short_version  the release's version, "major.minor"
//   version        the same
//   files          every other regular file of the folder: {"path": "src/orv", "mode": 493,
//                  "sha256": "..."}, the path relative to the folder, the mode its permission bits
// so that a good signature by the pinned key over the record covers the whole folder. A build
// folder has no record and never replaces itself.
//
// Every operation blocks on the network or the disk; they run on background tasks.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "files/io.h"
#include "updater/release/release.h"

namespace orv::updater::install::unix {

// The identifier a release record must carry; a build setting.
std::string_view bundle_identifier();

// The paths inside an installation that the updater reads.
inline constexpr std::string_view executable_path = "src/orv";
inline constexpr std::string_view record_name = "orv-release.json";
inline constexpr std::string_view record_signature_name = "orv-release.json.sig";

// A folder removed with everything in it when its owner goes; removing it never follows a link.
class TemporaryFolder {
public:
    TemporaryFolder() = default;
    explicit TemporaryFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    TemporaryFolder(TemporaryFolder&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// One unpacked and verified update. The updater and a running installation share it; the folder
// goes when the last holder lets go.
struct Staged {
    std::filesystem::path installed;  // the installation folder
    std::filesystem::path bundle;     // the unpacked new installation: `dir` joined with "orv"
    std::string notes;                // the release's notes, for the restart
    TemporaryFolder dir;
    dev_t device = 0;         // of `installed` when the download started
    std::uint64_t inode = 0;  // the same
    release::Version version;
    // The armoured key both records must be signed by, as the release check trusted it.
    std::string signing_key;

    // Downloads the release into a new folder beside `installed`, checks its size and digest,
    // inspects every entry of the tarball, unpacks it and verifies it. The second form takes the
    // server's authorities and the signing key from `source` rather than from config.toml.
    [[nodiscard]] static Result<std::shared_ptr<const Staged>> prepare(release::Release release,
                                                                       const std::filesystem::path& installed);
    [[nodiscard]] static Result<std::shared_ptr<const Staged>>
    prepare(release::Release release, const std::filesystem::path& installed, const release::Source& source);

    // The signing and metadata checks, at the end of `prepare` and again by `install`.
    [[nodiscard]] static Result<void> verify(const Staged& staged);

    // Locks the installed program, checks that the installation is the one the download started
    // from, verifies again and exchanges the two folders. The result is the installed program's
    // open file holding the lock; closing it releases the lock.
    [[nodiscard]] static Result<files::UniqueFd> install(const Staged& staged);
};

// Swaps two paths in one system call, then flushes their folders: afterwards each names what the
// other named before. A path holding a NUL byte fails before the call.
[[nodiscard]] Result<void> exchange(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace orv::updater::install::unix
