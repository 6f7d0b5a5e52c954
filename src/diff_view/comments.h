#pragma once
// The place of the diff view's review comments and drafts: the threads of a request, the drafts
// written against a load and the editor that writes one. They still live in the view; a later
// change moves them here.

namespace orv::diff_view {

class Comments {};

}  // namespace orv::diff_view
