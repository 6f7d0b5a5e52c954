#pragma once
// One launch: what a start of Orv asks the running instance to open. The same JSON form travels
// in launch frames and in hand-off launch files.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace orv::instance {

// Paths are byte strings as the system gives them; in JSON one that is not UTF-8 is written as
// its bytes (base/json_name.h).
struct Paths {
    std::vector<std::string> paths;
    friend bool operator==(const Paths&, const Paths&) = default;
};

struct Documents {
    std::vector<std::string> paths;
    friend bool operator==(const Documents&, const Documents&) = default;
};

struct RestoreSession {
    std::string path;
    std::optional<std::uint32_t> after;
    friend bool operator==(const RestoreSession&, const RestoreSession&) = default;
};

// The largest JSON size of the paths of one frame: 256 bytes under the frame limit, for the rest
// of the frame's record.
constexpr std::size_t batch_budget = 0xFFF00;

class OpenRequest {
public:
    using Value = std::variant<Paths, Documents, RestoreSession>;

    OpenRequest() = default;
    OpenRequest(Paths value) : m_value(std::move(value)) {}
    OpenRequest(Documents value) : m_value(std::move(value)) {}
    OpenRequest(RestoreSession value) : m_value(std::move(value)) {}

    const Value& value() const { return m_value; }
    Value& value() { return m_value; }

    bool is_paths() const { return std::holds_alternative<Paths>(m_value); }
    bool is_documents() const { return std::holds_alternative<Documents>(m_value); }
    bool is_restore() const { return std::holds_alternative<RestoreSession>(m_value); }
    // The path list of Paths and Documents; nullptr for a restore.
    const std::vector<std::string>* path_list() const;
    std::vector<std::string>* path_list();

    // Every path made absolute against the current folder; the first failure fails the whole.
    [[nodiscard]] Result<OpenRequest> absolute() &&;
    // Batches of the same kind, each small enough for one launch frame; folders go first.
    [[nodiscard]] Result<std::vector<OpenRequest>> batches() &&;

    // For log messages: Paths(["/a", "/b"]), RestoreSession { path: "/s", after: Some(7) }.
    std::string debug() const;

    friend bool operator==(const OpenRequest&, const OpenRequest&) = default;

private:
    Value m_value = Paths{};
};

// Compact JSON, {"Paths":[...]} or {"RestoreSession":{"path":...,"after":...}}; a path that is
// not UTF-8 is written as its bytes, except the session's, which fails.
[[nodiscard]] Result<std::string> to_json(const OpenRequest& request);
// A JSON array of requests, as a launch file holds it.
[[nodiscard]] Result<std::string> to_json(const std::vector<OpenRequest>& requests);

[[nodiscard]] Result<OpenRequest> parse_open_request(const nlohmann::json& value);
[[nodiscard]] Result<OpenRequest> parse_open_request(std::string_view text);
[[nodiscard]] Result<std::vector<OpenRequest>> parse_open_requests(std::string_view text);

// Debug form of a list: [Paths(["/a"]), Documents([])].
std::string debug(const std::vector<OpenRequest>& requests);

}  // namespace orv::instance
