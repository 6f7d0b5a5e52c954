/*
 * Keeps the JSON record through which the owner is found: its token, its pid and whether it is
 * ready. publish builds the text with endpoint_json and moves it into place in one step;
 * read_endpoint takes it back through parse_endpoint and parse_token, which check type and range
 * before they narrow a number. A failure of read_endpoint starts with the text in unidentified,
 * and that prefix is what is_unidentified looks for.
 */
#include "instance/endpoint.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <nlohmann/json.hpp>

#include "instance/folder.h"

namespace orv::instance {

namespace fs = std::filesystem;

namespace {

// The longest record publish writes is 189 bytes: 129 for a token of 32 three-digit values, 10 for
// the pid and 50 for the rest. A longer file is cut at the limit and parsed as it then stands.
constexpr std::size_t endpoint_read_limit = 4096;

Result<Endpoint> parse_endpoint(std::string_view text)
{
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return fail("not an endpoint");
    const auto address = value.find("address");
    const auto token = value.find("token");
    const auto pid = value.find("pid");
    const auto ready = value.find("ready");
    if (address == value.end() || token == value.end() || pid == value.end() || ready == value.end())
        return fail("not an endpoint");
    // The type test has to precede get, and the range test the cast: a pid of 4294967296 is
    // refused here, while the cast alone would make it 0.
    if (*address != "Socket" || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFull ||
        !ready->is_boolean())
        return fail("not an endpoint");
    const auto parsed = parse_token(*token);
    if (!parsed)
        return fail("bad token");
    Endpoint endpoint;
    endpoint.token = *parsed;
    endpoint.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    endpoint.ready = ready->get<bool>();
    return endpoint;
}

}  // namespace

bool is_unidentified(const Error& error) { return error.message.starts_with(unidentified); }

std::string token_json(const Token& token)
{
    std::string out = "[";
    for (std::size_t i = 0; i < token.size(); ++i)
        out.append(i ? "," : "").append(std::to_string(token[i]));
    return out + "]";
}

// Gives nothing unless the array holds exactly 32 whole numbers from 0 to 255; 256 is refused
// instead of wrapping to 0.
std::optional<Token> parse_token(const nlohmann::json& value)
{
    if (!value.is_array() || value.size() != Token{}.size())
        return std::nullopt;
    Token token{};
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (!value[i].is_number_unsigned() || value[i].get<std::uint64_t>() > 255)
            return std::nullopt;
        token[i] = static_cast<std::uint8_t>(value[i].get<std::uint64_t>());
    }
    return token;
}

std::string endpoint_json(const Token& token, std::uint32_t pid, bool ready)
{
    // Joined by hand because nlohmann::json sorts object keys by default. The values are numbers,
    // a boolean and a fixed word, so nothing needs escaping.
    return "{\"address\":\"Socket\",\"token\":" + token_json(token) + ",\"pid\":" + std::to_string(pid) +
           ",\"ready\":" + (ready ? "true" : "false") + "}";
}

Result<void> publish(const fs::path& runtime, const Token& token, std::uint32_t pid, bool ready)
{
    // mkstemp makes the file 0600 from the start, so the token is never readable by others.
    std::string temporary = (runtime / ".tmpXXXXXX").string();
    // The call writes the chosen name over the X's in temporary, and the rename and unlink below
    // rely on that. The file sits in the runtime folder because rename cannot cross file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(files::error_text("Could not create a file in " + runtime.string(), errno));
    files::UniqueFd file(fd);
    int error = files::write_all(file.get(), endpoint_json(token, pid, ready));
    // Flushed before the rename, so that the final name is not given to data still waiting to
    // reach the disk.
    if (error == 0 && ::fsync(file.get()) != 0)
        error = errno;
    Result<void> written;
    if (error != 0)
        written = fail(files::error_text("Could not write the endpoint", error));
    file.reset();
    if (written && ::rename(temporary.c_str(), endpoint_path(runtime).c_str()) != 0)
        written = fail(files::error_text("Could not publish the endpoint", errno));
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

Result<Endpoint> read_endpoint(const fs::path& runtime)
{
    const int fd = ::open(endpoint_path(runtime).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return tl::unexpected(Error{std::string(unidentified) + ": " + files::error_text("open", errno)});
    files::UniqueFd file(fd);
    const auto text = read_limited(file.get(), endpoint_read_limit);
    if (!text)
        return tl::unexpected(Error{std::string(unidentified) + ": " + text.error().message});
    auto endpoint = parse_endpoint(*text);
    if (!endpoint)
        return tl::unexpected(Error{std::string(unidentified) + ": " + endpoint.error().message});
    return endpoint;
}

Result<void> random_bytes(std::uint8_t* out, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        // getrandom may be interrupted or return fewer bytes than asked, so each round asks for
        // the rest. After a failure the start of out may already be overwritten.
        const auto got = ::getrandom(out + filled, size - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(files::error_text("Could not draw random bytes", errno));
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

Result<Token> new_token()
{
    Token token{};
    if (auto drawn = random_bytes(token.data(), token.size()); !drawn)
        return tl::unexpected(drawn.error());
    return token;
}

bool same_token(const Token& a, const Token& b)
{
    unsigned difference = 0;
    // Equal bytes xor to 0. One differing pair, say 5 and 4 giving 1, sets a bit that later rounds
    // cannot clear.
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned>(a[i] ^ b[i]);
    return difference == 0;
}

}  // namespace orv::instance
