#pragma once
// The handlers of the review actions on the diff view's root element. Each runs one method of the
// view inside an update of it and consumes the action, so a key, a button and a menu row that name
// the same action all end in the same place; a handler of a view that is gone does nothing.

#include "framework/app.h"
#include "framework/element.h"

namespace orv::diff_view {

class DiffView;

// Registers the handler of every review action the view answers on `root`.
void attach_actions(framework::Div& root, const framework::WeakEntity<DiffView>& view);

}  // namespace orv::diff_view
