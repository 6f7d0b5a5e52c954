// What the code hosts and their clients hand Orv: remote URLs, a client's error text, the hosts
// section of the GitLab client's configuration, and the client's answers and failures. An input
// that starts with "G" is also answered by a stand-in client: the byte after the "G" picks
// success (even) or failure (odd), the rest is what the client prints on standard output or
// standard error.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/timed_cache.h"
#include "forge/forge.h"
#include "forge/tool.h"
#include "git/remote.h"
#include "review/glab.h"
#include "support/temp_dir.h"

namespace {

using namespace orv;

void write(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool has_upper_ascii(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Every answer is a minute old by the time it is next asked for, so no run is skipped.
CacheClock::time_point advancing_clock()
{
    static CacheClock::time_point now{};
    now += cache_lifetime + std::chrono::seconds(1);
    return now;
}

struct StandIn {
    test::TempDir folder;
    std::filesystem::path client = folder.path() / "glab";
    std::filesystem::path out = folder.path() / "out";
    std::filesystem::path err = folder.path() / "err";
    std::filesystem::path status = folder.path() / "status";

    StandIn()
    {
        write(client, "#!/bin/sh\ncat '" + out.string() + "'\ncat '" + err.string() + "' >&2\nexit $(cat '" +
                          status.string() + "')\n");
        ::chmod(client.c_str(), 0755);
        set_cache_clock(advancing_clock);
    }
};

void check_client(std::string_view answer, bool fails)
{
    static const StandIn stand_in;
    write(stand_in.out, fails ? std::string_view() : answer);
    write(stand_in.err, fails ? answer : std::string_view());
    write(stand_in.status, fails ? "1" : "0");
    const tool::Tool glab{stand_in.client.string(), &tool::GLAB};
    if (const auto host = review::glab::default_host(glab, stand_in.folder.path()))
        verify(!host->empty() && !has_upper_ascii(*host), "a default host is lower case");
    if (const auto folder = review::glab::subfolder(glab, stand_in.folder.path(), "gitlab.example.com"))
        verify(!folder->empty() && !folder->starts_with('/') && !folder->ends_with('/'),
               "a sub-folder has no slashes at its ends");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const test::TempDir folder;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto remote = forge::parse_remote(text)) {
        verify(!remote->host.empty() && !has_upper_ascii(remote->host), "a remote's host is lower case");
        verify(remote->path.find('/') != std::string::npos && !remote->path.starts_with('/') &&
                   !remote->path.ends_with('/'),
               "a remote's path has an owner and no slashes at its ends");
        forge::kind_from_host(remote->host);
    }
    forge::Clis{}.guess(text);
    tool::error_message(text);
    const auto redacted = git::remote::redact_credentials(text);
    verify(git::remote::redact_credentials(redacted) == redacted, "redacted text needs no further redaction");

    const auto config = folder.path() / "config.yml";
    write(config, text);
    const std::filesystem::path files[] = {config};
    for (const auto& host : review::glab::configured_hosts(files))
        verify(!has_upper_ascii(host), "a configured host is lower case");

    if (text.size() >= 2 && text[0] == 'G')
        check_client(text.substr(2), (static_cast<unsigned char>(text[1]) & 1) != 0);
    return 0;
}
