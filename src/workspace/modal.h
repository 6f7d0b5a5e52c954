#pragma once
// The window's one modal: any view that has a query editor and says when it closes itself.
// The window focuses the query editor when the modal is shown and hears its dismissal; the modal
// never reaches into the window.
//
// A view V is a modal when it
//   - gives `FocusHandle query_focus_handle(const App&) const`, the handle of its query editor, and
//   - emits `DismissEvent` (its `Event` is `DismissEvent`, or a std::variant holding it) when it
//     closes itself, on cancel or confirm.

#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

#include "framework/app.h"
#include "framework/element.h"
#include "framework/focus.h"
#include "ui/dismiss_event.h"

namespace orv::workspace {

// The modal closed itself.
using ui::DismissEvent;

namespace detail {

template <class E>
struct IsVariant : std::false_type {
};
template <class... T>
struct IsVariant<std::variant<T...>> : std::true_type {
};

template <class E>
bool is_dismiss(const E& event)
{
    if constexpr (std::is_same_v<E, DismissEvent>) {
        return (void)event, true;
    } else {
        static_assert(IsVariant<E>::value, "a modal's event is DismissEvent or a variant holding it");
        return std::holds_alternative<DismissEvent>(event);
    }
}

}  // namespace detail

template <class V>
concept ModalView = requires(const V& view, const framework::App& app)
{
    typename V::Event;
    {
        view.query_focus_handle(app)
        } -> std::convertible_to<framework::FocusHandle>;
    {
        detail::is_dismiss(std::declval<const typename V::Event&>())
        } -> std::same_as<bool>;
};

// A modal view behind one interface, whatever its type.
class Modal {
public:
    virtual ~Modal() = default;
    virtual framework::EntityId entity_id() const = 0;
    virtual framework::FocusHandle query_focus_handle(const framework::App& app) const = 0;
    virtual framework::AnyElement render() const = 0;
    // Calls `dismissed(app)` each time the view closes itself, while the subscription lives.
    virtual framework::Subscription on_dismiss(std::function<void(framework::App&)> dismissed,
                                               framework::AppContext& cx) const = 0;
};

template <ModalView V>
class EntityModal final : public Modal {
public:
    explicit EntityModal(framework::Entity<V> view) : m_view(std::move(view)) {}

    framework::EntityId entity_id() const override { return m_view.id(); }
    framework::FocusHandle query_focus_handle(const framework::App& app) const override
    {
        return m_view.read(app).query_focus_handle(app);
    }
    framework::AnyElement render() const override
    {
        return std::make_unique<framework::ViewElement>(framework::AnyView(m_view));
    }
    framework::Subscription on_dismiss(std::function<void(framework::App&)> dismissed,
                                       framework::AppContext& cx) const override
    {
        return cx.subscribe(m_view,
                            [dismissed = std::move(dismissed)](const typename V::Event& event, framework::App& app) {
                                if (detail::is_dismiss(event))
                                    dismissed(app);
                            });
    }

    const framework::Entity<V>& view() const { return m_view; }

private:
    framework::Entity<V> m_view;
};

template <ModalView V>
std::shared_ptr<const Modal> modal_of(framework::Entity<V> view)
{
    return std::make_shared<EntityModal<V>>(std::move(view));
}

}  // namespace orv::workspace
