/*
 * Checks the table of assets built into the program: its order and hashes, lookup by path, listing
 * by prefix, and the contents of the images. The table is sorted by path, and lookups hand out
 * views of its static bytes instead of copies. The expected counts and names are written out here,
 * so adding or removing an asset means updating them.
 */
#include "assets.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

using orv::assets::Assets;

namespace {

// Copies the paths into strings, in the order given, so that they compare with the expected
// vectors.
std::vector<std::string> listed(std::string_view prefix)
{
    const auto paths = Assets::list(prefix);
    return {paths.begin(), paths.end()};
}

std::vector<std::string> prefixed(std::string_view prefix, std::initializer_list<std::string_view> names,
                                  std::string_view suffix)
{
    std::vector<std::string> paths;
    for (const auto name : names)
        paths.push_back(std::string(prefix) + std::string(name) + std::string(suffix));
    return paths;
}

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(std::span<const std::uint8_t> data)
{
    // PNG stores numbers with the highest byte first: 00 00 04 00 gives 4 << 8, which is 1024.
    // Each byte is widened before the shift, since a shift by 24 could otherwise reach the sign
    // bit of int.
    const auto word = [&](std::size_t at) {
        return std::uint32_t(data[at]) << 24 | std::uint32_t(data[at + 1]) << 16 | std::uint32_t(data[at + 2]) << 8 |
               std::uint32_t(data[at + 3]);
    };
    // The width follows 8 bytes of signature, 4 of chunk length and 4 of chunk type, and the
    // height follows the width. The caller must make sure that 24 bytes are there.
    return {word(16), word(20)};
}

}  // namespace

TEST(Assets, TableIsSortedUniqueAndMatchesThePathList)
{
    const auto table = orv::assets::table();
    const auto paths = orv::assets::paths();
    ASSERT_EQ(table.size(), 135u);
    ASSERT_EQ(paths.size(), 135u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].path, paths[i]);
        if (i > 0) {
            // Strictly less proves both the order and that no path occurs twice.
            EXPECT_LT(table[i - 1].path, table[i].path);
        }
        EXPECT_FALSE(table[i].path.starts_with('/'));
        EXPECT_TRUE(table[i].last_modified && table[i].created) << table[i].path;
        EXPECT_FALSE(table[i].data.empty()) << table[i].path;
    }
}

TEST(Assets, EachHashIsTheSha256OfItsData)
{
    for (const auto& entry : orv::assets::table()) {
        orv::assets::Sha256 digest{};
        unsigned int length = 0;
        // EVP_Digest returns 1 on success and writes 32 bytes into the digest.
        ASSERT_EQ(EVP_Digest(entry.data.data(), entry.data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
        EXPECT_EQ(digest, entry.hash) << entry.path;
    }
}

TEST(Assets, LookUpIsExactButForBackslashes)
{
    const auto x = Assets::get("icons/x.svg");
    ASSERT_TRUE(x);
    EXPECT_NE(x->text().find("viewBox=\"0 0 24 24\""), std::string_view::npos);
    const auto backslash = Assets::get("icons\\x.svg");
    ASSERT_TRUE(backslash);
    EXPECT_EQ(backslash->data.data(), x->data.data()) << "the same static bytes, not a copy";
    EXPECT_EQ(Assets::load("icons/x.svg")->data(), x->data.data());

    // Besides near misses of a real path, the list has names that sort before the first entry,
    // such as "!", and after the last, such as "zzz", so a search has to cope with both ends of
    // the table.
    for (const auto missing : {"Icons/x.svg", "/icons/x.svg", "icons/x", "icons/x.svg ", "", "!", "~~~", "zzz"})
        EXPECT_FALSE(Assets::get(missing)) << missing;
    EXPECT_FALSE(Assets::load("icons/nope.svg"));
    // The first and the last entries are found.
    const auto table = orv::assets::table();
    EXPECT_TRUE(Assets::get(table.front().path));
    EXPECT_TRUE(Assets::get(table.back().path));
}

TEST(Assets, ListingByPrefix)
{
    EXPECT_EQ(Assets::list("").size(), 135u);
    EXPECT_TRUE(Assets::list("nothing/").empty());
    EXPECT_EQ(listed("fonts/"), (std::vector<std::string>{"fonts/Figtree-Medium.ttf", "fonts/Figtree-SemiBold.ttf"}));
    // Unlike get, list does not turn backslashes into slashes.
    EXPECT_TRUE(Assets::list("icons\\").empty()) << "prefixes are compared as written";
    // The order is that of the full paths, suffix included: "rose-pine-dawn.toml" precedes
    // "rose-pine.toml" because '-' sorts before '.'.
    EXPECT_EQ(
        listed("themes/"),
        prefixed("themes/",
                 {"catppuccin-latte", "catppuccin-mocha", "darcula",           "dracula",        "ethereal",
                  "everforest-dark",  "github-dark",      "github-light",      "gruvbox-dark",   "gruvbox-light",
                  "kanagawa",         "macos-classic",    "nightfox",          "nord",           "osaka-jade",
                  "pitch-black",      "rose-pine-dawn",   "rose-pine",         "solarized-dark", "solarized-light",
                  "tokyo-night-day",  "tokyo-night",      "vscode-dark-modern"},
                 ".toml"));
    EXPECT_EQ(listed("icons/lang-"),
              prefixed("icons/lang-",
                       {"c",   "cpp",   "cr",   "cs",  "css", "default", "diff", "ex",   "go",  "html", "java",
                        "js",  "json",  "kt",   "lua", "md",  "nim",     "php",  "py",   "rb",  "rs",   "sh",
                        "sql", "swift", "toml", "ts",  "tsx", "txt",     "xml",  "yaml", "zem", "zig"},
                       ".svg"));
    // With 23 themes, 2 fonts and 2 app icons, these 108 make up the 135 entries of the table.
    EXPECT_EQ(Assets::list("icons/").size(), 108u);
    EXPECT_EQ(listed("app-icons/"),
              (std::vector<std::string>{"app-icons/png/macos-1024.png", "app-icons/png/macos-256.png"}));
}

TEST(Assets, IconsAreSquareDrawingsAndTheAppIconsArePngsOfTheirSize)
{
    for (const auto path : Assets::list("icons/")) {
        // The text stays valid after the temporary result is gone because it points into the
        // static table.
        const auto text = Assets::get(path)->text();
        EXPECT_NE(text.find("<svg"), std::string_view::npos) << path;
        EXPECT_NE(text.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << path;
    }
    const struct {
        std::string_view path;
        std::uint32_t size;
    } pngs[] = {{"app-icons/png/macos-1024.png", 1024}, {"app-icons/png/macos-256.png", 256}};
    for (const auto& png : pngs) {
        const auto data = Assets::get(png.path)->data;
        // Guards the reads below, as png_size goes up to byte 23.
        ASSERT_GT(data.size(), 24u);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(data.data()), 8), "\x89PNG\r\n\x1a\n");
        EXPECT_EQ(png_size(data), std::pair(png.size, png.size)) << png.path;
    }
}
