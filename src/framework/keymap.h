#pragma once
// Keystrokes, key contexts and the matcher that turns typed keystrokes into actions.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/action.h"

namespace orv::framework {

// Whose conventions "secondary" follows: Ctrl on Linux, Command on macOS.
enum class KeyPlatform { Linux, MacOS };

#if defined(__APPLE__)
constexpr KeyPlatform host_key_platform = KeyPlatform::MacOS;
#else
constexpr KeyPlatform host_key_platform = KeyPlatform::Linux;
#endif

struct Modifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;  // Command on macOS, Super elsewhere
    bool function = false;
    bool any() const { return control || alt || shift || platform || function; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct Keystroke {
    Modifiers modifiers;
    std::string key;                      // a lower-case key name ("left", "f2", "space") or one character
    std::optional<std::string> key_char;  // the text the stroke types, if any

    // "secondary-shift-p", "ctrl-alt-left", "secondary--" (the minus key).
    [[nodiscard]] static Result<Keystroke> parse(std::string_view source, KeyPlatform platform = host_key_platform);
    [[nodiscard]] static Result<std::vector<Keystroke>> parse_sequence(std::string_view source,
                                                                       KeyPlatform platform = host_key_platform);
    // Whether a typed stroke triggers this bound one. A symbol typed with shift ("?") also
    // matches a binding that names the symbol without shift.
    bool matches(const Keystroke& typed) const;
    std::string to_string() const;

    friend bool operator==(const Keystroke& a, const Keystroke& b)
    {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

// The context an element declares: names ("Editor") and pairs ("mode=full").
class KeyContext {
public:
    KeyContext() = default;
    // Space-separated entries: "Editor mode=full".
    [[nodiscard]] static Result<KeyContext> parse(std::string_view source);

    void add(std::string name) { m_entries.push_back({std::move(name), {}}); }
    void set(std::string key, std::string value) { m_entries.push_back({std::move(key), std::move(value)}); }
    bool contains(std::string_view name) const;
    std::optional<std::string_view> get(std::string_view key) const;
    bool empty() const { return m_entries.empty(); }

private:
    struct Entry {
        std::string key;
        std::optional<std::string> value;
    };
    std::vector<Entry> m_entries;
};

// A predicate over the context path: names, `a == b`, `a != b`, `!`, `&&`, `||`, `A > B` (B
// inside A) and parentheses.
class ContextPredicate {
public:
    // How deep operators and parentheses may nest; a deeper predicate is refused.
    static constexpr std::size_t max_levels = 64;

    [[nodiscard]] static Result<ContextPredicate> parse(std::string_view source);

    // The deepest prefix of the path (root first) on which the predicate holds, if any.
    std::optional<std::size_t> depth_of(std::span<const KeyContext> path) const;
    bool eval(std::span<const KeyContext> path) const;

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
};

struct KeyBinding {
    std::vector<Keystroke> keystrokes;
    std::shared_ptr<const Action> action;
    std::optional<ContextPredicate> context;

    // Parses the keystrokes and the context in one step.
    [[nodiscard]] static Result<KeyBinding> create(std::string_view keystrokes, std::unique_ptr<Action> action,
                                                   std::optional<std::string_view> context,
                                                   KeyPlatform platform = host_key_platform);
};

class Keymap {
public:
    struct Match {
        std::vector<std::shared_ptr<const Action>> actions;  // best first
        // Per action, how deep on the context path its binding applies; equal depths are
        // equally specific to the focused element.
        std::vector<std::size_t> depths;
        bool pending = false;  // a longer binding could still complete
    };

    void clear() { m_bindings.clear(); }
    // Later bindings outrank earlier ones at the same depth.
    void add_bindings(std::vector<KeyBinding> bindings);
    void replace_all(std::vector<KeyBinding> bindings)
    {
        clear();
        add_bindings(std::move(bindings));
    }
    const std::vector<KeyBinding>& bindings() const { return m_bindings; }

    Match match(std::span<const Keystroke> typed, std::span<const KeyContext> path) const;
    // Bindings of an action that apply on the path, best first.
    std::vector<const KeyBinding*> bindings_for_action(const Action& action, std::span<const KeyContext> path) const;

private:
    std::vector<KeyBinding> m_bindings;
};

}  // namespace orv::framework
