#pragma once
// The diff view's repository changes: staging and unstaging, committing, reverting a hunk and
// undoing a step, each started on the main thread and run by the bodies in tasks.h, and the
// sending of a review. The methods are DiffView's own (diff_view.h), defined in operations.cpp;
// the commit editor they open is made by editors.h.
