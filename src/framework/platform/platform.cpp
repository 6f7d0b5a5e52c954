#include "framework/platform/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <system_error>

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include "base/strings.h"

namespace orv::framework {

Result<void> Platform::set_application_icon(std::span<const std::byte>)
{
    return fail("this platform shows no application icon");
}

// The freedesktop Trash: the item is renamed into the Trash folder of its own file system, never
// copied, so a path no Trash can take stays in place. The home Trash is made first when missing,
// as the Trash's own rules ask; without it the desktop call would pick a folder relative to the
// working directory, so whatever it reports outside a Trash folder is moved back and refused.
Result<void> Platform::move_to_trash(const std::filesystem::path& path)
{
    const auto home_trash = [] {
        const auto data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        return data.isEmpty() ? std::filesystem::path()
                              : std::filesystem::path(QFile::encodeName(data).toStdString()) / "Trash";
    }();
    if (home_trash.is_absolute()) {
        std::error_code ignored;
        for (const auto* part : {"files", "info"})
            std::filesystem::create_directories(home_trash / part, ignored);
        ::chmod(home_trash.c_str(), 0700);
    }
    QFile item(QFile::decodeName(QByteArray::fromStdString(path.native())));
    if (!item.moveToTrash()) {
        auto why = item.errorString().toStdString();
        return fail(why.empty() ? "the Trash refused " + path.string() : why);
    }
    const std::filesystem::path landed = QFile::encodeName(item.fileName()).toStdString();
    const auto folder = landed.parent_path().parent_path().filename().native();
    if (landed.is_absolute() && landed.parent_path().filename() == "files" &&
        (folder == "Trash" || folder.starts_with(".Trash")))
        return {};
    ::renameat2(AT_FDCWD, landed.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    return fail("no Trash can take " + path.string());
}

bool is_openable_url(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto scheme = ascii_lower(url.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

}  // namespace orv::framework
