#include "files/regular_file.h"

#include "base/read_file.h"

namespace orv::files {

ReadOutcome read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, std::string& buffer)
{
    buffer.clear();
    const auto file = open_regular_file(path);
    if (!file) {
        const bool unreadable = file.error().kind == OpenFailure::Kind::Unreadable;
        return unreadable ? ReadOutcome::Unreadable : ReadOutcome::NotRegular;
    }
    if (file->size > max_bytes)
        return ReadOutcome::TooLarge;
    // One byte past the cap tells a file that grew since its status was read from one that did not.
    if (read_up_to(*file, max_bytes + 1, buffer) != 0)
        return ReadOutcome::Unreadable;
    if (buffer.size() > max_bytes) {
        buffer.clear();
        return ReadOutcome::TooLarge;
    }
    return ReadOutcome::Read;
}

} // namespace orv::files
