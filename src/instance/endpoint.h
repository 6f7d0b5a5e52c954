#pragma once
// The owner's endpoint record, instance.json: how other starts find and address the owner.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"

namespace orv::instance {

using Token = std::array<std::uint8_t, 32>;

// The only kind of address: the socket "sock" beside the record.
enum class Address { Socket };

struct Endpoint {
    Address address = Address::Socket;
    Token token{};
    std::uint32_t pid = 0;
    bool ready = false;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The text of the error that says the record is missing or unreadable.
inline constexpr std::string_view unidentified = "the lock holder published no endpoint Orv can read";
bool is_unidentified(const Error& error);

[[nodiscard]] Result<void> publish(const std::filesystem::path& runtime, const Token& token, std::uint32_t pid,
                                   bool ready);
[[nodiscard]] Result<Endpoint> read_endpoint(const std::filesystem::path& runtime);
// The compact record, keys in their fixed order.
std::string endpoint_json(const Token& token, std::uint32_t pid, bool ready);
// The token as JSON, an array of its byte values, as the record and launch requests carry it.
std::string token_json(const Token& token);
std::optional<Token> parse_token(const nlohmann::json& value);

// Bytes from the system's secure random source.
[[nodiscard]] Result<void> random_bytes(std::uint8_t* out, std::size_t size);
[[nodiscard]] Result<Token> new_token();
// Compares without an early exit, so the time taken says nothing about where a guess differs.
bool same_token(const Token& a, const Token& b);

}  // namespace orv::instance
