/*
 * Samples the CPU time of this process's threads from /proc and turns two samples into
 * percentages. The caller takes one reading before and one after a span and measures the wall time
 * itself; busiestThreads then ranks the names of the later reading through threadCpuPercent.
 */
#include "ThreadCpu.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace brix::test {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

ThreadCpu threadCpuByName() {
    ThreadCpu out;
    // The kernel gives utime and stime in clock ticks; at 100 ticks a second, 250 ticks are 2.5 s.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    DIR* d = ::opendir("/proc/self/task");
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::string name = readAll(base + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        // The fields after the name, which may hold blanks and parentheses:
        // the state is field 3, utime 14 and stime 15.
        const std::string stat = readAll(base + "/stat");
        // The last parenthesis ends the name even if the name holds one: in "7 (a) b) S 1" the
        // fields start at "S".
        const std::size_t close = stat.rfind(')');
        // A thread that ended since readdir leaves an empty text here and is skipped.
        if (close == std::string::npos || close + 2 > stat.size()) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        double utime = 0, stime = 0;
        for (int i = 3; fields >> f; ++i) {
            if (i == 14) utime = std::atof(f.c_str());
            if (i == 15) {
                stime = std::atof(f.c_str());
                break;
            }
        }
        out[name] += (utime + stime) / tick;
        out["*"] += (utime + stime) / tick;
    }
    ::closedir(d);
    return out;
}

double threadCpuPercent(const ThreadCpu& before, const ThreadCpu& after, const std::string& name, double wall) {
    const auto a = before.find(name);
    const auto b = after.find(name);
    // A name missing from a reading counts as 0 s, so a thread started in between counts in full.
    const double seconds = (b == after.end() ? 0.0 : b->second) - (a == before.end() ? 0.0 : a->second);
    // 0.5 s of CPU over 2 s of wall time gives 25; several threads of one name can pass 100.
    return wall > 0 ? 100 * seconds / wall : 0.0;
}

std::string busiestThreads(const ThreadCpu& before, const ThreadCpu& after, double wall, std::size_t count) {
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& entry : after)
        if (entry.first != "*") busiest.emplace_back(threadCpuPercent(before, after, entry.first, wall), entry.first);
    // Sorting through reverse iterators puts the highest percentage first.
    std::sort(busiest.rbegin(), busiest.rend());
    std::string out;
    for (std::size_t i = 0; i < busiest.size() && i < count; ++i) {
        char item[96];
        std::snprintf(item, sizeof item, "%s\"%s\" %.2f %%", i == 0 ? "" : ", ", busiest[i].second.c_str(),
                      busiest[i].first);
        out += item;
    }
    return out;
}

}  // namespace brix::test
