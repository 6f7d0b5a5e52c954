#pragma once
// Elements: what views render. A tree is rebuilt every frame and goes through three phases:
// request_layout (build layout nodes), prepaint (bounds known: scroll, hitboxes) and paint,
// each handed the frame's context (framework/frame_context.h).

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "framework/action.h"
#include "framework/app.h"
#include "framework/focus.h"
#include "framework/input.h"
#include "framework/keymap.h"
#include "framework/layout.h"
#include "framework/style.h"

namespace orv::framework {

class FrameContext;
struct ShapedLine;
class TextSystem;
class Window;

// Scroll position of a scroll container, shared between the view and its element.
struct ScrollState {
    Point offset;                            // how far the content is scrolled: positive x and y
    Size content;                            // content size of the last frame
    Bounds viewport;                         // the container's padding box in the last frame
    std::optional<std::size_t> reveal_item;  // scroll this row, or child of a div, into view at the next frame
    // Where a revealed item that is not fully visible ends up: at the nearer edge, or centred.
    enum class Reveal { Nearest, Center } reveal_strategy = Reveal::Nearest;
    bool scroll_x = false, scroll_y = false;  // the axes the container scrolls on
    Point max_offset() const
    {
        return {std::max(0.f, content.width - viewport.size.width),
                std::max(0.f, content.height - viewport.size.height)};
    }
};
using ScrollHandle = std::shared_ptr<ScrollState>;
inline ScrollHandle make_scroll_handle() { return std::make_shared<ScrollState>(); }

class Element {
public:
    virtual ~Element() = default;
    virtual LayoutId request_layout(FrameContext& cx) = 0;
    virtual void prepaint(Bounds bounds, FrameContext& cx) { (void)bounds, (void)cx; }
    virtual void paint(Bounds bounds, FrameContext& cx) = 0;

    LayoutId layout_id() const { return m_layout_id; }

protected:
    LayoutId m_layout_id{};
};

using AnyElement = std::unique_ptr<Element>;

template <class E>
AnyElement into_any(E&& element)
{
    if constexpr (std::is_same_v<std::decay_t<E>, AnyElement>)
        return std::forward<E>(element);
    else
        return std::make_unique<std::decay_t<E>>(std::forward<E>(element));
}

// A view: an entity rendered into elements.
class AnyView {
public:
    template <class T>
    explicit AnyView(const Entity<T>& entity)
        : m_id(entity.id()), m_render([entity](Window& window, App& app) {
              return entity.update(app, [&](T& state, Context<T>& cx) { return into_any(state.render(window, cx)); });
          })
    {
    }
    EntityId id() const { return m_id; }
    AnyElement render(Window& window, App& app) const { return m_render(window, app); }

private:
    EntityId m_id;
    std::function<AnyElement(Window&, App&)> m_render;
};

template <class E>
using Listener = std::function<void(const E&, Window&, App&)>;

// Listeners and behaviour of an interactive element.
struct Interactivity {
    std::string id;
    std::optional<KeyContext> key_context;
    std::optional<FocusHandle> focus;
    std::optional<CursorStyle> cursor;
    // Shown after the pointer rests on the element; the key tells tooltips apart.
    std::optional<std::pair<std::string, std::function<AnyElement(Window&, App&)>>> tooltip;
    ScrollHandle scroll;
    struct MouseListeners {
        std::vector<std::pair<std::optional<MouseButton>, Listener<MouseDownEvent>>> down;
        std::vector<std::pair<std::optional<MouseButton>, Listener<MouseUpEvent>>> up;
        std::vector<Listener<MouseMoveEvent>> move;
        std::vector<Listener<ScrollWheelEvent>> wheel;
        std::vector<Listener<ClickEvent>> click;
        std::vector<std::pair<DispatchPhase, Listener<MouseDownEvent>>> down_phased;
        // Presses of any button that land outside the element, before any other press listener.
        std::vector<Listener<MouseDownEvent>> down_out;
    } mouse;
    // What text selections ask of the pointer; few elements do, so it stays off their size.
    struct Selecting {
        // The cursor over one point of the element; before `cursor`, which holds where it gives none.
        std::function<std::optional<CursorStyle>(Point)> cursor_at;
        // Releases of the button that land outside the element, wherever the press was.
        std::vector<std::pair<MouseButton, Listener<MouseUpEvent>>> up_out;
        // Moves over the element while a button is held, wherever the press was: the element
        // under the pointer answers, beside what the press captured.
        std::vector<Listener<MouseMoveEvent>> held_move;
    };
    std::unique_ptr<Selecting> selecting;
    Selecting& selecting_listeners()
    {
        if (!selecting)
            selecting = std::make_unique<Selecting>();
        return *selecting;
    }
    std::vector<std::pair<DispatchPhase, Listener<KeyDownEvent>>> key_down;
    std::vector<std::pair<DispatchPhase, Listener<KeyUpEvent>>> key_up;
    struct ActionListener {
        std::type_index type;
        DispatchPhase phase;
        std::function<void(const Action&, Window&, App&)> call;
    };
    std::vector<ActionListener> actions;
    std::optional<std::any> drag_payload;
    // Drawn under the pointer while this element's payload is dragged; nothing without it.
    std::function<AnyElement(Window&, App&)> drag_preview;
    std::vector<std::pair<std::type_index, std::function<void(const std::any&, Window&, App&)>>> drops;

    bool wants_hitbox() const
    {
        return !id.empty() || cursor || selecting || tooltip || scroll || focus || !mouse.down.empty() ||
               !mouse.up.empty() || !mouse.move.empty() || !mouse.wheel.empty() || !mouse.click.empty() ||
               !mouse.down_phased.empty() || !mouse.down_out.empty() || drag_payload || !drops.empty();
    }
    bool wants_dispatch_node() const
    {
        return key_context || focus || !key_down.empty() || !key_up.empty() || !actions.empty();
    }
};

// The general container: flex layout, decoration and interactivity.
class Div : public Element {
public:
    LayoutId request_layout(FrameContext& cx) override;
    void prepaint(Bounds bounds, FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

    // ---- identity and children ----
    Div&& id(std::string id) &&
    {
        m_interactivity.id = std::move(id);
        return std::move(*this);
    }
    template <class E>
    Div&& child(E&& element) &&
    {
        m_children.push_back(into_any(std::forward<E>(element)));
        return std::move(*this);
    }
    Div&& children(std::vector<AnyElement> elements) &&
    {
        for (auto& element : elements)
            m_children.push_back(std::move(element));
        return std::move(*this);
    }
    template <class T>
    Div&& child_view(const Entity<T>& view) &&;

    // ---- layout ----
    Div&& flex_row() &&
    {
        m_style.direction = FlexDirection::Row;
        return std::move(*this);
    }
    Div&& flex_col() &&
    {
        m_style.direction = FlexDirection::Column;
        return std::move(*this);
    }
    Div&& flex_wrap() &&
    {
        m_style.wrap = FlexWrap::Wrap;
        return std::move(*this);
    }
    Div&& w(Length length) &&
    {
        m_style.width = length;
        return std::move(*this);
    }
    Div&& h(Length length) &&
    {
        m_style.height = length;
        return std::move(*this);
    }
    Div&& size(Length length) &&
    {
        m_style.width = m_style.height = length;
        return std::move(*this);
    }
    Div&& size_full() &&
    {
        m_style.width = m_style.height = fraction(1);
        return std::move(*this);
    }
    Div&& w_full() &&
    {
        m_style.width = fraction(1);
        return std::move(*this);
    }
    Div&& h_full() &&
    {
        m_style.height = fraction(1);
        return std::move(*this);
    }
    Div&& min_w(Length length) &&
    {
        m_style.min_width = length;
        return std::move(*this);
    }
    Div&& min_h(Length length) &&
    {
        m_style.min_height = length;
        return std::move(*this);
    }
    Div&& max_w(Length length) &&
    {
        m_style.max_width = length;
        return std::move(*this);
    }
    Div&& max_h(Length length) &&
    {
        m_style.max_height = length;
        return std::move(*this);
    }
    Div&& gap(Length length) &&
    {
        m_style.column_gap = m_style.row_gap = length;
        return std::move(*this);
    }
    Div&& padding(Length length) &&
    {
        m_style.padding = {length, length, length, length};
        return std::move(*this);
    }
    Div&& padding_x(Length length) &&
    {
        m_style.padding.left = m_style.padding.right = length;
        return std::move(*this);
    }
    Div&& padding_y(Length length) &&
    {
        m_style.padding.top = m_style.padding.bottom = length;
        return std::move(*this);
    }
    Div&& padding_edges(Edges<Length> edges) &&
    {
        m_style.padding = edges;
        return std::move(*this);
    }
    Div&& margin(Length length) &&
    {
        m_style.margin = {length, length, length, length};
        return std::move(*this);
    }
    Div&& margin_edges(Edges<Length> edges) &&
    {
        m_style.margin = edges;
        return std::move(*this);
    }
    Div&& flex_grow(float grow = 1) &&
    {
        m_style.flex_grow = grow;
        return std::move(*this);
    }
    Div&& flex_shrink(float shrink = 1) &&
    {
        m_style.flex_shrink = shrink;
        return std::move(*this);
    }
    Div&& flex_none() &&
    {
        m_style.flex_grow = 0;
        m_style.flex_shrink = 0;
        return std::move(*this);
    }
    Div&& flex_basis(Length length) &&
    {
        m_style.flex_basis = length;
        return std::move(*this);
    }
    Div&& flex_1() &&
    {
        m_style.flex_grow = 1;
        m_style.flex_shrink = 1;
        m_style.flex_basis = px(0);
        return std::move(*this);
    }
    Div&& items(Align align) &&
    {
        m_style.align_items = align;
        return std::move(*this);
    }
    Div&& self_align(Align align) &&
    {
        m_style.align_self = align;
        return std::move(*this);
    }
    Div&& justify(Justify justify) &&
    {
        m_style.justify = justify;
        return std::move(*this);
    }
    Div&& absolute() &&
    {
        m_style.position = Position::Absolute;
        return std::move(*this);
    }
    Div&& inset(Edges<Length> inset) &&
    {
        m_style.inset = inset;
        return std::move(*this);
    }
    Div&& top(Length length) &&
    {
        m_style.inset.top = length;
        return std::move(*this);
    }
    Div&& left(Length length) &&
    {
        m_style.inset.left = length;
        return std::move(*this);
    }
    Div&& right(Length length) &&
    {
        m_style.inset.right = length;
        return std::move(*this);
    }
    Div&& bottom(Length length) &&
    {
        m_style.inset.bottom = length;
        return std::move(*this);
    }
    Div&& overflow_hidden() &&
    {
        m_style.overflow_x = m_style.overflow_y = Overflow::Hidden;
        return std::move(*this);
    }
    Div&& overflow_x_scroll() &&
    {
        m_style.overflow_x = Overflow::Scroll;
        return std::move(*this);
    }
    Div&& overflow_y_scroll() &&
    {
        m_style.overflow_y = Overflow::Scroll;
        return std::move(*this);
    }
    Div&& track_scroll(ScrollHandle handle) &&
    {
        m_interactivity.scroll = std::move(handle);
        return std::move(*this);
    }

    // ---- decoration ----
    Div&& bg(Color color) &&
    {
        m_style.background = color;
        return std::move(*this);
    }
    Div&& border(float width, Color color) &&
    {
        m_style.border = {width, width, width, width};
        m_style.border_color = color;
        return std::move(*this);
    }
    Div&& border_edges(Edges<float> widths, Color color) &&
    {
        m_style.border = widths;
        m_style.border_color = color;
        return std::move(*this);
    }
    Div&& rounded(float radius) &&
    {
        m_style.corner_radii = {radius, radius, radius, radius};
        return std::move(*this);
    }
    Div&& shadow(BoxShadow shadow) &&
    {
        m_style.shadows.push_back(shadow);
        return std::move(*this);
    }
    Div&& shadow_md() &&
    {
        m_style.shadows = medium_shadow();
        return std::move(*this);
    }
    Div&& opacity(float opacity) &&
    {
        m_style.opacity = opacity;
        return std::move(*this);
    }
    Div&& cursor(CursorStyle cursor) &&
    {
        m_interactivity.cursor = cursor;
        return std::move(*this);
    }

    // ---- text style, inherited by the text inside ----
    Div&& text_color(Color color) &&
    {
        m_style.text.color = color;
        return std::move(*this);
    }
    Div&& text_size(Length size) &&
    {
        m_style.text.size = size;
        return std::move(*this);
    }
    Div&& font_family(FontFamilies families) &&
    {
        m_style.text.families = std::move(families);
        return std::move(*this);
    }
    Div&& font_weight(FontWeight weight) &&
    {
        m_style.text.weight = weight;
        return std::move(*this);
    }
    Div&& italic() &&
    {
        m_style.text.style = FontStyle::Italic;
        return std::move(*this);
    }
    Div&& line_height(float multiple) &&
    {
        m_style.text.line_height = multiple;
        return std::move(*this);
    }
    Div&& text_center() &&
    {
        m_style.text.align = TextAlign::Center;
        return std::move(*this);
    }
    Div&& underline(Color color) &&
    {
        m_style.text.underline = color;
        return std::move(*this);
    }
    Div&& whitespace_nowrap() &&
    {
        m_style.text.white_space = WhiteSpace::NoWrap;
        return std::move(*this);
    }
    Div&& truncate() &&
    {
        m_style.text.white_space = WhiteSpace::NoWrap;
        m_style.text.overflow = TextOverflow::Ellipsis;
        m_style.overflow_x = Overflow::Hidden;
        return std::move(*this);
    }

    // ---- interactivity ----
    Div&& hover(std::function<void(Style&)> refine) &&
    {
        rare().hover = std::move(refine);
        return std::move(*this);
    }
    // Called with the element's window bounds once layout has placed it, every frame.
    Div&& on_bounds(std::function<void(Bounds)> listener) &&
    {
        rare().on_bounds = std::move(listener);
        return std::move(*this);
    }
    // Called with the window bounds of the children, in order, once all of them are prepainted,
    // every frame: what they measured of themselves is known by then.
    Div&& on_children_prepainted(std::function<void(std::span<const Bounds>)> listener) &&
    {
        rare().on_children_prepainted = std::move(listener);
        return std::move(*this);
    }
    Div&& tooltip(std::string text) &&;
    Div&& tooltip_with(std::string key, std::function<AnyElement(Window&, App&)> build) &&
    {
        m_interactivity.tooltip.emplace(std::move(key), std::move(build));
        return std::move(*this);
    }
    Div&& key_context(std::string_view context) &&;
    Div&& track_focus(const FocusHandle& handle) &&
    {
        m_interactivity.focus = handle;
        return std::move(*this);
    }
    Div&& on_mouse_down(MouseButton button, Listener<MouseDownEvent> listener) &&
    {
        m_interactivity.mouse.down.emplace_back(button, std::move(listener));
        return std::move(*this);
    }
    Div&& capture_mouse_down(Listener<MouseDownEvent> listener) &&
    {
        m_interactivity.mouse.down_phased.emplace_back(DispatchPhase::Capture, std::move(listener));
        return std::move(*this);
    }
    // A popover closes on this: any button pressed anywhere in the window but on the element.
    Div&& on_mouse_down_out(Listener<MouseDownEvent> listener) &&
    {
        m_interactivity.mouse.down_out.push_back(std::move(listener));
        return std::move(*this);
    }
    Div&& on_mouse_up(MouseButton button, Listener<MouseUpEvent> listener) &&
    {
        m_interactivity.mouse.up.emplace_back(button, std::move(listener));
        return std::move(*this);
    }
    // A drag that ends outside the element still ends: the button released anywhere but on it.
    Div&& on_mouse_up_out(MouseButton button, Listener<MouseUpEvent> listener) &&
    {
        m_interactivity.selecting_listeners().up_out.emplace_back(button, std::move(listener));
        return std::move(*this);
    }
    Div&& on_mouse_move(Listener<MouseMoveEvent> listener) &&
    {
        m_interactivity.mouse.move.push_back(std::move(listener));
        return std::move(*this);
    }
    Div&& on_scroll_wheel(Listener<ScrollWheelEvent> listener) &&
    {
        m_interactivity.mouse.wheel.push_back(std::move(listener));
        return std::move(*this);
    }
    Div&& on_click(Listener<ClickEvent> listener) &&
    {
        m_interactivity.mouse.click.push_back(std::move(listener));
        return std::move(*this);
    }
    Div&& on_key_down(Listener<KeyDownEvent> listener) &&
    {
        m_interactivity.key_down.emplace_back(DispatchPhase::Bubble, std::move(listener));
        return std::move(*this);
    }
    Div&& capture_key_down(Listener<KeyDownEvent> listener) &&
    {
        m_interactivity.key_down.emplace_back(DispatchPhase::Capture, std::move(listener));
        return std::move(*this);
    }
    // Releases reach the elements on the focus path like presses do, but run no bindings.
    Div&& on_key_up(Listener<KeyUpEvent> listener) &&
    {
        m_interactivity.key_up.emplace_back(DispatchPhase::Bubble, std::move(listener));
        return std::move(*this);
    }
    Div&& capture_key_up(Listener<KeyUpEvent> listener) &&
    {
        m_interactivity.key_up.emplace_back(DispatchPhase::Capture, std::move(listener));
        return std::move(*this);
    }
    template <class A>
    Div&& on_action(std::function<void(const A&, Window&, App&)> listener) &&
    {
        add_action_listener<A>(DispatchPhase::Bubble, std::move(listener));
        return std::move(*this);
    }
    // Runs before any element deeper on the focus path sees the action.
    template <class A>
    Div&& capture_action(std::function<void(const A&, Window&, App&)> listener) &&
    {
        add_action_listener<A>(DispatchPhase::Capture, std::move(listener));
        return std::move(*this);
    }
    // Dragging starts after the pointer moves a few pixels with the button down.
    template <class T>
    Div&& on_drag(T payload, std::function<AnyElement(Window&, App&)> preview = {}) &&
    {
        m_interactivity.drag_payload = std::any(std::move(payload));
        m_interactivity.drag_preview = std::move(preview);
        return std::move(*this);
    }
    template <class T>
    Div&& on_drop(std::function<void(const T&, Window&, App&)> listener) &&
    {
        m_interactivity.drops.emplace_back(
            typeid(T), [listener = std::move(listener)](const std::any& payload, Window& window, App& app) {
                listener(std::any_cast<const T&>(payload), window, app);
            });
        return std::move(*this);
    }

    Style& style() { return m_style; }
    Interactivity& interactivity() { return m_interactivity; }

private:
    template <class A>
    void add_action_listener(DispatchPhase phase, std::function<void(const A&, Window&, App&)> listener)
    {
        m_interactivity.actions.push_back(
            {typeid(A), phase, [listener = std::move(listener)](const Action& action, Window& window, App& app) {
                 listener(static_cast<const A&>(action), window, app);
             }});
    }

    // What few elements set lives apart, so that a Div stays small enough for the allocator's
    // per-thread cache: a frame makes and frees thousands of them.
    struct Rare {
        std::function<void(Style&)> hover;
        std::function<void(Bounds)> on_bounds;
        std::function<void(std::span<const Bounds>)> on_children_prepainted;
    };
    Rare& rare()
    {
        if (!m_rare)
            m_rare = std::make_unique<Rare>();
        return *m_rare;
    }

    Style m_style;
    Interactivity m_interactivity;
    std::unique_ptr<Rare> m_rare;
    std::vector<AnyElement> m_children;
    Point m_scroll_offset;
};

inline Div div() { return Div{}; }

// Action A on the element runs a method of a view, `(view.*method)(cx)`, as an update of the view
// while it still exists.
template <class A, class T, class Method>
void handle_action(Div& element, WeakEntity<T> view, Method method)
{
    std::move(element).on_action<A>([view, method](const A&, Window&, App& app) {
        view.update(app, [&](T& state, Context<T>& cx) { (state.*method)(cx); });
    });
}

// A run of text in the inherited text style. It wraps at the available width unless the style
// says nowrap, and truncates with an ellipsis when the style asks for it.
class Text : public Element {
public:
    explicit Text(std::string text) : m_text(std::move(text)) {}
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;
    const std::string& content() const { return m_text; }

private:
    std::vector<std::string> lines_for_width(std::optional<float> width, TextSystem& text_system) const;
    float natural_width(std::string_view line, TextSystem& text_system) const;
    const std::shared_ptr<const ShapedLine>& shaped(std::string_view line, TextSystem& text_system) const;

    std::string m_text;
    // The lines shaped since the last layout, in the style it resolved.
    mutable std::vector<std::shared_ptr<const ShapedLine>> m_shaped;
    TextStyle m_resolved;
    Style m_style;
    Font m_font;
    float m_size = 16;
    float m_line_height = 20;
};

inline Text text(std::string content) { return Text(std::move(content)); }

// An SVG drawing from the asset source, painted as a one-colour mask in the text colour.
class Svg : public Element {
public:
    explicit Svg(std::string path) : m_path(std::move(path)) {}
    Svg&& size(Length length) &&
    {
        m_style.width = m_style.height = length;
        return std::move(*this);
    }
    Svg&& color(Color color) &&
    {
        m_color = color;
        return std::move(*this);
    }
    Svg&& flex_none() &&
    {
        m_style.flex_shrink = 0;
        return std::move(*this);
    }
    Svg&& opacity(float opacity) &&
    {
        m_opacity = opacity;
        return std::move(*this);
    }
    const Style& style() const { return m_style; }
    const std::string& path() const { return m_path; }
    const std::optional<Color>& color() const { return m_color; }
    float opacity() const { return m_opacity; }
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    std::string m_path;
    Style m_style;
    std::optional<Color> m_color;
    float m_opacity = 1;
};

inline Svg svg(std::string path) { return Svg(std::move(path)); }

// An image from the asset source or an absolute file path.
class Img : public Element {
public:
    explicit Img(std::string source) : m_source(std::move(source)) {}
    Img&& w(Length length) &&
    {
        m_style.width = length;
        return std::move(*this);
    }
    Img&& h(Length length) &&
    {
        m_style.height = length;
        return std::move(*this);
    }
    Img&& rounded(float radius) &&
    {
        m_radii = {radius, radius, radius, radius};
        return std::move(*this);
    }
    LayoutId request_layout(FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    std::string m_source;
    Style m_style;
    Corners<float> m_radii;
};

inline Img img(std::string source) { return Img(std::move(source)); }

// Rows of equal height of which only the visible ones are built. Rows are rendered for a
// range [first, last) when the list knows its bounds. Some rows may be taller by one fixed
// amount (a row with a heading above it), so that a row's place is still found without
// measuring the rows before it.
class UniformList : public Element {
public:
    using RenderRange = std::function<std::vector<AnyElement>(std::size_t first, std::size_t last, Window&, App&)>;

    UniformList(std::string id, std::size_t count, RenderRange render);
    UniformList&& track_scroll(ScrollHandle handle) &&
    {
        m_scroll = std::move(handle);
        return std::move(*this);
    }
    UniformList&& item_height(float height) &&
    {
        m_item_height = height;
        return std::move(*this);
    }
    // The rows at these indices (ascending) are `extra` pixels taller than the others.
    UniformList&& tall_rows(std::shared_ptr<const std::vector<std::size_t>> indices, float extra) &&
    {
        m_tall = std::move(indices);
        m_tall_extra = extra;
        return std::move(*this);
    }
    UniformList&& padding_y(float padding) &&
    {
        m_padding_y = padding;
        return std::move(*this);
    }
    UniformList&& max_h(Length length) &&
    {
        m_style.max_height = length;
        return std::move(*this);
    }
    UniformList&& w(Length length) &&
    {
        m_style.width = length;
        return std::move(*this);
    }
    UniformList&& h(Length length) &&
    {
        m_style.height = length;
        return std::move(*this);
    }
    UniformList&& size_full() &&
    {
        m_style.width = m_style.height = fraction(1);
        return std::move(*this);
    }
    UniformList&& flex_grow(float grow = 1) &&
    {
        m_style.flex_grow = grow;
        return std::move(*this);
    }

    LayoutId request_layout(FrameContext& cx) override;
    void prepaint(Bounds bounds, FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

    std::size_t rendered_rows() const { return m_rows.size(); }

    // Where a row starts below the first row's top, and how tall it is.
    float row_top(std::size_t index) const;
    float row_height(std::size_t index) const;

private:
    float measure_item_height(float width, FrameContext& cx);
    std::size_t tall_before(std::size_t index) const;
    bool is_tall(std::size_t index) const;
    // The row that covers y (below the first row's top), or the last row.
    std::size_t row_at(float y) const;

    std::string m_id;
    std::size_t m_count;
    RenderRange m_render;
    ScrollHandle m_scroll;
    std::optional<float> m_item_height;
    Style m_style;
    Interactivity m_interactivity;
    LentLayout m_rows_layout;
    std::vector<AnyElement> m_rows;
    std::vector<Style> m_row_styles;
    std::vector<LayoutId> m_row_ids;
    std::size_t m_first = 0;
    float m_height = 0;
    std::shared_ptr<const std::vector<std::size_t>> m_tall;
    float m_tall_extra = 0;
    float m_padding_y = 0;
    float m_origin_y = 0;  // the top of the first built row, in window coordinates
};

inline UniformList uniform_list(std::string id, std::size_t count, UniformList::RenderRange render)
{
    return UniformList(std::move(id), count, std::move(render));
}

// Embeds another view.
class ViewElement : public Element {
public:
    explicit ViewElement(AnyView view) : m_view(std::move(view)) {}
    LayoutId request_layout(FrameContext& cx) override;
    void prepaint(Bounds bounds, FrameContext& cx) override;
    void paint(Bounds bounds, FrameContext& cx) override;

private:
    AnyView m_view;
    AnyElement m_element;
};

template <class T>
Div&& Div::child_view(const Entity<T>& view) &&
{
    m_children.push_back(std::make_unique<ViewElement>(AnyView(view)));
    return std::move(*this);
}

// Listener helper for views: `cx.listener`-style adapters that update the view's entity.
template <class T, class E, class F>
Listener<E> listener(Context<T>& cx, F f)
{
    return [self = cx.weak_entity(), f = std::move(f)](const E& event, Window& window, App& app) mutable {
        self.update(app, [&](T& state, Context<T>& inner) { f(state, event, window, inner); });
    };
}

}  // namespace orv::framework
