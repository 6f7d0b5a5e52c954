#pragma once
// OpenPGP keys made at test time, for tests of signature checks: an EdDSA signing key with its
// armoured public key, and detached binary signatures made with it.

#include <memory>
#include <string>
#include <string_view>

namespace orv::test {

class SigningKey {
public:
    // A new primary EdDSA key that signs, named by `user_id`. Throws std::runtime_error when
    // the library refuses.
    explicit SigningKey(std::string_view user_id);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public key as an ASCII-armoured block.
    std::string armoured_public_key() const;
    // A detached binary signature over `data`, hashed with `hash` ("SHA256", "SHA512", ...).
    std::string sign(std::string_view data, std::string_view hash = "SHA256") const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orv::test
