/*
 * Computes a keyed 64-bit hash through OpenSSL's EVP_MAC interface. The pieces go one after
 * another into a single context, so where one ends and the next begins does not change the result.
 * A step that fails ends the process through verify(), which leaves callers no error to handle.
 */
#include "base/siphash.h"

#include <array>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "base/result.h"

namespace orv {

namespace {

struct MacDeleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacContextDeleter {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Fetched once: looking the algorithm up is far dearer than hashing a short text.
EVP_MAC* siphash_mac()
{
    static const std::unique_ptr<EVP_MAC, MacDeleter> mac{EVP_MAC_fetch(nullptr, "SIPHASH", nullptr)};
    return mac.get();
}

void put_le(std::array<unsigned char, 16>& bytes, std::size_t at, std::uint64_t value)
{
    for (std::size_t i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::uint64_t siphash(std::initializer_list<std::string_view> pieces, SipRounds rounds, SipKey key)
{
    const std::unique_ptr<EVP_MAC_CTX, MacContextDeleter> context{EVP_MAC_CTX_new(siphash_mac())};
    verify(context != nullptr, "SipHash is available");
    // The parameters hold pointers to these locals, which must therefore live until EVP_MAC_init()
    // has read them.
    std::size_t size = 8;
    unsigned int compression_rounds = rounds.compression;
    unsigned int finalization_rounds = rounds.finalization;
    const std::array params{
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &compression_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &finalization_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 16> key_bytes{};
    // k0 fills bytes 0 to 7 and k1 bytes 8 to 15, lowest byte first whatever the byte order of the
    // machine.
    put_le(key_bytes, 0, key.k0);
    put_le(key_bytes, 8, key.k1);
    bool ok = EVP_MAC_init(context.get(), key_bytes.data(), key_bytes.size(), params.data()) == 1;
    for (const auto piece : pieces)
        ok = ok &&
             EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) == 1;
    std::array<unsigned char, 8> digest{};
    std::size_t written = 0;
    ok = ok && EVP_MAC_final(context.get(), digest.data(), &written, digest.size()) == 1;
    verify(ok && written == digest.size(), "SipHash of a text");
    std::uint64_t value = 0;
    // Going from the last byte to the first leaves digest[0] lowest: the bytes 01 02 followed by
    // zeros give 0x0201.
    for (std::size_t i = digest.size(); i > 0; --i)
        value = (value << 8) | digest[i - 1];
    return value;
}

}  // namespace orv
