#include "base/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

std::uint64_t resident_anonymous_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:"))
            return std::stoull(line.substr(8));
    }
    return 0;
}

// Blocks small enough to come from the heap rather than from a mapping of their own, each followed
// by a small one that stays: the freed blocks lie in the middle of the heap, as a freed syntax tree
// does, where the allocator never gives their pages back by itself.
TEST(ReleaseFreeMemory, ReturnsFreedPagesInTheMiddleOfTheHeap)
{
    if (resident_anonymous_kib() == 0)
        GTEST_SKIP() << "no RssAnon in /proc/self/status";
    constexpr std::size_t block = 64 * 1024;
    constexpr std::size_t blocks = 1024;  // 64 MiB
    std::vector<std::unique_ptr<char[]>> freed;
    std::vector<std::unique_ptr<char[]>> kept;
    for (std::size_t i = 0; i < blocks; ++i) {
        freed.emplace_back(new char[block]);
        std::memset(freed.back().get(), 1, block);
        kept.emplace_back(new char[32]);
    }
    freed.clear();
    const auto held = resident_anonymous_kib();
    EXPECT_TRUE(orv::base::release_free_memory());
    const auto after = resident_anonymous_kib();
    EXPECT_LT(after + 32 * 1024, held) << "held " << held << " KiB, after " << after << " KiB";
}

}  // namespace
