#pragma once
// What the framework's tests build their views from: actions named in one line, and a listener
// body that logs into the view.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "framework/action.h"
#include "framework/app.h"

namespace orv::framework::test {

template <std::size_t N>
struct ActionName {
    constexpr ActionName(const char (&text)[N]) { std::copy_n(text, N, chars); }
    constexpr std::string_view view() const { return {chars, N - 1}; }
    char chars[N];
};

// `struct Copy : NamedAction<Copy, "editor::Copy"> {};` Each action stays a type of its own, so
// two tests may give the same name to different actions.
template <class Derived, ActionName Name>
struct NamedAction : ActionType<Derived> {
    static constexpr std::string_view action_name = Name.view();
};

// `note("what", app)` appends to the view's `log` as an update of it, from any listener.
template <class T>
auto log_note(Context<T>& cx)
{
    return [self = cx.weak_entity()](std::string what, App& app) {
        self.update(app, [&](T& view, auto&) { view.log.push_back(std::move(what)); });
    };
}

}  // namespace orv::framework::test
