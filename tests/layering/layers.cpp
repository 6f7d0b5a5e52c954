#include "layering/layers.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <fmt/format.h>

namespace orv::test::layering {

namespace {

using Owners = std::map<std::string, std::vector<std::string>>;

struct Place {
    std::size_t layer = 0;
    enum class Column { Shared, Main, Beside } column = Column::Shared;
};

struct Include {
    std::size_t line = 0;
    std::string header;
};

std::string_view skip_blanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

bool take(std::string_view& text, std::string_view word)
{
    text = skip_blanks(text);
    if (!text.starts_with(word))
        return false;
    text.remove_prefix(word.size());
    return true;
}

// Quoted includes only: angle brackets name system and third-party headers.
std::vector<Include> includes_of(std::string_view text)
{
    std::vector<Include> found;
    std::size_t line = 0;
    while (!text.empty()) {
        ++line;
        const auto end = text.find('\n');
        auto rest = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!take(rest, "#") || !take(rest, "include") || !take(rest, "\""))
            continue;
        const auto close = rest.find('"');
        if (close != std::string_view::npos)
            found.push_back({line, std::string(rest.substr(0, close))});
    }
    return found;
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::string stem_source(const std::string& path)
{
    return std::filesystem::path(path).replace_extension(".cpp").string();
}

// A header belongs to the library of its source of the same name, or else to the one library
// that builds the sources of its folder or of the nearest folder above that has any.
std::optional<std::vector<std::string>> owners_of_header(const std::string& header, const Owners& sources)
{
    if (const auto same = sources.find(stem_source(header)); same != sources.end())
        return same->second;
    for (auto folder = parent_of(header);; folder = parent_of(folder)) {
        std::set<std::string> targets;
        for (const auto& [source, owners] : sources)
            if (parent_of(source) == folder)
                targets.insert(owners.begin(), owners.end());
        if (targets.size() == 1)
            return std::vector<std::string>(targets.begin(), targets.end());
        if (!targets.empty() || folder.empty())
            return std::nullopt;
    }
}

std::string module_of(const std::string& target) { return target.starts_with("orv_") ? target.substr(4) : target; }

std::map<std::string, Place> places_of(const std::vector<Layer>& layers)
{
    std::map<std::string, Place> places;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto main = layers[i].beside.empty() ? Place::Column::Shared : Place::Column::Main;
        for (const auto& module : layers[i].modules)
            places[module] = {i + 1, main};
        for (const auto& module : layers[i].beside)
            places[module] = {i + 1, Place::Column::Beside};
    }
    return places;
}

std::set<std::string> linked_from(const std::string& target, const Targets& targets)
{
    std::set<std::string> seen;
    std::vector<std::string> next{target};
    while (!next.empty()) {
        const auto at = targets.find(next.back());
        next.pop_back();
        if (at == targets.end())
            continue;
        for (const auto& link : at->second.links)
            if (seen.insert(link).second)
                next.push_back(link);
    }
    return seen;
}

// Static libraries may link in a circle, which CMake accepts; a layer's libraries include each
// other, so only the links keep them in an order.
void find_cycles(const Targets& targets, std::vector<std::string>& problems)
{
    std::map<std::string, int> state;  // 1 while on the path, 2 when done
    std::vector<std::string> path;
    const auto visit = [&](const auto& self, const std::string& target) -> void {
        state[target] = 1;
        path.push_back(target);
        for (const auto& link : targets.at(target).links) {
            if (!targets.contains(link))
                continue;
            if (state[link] == 1) {
                const auto from = std::find(path.begin(), path.end(), link);
                std::string circle;
                for (auto it = from; it != path.end(); ++it)
                    circle += *it + " -> ";
                problems.push_back(fmt::format("the links {}{} form a circle", circle, link));
            } else if (state[link] == 0) {
                self(self, link);
            }
        }
        path.pop_back();
        state[target] = 2;
    };
    for (const auto& [target, built] : targets)
        if (state[target] == 0)
            visit(visit, target);
}

std::optional<std::string> broken_rule(const std::string& from, const std::string& to, const Targets& targets,
                                       const std::map<std::string, Place>& places)
{
    const auto& here = places.at(module_of(from));
    const auto& there = places.at(module_of(to));
    if (there.layer > here.layer)
        return fmt::format("{} (layer {}) may not include {} (layer {}), a layer above it", module_of(from), here.layer,
                           module_of(to), there.layer);
    if (here.column != Place::Column::Shared && there.column != Place::Column::Shared && here.column != there.column)
        return fmt::format("{} may not include {}: their columns sit side by side and neither includes the other",
                           module_of(from), module_of(to));
    if (!linked_from(from, targets).contains(to))
        return fmt::format("{} includes a header of {} but does not link it, directly or through its links", from, to);
    return std::nullopt;
}

}  // namespace

Targets parse_targets(std::string_view text)
{
    Targets targets;
    Target* current = nullptr;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto space = line.find(' ');
        const auto kind = line.substr(0, space);
        const auto value = std::string(space == std::string_view::npos ? "" : line.substr(space + 1));
        if (kind == "target")
            current = &targets[value];
        else if (current && kind == "source")
            current->sources.push_back(value);
        else if (current && kind == "link")
            current->links.push_back(value);
    }
    return targets;
}

const std::vector<Layer>& orv_layers()
{
    static const std::vector<Layer> layers = {
        {{"base"}},
        // The one sequence diff, below the line merge of texts and the word changes of git diffs.
        {{"sequence_diff"}},
        // The strict reader of fixed-shape JSON records, for every layer above.
        {{"json"}},
        // The diagram reader, below the preview that shows its diagrams.
        {{"markdown_mermaid"}},
        {{"files", "process", "regex", "diagnostics", "framework", "fs_watch", "instance", "autotest"}},
        {{"configuration"}},
        // The release check reads its feed and whom to trust from the configuration file.
        {{"updater_release", "updater_install", "updater_install_unix"}},
        // Editing on one side, version control and code hosts on the other.
        {{"text", "syntax", "ui", "markdown_mermaid_layout"}, {"git"}},
        // The Zemlang cases check what the highlighter paints.
        {{"editor", "markdown", "zemlang_cases"}, {"forge", "review"}},
        // The parts of a window, and the recovery store that only windows use.
        {{"shell", "terminal_install", "licenses", "workspace_ignore", "workspace_project", "workspace_file_operations",
          "workspace_project_search", "workspace_trace_view", "workspace_pane", "workspace_split",
          "workspace_keymap_view", "workspace_menu_bar", "workspace_status_bar", "workspace_picker",
          "workspace_worktrees", "markdown_tasks", "markdown_render", "markdown_selectable", "markdown_diff"}},
        {{"workspace"}},
        {{"workspace_file_tree", "diff_view", "markdown_preview", "review_request_list", "zemlang_visible",
          "updater_session"}},
        // The updater restarts through the update session; About shows the updater's state, and the
        // menus and the benchmark open About.
        {{"updater"}},
        {{"about"}},
        {{"menus", "benchmark"}},
        // The file history tab embeds a diff view; the diagnostics run reads the benchmark's font; the
        // diff view's Markdown bodies join it to the Markdown renderer.
        {{"workspace_history", "workspace_worktree_view", "diagnostics_driver", "diff_view_markdown"}},
        {{"application"}},
        {{"orv", "link_probe"}},
    };
    return layers;
}

std::vector<std::string> check(const Tree& tree, const std::vector<Layer>& layers)
{
    std::vector<std::string> problems;
    Owners owners;
    for (const auto& [target, built] : tree.targets)
        for (const auto& source : built.sources)
            owners[source].push_back(target);
    const auto sources = owners;
    for (const auto& [path, contents] : tree.files) {
        if (owners.contains(path))
            continue;
        if (auto found = owners_of_header(path, sources))
            owners[path] = std::move(*found);
        else
            problems.push_back(fmt::format("src/{}: no one library builds the sources beside it", path));
    }

    const auto places = places_of(layers);
    std::set<std::string> placed;
    for (const auto& [path, targets] : owners)
        for (const auto& target : targets)
            if (!places.contains(module_of(target)) && placed.insert(target).second)
                problems.push_back(fmt::format("{} has no layer: add it to the layer table", target));
    if (!problems.empty())
        return problems;
    find_cycles(tree.targets, problems);

    for (const auto& [path, contents] : tree.files) {
        for (const auto& include : includes_of(contents)) {
            const auto to = owners.find(include.header);
            if (to == owners.end())
                continue;  // generated, or not Orv's
            for (const auto& from : owners.at(path)) {
                if (std::find(to->second.begin(), to->second.end(), from) != to->second.end())
                    continue;
                if (const auto rule = broken_rule(from, to->second.front(), tree.targets, places))
                    problems.push_back(
                        fmt::format("src/{}:{} includes \"{}\": {}", path, include.line, include.header, *rule));
            }
        }
    }
    return problems;
}

}  // namespace orv::test::layering
