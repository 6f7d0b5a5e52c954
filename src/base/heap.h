#pragma once
// The allocator keeps the pages of freed blocks for reuse, and gives back on its own only what
// lies at the top of a heap. A file's text and syntax trees are freed in the middle of the heap
// (a draft tree once the whole one arrives, everything of a closed file), so those pages stay
// resident until they are handed back explicitly.

namespace orv::base {

// Returns the whole free pages of every heap to the system; true when any were returned. Safe on
// any thread; it locks one heap at a time.
bool release_free_memory();

}  // namespace orv::base
