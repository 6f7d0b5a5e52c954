/*
 * Takes an update through its whole life against a local HTTPS server: download, unpacking,
 * signature checks and the exchange with the installed folder. The fixture seals an installation
 * with the publisher's key, builds release folders, packs them into tarballs and offers them with
 * a matching size and digest. `Staged::prepare` turns such an offer into a staging folder beside
 * the installation, and `Staged::install` swaps the two. Tests of refused updates alter one thing
 * and expect a certain error and no staging folder left behind. The last test covers the exchange
 * by itself.
 */
#include "updater/install/unix/unix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/signing_keys.h"
#include "support/temp_dir.h"
#include "support/update_tarball.h"

using namespace orv;
namespace fs = std::filesystem;
namespace release = orv::updater::release;
namespace install = orv::updater::install::unix;
using install::Staged;
using test::TarEntry;

namespace {

// The key is made at the first call and shared by the tests after it. Its public half is what
// `source()` hands over, so releases sealed with it are accepted.
const test::SigningKey& publisher()
{
    static const test::SigningKey key("Orv releases <releases@orv.test>");
    return key;
}

// A working key that `source()` does not name. What it seals is properly signed, but by the wrong
// signer.
const test::SigningKey& stranger()
{
    static const test::SigningKey key("Someone else <else@orv.test>");
    return key;
}

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of its statement, so the bytes are written before the mode is set; setting the mode
// afterwards also makes it independent of the umask.
void write_file(const fs::path& path, std::string_view bytes, fs::perms mode = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, mode);
}

// An installation's files, as a release lays them out.
void lay_out(const fs::path& top, std::string_view program)
{
    // The mode is part of the layout: an update whose program lacks the execute bits is refused.
    write_file(top / "src/orv", program, fs::perms(0755));
    write_file(top / "share/readme.txt", "Orv, an editor.\n");
}

// Starts from the identifier the updater expects, so a test that wants a mismatch changes just the
// field it is about.
test::RecordFields record(std::string version)
{
    test::RecordFields fields;
    fields.identifier = std::string(install::bundle_identifier());
    fields.version = std::move(version);
    return fields;
}

std::string upper(std::string text)
{
    // The parameter is an unsigned char because `std::toupper` is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool has_entry(const std::vector<TarEntry>& entries, std::string_view name)
{
    return std::any_of(entries.begin(), entries.end(), [&](const TarEntry& e) { return e.name == name; });
}

// The members are declared in the order they depend on each other: the certificates are written
// into the temporary folder, and the server starts with those certificates. Destruction runs in
// reverse, so the server goes before the folder does. The installation sits in a folder of its
// own, `m_app`, where staging folders are expected to appear next to it.
class StagedUpdate : public testing::Test {
protected:
    // Proxies from the environment would carry loopback requests elsewhere.
    test::ScopedEnv m_proxy_a{"https_proxy"}, m_proxy_b{"HTTPS_PROXY"}, m_proxy_c{"all_proxy"}, m_proxy_d{"ALL_PROXY"},
        m_proxy_e{"http_proxy"};
    test::TempDir m_temp;
    test::Certificates m_tls = test::make_certificates(m_temp.path() / "tls");
    test::HttpsServer m_server{m_tls};
    fs::path m_key_file = m_temp.write("keys/publisher.asc", publisher().armoured_public_key());
    fs::path m_app = m_temp.path() / "app";
    fs::path m_installed = m_app / "orv";
    int m_trees = 0;

    // One test also calls this between its cases, so it removes the old installation before laying
    // out a fresh one. Sealing comes last because the record covers the files as they are then; a
    // later change makes the installation count as unsigned.
    void SetUp() override
    {
        m_proxy_a.unset(), m_proxy_b.unset(), m_proxy_c.unset(), m_proxy_d.unset(), m_proxy_e.unset();
        fs::remove_all(m_installed);
        lay_out(m_installed, "#!/bin/sh\necho 0.12\n");
        test::seal(m_installed, record("0.12"), publisher());
    }

    release::Source source() const
    {
        // Points the updater at the local server, at the authority that vouches for its
        // certificate and at the publisher's key. Without the authority the TLS connection would
        // fail before a test reached its subject.
        release::Source source;
        source.feed = m_server.address();
        source.authorities = m_tls.authority;
        source.signing_key = m_key_file;
        return source;
    }

    // A new release's folder, sealed; `change` alters it before the record is written.
    fs::path release_tree(const test::RecordFields& fields, const test::SigningKey& key = publisher(),
                          const std::function<void(const fs::path&)>& change = {})
    {
        // The counter gives each tree a new parent, so a test can build several without mixing
        // their files. The parent is returned, not the orv folder, because archive names have to
        // begin with orv/.
        const auto parent = m_temp.path() / ("tree-" + std::to_string(m_trees++));
        lay_out(parent / "orv", "#!/bin/sh\necho 0.13\n");
        if (change)
            change(parent / "orv");
        test::seal(parent / "orv", fields, key);
        return parent;
    }

    std::vector<TarEntry> release_entries(const test::RecordFields& fields = record("0.13"))
    {
        return test::entries_of(release_tree(fields));
    }

    // Serves the bytes and offers them as release 0.13 of exactly their size and digest.
    release::Release offer(const std::string& name, const std::string& bytes)
    {
        m_server.serve({{"/" + name, {.body = bytes}}});
        return release_for(name, bytes);
    }

    // Describes the bytes without serving them. A test can thus advertise one thing and let the
    // server answer with another under the same name.
    release::Release release_for(const std::string& name, const std::string& bytes) const
    {
        return release::Release{m_server.address() + "/" + name, test::sha256_hex(bytes), bytes.size(), "Faster diffs.",
                                release::Version{0, 13}};
    }

    Result<std::shared_ptr<const Staged>> stage(const std::string& bytes)
    {
        // `offer` is an argument, so the server already has the bytes when `prepare` starts its
        // request.
        return Staged::prepare(offer("orv.tar.gz", bytes), m_installed, source());
    }

    std::vector<fs::path> staging_folders() const
    {
        std::vector<fs::path> found;
        // Looks beside the installation, where an update is staged, and knows such a folder by the
        // start of its name.
        for (const auto& entry : fs::directory_iterator(m_app))
            if (entry.path().filename().string().starts_with(".orv-update-"))
                found.push_back(entry.path());
        return found;
    }
};

TEST_F(StagedUpdate, TheDownloadMustHaveTheAdvertisedSizeAndDigest)
{
    const auto bytes = test::tarball(release_entries());
    const auto digest = test::sha256_hex(bytes);
    // The redirect carries the right bytes itself and also points at them, so it would pass if its
    // body were taken or its target followed. The endless body is 64 MiB, far more than the
    // advertised size.
    m_server.serve({
        {"/exact", {.body = bytes}},
        {"/longer", {.body = bytes + "x"}},
        {"/shorter", {.body = bytes.substr(0, bytes.size() - 1)}},
        {"/missing", {.status = 404}},
        {"/created", {.status = 201, .body = bytes}},
        {"/moved", {.status = 302, .body = bytes, .location = m_server.address() + "/exact"}},
        {"/endless", {.repeat = 64 * 1024 * 1024}},
    });
    // The offer keeps the size of the good bytes in each case, so the longer and shorter answers
    // fail on their length. The wrong digest is paired with the right bytes and gets as far as the
    // checksum. A digest in capitals has to pass.
    const struct {
        std::string name;
        std::string sha256;
        std::string error;  // the outermost message; none for a release that stages
    } cases[] = {
        {"exact", digest, ""},
        {"exact", upper(digest), ""},
        {"longer", digest, "Update exceeds its advertised size"},
        {"shorter", digest, "Incomplete update download"},
        {"exact", test::sha256_hex("other bytes"), "Update checksum does not match"},
        {"missing", digest, "Unexpected download server response"},
        {"created", digest, "Unexpected download server response"},
        {"moved", digest, "Unexpected download server response"},
        {"endless", digest, "Update exceeds its advertised size"},
    };
    for (const auto& c : cases) {
        auto offered = release_for(c.name, bytes);
        offered.sha256 = c.sha256;
        auto staged = Staged::prepare(offered, m_installed, source());
        if (c.error.empty()) {
            ASSERT_TRUE(staged) << c.name << ": " << staged.error().message;
            // The path is copied because the staged update is released below, and its folder goes
            // with it.
            const auto folder = (*staged)->dir.path();
            // Staging folder and download belong to the user alone: mode 0700 for the folder and
            // 0600 for the file.
            EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << c.name;
            EXPECT_EQ(fs::status(folder / "download").permissions(), fs::perms::owner_read | fs::perms::owner_write)
                << c.name;
            EXPECT_EQ((*staged)->bundle, folder / "orv");
            EXPECT_EQ((*staged)->notes, "Faster diffs.");
            EXPECT_EQ(read_file((*staged)->bundle / "src/orv"), "#!/bin/sh\necho 0.13\n");
            // Drops the last holder, which deletes the folder; the check after the branches
            // expects none for accepted updates too.
            staged->reset();
        } else {
            ASSERT_FALSE(staged) << c.name;
            EXPECT_EQ(staged.error().outermost(), c.error) << c.name << ": " << staged.error().message;
        }
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }
    // The excess of a long answer is not read: the client hangs up on the endless body.
    std::vector<std::string> log;
    // The server notes the broken connection in its own time, so the test looks again every 50 ms,
    // up to 200 times or about ten seconds.
    for (int wait = 0; wait < 200; ++wait) {
        log = m_server.log();
        if (std::any_of(log.begin(), log.end(), [](const auto& line) { return line.ends_with(" /endless"); }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The entry has to say aborted, which shows that the body was cut off and not sent to its end.
    EXPECT_NE(std::find(log.begin(), log.end(), "aborted /endless"), log.end());
    // The redirection was not followed.
    const auto requested = m_server.requested();
    // Three rows ask for /exact directly: the good digest, the same in capitals and the wrong one.
    // A followed redirect would make it four.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/exact"), 3);
}

TEST_F(StagedUpdate, HostileEntriesAreRefusedAndNothingLandsOutsideTheStagingFolder)
{
    const auto good = release_entries();
    ASSERT_TRUE(has_entry(good, "orv/src/orv"));
    // Appends to a complete, properly sealed release, so the added entry is the one reason to
    // refuse it.
    const auto with = [&](std::vector<TarEntry> extra) {
        auto entries = good;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    // Puts the new entry in the old one's place, so the order of the archive stays the same.
    const auto replacing = [&](std::string_view name, TarEntry entry) {
        auto entries = good;
        for (auto& e : entries)
            if (e.name == name)
                e = entry;
        return entries;
    };
    const auto without = [&](std::string_view name) {
        auto entries = good;
        std::erase_if(entries, [&](const TarEntry& e) { return e.name == name; });
        return entries;
    };
    // The first case aims here. From orv inside the staging folder, three steps up pass the
    // staging folder and `m_app` and end in the temporary folder, so orv/../../../outside would
    // become this path.
    const auto outside = m_temp.path() / "outside";
    const auto outside_name = outside.string();

    const std::string path_error = "Unexpected update archive path";
    const std::string link_error = "Update archive contains a link or special file";
    // The archive is checked as spelt and as resolved: ./orv/x is refused for its leading dot,
    // while orv/./share/readme.txt is refused because it names a file that is already there. The
    // case symlink out first plants a link and then writes through it, so following the link would
    // create a file outside.
    const struct {
        std::string name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"parent component", test::tarball(with({{.name = "orv/../../../outside", .content = "x"}})), path_error},
        {"parent inside", test::tarball(with({{.name = "orv/../x", .content = "x"}})), path_error},
        {"absolute", test::tarball(with({{.name = outside_name, .content = "x"}})), path_error},
        {"absolute orv", test::tarball(with({{.name = "/orv/x", .content = "x"}})), path_error},
        {"leading dot", test::tarball(with({{.name = "./orv/x", .content = "x"}})), path_error},
        {"other top", test::tarball(with({{.name = "other/x", .content = "x"}})), path_error},
        {"repeated", test::tarball(with({{.name = "orv/./share/readme.txt", .content = "again"}})), path_error},
        {"symlink",
         test::tarball(
             replacing("orv/src/orv", {.name = "orv/src/orv", .kind = TarEntry::Kind::Symlink, .target = "/bin/sh"})),
         link_error},
        {"symlink out",
         test::tarball(with({{.name = "orv/out", .kind = TarEntry::Kind::Symlink, .target = outside_name},
                             {.name = "orv/out/planted", .content = "x"}})),
         link_error},
        {"hard link",
         test::tarball(with({{.name = "orv/copy", .kind = TarEntry::Kind::Hardlink, .target = "orv/src/orv"}})),
         link_error},
        {"fifo", test::tarball(with({{.name = "orv/pipe", .kind = TarEntry::Kind::Fifo}})), link_error},
        {"device", test::tarball(with({{.name = "orv/null", .kind = TarEntry::Kind::Device}})), link_error},
        // A name too long for a plain header needs an extended one.
        {"pax header",
         test::tarball(with({{.name = "orv/share/" + std::string(120, 'n'), .content = "x"}}), test::TarFormat::Pax),
         link_error},
        {"no program", test::tarball(without("orv/src/orv")), "Update does not contain Orv"},
        // Passes every header's rules, but a file cannot hold a folder: found while unpacking.
        {"file under a file", test::tarball(with({{.name = "orv/share/readme.txt/inner", .content = "x"}})),
         "Could not unpack the update"},
        {"program is a folder",
         test::tarball(replacing("orv/src/orv", {.name = "orv/src/orv/", .kind = TarEntry::Kind::Folder})),
         "Update does not contain Orv"},
    };
    for (const auto& c : cases) {
        const auto staged = stage(c.bytes);
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().outermost(), c.error) << c.name << ": " << staged.error().message;
        // `symlink_status` does not follow links, so a dangling link left at this path would be
        // noticed as well.
        EXPECT_FALSE(fs::exists(fs::symlink_status(outside))) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }

    // An inner "." is only a spelling of the same path.
    const auto dotted = stage(test::tarball(replacing("orv/src/orv", [&] {
        // Copies the real program entry and changes its name alone, so content and mode still
        // agree with the signed record.
        auto program = *std::find_if(good.begin(), good.end(), [](const auto& e) { return e.name == "orv/src/orv"; });
        program.name = "orv/./src/orv";
        return program;
    }())));
    ASSERT_TRUE(dotted) << dotted.error().message;
}

TEST_F(StagedUpdate, TenThousandEntriesPassAndOneMoreFails)
{
    const auto many = [&](std::size_t files) {
        // The files are added through the `change` hook, before sealing, so the record lists them
        // and the number of entries is the only thing in question.
        return release_tree(record("0.13"), publisher(), [&](const fs::path& top) {
            for (std::size_t i = 0; i < files; ++i)
                write_file(top / "many" / std::to_string(i), "");
        });
    };
    // orv/, orv/src/, orv/share/, orv/many/, the program, the readme, the record and its signature.
    const auto fixed = 8u;
    // 9,992 files and the 8 fixed entries make exactly 10,000, the most that is accepted. The
    // second archive has 9,993 files and so one entry too many.
    const auto allowed = test::tarball(test::entries_of(many(10'000 - fixed)));
    auto passed = stage(allowed);
    ASSERT_TRUE(passed) << passed.error().message;
    // Releases the accepted update, or its folder would still be there when the last line looks
    // for leftovers.
    passed->reset();
    const auto refused = stage(test::tarball(test::entries_of(many(10'001 - fixed))));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().outermost(), "Update archive has too many entries");
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(StagedUpdate, AStreamLargerThanItsHeadersAllowIsRefused)
{
    const auto good = release_entries();
    // One byte past 512 MiB, all of it zeros: the download is small, the header is not.
    auto zeros = good;
    // Only the declared size is given; the archive shrinks to little because zeros compress well.
    zeros.push_back({.name = "orv/zeros", .declared = 512ll * 1024 * 1024 + 1});
    // Headers that stay small while the stream goes on: zeros past the end of the archive, and
    // bytes past a header that claims fewer.
    const auto tar = test::tar(good);
    // The headers here are those of a good release, so a limit that added up declared sizes alone
    // would let this stream pass.
    const auto padded = test::gzip(tar, 600ull * 1024 * 1024);
    auto short_header =
        test::tar({{.name = "orv/", .kind = TarEntry::Kind::Folder}, {.name = "orv/a", .content = "ab"}});
    // A tar header takes 512 bytes. The folder's header and the file's header fill the first 1024,
    // so the inserted megabyte begins where the content of orv/a should be, while its header still
    // claims two bytes.
    short_header.insert(1024, std::string(1024 * 1024, 'x'));
    // A header that claims more than the stream holds.
    const auto cut = test::gzip(test::tar(good).substr(0, 2048 + 100));
    const struct {
        std::string name;
        std::string bytes;
        std::string error;  // empty: any failure of the archive reader
    } cases[] = {
        {"declared", test::tarball(zeros), "Update archive is too large"},
        {"zeros after the end", padded, "Update archive is too large"},
        {"bytes past a header", test::gzip(short_header), ""},
        {"cut short", cut, ""},
    };
    for (const auto& c : cases) {
        const auto staged = stage(c.bytes);
        ASSERT_FALSE(staged) << c.name;
        // Where the message comes from the archive reader, its wording is left open and the
        // refusal alone counts.
        if (!c.error.empty()) {
            EXPECT_EQ(staged.error().outermost(), c.error) << c.name << ": " << staged.error().message;
        }
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }
}

TEST_F(StagedUpdate, TheUpdateMustComeFromTheInstallationsSignerWithItsIdentity)
{
    // The three messages belong to different checks: the installed folder against its own
    // signature, the update against the installed signer and identifier, and the fields of the
    // update's record.
    const auto signed_installation = "Automatic updates require a signed installation";
    const auto other_signer = "Update signature does not match the installed app";
    const auto metadata = "Unexpected update bundle metadata";
    auto other_identifier = record("0.13");
    other_identifier.identifier = "dev.example.Other";
    // The version stays at 0.13 and the short version alone says 0.14, so the record contradicts
    // itself although its signature is good.
    auto newer_short = record("0.13");
    newer_short.short_version = "0.14";
    auto other_executable = record("0.13");
    other_executable.executable = "orv-next";

    // The first five cases damage the installation and offer a good release; the others leave the
    // installation as it is and change the release. A single space after the signed record is
    // enough to break its signature.
    const struct {
        std::string name;
        std::function<void()> installation;  // changes the installation first
        std::function<fs::path()> tree;      // the release's folder
        std::string error;
    } cases[] = {
        {"unsealed", [&] { fs::remove(m_installed / "orv-release.json.sig"); },
         [&] { return release_tree(record("0.13")); }, signed_installation},
        {"record changed after signing",
         [&] { write_file(m_installed / "orv-release.json", read_file(m_installed / "orv-release.json") + " "); },
         [&] { return release_tree(record("0.13")); }, signed_installation},
        {"installed file changed", [&] { write_file(m_installed / "share/readme.txt", "changed\n"); },
         [&] { return release_tree(record("0.13")); }, signed_installation},
        {"installed file added", [&] { write_file(m_installed / "share/extra.txt", "extra\n"); },
         [&] { return release_tree(record("0.13")); }, signed_installation},
        {"installation signed by another key", [&] { test::seal(m_installed, record("0.12"), stranger()); },
         [&] { return release_tree(record("0.13")); }, signed_installation},
        {"second key", [] {}, [&] { return release_tree(record("0.13"), stranger()); }, other_signer},
        {"another identifier", [] {}, [&] { return release_tree(other_identifier); }, other_signer},
        {"unlisted extra file", [] {},
         [&] {
             // The file is written after sealing, so it is in the archive but not in the signed
             // record. Passing it through the hook would have listed it.
             const auto parent = release_tree(record("0.13"));
             write_file(parent / "orv/share/extra.txt", "extra\n");
             return parent;
         },
         other_signer},
        {"short version", [] {}, [&] { return release_tree(newer_short); }, metadata},
        {"executable", [] {}, [&] { return release_tree(other_executable); }, metadata},
        {"not executable", [] {},
         [&] {
             // The mode is changed before sealing, so the signature still holds and the missing
             // execute bits are what gets refused.
             return release_tree(record("0.13"), publisher(),
                                 [](const fs::path& top) { fs::permissions(top / "src/orv", fs::perms(0644)); });
         },
         "Update binary is not executable"},
    };
    for (const auto& c : cases) {
        // Restores a sealed installation, as the case before may have damaged it.
        SetUp();
        c.installation();
        const auto tree = c.tree();
        // Requests add up over the cases, so the count is taken just before and compared as a
        // difference.
        const auto before = m_server.requested().size();
        const auto staged = stage(test::tarball(test::entries_of(tree)));
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().outermost(), c.error) << c.name << ": " << staged.error().message;
        // Only the download itself could tell.
        EXPECT_EQ(m_server.requested().size(), before + 1) << c.name;
        EXPECT_TRUE(staging_folders().empty()) << c.name;
    }
}

TEST_F(StagedUpdate, AFolderThatRefusesTheStagingFolderFailsBeforeAnyRequest)
{
    // The flags are read and set through an open descriptor, which also lets them be put back
    // while the folder is immutable.
    files::UniqueFd folder(::open(m_app.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.valid());
    int flags = 0;
    const bool root = ::geteuid() == 0;
    if (root) {
        // Root writes to any folder it may not write to, but not to an immutable one.
        if (::ioctl(folder.get(), FS_IOC_GETFLAGS, &flags) != 0)
            GTEST_SKIP() << "the file system has no immutable folders";
        // Adds the one flag to those already set and leaves `flags` as it was, so the same
        // variable can restore the folder later.
        const int immutable = flags | FS_IMMUTABLE_FL;
        if (::ioctl(folder.get(), FS_IOC_SETFLAGS, &immutable) != 0)
            GTEST_SKIP() << "the folder cannot be made immutable here";
    } else {
        fs::permissions(m_app, fs::perms(0555));
    }
    const auto staged = stage(test::tarball(release_entries()));
    // Access is restored before the first assertion. A failed ASSERT leaves the test at once, and
    // the temporary folder could then not be emptied.
    if (root)
        ::ioctl(folder.get(), FS_IOC_SETFLAGS, &flags);
    else
        fs::permissions(m_app, fs::perms(0755));
    ASSERT_FALSE(staged);
    // Only the start is compared because an address follows it.
    EXPECT_TRUE(staged.error().outermost().starts_with(
        "Cannot write to the installation folder. Move Orv to a writable folder or download the update from "))
        << staged.error().message;
    EXPECT_NE(staged.error().message.find("not permitted"), std::string::npos) << staged.error().message;
    // The offer was ready on the server, so an empty log shows that the folder was tried before
    // anything was requested.
    EXPECT_TRUE(m_server.log().empty());
}

TEST_F(StagedUpdate, WithoutAnInstallationFolderNothingIsAskedForOrMade)
{
    // A good release is on offer, so the failures below come from the installation path alone.
    const auto offered = offer("orv.tar.gz", test::tarball(release_entries()));
    // One path does not exist and the other is the root folder; both have to fail before a staging
    // folder is made.
    const struct {
        fs::path installed;
        std::string error;  // found in the whole message
    } cases[] = {
        {m_app / "missing", "No such file or directory"},
        {"/", "No installation directory"},
    };
    for (const auto& c : cases) {
        const auto staged = Staged::prepare(offered, c.installed, source());
        ASSERT_FALSE(staged) << c.installed;
        EXPECT_NE(staged.error().message.find(c.error), std::string::npos) << staged.error().message;
    }
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_TRUE(m_server.log().empty());
}

TEST_F(StagedUpdate, TheLastHolderOfAStagedUpdateDeletesItsFolder)
{
    auto first = stage(test::tarball(release_entries()));
    ASSERT_TRUE(first) << first.error().message;
    // A second owner of the same staged update. Dropping the first leaves the files in place, and
    // dropping this one removes the folder.
    auto second = *first;
    const auto folder = second->dir.path();
    first->reset();
    EXPECT_TRUE(fs::exists(folder / "orv/src/orv"));
    second.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(StagedUpdate, InstallExchangesTheFoldersUnderTheLock)
{
    auto staged = stage(test::tarball(release_entries()));
    ASSERT_TRUE(staged) << staged.error().message;
    // Both records are read before the exchange, because afterwards each path leads to the other
    // one's file.
    const auto old_record = read_file(m_installed / "orv-release.json");
    const auto new_record = read_file((*staged)->bundle / "orv-release.json");

    {
        // A flock belongs to the open file description, so this lock conflicts with the one
        // `install` tries to take even within one process. Closing the descriptor at the end of
        // the block frees it for the next attempt.
        files::UniqueFd holder(::open((m_installed / "src/orv").c_str(), O_RDONLY));
        ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        const auto busy = Staged::install(**staged);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().message, "Another Orv process is installing an update");
    }

    const auto installed = Staged::install(**staged);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(m_installed / "orv-release.json"), new_record);
    // The old installation is kept and now lies where the update was staged, which shows an
    // exchange and not an overwrite.
    EXPECT_EQ(read_file((*staged)->bundle / "orv-release.json"), old_record);
    EXPECT_EQ(read_file(m_installed / "src/orv"), "#!/bin/sh\necho 0.13\n");
    // The lock stays on the file that was installed, now in the staged folder.
    files::UniqueFd old_program(::open(((*staged)->bundle / "src/orv").c_str(), O_RDONLY));
    // A new descriptor on the old program cannot take the lock, and EWOULDBLOCK confirms that
    // another holder is the reason and not a failed open.
    EXPECT_NE(::flock(old_program.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
}

TEST_F(StagedUpdate, AnInstallationReplacedSinceTheDownloadIsLeftAlone)
{
    auto staged = stage(test::tarball(release_entries()));
    ASSERT_TRUE(staged) << staged.error().message;
    // The copy has the same bytes under the same path but is a new folder on disk. Comparing
    // contents or names would not notice the difference, so the refusal has to rest on the
    // identity of what was there at the download.
    fs::rename(m_installed, m_app / "orv-moved");
    fs::copy(m_app / "orv-moved", m_installed, fs::copy_options::recursive);
    const auto before = read_file(m_installed / "orv-release.json");

    const auto installed = Staged::install(**staged);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "Orv was replaced since this download. Restart Orv and check again");
    EXPECT_EQ(read_file(m_installed / "orv-release.json"), before);
    // A refused install leaves the staged files where they are.
    EXPECT_TRUE(fs::exists((*staged)->bundle / "src/orv"));
}

TEST(Exchange, SwapsTwoPathsWithoutAMomentWhereEitherIsMissing)
{
    test::TempDir temp;
    const auto a = temp.write("a/src/orv", "a");
    const auto b = temp.write("b/src/orv", "b");
    // These are shared with the watcher thread, so they are atomic; plain variables would be a
    // data race.
    std::atomic<bool> done = false;
    std::atomic<int> missed = 0;
    std::atomic<int> looked = 0;
    std::thread watcher([&] {
        // Looks at one of the two paths without pause while the main thread swaps them. Two
        // separate renames would leave a gap in which `stat` fails, and that is counted as a miss.
        while (!done) {
            struct stat status {};
            if (::stat(a.c_str(), &status) != 0)
                ++missed;
            ++looked;
        }
    });
    // Enough swaps that many of the watcher's looks fall among them, and an even number.
    int swaps = 0;
    // Goes on until there have been at least 200 swaps and 2,000 looks, so a slow start of the
    // watcher cannot make the test pass unseen. The number must also be even, or a would end up
    // with the content of b.
    while (swaps < 200 || looked < 2000 || swaps % 2 != 0) {
        ASSERT_TRUE(install::exchange(temp.path() / "a", temp.path() / "b"));
        ++swaps;
    }
    // The watcher has to finish before its misses are judged.
    done = true;
    watcher.join();
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(read_file(a), "a");  // an even number of swaps

    // One more swap makes the number odd, so the contents have now changed places.
    ASSERT_TRUE(install::exchange(temp.path() / "a", temp.path() / "b"));
    EXPECT_EQ(read_file(a), "b");
    EXPECT_EQ(read_file(b), "a");

    // The length is given because a plain literal would end at the NUL and leave just a.
    const fs::path with_nul(std::string("a\0b", 3));
    const auto refused = install::exchange(temp.path() / with_nul, temp.path() / "b");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("NUL"), std::string::npos) << refused.error().message;
    // The refused call must not have moved anything: a name cut at the NUL would have been a,
    // which exists and could have been swapped.
    EXPECT_EQ(read_file(b), "a");
    // An exchange needs both sides to exist, unlike a rename to a new name.
    EXPECT_FALSE(install::exchange(temp.path() / "a", temp.path() / "nothing"));
}

}  // namespace
