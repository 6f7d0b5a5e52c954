/*
 * Tests the release check from version and manifest parsing up to full checks against a local
 * HTTPS server. The parsing tests call Version::parse and Manifest::read on literal text. The
 * ReleaseCheck tests build a manifest with ManifestText, sign it with test keys, give both to the
 * server as routes, and then call release::check with a Source or a config file naming the feed,
 * authority and key. A feed is one path segment on the shared server, so many cases can be served
 * at once and told apart in its request log. Routes must be in place before the check runs, and a
 * manifest must be built for the feed it is served under, because its download address is held
 * against that feed.
 */
#include "updater/release/release.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"

using namespace orv;
namespace release = orv::updater::release;
using release::Manifest;
using release::Version;

namespace {

// Sixty-four hex digits, the length of a SHA-256. Cases drop or add a digit to get 63 and 65. No
// route serves an archive, so nothing has to hash to it.
const std::string checksum = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The one download address a check accepts for a feed and version: feed "F" and version "0.13"
// give "F/releases/0.13/orv-0.13-<platform>.tar.gz". Manifests and expected results both use it,
// so a change of the address rule is made here once.
std::string artifact_url(const std::string& feed, std::string_view version)
{
    return feed + "/releases/" + std::string(version) + "/orv-" + std::string(version) + "-" +
           std::string(release::platform_name()) + ".tar.gz";
}

// A manifest offering one download; the parts a case changes are arguments.
struct ManifestText {
    std::string version = "0.13";
    std::optional<std::string> url;  // the correct address when absent
    // Kept as text, like schema, and pasted in without quotes, so it becomes a JSON number.
    std::string size = "1234";
    std::string sha256 = checksum;
    std::string platform = std::string(release::platform_name());
    std::string schema = "1";

    std::string text(const std::string& feed) const
    {
        return "{\n  \"schema_version\": " + schema + ",\n  \"version\": \"" + version +
               "\",\n  \"notes\": \"Faster diffs.\",\n  \"platforms\": {\n    \"" + platform + "\": {\"url\": \"" +
               url.value_or(artifact_url(feed, version)) + "\", \"sha256\": \"" + sha256 + "\", \"size\": " + size +
               "}\n  }\n}\n";
    }
};

// The length of an OpenPGP packet header, for tests that change one byte of a packet's body.
std::size_t header_length(std::string_view packet)
{
    // Bit 0x40 tells the two header formats apart. The packet must hold at least this byte, and a
    // second one in the newer format.
    const auto first = static_cast<unsigned char>(packet[0]);
    if ((first & 0x40) != 0) {
        // The newer format has one tag byte, then a length whose first byte gives its own width:
        // below 192 it is a single byte, from 192 to 223 there are two, and the widest form has
        // five. With the tag that makes 2, 3 or 6.
        const auto length = static_cast<unsigned char>(packet[1]);
        return length < 192 ? 2 : length < 224 ? 3 : 6;
    }
    // The older format keeps the width of the length in the low two bits: 0 means one byte, 1
    // means two, 2 means four. A first byte of 0x89 has 1 there, so the header is 3 bytes.
    const auto type = first & 0x03;
    return type == 0 ? 2 : type == 1 ? 3 : 5;
}

// The kind of signature a case is served. signature() makes the bytes for each, except that
// Reserialised gets a good one and the difference lies in the manifest body sent with it.
enum class Signature {
    Good,
    Subkey,  // good, by a signing subkey of a pinned key

    GoodThenMore,  // a good packet followed by others
    Armoured,      // the good signature, armoured
    Empty,
    Garbage,
    TextDocument,  // a good packet with its type byte set to 0x01
    Sha1,          // a good packet with its hash byte set to SHA-1
    OtherKey,      // good, but by another key
    Reserialised,  // over the manifest as it was written, while the server sends it re-serialised
};

// Which key the Source names. BuiltIn names none, which leaves the check with the key embedded in
// the program.
enum class Key { Pinned, NoKeyInFile, BuiltIn, WithSubkey };

// Made at the first call and kept for the whole process, so every fixture writes the same public
// key and signatures made in any test verify against it.
const test::SigningKey& publisher()
{
    static const test::SigningKey key("Orv test publisher <publisher@example.invalid>");
    return key;
}

// A key whose primary only certifies and whose subkey signs.
const test::SigningKey& publisher_with_subkey()
{
    static const test::SigningKey key("Orv test publisher <subkey@example.invalid>", test::Signer::Subkey);
    return key;
}

// Makes well-formed signatures that must still be refused, since the fixture writes no key file
// for this key.
const test::SigningKey& stranger()
{
    static const test::SigningKey key("Someone else <else@example.invalid>");
    return key;
}

// The offset counts from the start of the body, so callers need not know the header's length. The
// packet keeps its size and still parses; only the meaning of one byte changes.
std::string with_body_byte(std::string packet, std::size_t at, char value)
{
    packet[header_length(packet) + at] = value;
    return packet;
}

std::string armour(std::string_view binary)
{
    // Only its first bytes matter: an armoured file begins with text, never with a packet tag.
    return "-----BEGIN PGP SIGNATURE-----\n\n" + std::string(binary.size(), 'A') + "\n-----END PGP SIGNATURE-----\n";
}

// Each test gets a new fixture, hence its own server and an empty request log, which the tests
// expecting no requests depend on.
class ReleaseCheck : public testing::Test {
protected:
    // Proxies from the environment would carry loopback requests elsewhere.
    test::ScopedEnv m_proxy_a{"https_proxy"}, m_proxy_b{"HTTPS_PROXY"}, m_proxy_c{"all_proxy"}, m_proxy_d{"ALL_PROXY"},
        m_proxy_e{"http_proxy"};
    // Declaration order matters from here on: the folder must exist before certificates and key
    // files are written into it, and the certificates before the server starts with them.
    // Destruction runs in reverse, so the server goes before its files.
    test::TempDir m_temp;
    test::Certificates m_tls = test::make_certificates(m_temp.path() / "tls");
    test::HttpsServer m_server{m_tls};
    std::filesystem::path m_key_file = m_temp.write("keys/publisher.asc", publisher().armoured_public_key());
    std::filesystem::path m_not_a_key = m_temp.write("keys/none.asc", "This file holds no key.\n");
    std::filesystem::path m_key_with_subkey =
        m_temp.write("keys/with-subkey.asc", publisher_with_subkey().armoured_public_key());

    void SetUp() override
    {
        m_proxy_a.unset(), m_proxy_b.unset(), m_proxy_c.unset(), m_proxy_d.unset(), m_proxy_e.unset();
    }

    // Has no slash at the end; routes and expected messages append "/latest.json" directly.
    std::string feed(std::string_view name) const { return m_server.address() + "/" + std::string(name); }

    // Trusts the test server's authority by default, so a case that changes only the key gets past
    // TLS. Key::BuiltIn matches no branch and leaves signing_key as Source made it.
    release::Source source(std::string_view name, Key key = Key::Pinned) const
    {
        release::Source source;
        source.feed = feed(name);
        source.authorities = m_tls.authority;
        if (key == Key::Pinned)
            source.signing_key = m_key_file;
        else if (key == Key::NoKeyInFile)
            source.signing_key = m_not_a_key;
        else if (key == Key::WithSubkey)
            source.signing_key = m_key_with_subkey;
        return source;
    }

    // Expects the exact manifest text as built, because a signature covers bytes and not JSON
    // values.
    static std::string signature(Signature kind, const std::string& manifest)
    {
        const auto good = publisher().sign(manifest);
        switch (kind) {
        case Signature::Good:
        // The same signature as Good. The mismatch comes from the route table, which sends a
        // rewritten body for this kind.
        case Signature::Reserialised:
            return good;
        case Signature::GoodThenMore:
            // The case expects this to pass, so only the first packet may decide: neither the
            // stranger's packet nor the unparsable tail spoils it.
            return good + stranger().sign(manifest) + "trailing bytes that parse as nothing";
        case Signature::Armoured:
            return armour(good);
        case Signature::Empty:
            return "";
        case Signature::Garbage:
            // An OpenPGP packet tag has its top bit set and 0x01 does not, so parsing stops at the
            // first byte.
            return "\x01\x02 not a packet";
        case Signature::TextDocument:
            // In a version 4 signature body, byte 0 is the version, byte 1 the type and byte 3 the
            // hash algorithm. Both bytes are covered by the signature, so the altered packets
            // would not verify either; expecting "Unsupported" instead of "does not match" pins
            // that these fields are judged first.
            return with_body_byte(good, 1, '\x01');
        case Signature::Sha1:
            return with_body_byte(good, 3, '\x02');
        case Signature::OtherKey:
            return stranger().sign(manifest);
        case Signature::Subkey:
            return publisher_with_subkey().sign(manifest);
        }
        // Each enumerator returns inside the switch; this gives the function a result for any
        // other value.
        return good;
    }
};

}  // namespace

TEST(ReleaseVersion, ParsesTwoPlainNumbersAndOrdersThem)
{
    const auto old = Version::parse("0.12"), next = Version::parse("0.13"), major = Version::parse("1.0");
    ASSERT_TRUE(old && next && major);
    EXPECT_LT(*old, *next);
    EXPECT_LT(*next, *major);
    // Parts compare as numbers. Compared as text, "0.9" would sort after "0.10" and the newer
    // release would look older.
    EXPECT_EQ(*Version::parse("0.9") <=> *Version::parse("0.10"), std::strong_ordering::less);
    // Parsing and printing must give back the same text. The last entry has the largest 64-bit
    // unsigned value in both parts.
    for (const auto* text : {"0.12", "0.13", "1.0", "0.0", "18446744073709551615.18446744073709551615"})
        EXPECT_EQ(Version::parse(text).value_or(Version{}).text(), text);

    // Text that is not two plain numbers joined by one dot gets the general message. The last two
    // have the right form but are one above the 64-bit maximum, and report the range error
    // instead.
    const struct {
        std::string_view text;
        std::string_view error;
    } refused[] = {
        {"0.012", "Invalid release version"},
        {"0.12.1", "Invalid release version"},
        {"1", "Invalid release version"},
        {"1.", "Invalid release version"},
        {".1", "Invalid release version"},
        {"v1.0", "Invalid release version"},
        {"", "Invalid release version"},
        {"+1.0", "Invalid release version"},
        {"1. 0", "Invalid release version"},
        {"18446744073709551616.0", "number too large to fit in target type"},
        {"0.18446744073709551616", "number too large to fit in target type"},
    };
    for (const auto& c : refused) {
        const auto parsed = Version::parse(c.text);
        // Stops the test on an unexpected success, because reading error() from a result that
        // holds a value is not allowed.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
}

TEST(ReleaseManifest, ReadsTheObjectOrTheArrayOfItsValues)
{
    // The members stand in the same order as the values of the array form: schema, version,
    // platforms, notes, and within a platform url, sha256, size.
    const Manifest expected{
        1, "0.13", {{"linux-x86_64", {"https://a/b.tar.gz", "ab", 7}}, {"macos-arm64", {"u", "s", 1}}}, "Notes"};
    // Notes are optional: leaving them out reads as an empty string and not as an error.
    const auto without_notes = [&] {
        auto copy = expected;
        copy.notes.clear();
        return copy;
    }();
    // Fields may come in any order and whitespace may follow the end. Unknown fields are skipped
    // at both levels, even nested or repeated ones such as "future". In the array form the
    // platforms stay an object keyed by name, and only the last value, the notes, may be left out.
    const struct {
        std::string_view text;
        Manifest manifest;
    } cases[] = {
        {R"({"schema_version": 1, "version": "0.13", "notes": "Notes", "platforms": {
             "linux-x86_64": {"url": "https://a/b.tar.gz", "sha256": "ab", "size": 7},
             "macos-arm64": {"size": 1, "sha256": "s", "url": "u", "signed": [true, {"x": null}]}}})",
         expected},
        {R"({"future": {"a": [1, 2]}, "schema_version": 1, "future": 2, "version": "0.13", "platforms": {
             "linux-x86_64": {"url": "https://a/b.tar.gz", "sha256": "ab", "size": 7},
             "macos-arm64": {"url": "u", "sha256": "s", "size": 1}}})"
         " \t\r\n",
         without_notes},
        {R"([1, "0.13", {"linux-x86_64": ["https://a/b.tar.gz", "ab", 7], "macos-arm64": ["u", "s", 1]}, "Notes"])",
         expected},
        {R"([1, "0.13", {"linux-x86_64": ["https://a/b.tar.gz", "ab", 7], "macos-arm64": ["u", "s", 1]}])",
         without_notes},
    };
    for (const auto& c : cases) {
        const auto read = Manifest::read(c.text);
        ASSERT_TRUE(read) << c.text << "\n" << read.error().message;
        EXPECT_EQ(*read, c.manifest) << c.text;
    }
}

TEST(ReleaseManifest, RefusesRepeatsTrailingTextAndMissingValues)
{
    const struct {
        std::string_view text;
        std::string_view fault;
    } cases[] = {
        {R"({"schema_version": 1, "version": "0.13", "version": "0.14", "platforms": {}})",
         "duplicate field `version`"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {"a": {"url": "u", "sha256": "s", "size": 1,
             "url": "v"}}})",
         "duplicate field `url`"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {"a": {"url": "u", "sha256": "s", "size": 1},
             "a": {"url": "v", "sha256": "s", "size": 1}}})",
         "duplicate platform `a`"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {}} x)", "line 1"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {}}{})", "line 1"},
        {R"({"schema_version": 1, "platforms": {}})", "missing field `version`"},
        {R"({"schema_version": 1, "version": "0.13", "platforms": {"a": {"url": "u", "size": 1}}})",
         "missing field `sha256`"},
        {R"({"schema_version": 4294967296, "version": "0.13", "platforms": {}})", "expected u32"},
        {R"({"schema_version": -1, "version": "0.13", "platforms": {}})", "line 1"},
        {R"([1, "0.13"])", "invalid length"},
        {R"([1, "0.13", {}, "n", "more"])", "invalid length"},
        {"", "line 1"},
    };
    for (const auto& c : cases) {
        const auto read = Manifest::read(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_NE(read.error().message.find(c.fault), std::string::npos) << c.text << "\n" << read.error().message;
    }
}

TEST_F(ReleaseCheck, OffersOnlyANewerReleaseWhoseManifestAndSignaturePass)
{
    // The size limit is 268435456 bytes, 256 MiB, and one byte more is refused. "no-platform-same"
    // passes because a version that is not newer ends the check before the platform is looked up.
    // In "sig-subkey" the key file does contain the signing subkey, and the signature is still
    // refused. The defaults below make a case pass unless it changes something: the manifest says
    // 0.13 and the current version is 0.12.
    const struct {
        std::string name;
        ManifestText manifest;
        std::string error;  // the outermost message; none for a passing check
        Signature signature = Signature::Good;
        Key key = Key::Pinned;
        Version current{0, 12};
    } cases[] = {
        {"same", {.version = "0.12"}, ""},
        {"older", {.version = "0.11"}, ""},
        {"minor", {.version = "0.13"}, ""},
        {"major", {.version = "1.0"}, ""},
        {"staged", {.version = "0.13"}, "", Signature::Good, Key::Pinned, Version{0, 13}},
        {"bad-version", {.version = "0.012"}, "Invalid release version"},
        {"schema-2", {.schema = "2"}, "Unsupported update manifest"},
        {"no-platform", {.platform = "macos-arm64"}, "No update for this platform"},
        {"no-platform-same", {.version = "0.12", .platform = "macos-arm64"}, ""},
        {"size-0", {.size = "0"}, "Invalid update download size"},
        {"size-over", {.size = "268435457"}, "Invalid update download size"},
        {"size-most", {.size = "268435456"}, ""},
        {"sha-63", {.sha256 = checksum.substr(1)}, "Invalid update checksum"},
        {"sha-65", {.sha256 = checksum + "0"}, "Invalid update checksum"},
        {"sha-g", {.sha256 = "g" + checksum.substr(1)}, "Invalid update checksum"},
        {"sha-upper", {.sha256 = "ABCDEF" + checksum.substr(6)}, ""},
        {"sig-more", {}, "", Signature::GoodThenMore},
        {"sig-armoured", {}, "Invalid update signature", Signature::Armoured},
        {"sig-empty", {}, "Invalid update signature", Signature::Empty},
        {"sig-garbage", {}, "Invalid update signature", Signature::Garbage},
        {"sig-text", {}, "Unsupported update signature", Signature::TextDocument},
        {"sig-sha1", {}, "Unsupported update signature", Signature::Sha1},
        {"sig-stranger", {}, "Update signature does not match the pinned publisher key", Signature::OtherKey},
        {"sig-reserialised", {}, "Update signature does not match the pinned publisher key", Signature::Reserialised},
        {"sig-subkey",
         {},
         "Update signature does not match the pinned publisher key",
         Signature::Subkey,
         Key::WithSubkey},
        {"key-none", {}, "Invalid embedded update signing key", Signature::Good, Key::NoKeyInFile},
    };

    // The download address of the URL cases is the right one but for one change.
    const auto url_cases = std::to_array<std::pair<std::string, std::string>>({
        {"url-http", "http" + artifact_url(feed("url-http"), "0.13").substr(5)},
        {"url-slash", artifact_url(feed("url-slash"), "0.13") + "/"},
        {"url-case", [&] {
             // Only the capital R differs, which shows that the address is compared with regard to
             // case. The 10 is the length of "/releases/".
             auto url = artifact_url(feed("url-case"), "0.13");
             url.replace(url.find("/releases/"), 10, "/Releases/");
             return url;
         }()},
        {"url-query", artifact_url(feed("url-query"), "0.13") + "?mirror=1"},
    });

    // Brings both tables into one shape, so a single loop serves and checks them.
    struct Served {
        std::string name;
        ManifestText manifest;
        std::string error;
        Signature signature;
        Key key;
        Version current;
    };
    std::vector<Served> all;
    for (const auto& c : cases)
        all.push_back({c.name, c.manifest, c.error, c.signature, c.key, c.current});
    // Everything but the address keeps its correct default, so a refusal can come only from the
    // address.
    for (const auto& [name, url] : url_cases)
        all.push_back({name, {.url = url}, "Unexpected update download URL", Signature::Good, Key::Pinned, {0, 12}});

    std::map<std::string, test::Route> routes;
    for (const auto& c : all) {
        const auto manifest = c.manifest.text(feed(c.name));
        // dump() writes the same values without the line breaks and with sorted keys. The
        // signature below still covers the text as first written, so the case passes only if
        // verification uses the received bytes and not the parsed content.
        const auto served = c.signature == Signature::Reserialised ? nlohmann::json::parse(manifest).dump() : manifest;
        routes["/" + c.name + "/latest.json"] = {.body = served};
        // The signature lives under the version that the manifest claims, so a check has to read
        // the manifest before it can ask for the signature.
        routes["/" + c.name + "/releases/" + c.manifest.version + "/manifest.json.sig"] = {
            .body = signature(c.signature, manifest)};
    }
    m_server.serve(routes);

    for (const auto& c : all) {
        const auto found = release::check(c.current, source(c.name, c.key));
        // Failing cases compare just the outermost message; the full chain is printed when they
        // differ.
        if (!c.error.empty()) {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error().outermost(), c.error) << c.name << ": " << found.error().message;
            continue;
        }
        ASSERT_TRUE(found) << c.name << ": " << found.error().message;
        const auto version = *Version::parse(c.manifest.version);
        const auto requests = m_server.requested();
        // The log grows over all the cases, so the path includes the case's name to count this
        // feed's requests alone.
        const bool signature_fetched =
            std::count(requests.begin(), requests.end(),
                       "/" + c.name + "/releases/" + c.manifest.version + "/manifest.json.sig") > 0;
        // Equal and older versions give a successful result with no release in it. They must also
        // stop before the signature is requested.
        if (!(version > c.current)) {
            EXPECT_FALSE(*found) << c.name;
            EXPECT_FALSE(signature_fetched) << c.name;
            continue;
        }
        ASSERT_TRUE(*found) << c.name;
        EXPECT_TRUE(signature_fetched) << c.name;
        // The checksum is expected just as the manifest spelled it, so "sha-upper" comes back in
        // capitals.
        const auto expected = release::Release{artifact_url(feed(c.name), c.manifest.version), c.manifest.sha256,
                                               std::stoull(c.manifest.size), "Faster diffs.", version};
        EXPECT_EQ(**found, expected) << c.name;
    }
    const auto log = m_server.log();
    // The current version given to the check, 0.12, shows up in the server's log with a third
    // number, as 0.12.0.
    EXPECT_NE(std::find(log.begin(), log.end(), "GET /minor/latest.json orv/0.12.0"), log.end());
}

TEST_F(ReleaseCheck, CausesOfAFailureAreKeptBelowItsMessage)
{
    const auto manifest = ManifestText{}.text(feed("repeated"));
    m_server.serve({
        {"/repeated/latest.json", {.body = "{\"schema_version\": 1, " + manifest.substr(1)}},
        {"/stranger/latest.json", {.body = ManifestText{}.text(feed("stranger"))}},
        {"/stranger/releases/0.13/manifest.json.sig", {.body = stranger().sign(ManifestText{}.text(feed("stranger")))}},
    });
    const auto repeated = release::check({0, 12}, source("repeated"));
    ASSERT_FALSE(repeated);
    // The chain runs from the outermost message to the deepest cause, and message joins the
    // entries with ": ".
    ASSERT_EQ(repeated.error().chain.size(), 2u) << repeated.error().message;
    EXPECT_EQ(repeated.error().chain[0], "Invalid update manifest");
    EXPECT_EQ(repeated.error().chain[1], "duplicate field `schema_version` at line 2 column 3");
    EXPECT_EQ(repeated.error().message, "Invalid update manifest: duplicate field `schema_version` at line 2 column 3");

    const auto signed_by_stranger = release::check({0, 12}, source("stranger"));
    ASSERT_FALSE(signed_by_stranger);
    EXPECT_EQ(signed_by_stranger.error().outermost(), "Update signature does not match the pinned publisher key");
    // Asks only that some cause lies below the message, without fixing its wording.
    EXPECT_GE(signed_by_stranger.error().chain.size(), 2u);
}

TEST_F(ReleaseCheck, WithoutAKeyOfItsOwnTheBuiltInOneIsUsed)
{
    m_server.serve({
        {"/built-in/latest.json", {.body = ManifestText{}.text(feed("built-in"))}},
        {"/built-in/releases/0.13/manifest.json.sig",
         {.body = publisher().sign(ManifestText{}.text(feed("built-in")))}},
    });
    const auto found = release::check({0, 12}, source("built-in", Key::BuiltIn));
    // The expectation below holds only for a build without an embedded key. With one, the check
    // would get as far as comparing it with the publisher's signature and fail differently.
    if (!release::embedded_signing_key().empty())
        GTEST_SKIP() << "this build has a signing key of its own";
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().outermost(), "Invalid embedded update signing key");
}

TEST_F(ReleaseCheck, BadAnswersFailWithoutBeingFollowedOrReadToTheirEnd)
{
    const auto good = ManifestText{}.text(feed("target"));
    // The signature-size cases must get past the manifest, so each needs the download address of
    // its own feed and a version above 0.12.
    const auto newer = [&](std::string_view name) { return ManifestText{}.text(feed(name)); };
    // The limits are tried on both sides: 1,048,576 bytes of metadata and 65,536 of signature are
    // read in full and fail later as content, while one byte more fails as too large. "short"
    // declares the full length but sends 10 bytes, so the connection ends early.
    m_server.serve({
        {"/target/latest.json", {.body = good}},
        {"/moved/latest.json", {.status = 301, .location = feed("target") + "/latest.json"}},
        {"/found/latest.json", {.status = 302, .body = "see there", .location = feed("target") + "/latest.json"}},
        {"/created/latest.json", {.status = 201, .body = good}},
        {"/missing/latest.json", {.status = 404}},
        {"/failing/latest.json", {.status = 503, .body = "later"}},
        {"/large/latest.json", {.repeat = 1'048'577}},
        {"/largest/latest.json", {.repeat = 1'048'576}},
        {"/endless/latest.json", {.repeat = 64 * 1024 * 1024}},
        {"/large-sig/latest.json", {.body = newer("large-sig")}},
        {"/large-sig/releases/0.13/manifest.json.sig", {.repeat = 65'537}},
        {"/largest-sig/latest.json", {.body = newer("largest-sig")}},
        {"/largest-sig/releases/0.13/manifest.json.sig", {.repeat = 65'536}},
        {"/short/latest.json", {.body = good.substr(0, 10), .declared = good.size()}},
        {"/slow/latest.json", {.body = good, .drip = 0.25}},
    });

    // An empty cause is found in any message, so those cases test the outermost text alone.
    // Statuses 404 and 503 count as failed requests, while redirections and 201 are unexpected
    // answers, even when the body is a good manifest.
    const struct {
        std::string name;
        std::string error;  // the outermost message
        std::string cause;  // found in the whole message
    } cases[] = {
        {"moved", "Unexpected update server response", ""},
        {"found", "Unexpected update server response", ""},
        {"created", "Unexpected update server response", ""},
        {"missing", "Requesting " + feed("missing") + "/latest.json", "404"},
        {"failing", "Requesting " + feed("failing") + "/latest.json", "503"},
        {"large", "Update metadata is too large", ""},
        {"largest", "Invalid update manifest", ""},
        {"endless", "Update metadata is too large", ""},
        {"large-sig", "Update metadata is too large", ""},
        {"largest-sig", "Invalid update signature", ""},
        {"short", "Requesting " + feed("short") + "/latest.json", "transfer closed"},
    };
    for (const auto& c : cases) {
        const auto found = release::check({0, 12}, source(c.name));
        ASSERT_FALSE(found) << c.name;
        EXPECT_EQ(found.error().outermost(), c.error) << c.name << ": " << found.error().message;
        EXPECT_NE(found.error().message.find(c.cause), std::string::npos) << c.name << ": " << found.error().message;
    }
    // Neither redirection was followed: the target was never asked for.
    const auto requests = m_server.requested();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/target/latest.json"), 0);
    // Exactly one request also means that the refused answer was not retried.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/moved/latest.json"), 1);

    // The client hung up long before the endless body was sent: the server's write fails.
    std::vector<std::string> log;
    // The server notices the closed connection in its own time, so the log is polled for up to 200
    // times 50 ms, about 10 seconds, and the wait ends as soon as the line appears.
    for (int wait = 0; wait < 200; ++wait) {
        log = m_server.log();
        // Request lines carry the client's version after the path, so a line that ends with the
        // path is the one telling how sending ended. The expectation after the loop then requires
        // it to be "aborted".
        if (std::any_of(log.begin(), log.end(),
                        [](const auto& line) { return line.ends_with(" /endless/latest.json"); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(std::find(log.begin(), log.end(), "aborted /endless/latest.json"), log.end());

    // A stalling server is cut off at the request limit, shortened here.
    auto slow = source("slow");
    slow.limits = {std::chrono::milliseconds(600), std::chrono::milliseconds(600)};
    const auto stalled = release::check({0, 12}, slow);
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().message.find("timed out"), std::string::npos) << stalled.error().message;
}

TEST_F(ReleaseCheck, TheFeedMustBeHttpsSignedByTheGivenAuthority)
{
    m_server.serve({{"/target/latest.json", {.body = ManifestText{}.text(feed("target"))}}});

    auto plain = source("target");
    // The address and port are those of the running server, so an attempt to connect would reach
    // it and show in the log.
    plain.feed = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/target";
    const auto refused = release::check({0, 12}, plain);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(m_server.log().empty()) << "an http feed opened a connection";

    // A second, unrelated authority: it is valid in itself but did not sign the server's
    // certificate.
    const auto other = test::make_certificates(m_temp.path() / "other-tls");
    auto stranger_authority = source("target");
    stranger_authority.authorities = other.authority;
    const auto untrusted = release::check({0, 12}, stranger_authority);
    ASSERT_FALSE(untrusted);
    EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
    // Here a connection is made and fails during the TLS handshake, so the test looks at HTTP
    // requests and not at the whole log.
    EXPECT_TRUE(m_server.requested().empty());
}

TEST_F(ReleaseCheck, ReadsTheFeedAndItsTrustFromTheConfigFileOnEveryCheck)
{
    m_server.serve({
        {"/good/latest.json", {.body = ManifestText{}.text(feed("good"))}},
        {"/good/releases/0.13/manifest.json.sig", {.body = publisher().sign(ManifestText{}.text(feed("good")))}},
        {"/same/latest.json", {.body = ManifestText{.version = "0.12"}.text(feed("same"))}},
    });
    // Must stay in scope for both checks, since each finds its config file through this variable.
    const test::ScopedEnv folder("ORV_CONFIG_DIR", (m_temp.path() / "config").string());
    // Names all three settings, because the server's authority and the publisher's key would be
    // unknown to a check that takes no Source.
    const auto settings = [&](std::string_view name) {
        return "update-feed = \"" + feed(name) + "\"\nupdate-feed-ca = \"" + m_tls.authority.string() +
               "\"\nupdate-signing-key = \"" + m_key_file.string() + "\"\n";
    };
    m_temp.write("config/config.toml", settings("good"));
    const auto found = release::check({0, 12});
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, (Version{0, 13}));

    // Overwrites the same file within one process. The second check can find nothing newer only if
    // it reads the file again; settings kept from the first would offer 0.13 once more.
    m_temp.write("config/config.toml", settings("same"));
    const auto nothing = release::check({0, 12});
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_FALSE(*nothing);
}

TEST_F(ReleaseCheck, WritesNothingToDisk)
{
    const auto manifest = ManifestText{}.text(feed("good"));
    m_server.serve({
        {"/good/latest.json", {.body = manifest}},
        {"/good/releases/0.13/manifest.json.sig", {.body = publisher().sign(manifest)}},
    });
    const auto home = m_temp.path() / "home";
    std::filesystem::create_directories(home);
    // Sends the usual home, temporary, cache, data and state locations to one empty folder, so a
    // file written to any of them shows up there.
    const test::ScopedEnv env_home("HOME", home.string()), tmp("TMPDIR", home.string()),
        cache("XDG_CACHE_HOME", home.string()), data("XDG_DATA_HOME", home.string()),
        state("XDG_STATE_HOME", home.string());
    const auto before = std::filesystem::current_path();
    // Relative paths would land here too. The working directory belongs to the whole process, so
    // it is put back before the first ASSERT, which could leave the function early and strand
    // later tests in a temporary folder.
    std::filesystem::current_path(home);
    const auto found = release::check({0, 12}, source("good"));
    std::filesystem::current_path(before);
    // A release must really be found: a check that stopped early would leave the folder empty
    // without having gone through the signature step.
    ASSERT_TRUE(found && *found) << (found ? "no release" : found.error().message);
    EXPECT_TRUE(std::filesystem::is_empty(home));
}
