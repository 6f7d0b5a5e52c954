#include "framework/platform/platform.h"

#include <QFile>
#include <QString>

#include "base/strings.h"

namespace orv::framework {

Result<void> Platform::set_application_icon(std::span<const std::byte>)
{
    return fail("this platform shows no application icon");
}

// The freedesktop Trash: the item is renamed into the Trash folder of its own file system, never
// copied, so a path no Trash can take stays in place.
Result<void> Platform::move_to_trash(const std::filesystem::path& path)
{
    QFile item(QFile::decodeName(QByteArray::fromStdString(path.native())));
    if (item.moveToTrash())
        return {};
    auto why = item.errorString().toStdString();
    return fail(why.empty() ? "the Trash refused " + path.string() : why);
}

bool is_openable_url(std::string_view url)
{
    const auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    const auto scheme = ascii_lower(url.substr(0, colon));
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "file";
}

} // namespace orv::framework
