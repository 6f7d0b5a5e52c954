#pragma once
// What kind of installation is running: one that replaces itself with a newer release, one that a
// package manager owns, or a program that only checks for releases.

#include <filesystem>

#include "base/result.h"

namespace orv::updater::install {

struct Installation {
    enum class Kind { Bundle, PackageManager, Unbundled };
    Kind kind = Kind::Unbundled;
    // Of a Bundle: the installation folder, holding src/orv and its release record.
    std::filesystem::path bundle;
    friend bool operator==(const Installation&, const Installation&) = default;
};

// The kind of the installation whose program lies at `program`, a canonical path. Reads the disk.
Installation classify(const std::filesystem::path& program);

// The running program's installation; blocks on the disk, so it runs on a background task.
[[nodiscard]] Result<Installation> probe();

}  // namespace orv::updater::install
