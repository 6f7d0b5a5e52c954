#include "workspace/project/project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/utf8_text.h"
#include "workspace/ignore/ignore.h"

namespace orv::workspace::project {

namespace fs = std::filesystem;

namespace {

bool pruned(std::string_view name) { return name == ".git" || name == "target" || name == "node_modules"; }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

ProjectIndex ProjectIndex::empty()
{
    return {std::make_shared<const std::vector<std::string>>(), std::chrono::steady_clock::now()};
}

std::vector<std::string> build_index(const fs::path& root)
{
    std::vector<std::string> files;
    ignore::Matcher matcher(ignore::Options{ignore::global_excludes_file(root), root, true});

    // Folders still to read, as (absolute path, path relative to the root), depth first.
    struct Pending {
        std::string absolute;
        std::string relative;
    };
    std::vector<Pending> pending{{root.string(), {}}};
    bool full = false;
    while (!pending.empty() && !full) {
        auto folder = std::move(pending.back());
        pending.pop_back();
        const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.absolute.c_str()));
        if (!dir)
            continue;
        const fs::path folder_path(folder.absolute);
        std::vector<Pending> below;
        while (const auto* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || pruned(name))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            if (type != DT_DIR && type != DT_REG)
                continue;
            const bool is_dir = type == DT_DIR;
            if (matcher.is_ignored(folder_path, name, is_dir ? ignore::IsDir::Yes : ignore::IsDir::No))
                continue;
            std::string relative =
                folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
            if (is_dir) {
                below.push_back({folder.absolute + "/" + std::string(name), std::move(relative)});
            } else {
                files.push_back(to_utf8_lossy(relative));
                if (files.size() > index_limit) {
                    full = true;
                    break;
                }
            }
        }
        // Read in the order the folder lists them.
        for (auto it = below.rbegin(); it != below.rend(); ++it)
            pending.push_back(std::move(*it));
    }
    std::stable_sort(files.begin(), files.end());
    return files;
}

}  // namespace orv::workspace::project
