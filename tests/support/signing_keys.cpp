/*
 * Wraps RNP's C interface to make an EdDSA key in memory, export its public half and sign with it.
 * The constructor creates the RNP context and keeps a handle to the key that signs; signing uses
 * that handle directly, while exporting climbs from a subkey to its primary first. Failures of the
 * calls that create, read, export or sign become exceptions, and small owning structs release the
 * memory streams when one is thrown.
 */
#include "support/signing_keys.h"

#include <cstdint>
#include <stdexcept>

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

namespace orv::test {
namespace {

void check(rnp_result_t result, std::string_view what)
{
    if (result != RNP_SUCCESS)
        throw std::runtime_error(std::string(what) + ": " + rnp_result_to_string(result));
}

struct Output {
    rnp_output_t handle = nullptr;
    // A limit of 0 lets the memory grow without a fixed maximum.
    Output() { check(rnp_output_to_memory(&handle, 0), "preparing memory"); }
    ~Output() { rnp_output_destroy(handle); }
    std::string bytes() const
    {
        std::uint8_t* data = nullptr;
        std::size_t size = 0;
        // The last argument, false, leaves the buffer with the output, so the bytes are copied
        // into a string that can outlive the handle.
        check(rnp_output_memory_get_buf(handle, &data, &size, false), "reading memory");
        return std::string(reinterpret_cast<const char*>(data), size);
    }
};

struct Input {
    rnp_input_t handle = nullptr;
    explicit Input(std::string_view bytes)
    {
        // The last argument, true, makes RNP copy the bytes, so the input does not depend on the
        // caller's buffer afterwards.
        check(rnp_input_from_memory(&handle, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), true),
              "reading memory");
    }
    ~Input() { rnp_input_destroy(handle); }
};

}  // namespace

struct SigningKey::State {
    rnp_ffi_t ffi = nullptr;
    rnp_key_handle_t key = nullptr;
    ~State()
    {
        // The key handle belongs to the context, so it goes first.
        rnp_key_handle_destroy(key);
        rnp_ffi_destroy(ffi);
    }
};

SigningKey::SigningKey(std::string_view user_id, Signer signer) : m_state(std::make_unique<State>())
{
    check(rnp_ffi_create(&m_state->ffi, "GPG", "GPG"), "starting OpenPGP");
    // The user id enters the JSON as it stands and so must hold no quote or backslash. A primary
    // with a signing subkey may only certify, which leaves signatures over data to the subkey.
    const auto primary = R"("primary": {"type": "EDDSA", "userid": ")" + std::string(user_id) + R"(", "usage": [")" +
                         (signer == Signer::Primary ? "sign" : "certify") + R"("]})";
    const auto request = signer == Signer::Primary
                             ? "{" + primary + "}"
                             : "{" + primary + R"(, "sub": {"type": "EDDSA", "usage": ["sign"]}})";
    char* results = nullptr;
    check(rnp_generate_key_json(m_state->ffi, request.c_str(), &results), "generating a key");
    // {"primary": {"grip": "..."}, "sub": {"grip": "..."}}: the signer's grip is the last one.
    const std::string text(results);
    rnp_buffer_destroy(results);
    // From "grip": "AB" the search steps past the colon to the opening quote, starts one character
    // after it and stops at the next quote, giving AB.
    const auto grip_at = text.rfind("\"grip\"");
    const auto start = text.find('"', text.find(':', grip_at) + 1) + 1;
    const auto grip = text.substr(start, text.find('"', start) - start);
    check(rnp_locate_key(m_state->ffi, "grip", grip.c_str(), &m_state->key), "finding the new key");
    // A key that is not found is no error to RNP: the call succeeds and leaves the handle null.
    if (m_state->key == nullptr)
        throw std::runtime_error("the new key was not found");
}

// Defined here because the unique_ptr can destroy State only where State is complete.
SigningKey::~SigningKey() = default;

std::string SigningKey::armoured_public_key() const
{
    rnp_key_handle_t primary = m_state->key;
    bool subkey = false;
    check(rnp_key_is_sub(m_state->key, &subkey), "finding the primary key");
    // Stays null when the signer is itself the primary; the held handle is then exported and must
    // not be destroyed here.
    char* primary_grip = nullptr;
    if (subkey)
        check(rnp_key_get_primary_grip(m_state->key, &primary_grip), "finding the primary key");
    if (primary_grip != nullptr) {
        check(rnp_locate_key(m_state->ffi, "grip", primary_grip, &primary), "finding the primary key");
        rnp_buffer_destroy(primary_grip);
    }
    Output out;
    const auto flags = RNP_KEY_EXPORT_ARMORED | RNP_KEY_EXPORT_PUBLIC | RNP_KEY_EXPORT_SUBKEYS;
    // The result is checked only after the extra primary handle is released, so a failed export
    // does not leak it.
    const auto exported = rnp_key_export(primary, out.handle, flags);
    if (primary != m_state->key)
        rnp_key_handle_destroy(primary);
    check(exported, "exporting");
    return out.bytes();
}

std::string SigningKey::sign(std::string_view data, std::string_view hash) const
{
    Input in(data);
    Output out;
    rnp_op_sign_t op = nullptr;
    check(rnp_op_sign_detached_create(&op, m_state->ffi, in.handle, out.handle), "preparing a signature");
    // RNP wants a null-terminated name, which a string_view does not promise.
    const std::string hash_name(hash);
    // Grouped so that one handler can destroy the operation whichever step throws.
    const auto signed_ok = [&] {
        check(rnp_op_sign_add_signature(op, m_state->key, nullptr), "adding the key");
        check(rnp_op_sign_set_armor(op, false), "choosing binary output");
        check(rnp_op_sign_set_hash(op, hash_name.c_str()), "choosing the hash");
        check(rnp_op_sign_execute(op), "signing");
    };
    try {
        signed_ok();
    } catch (...) {
        rnp_op_sign_destroy(op);
        throw;
    }
    rnp_op_sign_destroy(op);
    return out.bytes();
}

}  // namespace orv::test
