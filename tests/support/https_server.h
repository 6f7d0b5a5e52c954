#pragma once
// A loopback HTTPS server for tests of code that fetches over the network, with the certificate
// authority it is signed by made at test time. No test reaches beyond 127.0.0.1.
//
// The server (https_server.py) answers a script of routes, logs every connection and
// request, ends by itself after its lifetime and is ended by pid when the fixture goes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// An authority and a server certificate it signed for IP 127.0.0.1, in PEM files.
struct Certificates {
    std::filesystem::path authority;  // the authority's certificate, for the client to trust
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// Made with the openssl program in `folder`. Set-up failures throw std::runtime_error, which
// GoogleTest reports as a failure of the test.
Certificates make_certificates(const std::filesystem::path& folder);

struct Route {
    int status = 200;
    std::string body;
    std::optional<std::uint64_t> repeat;    // a body of this many "x" bytes instead
    std::optional<std::string> location;    // a Location header
    std::optional<std::uint64_t> declared;  // the Content-Length claimed; a shorter body is cut short
    std::optional<double> drip;             // seconds before each byte of the body
};

class HttpsServer {
public:
    explicit HttpsServer(const Certificates& certificates, std::chrono::seconds lifetime = std::chrono::seconds(60));
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Replaces the routes; later requests see the new ones. Other paths answer 404.
    void serve(const std::map<std::string, Route>& routes);

    std::uint16_t port() const { return m_port; }
    // "https://127.0.0.1:{port}"
    std::string address() const;
    // The log so far, one entry a line: "connect", "GET {path} {user agent}", "done {path}",
    // "aborted {path}".
    std::vector<std::string> log() const;
    // The paths of the requests so far, in order.
    std::vector<std::string> requested() const;

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::size_t m_served = 0;
};

}  // namespace orv::test
