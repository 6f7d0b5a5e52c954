#pragma once
// Named actions: each action is its own type, known to the App's table by name so that key
// bindings, menus and the command palette can build it from text.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orv::framework {

class Action {
public:
    virtual ~Action() = default;
    virtual std::string_view name() const = 0;
    virtual std::type_index type() const = 0;
    virtual std::unique_ptr<Action> clone() const = 0;

    friend bool operator==(const Action& a, const Action& b) { return a.type() == b.type(); }
};

// Derive an action type from this: `struct Undo : ActionType<Undo> { static constexpr
// std::string_view action_name = "editor::Undo"; };`
template <class Derived>
class ActionType : public Action {
public:
    std::string_view name() const override { return Derived::action_name; }
    std::type_index type() const override { return typeid(Derived); }
    std::unique_ptr<Action> clone() const override
    {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
};

// The framework's own do-nothing action: a binding to it silences its keystrokes.
struct NoAction : ActionType<NoAction> {
    static constexpr std::string_view action_name = "NoAction";
};

struct ActionRecord {
    std::string_view name;
    std::type_index type;
    // Builds a value from an optional argument; argument-less actions ignore it.
    std::function<std::unique_ptr<Action>(const std::optional<nlohmann::json>&)> build;
    std::vector<std::string_view> deprecated_aliases;
    std::optional<std::string_view> deprecation_message;
    std::optional<std::string_view> documentation;
};

template <class A>
ActionRecord action_record()
{
    return {A::action_name, typeid(A),
            [](const std::optional<nlohmann::json>&) -> std::unique_ptr<Action> { return std::make_unique<A>(); }};
}

class ActionRegistry {
public:
    ActionRegistry();

    void add(ActionRecord record);
    // Names are matched byte for byte.
    [[nodiscard]] Result<std::unique_ptr<Action>> build(std::string_view name,
                                                        const std::optional<nlohmann::json>& argument = {}) const;
    bool contains(std::string_view name) const;
    // Every registered name, sorted.
    std::vector<std::string_view> names() const;

private:
    std::vector<ActionRecord> m_records;
    std::unordered_map<std::string_view, std::size_t> m_by_name;
};

}  // namespace orv::framework
