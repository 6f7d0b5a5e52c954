#pragma once
// The diff view's repository changes: staging and unstaging, committing, reverting a hunk and
// undoing a step, each started on the main thread and run by the bodies in tasks.h, and the
// sending of a review. The methods are DiffView's own (diff_view.h), defined in operations.cpp;
// the busy rule and the records they share are IndexOps (index_ops.h), and the commit editor they
// open is made by editors.h.
