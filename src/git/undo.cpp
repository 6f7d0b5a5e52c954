/*
 * Captures HEAD and the branch before a staging step, detects later whether either differs, and
 * replays patches through git. Callers make that check themselves, since apply consults no
 * Checkout.
 */
#include "git/undo.h"

#include "git/command.h"
#include "git/staging.h"

namespace orv::git::undo {

namespace {

// Drops the error, so two failures compare equal: on a detached HEAD symbolic-ref fails both times
// and the record still matches.
std::optional<std::string> printed(Result<std::string> output)
{
    return output ? std::optional(std::move(*output)) : std::nullopt;
}

}  // namespace

Checkout Checkout::current(const std::filesystem::path& dir)
{
    Result<std::string> head;
    Result<std::string> branch;
    command::at_once({
        [&] {
            head = run(dir, {"rev-parse", "--verify", "HEAD"});
        },
        [&] {
            branch = run(dir, {"symbolic-ref", "--quiet", "HEAD"});
        },
    });
    return Checkout{printed(std::move(head)), printed(std::move(branch))};
}

Result<void> Checkout::check(const std::filesystem::path& dir) const
{
    // Switching to another branch at the same commit fails too, as both fields are compared.
    if (current(dir) != *this)
        return fail("The branch or commit changed. Refresh before changing this file");
    return {};
}

Undo Undo::create(const std::filesystem::path& dir, std::string patch, Direction step, Target target, std::string label)
{
    // Undoing runs opposite to the step: Forward stores reverse = true, Reverse stores false.
    return Undo{std::move(patch), std::move(label), Checkout::current(dir), step == Direction::Forward,
                target == Target::Index};
}

Result<void> apply(const std::filesystem::path& dir, std::string_view patch, Direction direction, Target target)
{
    auto process = command::command(dir);
    process.arg("apply").arg("--whitespace=nowarn");
    if (direction == Direction::Reverse)
        process.arg("--reverse");
    // With --cached git changes the index alone; without it, only work tree files.
    if (target == Target::Index)
        process.arg("--cached");
    const auto applied = staging::input(std::move(process), patch);
    if (!applied)
        return tl::unexpected(applied.error());
    return {};
}

}  // namespace orv::git::undo
