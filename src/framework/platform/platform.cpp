#include "framework/platform/platform.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QString>

#include "base/strings.h"
#include "files/io.h"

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

namespace {

// An SVG may name other files or addresses (images, fonts, styles); only references inside the
// drawing itself ("#id") and inline data are safe to follow: a named file may be a FIFO.
bool svg_refers_outside(std::string_view svg)
{
    for (std::size_t at = svg.find("href"); at != std::string_view::npos; at = svg.find("href", at + 4)) {
        auto rest = svg.substr(at + 4);
        while (!rest.empty() &&
               (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
            rest.remove_prefix(1);
        if (rest.empty() || rest.front() != '=')
            continue;
        rest.remove_prefix(1);
        while (!rest.empty() &&
               (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' || rest.front() == '\r'))
            rest.remove_prefix(1);
        if (!rest.empty() && (rest.front() == '"' || rest.front() == '\''))
            rest.remove_prefix(1);
        if (!rest.starts_with("#") && !rest.starts_with("data:"))
            return true;
    }
    for (std::size_t at = svg.find("url("); at != std::string_view::npos; at = svg.find("url(", at + 4)) {
        auto rest = svg.substr(at + 4);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '"' || rest.front() == '\''))
            rest.remove_prefix(1);
        if (!rest.starts_with("#") && !rest.starts_with("data:"))
            return true;
    }
    return false;
}

}  // namespace

Result<std::shared_ptr<const DecodedImage>> decode_image_file(const std::filesystem::path& path)
{
    // The largest compressed file worth reading for an image of at most max_image_pixels.
    constexpr std::size_t max_bytes = std::size_t{256} << 20;
    std::string bytes;
    switch (files::read_regular_file(path, max_bytes, bytes)) {
    case files::ReadOutcome::Read:
        break;
    case files::ReadOutcome::NotRegular:
        return fail(path.string() + " is not a regular file");
    case files::ReadOutcome::TooLarge:
        return fail(path.string() + " is too large to show");
    case files::ReadOutcome::Unreadable:
        return fail(path.string() + " could not be read");
    }
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(256);
    const auto format = reader.format();
    if (format.isEmpty())
        return fail(path.string() + " is not an image Orv can show");
    if (format == "svgz")
        return fail(path.string() + " is a compressed drawing, which Orv does not show");
    if (format == "svg" && svg_refers_outside(bytes))
        return fail(path.string() + " refers to other files, which Orv does not follow");
    const auto size = reader.size();
    if (size.isValid() && std::int64_t{size.width()} * size.height() > max_image_pixels)
        return fail(path.string() + " has more than 40 megapixels");
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return fail(path.string() + " could not be decoded: " + reader.errorString().toStdString());
    if (std::int64_t{image.width()} * image.height() > max_image_pixels)
        return fail(path.string() + " has more than 40 megapixels");
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    auto decoded = std::make_shared<DecodedImage>();
    decoded->width = image.width();
    decoded->height = image.height();
    decoded->pixels.resize(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(decoded->pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()),
                    image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    return std::shared_ptr<const DecodedImage>(std::move(decoded));
}

}  // namespace orv::framework
