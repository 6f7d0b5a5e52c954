/*
 * Checks normalize against a real folder tree with links, and against a root folder that is
 * expected not to exist. The part of a path that exists is resolved through its links and the
 * missing rest is appended. Once a missing folder is followed by "." or "..", the path is only
 * made absolute and its links stay.
 */
#include "workspace/normalize.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::workspace {
namespace {

namespace fs = std::filesystem;

// Runs a test with the current folder set to a given one, then puts the old one back.
class CurrentFolder {
public:
    // The initializer runs before the body, so m_old holds the folder from before the change.
    explicit CurrentFolder(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(m_old); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    fs::path m_old;
};

TEST(Normalize, OnARealTree)
{
    const test::TempDir dir;
    // The temporary folder itself may sit behind a link (/tmp on some systems).
    const auto real = fs::canonical(dir.path());
    dir.write("real/src/main.rs", "fn main() {}\n");
    fs::create_symlink(real / "real/src/main.rs", dir.path() / "link.rs");
    fs::create_directory_symlink(real / "real", dir.path() / "linked");
    // Declared after dir, so it is destroyed first and the process has left the tree when dir
    // goes.
    const CurrentFolder in_tree(dir.path() / "real");

    // Inputs with a trailing slash expect none in the result: linked/gone/ gives real/real/gone.
    const struct {
        fs::path input;
        fs::path expected;
    } cases[] = {
        {dir.path() / "link.rs", real / "real/src/main.rs"},
        {"src/main.rs", real / "real/src/main.rs"},
        {dir.path() / "linked/new.txt", real / "real/new.txt"},
        {dir.path() / "linked/a/b.txt", real / "real/a/b.txt"},
        {dir.path() / "linked/missing/../x", dir.path() / "linked/missing/../x"},
        {"missing/../x", real / "real/missing/../x"},
        {"/", "/"},
        {dir.path() / "linked/src/", real / "real/src"},
        {dir.path() / "linked/gone/", real / "real/gone"},
        {dir.path() / "linked/./new", real / "real/new"},
        {dir.path() / "linked/missing/./new", dir.path() / "linked/missing/./new"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.input), c.expected) << c.input;
}

TEST(Normalize, NothingOfThePathExists)
{
    EXPECT_EQ(normalize("/no-such-root-folder/a/b"), fs::path("/no-such-root-folder/a/b"));
}

}  // namespace
}  // namespace orv::workspace
