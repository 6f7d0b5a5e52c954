/*
 * Turns action names from text into actions. Records sit in a vector, and a map leads from each
 * name or deprecated alias to a record's index. The map's keys are views, so the characters they
 * point at must outlive the registry.
 */
#include "framework/action.h"

#include <algorithm>

namespace orv::framework {

ActionRegistry::ActionRegistry() { add(action_record<NoAction>()); }

void ActionRegistry::add(ActionRecord record)
{
    const auto name = record.name;
    if (const auto found = m_by_name.find(name); found != m_by_name.end()) {
        m_records[found->second] = std::move(record);
        return;
    }
    m_records.push_back(std::move(record));
    m_by_name.emplace(name, m_records.size() - 1);
    // emplace leaves an existing entry alone, so an alias cannot take over a name already in the
    // table.
    for (const auto alias : m_records.back().deprecated_aliases)
        m_by_name.emplace(alias, m_records.size() - 1);
}

Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                      const std::optional<nlohmann::json>& argument) const
{
    const auto found = m_by_name.find(name);
    if (found == m_by_name.end())
        return fail("no action named `" + std::string(name) + "`");
    return m_records[found->second].build(argument);
}

bool ActionRegistry::contains(std::string_view name) const { return m_by_name.contains(name); }

// Walks the records rather than the map, which leaves deprecated aliases out.
std::vector<std::string_view> ActionRegistry::names() const
{
    std::vector<std::string_view> names;
    for (const auto& record : m_records) {
        if (record.name != NoAction::action_name)
            names.push_back(record.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace orv::framework
