#pragma once
// The CPU time this process's threads have taken, by thread name, for the
// figures a test prints; a test asserts on them only a generous bound for a
// thread that has nothing to do (a spin shows as most of a core), never a
// time. User and system time from /proc/self/task/<tid>/stat, in seconds.
// Threads of the same name add up; "*" holds the whole process. A thread
// that has ended is no longer counted, so the figures over a span are the
// difference of two readings of threads that lived through it.
#include <cstddef>
#include <map>
#include <string>

namespace brix::test {

using ThreadCpu = std::map<std::string, double>;

ThreadCpu threadCpuByName();
// The CPU the threads named `name` ("*": the process) took between two
// readings, in percent of one core over `wall` seconds.
double threadCpuPercent(const ThreadCpu& before, const ThreadCpu& after, const std::string& name, double wall);
// The `count` busiest thread names between two readings, as
// "\"name\" 1.23 %, ...".
std::string busiestThreads(const ThreadCpu& before, const ThreadCpu& after, double wall, std::size_t count = 6);

}  // namespace brix::test
