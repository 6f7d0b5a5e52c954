#pragma once
// The components by other authors that the program is built from, with the licence and notice
// texts they require, read from the compressed catalogue embedded at build time, and the
// projects the licences window lists (one per component name).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orv::licenses {

struct License {
    std::string name;
    std::string text;
};

struct Catalog;

struct LicenseReference {
    std::string prefix;
    std::string suffix;
    std::uint32_t license = 0;  // index into the catalogue's licenses

    // The prefix, the licence text and the suffix, the empty ones left out, joined by blank lines.
    std::string text(const Catalog& catalog) const;
    friend bool operator==(const LicenseReference&, const LicenseReference&) = default;
};

struct Component {
    std::string name;
    std::string version;
    std::string website;
    std::string source;
    std::string description;
    std::vector<LicenseReference> licenses;
    std::vector<std::string> notices;
};

struct Catalog {
    std::vector<Component> components;
    std::vector<License> licenses;
};

struct Project {
    std::vector<std::size_t> components;  // ascending; the first is the lead component
    std::vector<LicenseReference> licenses;
    std::vector<std::string> notices;
};

// Reads the JSON document; unknown keys are skipped, a missing key or a wrong type is an error,
// and so is a reference to a licence the document lacks.
[[nodiscard]] Result<Catalog> parse_catalog(std::string_view json);
// Decompresses a gzip stream and reads the document in it.
[[nodiscard]] Result<Catalog> load_catalog(std::span<const std::byte> gzip);

// One project per component name (compared byte for byte), in order of first appearance.
std::vector<Project> build_projects(const Catalog& catalog);

// The non-blank lines of each run, trimmed, joined by line feeds.
std::vector<std::string> paragraphs(std::string_view text);

// The embedded catalogue and its projects, each built on first use; the program stops if the
// embedded catalogue does not load, as it is part of the build.
const Catalog& catalog();
const std::vector<Project>& projects();
// Whether the embedded catalogue has been read yet in this process.
bool catalog_loaded();

// The compressed bytes placed in the program by the build.
std::span<const std::byte> embedded_catalog();

}  // namespace orv::licenses
