#include "updater/presentation.h"

namespace orv::updater {

Presentation presentation(const framework::App& app)
{
    if (const auto* hooks = app.try_global<UpdaterHooks>(); hooks && hooks->presentation)
        return hooks->presentation(app);
    return {"", "Check for updates", false};
}

void check_with_intent(framework::App& app, int intent)
{
    if (const auto* hooks = app.try_global<UpdaterHooks>(); hooks && hooks->check)
        hooks->check(app, intent);
}

void perform_action(framework::App& app)
{
    if (const auto* hooks = app.try_global<UpdaterHooks>(); hooks && hooks->act)
        hooks->act(app);
}

}  // namespace orv::updater
