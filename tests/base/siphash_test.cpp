/*
 * Checks siphash against known digests for two choices of rounds, and that the pieces passed to it
 * hash as one continuous message.
 */
#include "base/siphash.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string counting(std::size_t length)
{
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The reference vectors: key 00 01 … 0f over the messages 00 01 … (length − 1).
TEST(SipHash, TwoFourMatchesThePublishedVectors)
{
    // The key bytes 00 to 0f are read as two little-endian words, so byte 00 is the lowest of the
    // first word.
    const orv::SipKey key{0x0706050403020100, 0x0f0e0d0c0b0a0908};
    const struct {
        // Lengths 15 and 63 leave seven bytes after the whole 8-byte words, the most that fit in
        // the last word beside the length byte.
        std::size_t length;
        std::uint64_t digest;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31}, {1, 0x74f839c593dc67fd},  {2, 0x0d6c8009d9a94f5a},
        {3, 0x85676696d7fb7e2d}, {15, 0xa129ca6149be45e5}, {63, 0x958a324ceb064572},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::siphash({counting(c.length)}, {2, 4}, key), c.digest) << c.length;
}

// Python 3.11 hashes bytes with SipHash-1-3; under PYTHONHASHSEED=0 both keys are zero.
TEST(SipHash, OneThreeWithZeroKeysMatchesAnIndependentImplementation)
{
    const struct {
        std::string bytes;
        std::uint64_t digest;
    } cases[] = {
        {"a", 0x407448d2b89b1813},
        {"abc", 0xc03bc3a0042630f2},
        {"hello world", 0xb1b1f2e707e4ac8a},
        {counting(16), 0x8972188433a5c5b7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orv::siphash({c.bytes}), c.digest) << c.bytes;
}

TEST(SipHash, PiecesHashAsTheirConcatenation)
{
    EXPECT_EQ(orv::siphash({"hel", "", "lo world"}), orv::siphash({"hello world"}));
    // The break after 7 bytes falls inside an 8-byte word, so the second piece has to fill up the
    // word that the first one began.
    EXPECT_EQ(orv::siphash({counting(7), counting(9)}, {2, 4}), orv::siphash({counting(7) + counting(9)}, {2, 4}));
}

}  // namespace
