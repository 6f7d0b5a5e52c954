#include "support/https_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/spawn.h"

namespace orv::test {
namespace {

// Runs a program to its end with its output thrown away; throws unless it succeeds.
void run(std::vector<std::string> arguments)
{
    const auto argv = spawn_array(arguments);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: after a failed start pid is still -1, and waitpid(-1) would wait for any
    // child of the test. The message uses at(1), so callers pass at least two arguments.
    if (started != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("running " + arguments.front() + " " + arguments.at(1) + " failed");
}

void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out)
        throw std::runtime_error("writing " + path.string() + " failed");
}

std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the server's first line, its port; the server dying first ends the wait.
std::uint16_t read_port(int fd)
{
    std::string line;
    // A pipe may deliver the line in pieces, so reading goes on until the newline arrives. The 30
    // seconds apply to each wait, not to the whole loop.
    while (line.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 30'000) <= 0)
            throw std::runtime_error("the test server did not start");
        char buffer[64];
        // Zero means end of file, which comes only when no write end is open any more; the
        // constructor therefore closes its own copy before calling this.
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0)
            throw std::runtime_error("the test server ended before it listened");
        line.append(buffer, static_cast<std::size_t>(count));
    }
    // stoul stops at the newline, so "43121\n" gives 43121; a line that does not begin with a
    // number throws.
    return static_cast<std::uint16_t>(std::stoul(line));
}

}  // namespace

Certificates make_certificates(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const auto file = [&](std::string_view name) { return (folder / name).string(); };
    // "-nodes" leaves the private keys unencrypted, so openssl never stops to ask for a
    // passphrase.
    const std::vector<std::string> curve = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto authority = std::vector<std::string>{"openssl", "req", "-x509"};
    authority.insert(authority.end(), curve.begin(), curve.end());
    authority.insert(authority.end(),
                     {"-keyout", file("authority.key"), "-out", file("authority.pem"), "-days", "2", "-subj",
                      "/CN=Orv test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                      "keyUsage=critical,keyCertSign,cRLSign"});
    run(authority);
    auto request = std::vector<std::string>{"openssl", "req", "-new"};
    request.insert(request.end(), curve.begin(), curve.end());
    request.insert(request.end(),
                   {"-keyout", file("server.key"), "-out", file("server.csr"), "-subj", "/CN=127.0.0.1"});
    run(request);
    // Clients check an IP address against subjectAltName, so this entry must match the host that
    // address() returns.
    write_file(folder / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                      "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    run({"openssl", "x509", "-req", "-in", file("server.csr"), "-CA", file("authority.pem"), "-CAkey",
         file("authority.key"), "-CAcreateserial", "-days", "2", "-extfile", file("server.ext"), "-out",
         file("server.pem")});
    return Certificates{folder / "authority.pem", folder / "server.pem", folder / "server.key"};
}

// Replaces the whole route table; paths missing from `routes` are not carried over.
void HttpsServer::serve(const std::map<std::string, Route>& routes)
{
    auto script = nlohmann::json::object();
    std::size_t index = 0;
    for (const auto& [path, route] : routes) {
        auto entry = nlohmann::json::object({{"status", route.status}});
        // The call count is part of the name, so a later call never overwrites bodies that an
        // earlier table points to: with m_served at 1, two routes get body-1-0 and body-1-1.
        const auto body = m_folder / ("body-" + std::to_string(m_served) + "-" + std::to_string(index++));
        write_file(body, route.body);
        entry["file"] = body.string();
        if (route.repeat)
            entry["repeat"] = *route.repeat;
        if (route.location)
            entry["location"] = *route.location;
        if (route.declared)
            entry["declared"] = *route.declared;
        if (route.drip)
            entry["drip"] = *route.drip;
        script[path] = entry;
    }
    ++m_served;
    // Moved into place, so that the server never reads half a script.
    write_file(m_folder / "routes.json.new", script.dump());
    std::filesystem::rename(m_folder / "routes.json.new", m_folder / "routes.json");
}

HttpsServer::HttpsServer(const Certificates& certificates, std::chrono::seconds lifetime)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-https-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("making the server's folder failed");
    m_folder = pattern;
    write_file(m_folder / "log", "");

    std::vector<std::string> arguments = {"python3",    ORV_TEST_SUPPORT_DIR "/https_server.py",
                                          "--cert",     certificates.certificate.string(),
                                          "--key",      certificates.key.string(),
                                          "--routes",   (m_folder / "routes.json").string(),
                                          "--log",      (m_folder / "log").string(),
                                          "--lifetime", std::to_string(lifetime.count())};
    const auto argv = spawn_array(arguments);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
    // output lacks the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("making a pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int started = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (started != 0) {
        ::close(out[0]);
        throw std::runtime_error("starting python3 failed");
    }
    // The destructor does not run when a constructor throws, so the child and the folder are
    // cleaned up here before the error is passed on.
    try {
        m_port = read_port(out[0]);
    } catch (...) {
        ::close(out[0]);
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
    ::close(out[0]);
}

HttpsServer::~HttpsServer()
{
    // kill() with 0 or -1 would signal a whole group of processes, so only a real child id may
    // reach it.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string HttpsServer::address() const { return "https://127.0.0.1:" + std::to_string(m_port); }

std::vector<std::string> HttpsServer::log() const
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(m_folder / "log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> HttpsServer::requested() const
{
    std::vector<std::string> paths;
    for (const auto& line : log()) {
        if (!line.starts_with("GET "))
            continue;
        // "GET /a HTTP/1.1" gives "/a"; without a second space the rest of the line is taken.
        const auto path = line.substr(4);
        paths.push_back(path.substr(0, path.find(' ')));
    }
    return paths;
}

}  // namespace orv::test
