// Memory that cannot be had, on demand: the next plain allocation (operator new) made on the
// calling thread throws std::bad_alloc, as it does when the process runs out of memory.
// Linked into a test program, it replaces that program's global operator new and delete.
#pragma once

namespace eq::video_test {

void fail_next_allocation_on_this_thread();
// True while the armed failure has not been used; cancels it.
bool take_unused_allocation_failure();

}  // namespace eq::video_test
