#pragma once
// SipHash over several pieces of bytes, as if they were one, with the round counts as
// parameters: keys that must stay the same across runs and builds (the diagram cache, the
// highlighter's regions) use SipHash-1-3 with both keys zero.

#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace orv {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

struct SipRounds {
    unsigned compression = 1;
    unsigned finalization = 3;
};

// The 64-bit digest, read little-endian as the reference implementation writes it.
std::uint64_t siphash(std::initializer_list<std::string_view> pieces, SipRounds rounds = {}, SipKey key = {});

}  // namespace orv
