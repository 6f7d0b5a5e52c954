/*
 * Works out where a file operation leads and carries out creating and renaming, with no window
 * involved. target_for turns a typed name into a path or a refusal, while lies_under and
 * moved_path compare paths by component so that a move can be applied to whatever lies below the
 * moved entry. The disk calls do not look for an existing target first, and they report a failure
 * as the system's error text.
 */
#include "workspace/file_operations/file_operations.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/utf8_text.h"
#include "files/io.h"
#include "files/paths.h"

namespace orv::workspace::file_operations {

namespace fs = std::filesystem;

namespace {

auto system_error(int error) { return fail(std::strerror(error)); }

bool refused_name(std::string_view name)
{
    // Trimming serves the test only: a name with spaces around it passes and is used as typed.
    if (trim_white_space(name).empty() || name == "." || name == "..")
        return true;
    // The length is given because the list starts with a NUL byte, where a plain string would end.
    return name.find_first_of(std::string_view("\0\n\r/\\", 5)) != std::string_view::npos;
}

}  // namespace

std::string_view label(FileOperationKind kind)
{
    switch (kind) {
    case FileOperationKind::NewFile:
        return "New file";
    case FileOperationKind::NewFolder:
        return "New folder";
    case FileOperationKind::Rename:
        return "Rename";
    case FileOperationKind::Trash:
        return "Move to Trash";
    }
    return "New file";
}

std::optional<FileOperationKind> kind_named(std::string_view name)
{
    if (name == "NewFile")
        return FileOperationKind::NewFile;
    if (name == "NewFolder")
        return FileOperationKind::NewFolder;
    if (name == "Rename")
        return FileOperationKind::Rename;
    if (name == "Trash")
        return FileOperationKind::Trash;
    return std::nullopt;
}

bool lies_under(const fs::path& path, const fs::path& folder)
{
    const auto inner = files::components_of(path);
    const auto outer = files::components_of(folder);
    // The size test comes first, since std::equal would otherwise read past the end of a shorter
    // path.
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::optional<fs::path> moved_path(const fs::path& path, const fs::path& moved, const std::optional<fs::path>& target)
{
    if (!lies_under(path, moved))
        return path;
    if (!target)
        return std::nullopt;
    const auto parts = files::components_of(path);
    auto result = *target;
    for (auto part = parts.begin() + static_cast<std::ptrdiff_t>(files::components_of(moved).size());
         part != parts.end(); ++part)
        result /= *part;
    return result;
}

bool same_path(const fs::path& a, const fs::path& b)
{
    return a.native() == b.native() || files::components_of(a) == files::components_of(b);
}

Result<fs::path> target_for(FileOperationKind kind, const fs::path& source, std::string_view name)
{
    if (kind == FileOperationKind::Rename) {
        const auto filename = source.filename();
        const auto& current = filename.native();
        // Such a name is displayed with replacement characters. Typed back unchanged it means no
        // rename; a different name that still holds one is refused, as the original bytes cannot
        // be recovered from it.
        if (!is_valid_utf8(current)) {
            if (name == to_utf8_lossy(current))
                return source;
            if (name.find("\xEF\xBF\xBD") != std::string_view::npos)
                return fail(std::string(undisplayable_name_text));
        }
    }
    if (refused_name(name))
        return fail(std::string(one_name_text));
    if (kind == FileOperationKind::Rename) {
        if (!source.has_parent_path() || source.parent_path() == source || !source.has_filename())
            return fail(std::string(root_rename_text));
        return source.parent_path() / fs::path(std::string(name));
    }
    return source / fs::path(std::string(name));
}

Result<void> create_file(const fs::path& path)
{
    // O_EXCL makes the test and the creation one step, and fails even on a dangling link.
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (file < 0)
        return system_error(errno);
    ::close(file);
    return {};
}

Result<void> create_folder(const fs::path& path)
{
    if (::mkdir(path.c_str(), 0777) != 0)
        return system_error(errno);
    return {};
}

Result<void> rename_exclusive(const fs::path& from, const fs::path& to)
{
    if (const int error = files::rename_exclusive(from, to); error != 0)
        return system_error(error);
    return {};
}

}  // namespace orv::workspace::file_operations
