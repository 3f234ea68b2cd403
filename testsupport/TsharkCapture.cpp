#include "TsharkCapture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace brix::test {

namespace {

std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    return out;
}

long fileSize(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

// Waits up to `limit` for `done`.
template <typename Done>
void waitFor(Done done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

// tshark's notes (it warns when run as root) go to its error output, which
// is dropped.
std::string tsharkLines(const std::string& file, const std::string& display) {
    return output("tshark -n -r " + file + (display.empty() ? "" : " -Y '" + display + "'") + " 2>/dev/null");
}

int tsharkCount(const std::string& file, const std::string& display) {
    int n = 0;
    for (char c : tsharkLines(file, display)) n += c == '\n' ? 1 : 0;
    return n;
}

std::string tsharkFindings(const std::string& file, const std::string& display, std::size_t limit) {
    const std::string wrong = "(_ws.malformed || _ws.expert.severity >= warning)";
    return tsharkLines(file, display.empty() ? wrong : "(" + display + ") && " + wrong).substr(0, limit);
}

TsharkCapture::TsharkCapture(const std::string& interface, const std::string& file, const std::string& captureFilter)
    : file_(file) {
    const std::string pidFile = file + ".pid";
    const std::string filter = captureFilter.empty() ? "" : " -f '" + captureFilter + "'";
    std::remove(file.c_str());
    const int started = std::system(
        ("tshark -q -i " + interface + filter + " -w " + file + " >/dev/null 2>&1 & echo $! > " + pidFile).c_str());
    if (started == 0) {
        if (FILE* f = std::fopen(pidFile.c_str(), "r")) {
            if (std::fscanf(f, "%d", &pid_) != 1) pid_ = -1;
            std::fclose(f);
        }
    }
    std::remove(pidFile.c_str());
    // The capture runs once its file has its header.
    waitFor([&] { return fileSize(file_) > 0; }, std::chrono::milliseconds(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

TsharkCapture::~TsharkCapture() {
    stop();
    std::remove(file_.c_str());
}

bool TsharkCapture::started() const { return pid_ > 0 && fileSize(file_) > 0; }

void TsharkCapture::stop() {
    if (pid_ <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid_, SIGINT);
    waitFor([&] { return ::kill(pid_, 0) != 0; }, std::chrono::milliseconds(10000));
    pid_ = -1;
}

}  // namespace brix::test
