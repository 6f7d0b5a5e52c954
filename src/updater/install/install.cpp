/*
 * Finds out how the running program was installed, judging by its location alone. probe resolves
 * the executable's real path and classify sorts it: package manager folders first, then the bundle
 * layout, and anything else counts as unbundled.
 */
#include "updater/install/install.h"

#include <array>
#include <string_view>
#include <system_error>

#include "updater/install/unix/unix.h"

namespace orv::updater::install {

namespace fs = std::filesystem;

namespace {

// Folders whose programs a package manager put there and will replace; /usr/local is the user's.
constexpr std::array<std::string_view, 5> managed_folders = {"/usr", "/snap", "/nix/store", "/var/lib/flatpak", "/app"};

// Whole components: /usr/localbin does not lie in /usr.
bool lies_in(const fs::path& path, const fs::path& folder)
{
    auto inner = path.begin();
    for (const auto& part : folder) {
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return true;
}

bool managed(const fs::path& program)
{
    // Must come before the loop, where "/usr" would match these paths too.
    if (lies_in(program, "/usr/local"))
        return false;
    for (const auto folder : managed_folders)
        if (lies_in(program, fs::path(folder)))
            return true;
    return false;
}

}  // namespace

Installation classify(const fs::path& program)
{
    if (managed(program))
        return {Installation::Kind::PackageManager, {}};
    // Two levels up is the candidate bundle root. It counts only if the executable sits at the
    // expected place below it and the record file exists; an error while checking for that file
    // also means unbundled.
    const auto folder = program.parent_path().parent_path();
    std::error_code error;
    if (!folder.empty() && folder != folder.root_path() && folder / unix::executable_path == program &&
        fs::is_regular_file(folder / unix::record_name, error))
        return {Installation::Kind::Bundle, folder};
    return {Installation::Kind::Unbundled, {}};
}

Result<Installation> probe()
{
    std::error_code error;
    // Symbolic links are resolved, so a program started through a link is judged by where it
    // really lies.
    const auto program = fs::canonical("/proc/self/exe", error);
    if (error)
        return fail("Could not find the running program: " + error.message());
    return classify(program);
}

}  // namespace orv::updater::install
