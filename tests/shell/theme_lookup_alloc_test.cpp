// Syntax styles are looked up for every highlighted span while views are built: a look-up must
// not allocate, however many parent levels it walks. This program counts every allocation.

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "theme.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    ++allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
// The other forms go through the same allocator, so that a runtime supplying its own versions of
// them (as sanitizers do) never frees with ours what it allocated with its own.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

TEST(ThemeSyntax, LookUpDoesNotAllocate)
{
    const auto theme = orv::theme::one_dark();
    const std::string_view keys[] = {"comment", "comment.doc", "punctuation.bracket.angle.deep.very.long.key",
                                     "no.such.key.at.all", "string.special.symbol"};
    std::size_t found = 0;
    const auto before = allocations.load();
    for (const auto key : keys)
        found += theme.syntax_style(key).has_value() ? 1 : 0;
    EXPECT_EQ(allocations.load(), before);
    EXPECT_EQ(found, 4u);
}
