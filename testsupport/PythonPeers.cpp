#include "PythonPeers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace brix::test {

namespace {
constexpr const char* kPython = "/usr/bin/python3";
// The imports take seconds on a loaded machine; a server that is not
// listening by then is given up and the peers start on their own.
constexpr auto kStartLimit = std::chrono::seconds(60);

bool isSocket(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
}
}  // namespace

PythonPeers::PythonPeers(const std::string& wrapPrefix, const std::vector<std::string>& modules) : wrap_(wrapPrefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    if (base.back() != '/') base += '/';
    std::string pattern = base + "pypeers_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    socket_ = dir_ + "/server";
    std::string line = wrapPrefix + kPython + " " + BRIX_SOURCE_DIR + "/testsupport/peers/fork_server.py " + socket_;
    for (const std::string& m : modules) line += " " + m;
    server_ = ::popen((line + " >/dev/null 2>&1").c_str(), "w");
}

// The imports run while the test goes on; the first command waits for them.
bool PythonPeers::listening() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server_ == nullptr) return false;
    if (!waited_) {
        const auto until = std::chrono::steady_clock::now() + kStartLimit;
        while (!isSocket(socket_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        waited_ = true;
        up_ = isSocket(socket_);
    }
    return up_;
}

PythonPeers::~PythonPeers() {
    // Its standard input closed, the server removes its socket and ends;
    // scripts still running end on their own.
    if (server_ != nullptr) ::pclose(server_);
    if (!dir_.empty()) {
        ::unlink(socket_.c_str());
        ::rmdir(dir_.c_str());
    }
}

std::string PythonPeers::command(const std::string& script, const std::string& args) const {
    // The client runs anywhere: the script's child is the server's, in the
    // server's namespace.
    std::string line = listening() ? std::string(kPython) + " " + BRIX_SOURCE_DIR +
                                                "/testsupport/peers/fork_run.py " + socket_ + " " + script
                                          : wrap_ + kPython + " " + script;
    if (!args.empty()) line += " " + args;
    return line;
}

}  // namespace brix::test
