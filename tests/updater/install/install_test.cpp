/*
 * Checks how the location of a program decides what kind of installation it belongs to. The first
 * test gives `classify` bare paths, and the second builds folders on disk, because a bundle is
 * recognised by its layout and its record file.
 */
#include "updater/install/install.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace orv::updater::install {
namespace {

namespace fs = std::filesystem;
using Kind = Installation::Kind;

TEST(InstallationProbe, PackageManagerFoldersAreWholeComponents)
{
    // The near misses matter: /nix/storage and /applications begin with the letters of /nix/store
    // and /app but are other folders, and /usr/local is exempt although it lies under /usr.
    const struct {
        const char* program;
        Kind kind;
    } cases[] = {
        {"/usr/bin/orv", Kind::PackageManager},
        {"/usr/lib/orv/src/orv", Kind::PackageManager},
        {"/snap/orv/12/bin/orv", Kind::PackageManager},
        {"/nix/store/abc-orv-0.12/bin/orv", Kind::PackageManager},
        {"/var/lib/flatpak/app/orv", Kind::PackageManager},
        {"/app/bin/orv", Kind::PackageManager},
        {"/usr/local/bin/orv", Kind::Unbundled},
        {"/usrlocal/bin/orv", Kind::Unbundled},
        {"/applications/orv", Kind::Unbundled},
        {"/nix/storage/orv", Kind::Unbundled},
        {"/opt/orv/bin/orv", Kind::Unbundled},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify(c.program).kind, c.kind) << c.program;
}

TEST(InstallationProbe, AnInstallationFolderHoldsTheProgramAndARegularRecord)
{
    test::TempDir temp;
    // Resolves symbolic links in the temporary path, so the expected folder is spelt in its real
    // form.
    const auto top = fs::canonical(temp.path());
    // Each of the other layouts departs from this one in a single point: the program is in bin,
    // the record is missing, or a folder stands in the record's place.
    temp.write("sealed/orv/src/orv", "#!/bin/sh\n");
    temp.write("sealed/orv/orv-release.json", "{}");
    temp.write("elsewhere/orv/bin/orv", "#!/bin/sh\n");
    temp.write("elsewhere/orv/orv-release.json", "{}");
    temp.write("unsealed/orv/src/orv", "#!/bin/sh\n");
    temp.write("folder/orv/src/orv", "#!/bin/sh\n");
    fs::create_directories(top / "folder/orv/orv-release.json");

    EXPECT_EQ(classify(top / "sealed/orv/src/orv"), (Installation{Kind::Bundle, top / "sealed/orv"}));
    for (const auto* program : {"elsewhere/orv/bin/orv", "unsealed/orv/src/orv", "folder/orv/src/orv"})
        EXPECT_EQ(classify(top / program).kind, Kind::Unbundled) << program;
    // A build folder only checks.
    EXPECT_EQ(probe().value().kind, Kind::Unbundled);
}

}  // namespace
}  // namespace orv::updater::install
