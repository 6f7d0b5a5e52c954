#pragma once
// A program's arguments and environment as the null-terminated arrays that posix_spawn takes,
// for tests that start programs of their own.

#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orv::test {

// Pointers to the texts, ended by a null one; the texts must outlive them.
inline std::vector<char*> spawn_array(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// This program's environment with the entries of `changes` in place of its own; a name whose
// value is absent is left out.
inline std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (!changes.contains(text.substr(0, text.find('='))))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            environment.push_back(name + "=" + *value);
    }
    return environment;
}

}  // namespace orv::test
