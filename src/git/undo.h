#pragma once
// Records of staging steps, and the patch replay that takes a step back (or reverts a hunk in the
// work tree). A record stays usable while HEAD and the branch are those it was taken on; whether
// its patch still applies is git's to say.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orv::git::undo {

enum class Direction { Forward, Reverse };
enum class Target { WorkTree, Index };

// HEAD and the branch as git printed them ("rev-parse --verify HEAD", "symbolic-ref --quiet
// HEAD"); absent when the command failed.
struct Checkout {
    std::optional<std::string> head;
    std::optional<std::string> branch;

    static Checkout current(const std::filesystem::path& dir);
    // Fails when HEAD or the branch moved since the record was taken.
    [[nodiscard]] Result<void> check(const std::filesystem::path& dir) const;

    friend bool operator==(const Checkout&, const Checkout&) = default;
};

struct Undo {
    std::string patch;
    std::string label;
    Checkout checkout;
    bool reverse = false;  // apply `patch` in reverse to take the step back
    bool cached = false;   // `patch` applies to the index

    // The record of a step that applied `patch` in `step` direction to `target`; taken before the
    // step changes anything.
    static Undo create(const std::filesystem::path& dir, std::string patch, Direction step, Target target,
                       std::string label);

    friend bool operator==(const Undo&, const Undo&) = default;
};

// "git apply" with the patch on standard input.
[[nodiscard]] Result<void> apply(const std::filesystem::path& dir, std::string_view patch, Direction direction,
                                 Target target);

}  // namespace orv::git::undo
