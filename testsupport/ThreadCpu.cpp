#include "ThreadCpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brix::test {

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::map<std::string, double> threadCpuByName() {
    std::map<std::string, double> out;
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
        const std::size_t close = stat.rfind(')');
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

}  // namespace brix::test
