// Handing freed heap memory back to the system. glibc keeps what a process frees for its next
// allocations: only free room at the top of a heap beyond M_TRIM_THRESHOLD goes back by itself, and
// pages freed below a chunk still in use stay the process's, in every thread's arena. After a
// burst of large transient work (a long list read, tested and answered) the relay calls this, so that
// one burst does not leave it larger for the rest of its run.
#pragma once

namespace PosixPlatform {

// glibc's malloc_trim(0) over every arena: the free pages inside each heap are returned (madvise), the
// tops cut back. Takes each arena's lock in turn; any thread.
void ReturnFreedMemoryToSystem();

}  // namespace PosixPlatform
