#pragma once
// OpenPGP keys made at test time, for tests of signature checks: an EdDSA signing key with its
// armoured public key, and detached binary signatures made with it.

#include <memory>
#include <string>
#include <string_view>

namespace orv::test {

// Which key of a new key signs: the primary itself, or a signing subkey beneath it.
enum class Signer { Primary, Subkey };

class SigningKey {
public:
    // A new primary EdDSA key named by `user_id`, with an EdDSA signing subkey when the subkey
    // signs. Throws std::runtime_error when the library refuses.
    explicit SigningKey(std::string_view user_id, Signer signer = Signer::Primary);
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    // The public key, with its subkeys, as an ASCII-armoured block.
    std::string armoured_public_key() const;
    // A detached binary signature over `data`, hashed with `hash` ("SHA256", "SHA512", ...).
    std::string sign(std::string_view data, std::string_view hash = "SHA256") const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orv::test
