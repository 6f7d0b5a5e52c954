/*
 * Asks the feed for a newer release and hands one back only after its manifest has passed the
 * checks here and carries a good signature by the pinned key. check() creates a Client, fetches
 * and parses latest.json, compares versions, tests this platform's artifact and last fetches the
 * detached signature, which verify_detached() tests against the manifest's exact bytes. One Client
 * serves both requests, so its TLS and time-out settings hold for both. Librnp borrows the memory
 * it reads, so those buffers must outlive the objects made from them.
 */
#include "updater/release/release.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include "base/strings.h"
#include "config.h"
#include "files/io.h"
#include "json/reader.h"

namespace orv::updater::release {
namespace {

// The metadata limits are inclusive: a manifest of 1048576 bytes passes and one of 1048577 fails,
// since take_body() refuses only what exceeds the limit.
constexpr std::size_t manifest_limit = 1024 * 1024;
constexpr std::size_t signature_limit = 64 * 1024;
// Bounds the size a manifest may claim. fetch_stream() does not apply it, so counting the bytes
// that really arrive is up to the callback it is given.
constexpr std::uint64_t largest_download = 256 * 1024 * 1024;

// ---- the manifest ----

bool read_artifact(json::Reader& in, Artifact& out);

// A platform named twice would leave it open which download is meant.
bool read_platforms(json::Reader& in, std::map<std::string, Artifact>& out)
{
    if (!in.begin_object())
        return false;
    std::string_view key;
    while (in.next_key(key)) {
        // try_emplace leaves an existing entry alone and reports that it did, so a second
        // `linux-arm64` is caught before its artifact can overwrite the first.
        auto [entry, added] = out.try_emplace(std::string(key));
        if (!added) {
            in.fail(fmt::format("duplicate platform `{}`", key), in.token_offset());
            return false;
        }
        if (!read_artifact(in, entry->second))
            return false;
    }
    // next_key() giving false does not by itself tell the end of the object from an error, so the
    // reader's own state decides.
    return !in.failed();
}

// Names and readers are paired by position, so a new field needs its name and its reader at the
// same index, and a larger count.
constexpr json::Fields<Artifact, 3> artifact_fields{
    {"url", "sha256", "size"},
    {[](json::Reader& in, Artifact& a) { return in.read_string(a.url); },
     [](json::Reader& in, Artifact& a) { return in.read_string(a.sha256); },
     [](json::Reader& in, Artifact& a) { return in.read_u64(a.size); }},
};

constexpr json::Fields<Manifest, 4> manifest_fields{
    {"schema_version", "version", "platforms", "notes"},
    {[](json::Reader& in, Manifest& m) { return in.read_u32(m.schema_version); },
     [](json::Reader& in, Manifest& m) { return in.read_string(m.version); },
     [](json::Reader& in, Manifest& m) { return read_platforms(in, m.platforms); },
     [](json::Reader& in, Manifest& m) { return in.read_string(m.notes); }},
    1,
};

bool read_artifact(json::Reader& in, Artifact& out) { return json::read_record(in, out, artifact_fields); }

// ---- the signature packet ----

struct SignaturePacket {
    // A view into the caller's signature bytes, which must outlive it. Librnp is given just this
    // range, so whatever follows the first packet has no say in the result.
    std::string_view bytes;  // header and body of the packet
    int version = 0;
    // Type and hash stay 0 for a version whose layout is not read below; supported() refuses such
    // a packet by its version.
    int type = 0;
    int hash = 0;
};

// The header of the first packet, which must be a signature, and the fields of its body that
// decide whether it is one we accept. Anything after the packet is left alone.
Result<SignaturePacket> first_signature_packet(std::string_view data)
{
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. The index is
    // not checked here, so a size check has to come before each use.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(data[at]); };
    if (data.empty())
        return fail("the file is empty");
    // Bit 7 is set in every OpenPGP packet header. Armoured text begins with `-`, 0x2d, and is
    // refused here, so the signature has to be binary.
    const auto tag_byte = byte(0);
    if ((tag_byte & 0x80) == 0)
        return fail("the file does not begin with an OpenPGP packet");
    std::size_t header = 1;
    std::size_t length = 0;
    int tag = 0;
    // Bit 6 marks the new header format, with the tag in the low six bits: 0xc2 gives tag 2.
    if ((tag_byte & 0x40) != 0) {
        tag = tag_byte & 0x3f;
        if (data.size() < 2)
            return fail("the packet header is cut short");
        const auto first = byte(1);
        if (first < 192) {
            length = first;
            header = 2;
        } else if (first < 224) {
            if (data.size() < 3)
                return fail("the packet header is cut short");
            // Two length octets cover 192 to 8383: 193 and 5 give (1 << 8) + 5 + 192 = 453.
            length = ((first - 192u) << 8) + byte(2) + 192u;
            header = 3;
        } else if (first == 255) {
            if (data.size() < 6)
                return fail("the packet header is cut short");
            // Widening before the shift matters: a first octet of 0x80 or more, shifted by 24 as
            // an int, would run into the sign bit.
            length =
                (std::size_t{byte(2)} << 24) | (std::size_t{byte(3)} << 16) | (std::size_t{byte(4)} << 8) | byte(5);
            header = 6;
        } else {
            return fail("a signature packet cannot have a partial length");
        }
    } else {
        // The old format keeps the tag in bits 2 to 5 and the kind of length in the low two: 0x89
        // gives tag 2 and length type 1, so two length octets follow.
        tag = (tag_byte >> 2) & 0x0f;
        const auto length_type = tag_byte & 0x03;
        if (length_type == 3) {
            // Length type 3 is indeterminate: the packet runs to the end of the data, so here
            // everything after the tag byte belongs to the body.
            length = data.size() - 1;
        } else {
            const std::size_t octets = length_type == 0 ? 1 : length_type == 1 ? 2 : 4;
            if (data.size() < 1 + octets)
                return fail("the packet header is cut short");
            // The octets are big-endian: 0x01 0x0d gives (1 << 8) | 13 = 269.
            for (std::size_t i = 0; i < octets; ++i)
                length = (length << 8) | byte(1 + i);
            header = 1 + octets;
        }
    }
    if (tag != 2)
        return fail(fmt::format("the first packet has tag {}, not that of a signature", tag));
    // The checks above keep `header` within the data, so the subtraction cannot wrap, whereas a
    // sum of header and a claimed length might where size_t has 32 bits.
    if (length > data.size() - header)
        return fail("the signature packet is cut short");
    const auto body = data.substr(header, length);
    SignaturePacket packet;
    packet.bytes = data.substr(0, header + length);
    if (body.empty())
        return fail("the signature packet is empty");
    packet.version = static_cast<unsigned char>(body[0]);
    // Versions 2 and 3 carry a five-byte hashed block before the key id; 4 names type and hash first.
    if (packet.version == 2 || packet.version == 3) {
        // The layout is version, block length, type, four octets of time, eight of key id, key
        // algorithm and hash. That puts the hash at offset 16 and needs 17 bytes.
        if (body.size() < 17)
            return fail("the signature packet is cut short");
        packet.type = static_cast<unsigned char>(body[2]);
        packet.hash = static_cast<unsigned char>(body[16]);
    } else if (packet.version == 4) {
        // Here the order is version, type, key algorithm, hash, so four bytes are enough to
        // decide.
        if (body.size() < 4)
            return fail("the signature packet is cut short");
        packet.type = static_cast<unsigned char>(body[1]);
        packet.hash = static_cast<unsigned char>(body[3]);
    }
    return packet;
}

// Refuses a packet before librnp sees it. A text signature, type 0x01, is made over normalised
// line endings rather than the raw bytes, and digests outside the list, such as SHA-1, do not
// count.
bool supported(const SignaturePacket& packet)
{
    constexpr int binary_document = 0x00;
    const bool version = packet.version >= 2 && packet.version <= 4;
    const bool hash = packet.hash == 8 || packet.hash == 9 || packet.hash == 10;  // SHA-256, -384, -512
    return version && packet.type == binary_document && hash;
}

// ---- OpenPGP through librnp, all in memory ----

struct FfiDeleter {
    // Librnp frees each kind of handle with its own function. Tying each to a unique_ptr lets the
    // many early returns below release whatever has been made so far.
    void operator()(rnp_ffi_t ffi) const { rnp_ffi_destroy(ffi); }
};
struct InputDeleter {
    void operator()(rnp_input_t input) const { rnp_input_destroy(input); }
};
struct OutputDeleter {
    void operator()(rnp_output_t output) const { rnp_output_destroy(output); }
};
struct KeyDeleter {
    void operator()(rnp_key_handle_t key) const { rnp_key_handle_destroy(key); }
};
struct VerifyDeleter {
    void operator()(rnp_op_verify_t op) const { rnp_op_verify_destroy(op); }
};
struct BufferDeleter {
    void operator()(char* text) const { rnp_buffer_destroy(text); }
};
using FfiPtr = std::unique_ptr<std::remove_pointer_t<rnp_ffi_t>, FfiDeleter>;
using InputPtr = std::unique_ptr<std::remove_pointer_t<rnp_input_t>, InputDeleter>;
using OutputPtr = std::unique_ptr<std::remove_pointer_t<rnp_output_t>, OutputDeleter>;
using KeyPtr = std::unique_ptr<std::remove_pointer_t<rnp_key_handle_t>, KeyDeleter>;
using VerifyPtr = std::unique_ptr<std::remove_pointer_t<rnp_op_verify_t>, VerifyDeleter>;
using BufferPtr = std::unique_ptr<char, BufferDeleter>;

Error rnp_error(std::string_view what, rnp_result_t result)
{
    return Error{fmt::format("{}: {}", what, rnp_result_to_string(result))};
}

// The final `false` tells librnp not to copy, so `bytes` must stay alive and unchanged for as long
// as the returned input is used.
Result<InputPtr> memory_input(std::string_view bytes)
{
    rnp_input_t input = nullptr;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (const auto rc = rnp_input_from_memory(&input, data, bytes.size(), false); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("reading from memory", rc));
    return InputPtr(input);
}

// A verifier that knows the one pinned key, and that key's primary fingerprint.
struct PinnedKey {
    // Holds the keyring with the imported key. A verification borrows it, so the PinnedKey must
    // outlive the operation.
    FfiPtr ffi;
    std::string fingerprint;
};

// Removes the armour, imports the resulting packets into a fresh keyring, then reads the
// fingerprints from librnp's JSON summary and returns the first that belongs to a primary key. An
// empty text fails at once.
Result<PinnedKey> parse_pinned_key(std::string_view armoured)
{
    if (armoured.empty())
        return fail("this build has no signing key built in");
    rnp_ffi_t raw_ffi = nullptr;
    if (const auto rc = rnp_ffi_create(&raw_ffi, "GPG", "GPG"); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("starting OpenPGP", rc));
    FfiPtr ffi(raw_ffi);

    auto armoured_input = memory_input(armoured);
    if (!armoured_input)
        return tl::unexpected(armoured_input.error());
    rnp_output_t raw_output = nullptr;
    if (const auto rc = rnp_output_to_memory(&raw_output, 0); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("preparing memory", rc));
    OutputPtr packets_output(raw_output);
    if (const auto rc = rnp_dearmor(armoured_input->get(), packets_output.get()); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("removing the armour", rc));
    std::uint8_t* packets = nullptr;
    std::size_t packets_size = 0;
    // With `false` the buffer still belongs to packets_output, which therefore has to live until
    // the import below has read it.
    if (const auto rc = rnp_output_memory_get_buf(packets_output.get(), &packets, &packets_size, false);
        rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("removing the armour", rc));

    auto key_input = memory_input(std::string_view(reinterpret_cast<const char*>(packets), packets_size));
    if (!key_input)
        return tl::unexpected(key_input.error());
    char* raw_results = nullptr;
    // RNP_LOAD_SAVE_SINGLE takes only the first key of the data, so a file holding several keys
    // does not widen what is pinned.
    const auto flags = RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SINGLE;
    if (const auto rc = rnp_import_keys(ffi.get(), key_input->get(), flags, &raw_results); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("reading the public key", rc));
    const BufferPtr results(raw_results);

    // Parsing without exceptions gives a discarded value on bad JSON, which the next test turns
    // into an ordinary error.
    const auto imported = nlohmann::json::parse(results.get(), nullptr, false);
    if (imported.is_discarded() || !imported.contains("keys") || !imported["keys"].is_array())
        return fail("the key packets gave no key");
    for (const auto& entry : imported["keys"]) {
        if (!entry.contains("fingerprint") || !entry["fingerprint"].is_string())
            continue;
        const auto fingerprint = entry["fingerprint"].get<std::string>();
        rnp_key_handle_t raw_key = nullptr;
        if (rnp_locate_key(ffi.get(), "fingerprint", fingerprint.c_str(), &raw_key) != RNP_SUCCESS ||
            raw_key == nullptr)
            continue;
        const KeyPtr key(raw_key);
        bool primary = false;
        // A subkey has a fingerprint too, but verify_signature() compares with the primary's, so
        // an entry that is not primary is passed over.
        if (rnp_key_is_primary(key.get(), &primary) == RNP_SUCCESS && primary)
            return PinnedKey{std::move(ffi), fingerprint};
    }
    return fail("the key file holds no primary public key");
}

// Gives the fingerprint of the key behind the single signature that was checked. It reads the
// outcome of an executed operation, so rnp_op_verify_execute() must have run on `op` first.
Result<std::string> signing_fingerprint(rnp_op_verify_t op)
{
    std::size_t count = 0;
    if (const auto rc = rnp_op_verify_get_signature_count(op, &count); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("reading the result", rc));
    // With no signature there is nothing to trust, and with several it would be unclear whose
    // result counts.
    if (count != 1)
        return fail(fmt::format("{} signatures were checked, not one", count));
    rnp_op_verify_signature_t signature = nullptr;
    if (const auto rc = rnp_op_verify_get_signature_at(op, 0, &signature); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("reading the result", rc));
    if (const auto rc = rnp_op_verify_signature_get_status(signature); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("checking the signature", rc));
    rnp_key_handle_t raw_key = nullptr;
    if (const auto rc = rnp_op_verify_signature_get_key(signature, &raw_key); rc != RNP_SUCCESS || raw_key == nullptr)
        return fail("the signing key is unknown");
    const KeyPtr key(raw_key);
    char* raw_fingerprint = nullptr;
    if (const auto rc = rnp_key_get_fprint(key.get(), &raw_fingerprint); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("reading the signing key", rc));
    const BufferPtr fingerprint(raw_fingerprint);
    return std::string(fingerprint.get());
}

// Only a good signature by the pinned primary key itself counts, not one by a subkey.
Result<void> verify_signature(const PinnedKey& key, std::string_view signed_bytes, const SignaturePacket& packet)
{
    auto data = memory_input(signed_bytes);
    if (!data)
        return tl::unexpected(data.error());
    auto signature = memory_input(packet.bytes);
    if (!signature)
        return tl::unexpected(signature.error());
    // The operation reads from `data` and `signature` and uses the keyring. Being declared last,
    // `op` is destroyed before both inputs.
    rnp_op_verify_t raw_op = nullptr;
    if (const auto rc = rnp_op_verify_detached_create(&raw_op, key.ffi.get(), data->get(), signature->get());
        rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("preparing the check", rc));
    const VerifyPtr op(raw_op);
    if (const auto rc = rnp_op_verify_execute(op.get()); rc != RNP_SUCCESS)
        return tl::unexpected(rnp_error("checking the signature", rc));
    const auto fingerprint = signing_fingerprint(op.get());
    if (!fingerprint)
        return tl::unexpected(fingerprint.error());
    // Fingerprints are hex text, so the comparison ignores the case of the letters.
    if (ascii_lower(*fingerprint) != ascii_lower(key.fingerprint))
        return fail("the signature was made by another key than the pinned primary key");
    return {};
}

// ---- HTTP through libcurl ----

void start_curl()
{
    // Checks may start on several threads at once; call_once makes the later ones wait until the
    // global set-up has finished.
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    // The write callback gets only a user pointer, so the handle travels along to be asked for the
    // response status.
    CURL* curl = nullptr;
    std::size_t limit = 0;
    std::string bytes;
    bool unexpected_status = false;
    bool too_large = false;
};

// Stops the transfer at the first byte of an answer that is not a 200, and one byte past the limit.
std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& body = *static_cast<Body*>(user);
    const auto offered = size * count;
    long status = 0;
    curl_easy_getinfo(body.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        body.unexpected_status = true;
        return 0;
    }
    // Room is left for one byte beyond the limit, which is what proves an answer too long. With a
    // limit of 10 and 8 bytes held, room is 3; of 5 offered bytes 3 are kept, and 11 > 10 stops
    // the transfer. A size above the limit ends the transfer, so the subtraction does not wrap.
    const auto room = body.limit + 1 - body.bytes.size();
    body.bytes.append(data, std::min(offered, room));
    if (body.bytes.size() > body.limit) {
        body.too_large = true;
        // Taking fewer bytes than offered makes curl fail with a write error. The flag lets
        // fetch_bytes() name the real cause.
        return 0;
    }
    return offered;
}

// ---- the steps of a check ----

std::string archive_url(const std::string& feed, const Version& version)
{
    // The address is computed rather than taken from the manifest, so check() can demand an exact
    // match. Version 1.4 on linux-x86_64 ends in `/releases/1.4/orv-1.4-linux-x86_64.tar.gz`.
    const auto platform = platform_name();
    const bool zip = platform.starts_with("macos-") || platform.starts_with("windows-");
    const auto text = version.text();
    return fmt::format("{}/releases/{}/orv-{}-{}.{}", feed, text, text, platform, zip ? "zip" : "tar.gz");
}

// A SHA-256 digest is 32 bytes, so 64 hex digits. Both cases pass, so a later comparison with a
// computed digest has to allow for either.
bool valid_checksum(std::string_view sha256)
{
    return sha256.size() == 64 && std::all_of(sha256.begin(), sha256.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<void> check_signature(Client& client, const Source& source, const Version& version,
                             std::string_view manifest_bytes)
{
    // The address holds the version the manifest names, which is why the manifest is parsed before
    // its signature can be fetched.
    const auto address = fmt::format("{}/releases/{}/manifest.json.sig", source.feed, version.text());
    const auto signature = fetch_bytes(client, address, signature_limit);
    if (!signature)
        return tl::unexpected(signature.error());

    const auto key_text = signing_key_text(source);
    if (!key_text)
        return fail("Invalid embedded update signing key", key_text.error());
    // The signature covers the manifest as it was received; bytes written out again from the
    // parsed form could differ and fail.
    if (auto verified = verify_detached(*key_text, manifest_bytes, *signature); !verified)
        return tl::unexpected(verified.error());
    return {};
}

}  // namespace

std::string user_agent() { return fmt::format("orv/{}.0", program_version); }

// Fixed when the program is built. The name is both the key looked up in the manifest's platforms
// and a part of the archive's name, so it must match the feed's spelling exactly.
std::string_view platform_name()
{
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-arm64";
#else
    return "linux-unknown";
#endif
}

// Accepts exactly two decimal numbers: "1.10" gives {1, 10}, while "1", "1.2.3" and "1.02" fail.
// With leading zeros refused, text() gives back the very string that was parsed, which the release
// addresses rely on.
Result<Version> Version::parse(std::string_view text)
{
    const auto parts = split_views(text, '.');
    if (parts.size() != 2)
        return fail("Invalid release version");
    std::uint64_t numbers[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto part = parts[i];
        const bool digits =
            !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || (part.size() > 1 && part[0] == '0'))
            return fail("Invalid release version");
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), numbers[i]);
        // Digits alone can still exceed 64 bits: 18446744073709551616 is one too many and gets its
        // own message.
        if (error == std::errc::result_out_of_range)
            return fail("number too large to fit in target type");
        if (error != std::errc() || end != part.data() + part.size())
            return fail("Invalid release version");
    }
    return Version{numbers[0], numbers[1]};
}

std::string Version::text() const { return fmt::format("{}.{}", major, minor); }

Result<Manifest> Manifest::read(std::string_view json)
{
    json::Reader in(json);
    Manifest manifest;
    if (json::read_record(in, manifest, manifest_fields) && in.finish())
        return manifest;
    return tl::unexpected(in.error());
}

// Settings that are absent stay empty in the Source: with no key path signing_key_text() uses the
// built-in key, and with no authorities Client::create() leaves curl's default ones in place. The
// limits keep their defaults.
Source Source::from(const config::Config& config)
{
    Source source;
    source.feed = config.update_feed;
    if (config.update_signing_key)
        source.signing_key = std::filesystem::path(*config.update_signing_key);
    if (config.update_feed_ca)
        source.authorities = std::filesystem::path(*config.update_feed_ca);
    return source;
}

// Owns the curl handle, so a failure halfway through Client::create() frees it as well. It may
// hold null, when curl gave no handle.
struct Client::Handle {
    CURL* curl = nullptr;
    ~Handle()
    {
        if (curl != nullptr)
            curl_easy_cleanup(curl);
    }
};

Client::Client(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
// The destructor and the moves are defaulted here, where Handle is complete, because unique_ptr
// needs the whole type to delete it.
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Result<Client> Client::create(const std::optional<std::filesystem::path>& authorities, Limits limits)
{
    start_curl();
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr)
        return fail("The update client could not be created");
    auto* curl = handle->curl;
    const auto agent = user_agent();
    // Once one option fails, `set` stays false and the rest are skipped, so no client goes out
    // with part of its settings. Curl copies string options, so `agent` may end with this
    // function.
    bool set = curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str()) == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
    // Redirects are not followed: a 302 arrives as a status other than 200, which both fetch
    // functions treat as no success.
    set = set && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // This limit covers the whole transfer, body included, so it also bounds a long download
    // through fetch_stream().
    set = set && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.request.count())) == CURLE_OK;
    set =
        set && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) == CURLE_OK;
    // Checks run on background threads, where a time-out must not be a signal.
    set = set && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    if (authorities) {
        // Only these authorities: the system's folder of certificates would widen the trust again.
        set = set && curl_easy_setopt(curl, CURLOPT_CAINFO, authorities->c_str()) == CURLE_OK;
        set = set && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }
    if (!set)
        return fail("The update client could not be set up");
    return Client(std::move(handle));
}

Result<std::string> fetch_bytes(Client& client, const std::string& address, std::size_t limit)
{
    auto* curl = client.m_handle->curl;
    Body body{curl, limit, {}, false, false};
    char message[CURL_ERROR_SIZE] = {};
    // Options stay on the handle between requests, so each fetch sets its own callback and user
    // data again. Body and message live on this stack frame and must not be used by curl after it
    // returns.
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const auto code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // The flags are read before `code`, since a transfer stopped by take_body() also ends in a
    // curl error, whose general text would hide the reason.
    if (body.unexpected_status)
        return fail("Unexpected update server response");
    if (body.too_large)
        return fail("Update metadata is too large");
    if (code != CURLE_OK) {
        const std::string reason = message[0] != '\0' ? message : curl_easy_strerror(code);
        return fail(fmt::format("Requesting {}", address), Error{reason});
    }
    // An answer without a body never reaches take_body(), so an empty 204 is caught here.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return fail("Unexpected update server response");
    return std::move(body.bytes);
}

// Passes a body on piece by piece without keeping it, and returns the HTTP status. A 200 is
// returned both when the body is complete and when `take` gave false, so the caller has to
// remember whether it stopped the transfer itself.
Result<long> fetch_stream(Client& client, const std::string& address, const std::function<bool(std::string_view)>& take)
{
    struct Stream {
        CURL* curl = nullptr;
        const std::function<bool(std::string_view)>* take = nullptr;
        bool stopped = false;
    };
    const auto pass_on = [](char* data, std::size_t size, std::size_t count, void* user) -> std::size_t {
        auto& stream = *static_cast<Stream*>(user);
        long status = 0;
        curl_easy_getinfo(stream.curl, CURLINFO_RESPONSE_CODE, &status);
        // The status is tested first, so the body of an error page never reaches `take`.
        if (status != 200 || !(*stream.take)(std::string_view(data, size * count))) {
            stream.stopped = true;
            return 0;
        }
        return size * count;
    };
    auto* curl = client.m_handle->curl;
    Stream stream{curl, &take, false};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024);
    // curl_easy_setopt is variadic and would receive the lambda object itself; the cast turns it
    // into the function pointer curl expects.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(pass_on));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    const auto code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A status of 400 or more ends the transfer as the client's error; the caller decides.
    if (status != 0 && (status != 200 || stream.stopped))
        return status;
    if (code != CURLE_OK) {
        const std::string reason = message[0] != '\0' ? message : curl_easy_strerror(code);
        return fail(fmt::format("Requesting {}", address), Error{reason});
    }
    return status;
}

Result<std::string> signing_key_text(const Source& source)
{
    if (!source.signing_key)
        return std::string(embedded_signing_key());
    auto text = files::read_all(*source.signing_key);
    if (!text)
        return fail(fmt::format("{}: {}", source.signing_key->string(), text.error().message));
    return std::move(*text);
}

// Checks any data against an armoured key and returns the pinned key's fingerprint. The packet's
// version, type and hash are tested before the cryptographic check, so an unsupported signature
// gets its own message.
Result<std::string> verify_detached(std::string_view armoured_key, std::string_view data, std::string_view signature)
{
    const auto key = parse_pinned_key(armoured_key);
    if (!key)
        return fail("Invalid embedded update signing key", key.error());
    const auto packet = first_signature_packet(signature);
    if (!packet)
        return fail("Invalid update signature", packet.error());
    if (!supported(*packet))
        return fail("Unsupported update signature");
    if (auto verified = verify_signature(*key, data, *packet); !verified)
        return fail("Update signature does not match the pinned publisher key", verified.error());
    return key->fingerprint;
}

Result<std::optional<Release>> check(Version current)
{
    const auto loaded = config::Config::load();
    return check(current, Source::from(loaded.config));
}

Result<std::optional<Release>> check(Version current, const Source& source)
{
    auto client = Client::create(source.authorities, source.limits);
    if (!client)
        return tl::unexpected(client.error());
    // The bytes are kept as received until the end, because the signature is checked over them and
    // not over the parsed manifest.
    const auto manifest_bytes = fetch_bytes(*client, source.feed + "/latest.json", manifest_limit);
    if (!manifest_bytes)
        return tl::unexpected(manifest_bytes.error());
    const auto manifest = Manifest::read(*manifest_bytes);
    if (!manifest)
        return fail("Invalid update manifest", manifest.error());
    if (manifest->schema_version != 1)
        return fail("Unsupported update manifest");
    const auto version = Version::parse(manifest->version);
    if (!version)
        return tl::unexpected(version.error());
    // An equal or older version ends the check with an empty optional, which is not an error. With
    // 1.4 installed, 1.4 gives nothing and 1.10 goes on.
    if (!(*version > current))
        return std::optional<Release>();

    const auto artifact = manifest->platforms.find(std::string(platform_name()));
    if (artifact == manifest->platforms.end())
        return fail("No update for this platform");
    // Only the one address derived from feed, version and platform is accepted, so a manifest
    // cannot send the download elsewhere.
    if (artifact->second.url != archive_url(source.feed, *version))
        return fail("Unexpected update download URL");
    if (artifact->second.size < 1 || artifact->second.size > largest_download)
        return fail("Invalid update download size");
    if (!valid_checksum(artifact->second.sha256))
        return fail("Invalid update checksum");

    // Up to this point the manifest's values are only claims. The Release is built after the
    // signature has passed, so a caller never gets one from an unsigned manifest.
    if (auto signature = check_signature(*client, source, *version, *manifest_bytes); !signature)
        return tl::unexpected(signature.error());
    return Release{artifact->second.url, artifact->second.sha256, artifact->second.size, manifest->notes, *version};
}

}  // namespace orv::updater::release
