#pragma once
// The application's key bindings: the built-in default table with the user's overrides from the
// configuration's `keys` map, installed into the framework in one call; the listing of all
// bindings; and the keystrokes that hints and tooltips show for an action. Nothing here keeps
// state: every operation works from the configuration it is given and the default table.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config.h"
#include "framework/app.h"
#include "framework/keymap.h"

namespace orv::keymap {

using framework::KeyPlatform;

// One row of the built-in table; a row without context applies everywhere.
struct DefaultRow {
    std::string_view keystrokes;
    std::string_view action;
    std::optional<std::string_view> context;
};

// The built-in table as written, in its fixed order.
std::span<const DefaultRow> default_rows();

// The rows in force on a platform: the table as written on macOS. On Linux caret motion and
// deletion take the keys of Linux text fields, and a row written with a plain "ctrl" whose
// keystrokes equal those of another row in the same or an enclosing context is left out, or
// takes Alt in place of Ctrl where its action would have no key left there.
std::span<const DefaultRow> default_rows_for(KeyPlatform platform);

struct ListingRow {
    std::string keystrokes;
    std::string action;
    std::string context;  // empty where the binding applies everywhere
    friend bool operator==(const ListingRow&, const ListingRow&) = default;
};

struct UserKey {
    std::optional<std::string_view> context;
    std::string_view keystrokes;
    friend bool operator==(const UserKey&, const UserKey&) = default;
};

// Replaces all key bindings of the App with the defaults, then the user's entries, in one call.
// Returns a message per spelling that could not be bound, in the order they failed.
std::vector<std::string> install(const config::Config& config, framework::App& app);

// Every default row, then every user entry, without building anything.
std::vector<ListingRow> listing(const config::Config& config, KeyPlatform platform = framework::host_key_platform);

// The keys a hint shows for an action in a key context, as the user reads them: the user's latest
// binding there, else the first default there, else wherever the action is bound; empty when
// it has none. A lone letter stays as typed.
std::string hint_keys(const config::Config& config, std::string_view action, std::string_view context,
                      KeyPlatform platform = framework::host_key_platform);

// The keystrokes shown for an action: those of the last listing row that names it.
std::optional<std::string> binding_for(const config::Config& config, std::string_view action,
                                       KeyPlatform platform = framework::host_key_platform);

// One framework binding; an empty action, "none" or "null" binds the framework's no-op action.
[[nodiscard]] Result<framework::KeyBinding> make_binding(std::string_view keystrokes, std::string_view action,
                                                         std::optional<std::string_view> context, framework::App& app);

// "Editor: secondary-d" names a context; "secondary-d" does not.
UserKey parse_user_key(std::string_view key);

// Where user entries of an action's namespace apply when they name no context.
std::optional<std::string_view> context_for_action(std::string_view action);

// The keystrokes as written, then, where it differs, the variant with shifted symbols
// ("secondary-shift-/" also as "secondary-?").
std::vector<std::string> spellings(std::string_view keystrokes);

// The symbol that shift gives on a US keyboard.
std::optional<std::string_view> shifted_symbol(std::string_view key);

}  // namespace orv::keymap
