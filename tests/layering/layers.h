#pragma once
// The check that holds Orv's layers. It reads the libraries as CMake builds them (each one's
// sources and its direct links), gives every header to the library of its source, and reads each
// quoted include. An include of another library's header must go down the layer order, must not
// cross between the two columns that sit side by side, and must be backed by a link, direct or
// through the libraries linked.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv::test::layering {

// One library or program built from src/: its files relative to src/ and the targets it links.
struct Target {
    std::vector<std::string> sources;
    std::vector<std::string> links;
};

// Target names (orv_text) to targets; read from the lines CMake writes at configure time:
// "target orv_text", then "source text/rope.cpp" and "link orv_base" lines for it.
using Targets = std::map<std::string, Target>;
Targets parse_targets(std::string_view text);

// A layer of libraries, named by their target names without "orv_". Those in `beside` form a
// second column next to `modules`: the libraries of one column never include those of the other.
struct Layer {
    std::vector<std::string> modules;
    std::vector<std::string> beside;
};

// Orv's layers, lowest first.
const std::vector<Layer>& orv_layers();

// The files under src/ (relative path to contents) and the targets built from them.
struct Tree {
    std::map<std::string, std::string> files;
    Targets targets;
};

// One line per broken rule, naming the file, the line and the rule; empty when the tree holds.
std::vector<std::string> check(const Tree& tree, const std::vector<Layer>& layers);

}  // namespace orv::test::layering
