#pragma once
// Counts heap allocations made through operator new, so tests can prove that
// real-time code paths allocate nothing. Linking this library replaces the
// global allocation functions of the test executable.
#include <cstddef>

namespace brix::test {

// Allocations made by the calling thread since the thread started.
std::size_t threadAllocations();
// Allocations made by every thread since the process started.
std::size_t processAllocations();
// Allocations made since they started by the live threads that named
// themselves `name` (pthread_setname_np), summed; 0 when none lives. Reads
// /proc, so the calling thread allocates.
std::size_t threadAllocationsNamed(const char* name);

// Counts allocations of the constructing thread while it is alive.
class ThreadAllocScope {
public:
    ThreadAllocScope() : start_(threadAllocations()) {}
    std::size_t count() const { return threadAllocations() - start_; }
private:
    std::size_t start_;
};

// Counts allocations of every thread while it is alive (use when the code
// under test runs on several threads).
class ProcessAllocScope {
public:
    ProcessAllocScope() : start_(processAllocations()) {}
    std::size_t count() const { return processAllocations() - start_; }
private:
    std::size_t start_;
};

}  // namespace brix::test
