#pragma once
// The CPU time this process's threads have taken, by thread name, for the
// figures a test prints (never asserts): user and system time from
// /proc/self/task/<tid>/stat, in seconds. Threads of the same name add up;
// "*" holds the whole process. A thread that has ended is no longer
// counted, so the figures over a span are the difference of two readings
// of threads that lived through it.
#include <map>
#include <string>

namespace brix::test {

std::map<std::string, double> threadCpuByName();

}  // namespace brix::test
