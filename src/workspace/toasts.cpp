/*
 * Keeps the list of toasts and draws it as a stack of cards. add appends, so the list stays in the
 * order the toasts were shown, while expire and remove erase by age and by text. The current time
 * is passed in rather than read here, and the result of expire tells the caller whether that toast
 * needs another try.
 */
#include "workspace/toasts.h"

#include <algorithm>

#include "theme.h"
#include "ui/icons.h"

namespace orv::workspace {

namespace fw = orv::framework;

namespace {

// In seconds: a toast this old goes at the next expiry, so one shown just before goes with it.
constexpr float expiry_age = 3.9f;
constexpr float rem_px = 16;

}  // namespace

void Toasts::add(std::string text, bool error, fw::Clock::time_point now)
{
    m_shown.push_back({std::move(text), now, error});
}

bool Toasts::expire(fw::Clock::time_point created, fw::Clock::time_point now)
{
    const auto expired = [now](fw::Clock::time_point at) {
        // A toast stamped later than `now` is kept. Otherwise 3.8 s stays and 3.95 s goes, so a
        // timer set for 4 s may fire up to 0.1 s early and still succeed.
        return at <= now && std::chrono::duration<float>(now - at).count() >= expiry_age;
    };
    std::erase_if(m_shown, [&](const Toast& toast) { return expired(toast.created); });
    const auto shown = [&](const Toast& toast) { return toast.created == created; };
    // Also false when remove or an earlier expire already took the toast, so no further timer is
    // needed for it.
    return !expired(created) && std::ranges::any_of(m_shown, shown);
}

void Toasts::remove(std::string_view text)
{
    // The whole text must match, and toasts sharing it go together, errors included.
    std::erase_if(m_shown, [&](const Toast& shown) { return shown.text == text; });
}

fw::AnyElement render_toasts(const std::vector<Toast>& toasts, const theme::Theme& theme)
{
    std::vector<fw::AnyElement> cards;
    for (std::size_t i = 0; i < toasts.size(); ++i) {
        const auto& toast = toasts[i];
        // The id follows the position, not the toast: once the first goes, "toast-1" becomes
        // "toast-0".
        cards.push_back(fw::into_any(fw::div()
                                         .id("toast-" + std::to_string(i))
                                         .padding_y(fw::rems(0.5f))
                                         .padding_x(fw::rems(0.75f))
                                         .rounded(0.375f * rem_px)
                                         .bg(ui::to_color(theme.elevated))
                                         .border(1, ui::to_color(toast.error ? theme.error : theme.border))
                                         .shadow_md()
                                         .max_w(fw::px(480))
                                         .text_size(fw::rems(0.875f))
                                         .text_color(ui::to_color(theme.text))
                                         .child(fw::text(toast.text))));
    }
    // The bottom offset of 38 px is the status bar's 26 px plus the 12 px also kept on the right.
    return fw::into_any(fw::div()
                            .id("toasts")
                            .absolute()
                            .right(fw::px(12))
                            .bottom(fw::px(38))
                            .flex_col()
                            .items(fw::Align::End)
                            .gap(fw::rems(0.5f))
                            .children(std::move(cards)));
}

}  // namespace orv::workspace
