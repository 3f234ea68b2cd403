#pragma once
// Where the real-time handlers let go of the tasks they have finished with.
//
// A task is shared by its submitter, the dispatcher and the handler that
// runs it; whichever lets go last frees it, and freeing a task runs its
// destructor and gives its memory back to the heap, neither of which may
// happen on the 4 ms or 16 ms thread. Those threads hand their reference
// over here instead (a preallocated ring: no allocation, no lock); the
// dispatcher's manager thread drops the references it finds, so a task
// whose other owners are gone is freed there.
//
// Threading: handOver from any number of real-time threads at once; release
// from one non-real-time thread at a time (any number of them is safe, only
// wasteful). Nothing here blocks.
#include <cstddef>
#include <memory>

namespace rc::control {

class Task;

class EndedTaskRelease {
public:
    // Tasks that can wait for the next release at once; one more is refused.
    static constexpr std::size_t kCapacity = 1024;

    EndedTaskRelease() = delete;

    // Takes the reference out of `task` (left empty) and keeps it for the
    // next release; false (and `task` untouched) when the ring is full.
    static bool handOver(std::shared_ptr<Task>& task);
    // Drops every reference handed over so far; the number dropped.
    static std::size_t release();
    // References waiting for a release.
    static std::size_t pending();
};

}  // namespace rc::control
