#pragma once
// What the test's own process holds (its descriptors and threads, by what
// they are), for the groups that prove the servers give back what their
// peers took: a difference names the server that kept it. Test code only;
// every wait is bounded in wall time.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "TempDir.h"

namespace rc::control::e2e {

// Wall time for the servers to give back what their peers took.
constexpr std::chrono::milliseconds kHeldSettleLimit{60000};

// What each open descriptor of this process is: its link's text, and for a
// socket its type and local (and peer) port, so that a difference names
// the server that kept it.
inline std::vector<std::string> descriptors() {
    std::vector<std::string> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd == ::dirfd(dir)) continue;
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        std::string what = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string("?");
        if (what.compare(0, 7, "socket:") == 0) {
            int type = 0;
            socklen_t size = sizeof type;
            ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size);
            sockaddr_in local{}, peer{};
            socklen_t ls = sizeof local, ps = sizeof peer;
            what = type == SOCK_STREAM ? "tcp" : type == SOCK_DGRAM ? "udp" : "socket type " + std::to_string(type);
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ls) == 0 && local.sin_family == AF_INET)
                what += " port " + std::to_string(ntohs(local.sin_port));
            if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &ps) == 0 && peer.sin_family == AF_INET)
                what += " peer " + std::to_string(ntohs(peer.sin_port));
        }
        out.push_back(what);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// The names of this process's threads.
inline std::vector<std::string> threads() {
    std::vector<std::string> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string name = brix::test::readText(std::string("/proc/self/task/") + e->d_name + "/comm");
        while (!name.empty() && name.back() == '\n') name.pop_back();
        out.push_back(name);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

struct Held {
    std::vector<std::string> descriptors, threads;
};
inline Held held() { return {descriptors(), threads()}; }

// What `now` holds beyond `before` ("+") and lacks of it ("-").
inline std::string difference(const std::vector<std::string>& before, const std::vector<std::string>& now) {
    std::vector<std::string> more, fewer;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(more));
    std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(fewer));
    std::string out;
    for (const std::string& s : more) out += "  + " + s + "\n";
    for (const std::string& s : fewer) out += "  - " + s + "\n";
    return out;
}

// What the process holds once it has held still for half a second (the
// status publisher's and the slow documents' passes open and close files
// of their own).
inline Held steadyHeld(std::chrono::milliseconds limit = kHeldSettleLimit) {
    Held last = held();
    int same = 0;
    waitUntilWall(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Held now = held();
            same = now.descriptors.size() == last.descriptors.size() && now.threads.size() == last.threads.size()
                       ? same + 1
                       : 0;
            last = std::move(now);
            return same >= 5;
        },
        limit);
    return last;
}

// Until the process holds as many descriptors and threads as `base`
// (bounded); the failure names what differs.
inline ::testing::AssertionResult givenBack(const Held& base, const char* when,
                                            std::chrono::milliseconds limit = kHeldSettleLimit) {
    Held now;
    const bool back = waitUntilWall(
        [&] {
            now = held();
            return now.descriptors.size() == base.descriptors.size() && now.threads.size() == base.threads.size();
        },
        limit);
    std::printf("[ figure   ] %s: %zu descriptors and %zu threads (before: %zu and %zu)\n", when,
                now.descriptors.size(), now.threads.size(), base.descriptors.size(), base.threads.size());
    std::fflush(stdout);
    if (back) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << when << ": " << now.descriptors.size() << " descriptors and "
                                         << now.threads.size() << " threads, " << base.descriptors.size() << " and "
                                         << base.threads.size() << " before; descriptors:\n"
                                         << difference(base.descriptors, now.descriptors) << "threads:\n"
                                         << difference(base.threads, now.threads);
}

}  // namespace rc::control::e2e
