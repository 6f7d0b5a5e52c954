#pragma once
// The release check: is a newer release on offer for this platform, and if so where is its
// archive, how large is it and what is its digest. The manifest is read field by field, and only a
// newer one has its detached signature fetched and checked against the pinned publisher key.
// A check blocks on the network; it runs on a background task and shares nothing.

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orv::config {
struct Config;
}  // namespace orv::config

namespace orv::updater::release {

// The running program's version: About shows it, --version prints it, and the updater compares
// releases against it.
inline constexpr std::string_view program_version = "0.12";

// "orv/0.12.0": the version as the release server's logs see it.
std::string user_agent();

// The name this build's downloads go by in a manifest's `platforms`.
std::string_view platform_name();

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;

    // Two parts of decimal digits without leading zeros, "major.minor".
    [[nodiscard]] static Result<Version> parse(std::string_view text);
    std::string text() const;
    friend auto operator<=>(const Version&, const Version&) = default;
};

struct Artifact {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    friend bool operator==(const Artifact&, const Artifact&) = default;
};

// latest.json as the release server publishes it.
struct Manifest {
    std::uint32_t schema_version = 0;
    std::string version;
    std::map<std::string, Artifact> platforms;
    std::string notes;
    friend bool operator==(const Manifest&, const Manifest&) = default;

    // Unknown keys are skipped, a key given twice and anything but white space after the value
    // are refused; an array of the values in order reads like the object.
    [[nodiscard]] static Result<Manifest> read(std::string_view json);
};

// A newer release that passed every check.
struct Release {
    std::string url;
    std::string sha256;
    std::uint64_t size = 0;
    std::string notes;
    Version version;
    friend bool operator==(const Release&, const Release&) = default;
};

struct Limits {
    std::chrono::milliseconds request{std::chrono::seconds(30)};
    std::chrono::milliseconds connect{std::chrono::seconds(10)};
};

// Where releases come from and whom to trust for them.
struct Source {
    // An https address without a trailing slash, holding latest.json and releases/.
    std::string feed;
    // An armoured public key replacing the built-in one.
    std::optional<std::filesystem::path> signing_key;
    // PEM authorities the feed's certificate must chain to, in place of the system's.
    std::optional<std::filesystem::path> authorities;
    Limits limits;

    static Source from(const config::Config& config);
};

// One HTTPS client for the requests of one check: https only, no redirects, certificates always
// verified, statuses from 400 on failing as the client's own errors.
class Client {
public:
    [[nodiscard]] static Result<Client> create(const std::optional<std::filesystem::path>& authorities,
                                               Limits limits = {});
    ~Client();
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // One GET; the whole body of a 200 answer of at most `limit` bytes. Reading stops one byte
    // past the limit, so an endless answer costs no more.
    friend Result<std::string> fetch_bytes(Client& client, const std::string& address, std::size_t limit);

    // One GET whose body, when the answer is a 200, goes to `take` in pieces of at most 64 KiB;
    // `take` returning false stops the transfer there, with the rest unread. The answer's status,
    // also when `take` stopped it, or the client's error.
    friend Result<long> fetch_stream(Client& client, const std::string& address,
                                     const std::function<bool(std::string_view)>& take);

private:
    struct Handle;
    explicit Client(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

[[nodiscard]] Result<std::string> fetch_bytes(Client& client, const std::string& address, std::size_t limit);
[[nodiscard]] Result<long> fetch_stream(Client& client, const std::string& address,
                                        const std::function<bool(std::string_view)>& take);

// The armoured key built into the program; empty when the build was given none.
std::string_view embedded_signing_key();

// The armoured key a source trusts: the file it names, else the built-in one.
[[nodiscard]] Result<std::string> signing_key_text(const Source& source);

// The primary fingerprint of `armoured_key` when `signature` is a detached binary signature of a
// supported kind that this key's primary made over exactly `data`. The outermost message of a
// failure says which of the three was at fault.
[[nodiscard]] Result<std::string> verify_detached(std::string_view armoured_key, std::string_view data,
                                                  std::string_view signature);

// Nothing when no newer release is on offer; the release when one is and it passed every check.
// The first form reads the feed and its trust from config.toml on every call.
[[nodiscard]] Result<std::optional<Release>> check(Version current);
[[nodiscard]] Result<std::optional<Release>> check(Version current, const Source& source);

}  // namespace orv::updater::release
