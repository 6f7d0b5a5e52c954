/*
 * Runs the layer check on the real source tree and on a small tree held in memory. The real one
 * joins the files found on disk with the targets file written at configure time and must give no
 * problems. The small one is valid as built; tests change one thing in a fresh copy and compare
 * the whole report. The build must define ORV_SOURCE_DIR as a string literal, since it is joined
 * to "/src" at compile time, and ORV_TARGETS_FILE as the path of the targets file.
 */
#include "layering/layers.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "files/io.h"

namespace layering = orv::test::layering;

namespace {

// Ends each problem with a newline, so no problems give "" and an extra problem breaks an exact
// comparison.
std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// A failed read marks the running test as failed but does not stop it; the caller still gets
// whatever the string holds.
std::string read(const std::filesystem::path& path)
{
    std::string bytes;
    EXPECT_EQ(orv::files::read_regular_file(path, 16 << 20, bytes), orv::files::ReadOutcome::Read) << path;
    return bytes;
}

layering::Tree orv_tree()
{
    const std::filesystem::path src = ORV_SOURCE_DIR "/src";
    layering::Tree tree{{}, layering::parse_targets(read(ORV_TARGETS_FILE))};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        // Keys are paths relative to src/, such as text/rope.cpp, because check() looks up both
        // the targets' sources and the quoted includes by that same spelling.
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
            tree.files[entry.path().lexically_relative(src).string()] = read(entry.path());
    }
    return tree;
}

// A small tree in Orv's shape: a picker below the window, two columns side by side.
const std::vector<layering::Layer> small_layers = {
    {{"base"}}, {{"text"}, {"git"}}, {{"editor"}}, {{"workspace_picker"}}, {{"workspace"}}};

// Breaks no rule, but leans on the less obvious ones. base/offset.h and workspace/modal.h have no
// source of their own name and fall to the library that builds their folder. workspace.cpp may
// include text/rope.h though orv_workspace links just the picker, because the links run on through
// orv_editor to orv_text.
layering::Tree small_tree()
{
    return {{{"base/offset.h", ""},
             {"base/result.cpp", ""},
             {"text/rope.h", "#include \"base/offset.h\"\n"},
             {"text/rope.cpp", "#include \"text/rope.h\"\n"},
             {"git/diff.h", "#include \"base/offset.h\"\n"},
             {"git/diff.cpp", "#include \"git/diff.h\"\n"},
             {"editor/editor.h", "#include \"text/rope.h\"\n"},
             {"editor/editor.cpp", "#include \"editor/editor.h\"\n"},
             {"workspace/modal.h", ""},
             {"workspace/picker/picker.h", "#include \"editor/editor.h\"\n"},
             {"workspace/picker/picker.cpp", "#include \"workspace/picker/picker.h\"\n"},
             {"workspace/workspace.h", "#include \"workspace/modal.h\"\n#include \"workspace/picker/picker.h\"\n"},
             {"workspace/workspace.cpp", "#include \"workspace/workspace.h\"\n#include \"text/rope.h\"\n"}},
            {{"orv_base", {{"base/result.cpp"}, {}}},
             {"orv_text", {{"text/rope.cpp"}, {"orv_base"}}},
             {"orv_git", {{"git/diff.cpp"}, {"orv_base"}}},
             {"orv_editor", {{"editor/editor.cpp"}, {"orv_text"}}},
             {"orv_workspace_picker", {{"workspace/picker/picker.cpp"}, {"orv_editor"}}},
             {"orv_workspace", {{"workspace/workspace.cpp"}, {"orv_workspace_picker"}}}}};
}

}  // namespace

// Every include in src/ keeps to the layer order and to the links in the CMake files.
TEST(Layering, LowerLayersIncludeNothingFromAbove)
{
    const auto tree = orv_tree();
    // Stops before the check when the targets were not read, since without them it would report a
    // flood of files that no library builds.
    ASSERT_TRUE(tree.targets.contains("orv_text") && tree.targets.contains("orv_workspace")) << ORV_TARGETS_FILE;
    const auto problems = layering::check(tree, layering::orv_layers());
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Layers are numbered from 1, so editor is 3 and workspace 5. An include yields one problem at
// most, for the first rule it breaks: git does not link text either, but the columns are compared
// before the links.
TEST(Layering, EachBrokenRuleNamesFileLineAndRule)
{
    const struct {
        std::string_view file;
        std::string_view contents;
        std::string_view problem;
    } cases[] = {
        {"editor/editor.cpp", "#include \"editor/editor.h\"\n#include \"workspace/workspace.h\"\n",
         "src/editor/editor.cpp:2 includes \"workspace/workspace.h\": editor (layer 3) may not include workspace "
         "(layer 5), a layer above it\n"},
        {"git/diff.h", "#include \"base/offset.h\"\n\n#include \"text/rope.h\"\n",
         "src/git/diff.h:3 includes \"text/rope.h\": git may not include text: their columns sit side by side and "
         "neither includes the other\n"},
        // A header-only file belongs to its folder's library, not to a library in a folder below.
        {"workspace/picker/picker.h", "  #  include \"workspace/modal.h\" // for DismissEvent\n",
         "src/workspace/picker/picker.h:1 includes \"workspace/modal.h\": workspace_picker (layer 4) may not "
         "include workspace (layer 5), a layer above it\n"},
        {"workspace/workspace.cpp", "#include \"workspace/workspace.h\"\n#include \"git/diff.h\"\n",
         "src/workspace/workspace.cpp:2 includes \"git/diff.h\": orv_workspace includes a header of orv_git but "
         "does not link it, directly or through its links\n"},
        // System headers and headers that are not in src/, such as generated ones, are no one's.
        {"editor/editor.cpp", "#include <workspace/workspace.h>\n#include \"editor.moc\"\n", ""},
    };
    for (const auto& c : cases) {
        auto tree = small_tree();
        // Replaces a file the tree already has, so its owner stays the same and just its includes
        // change.
        tree.files[std::string(c.file)] = c.contents;
        EXPECT_EQ(joined(layering::check(tree, small_layers)), c.problem) << c.file;
    }
    EXPECT_EQ(joined(layering::check(small_tree(), small_layers)), "");
}

// The walk goes through targets by name, so it enters the circle at orv_editor and reports it
// once, from there. A library without a layer ends the check before links and includes are looked
// at, because the rules need a layer for both sides.
TEST(Layering, LinksInACircleAndLibrariesWithoutALayerFail)
{
    auto circle = small_tree();
    circle.targets["orv_text"].links.push_back("orv_editor");
    EXPECT_EQ(joined(layering::check(circle, small_layers)),
              "the links orv_editor -> orv_text -> orv_editor form a circle\n");

    auto unplaced = small_tree();
    unplaced.files["forge/host.cpp"] = "";
    unplaced.targets["orv_forge"] = {{"forge/host.cpp"}, {"orv_base"}};
    EXPECT_EQ(joined(layering::check(unplaced, small_layers)), "orv_forge has no layer: add it to the layer table\n");
}
