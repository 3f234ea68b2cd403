#include "TsharkCapture.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

std::uint32_t word(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The time (seconds since the epoch) of the last frame a growing pcapng
// file holds whole, read block by block by each block's own length from
// where the last reading stopped; -1 while it holds none (or is not one).
class LastFrame {
public:
    explicit LastFrame(const std::string& file) : file_(file) {}

    double read() {
        FILE* f = std::fopen(file_.c_str(), "rb");
        if (f == nullptr) return last_;
        if (std::fseek(f, offset_, SEEK_SET) == 0) {
            while (block(f)) {
            }
        }
        std::fclose(f);
        return last_;
    }

private:
    // One whole block, or false (a block dumpcap has not written out whole
    // yet is read again next time).
    bool block(FILE* f) {
        unsigned char head[8];
        if (std::fread(head, 1, sizeof head, f) != sizeof head) return false;
        const std::uint32_t type = word(head);
        const std::uint32_t length = word(head + 4);
        if (length < 12 || length % 4 != 0 || length > kMaxBlock) return false;
        body_.resize(length - 8);
        if (std::fread(body_.data(), 1, body_.size(), f) != body_.size()) return false;
        offset_ += static_cast<long>(length);
        if (type == 0x0A0D0D0A) {
            // A section in this machine's byte order, or none read at all.
            if (word(&body_[0]) != 0x1A2B3C4D) {
                offset_ = kNever;
                return false;
            }
            units_.clear();
        } else if (type == 1) {
            // The interface's options follow link type, reserved and snap
            // length; if_tsresol (9) gives the unit, microseconds without.
            double unit = 1e-6;
            std::size_t at = 8;
            while (at + 4 <= body_.size() - 4) {
                std::uint16_t code, size;
                std::memcpy(&code, &body_[at], 2);
                std::memcpy(&size, &body_[at + 2], 2);
                if (code == 0) break;
                if (code == 9 && size >= 1 && at + 5 <= body_.size()) {
                    const int v = body_[at + 4];
                    unit = (v & 0x80) != 0 ? std::ldexp(1.0, -(v & 0x7F)) : std::pow(10.0, -v);
                }
                at += 4 + (static_cast<std::size_t>(size) + 3) / 4 * 4;
            }
            if (units_.size() < kMaxInterfaces) units_.push_back(unit);
        } else if (type == 6 && body_.size() >= 12) {
            const std::uint32_t interface = word(&body_[0]);
            if (interface < units_.size()) {
                const std::uint64_t ticks = static_cast<std::uint64_t>(word(&body_[4])) << 32 | word(&body_[8]);
                last_ = static_cast<double>(ticks) * units_[interface];
            }
        }
        return true;
    }

    static constexpr std::uint32_t kMaxBlock = 1u << 24;
    static constexpr std::size_t kMaxInterfaces = 64;
    // An offset past any file: a file not in this machine's byte order is
    // not read again.
    static constexpr long kNever = 1L << 62;

    std::string file_;
    long offset_ = 0;
    std::vector<double> units_;
    std::vector<unsigned char> body_;
    double last_ = -1;
};

}  // namespace

void awaitCapture(const std::string& file, std::chrono::milliseconds limit) {
    const double since = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto end = std::chrono::steady_clock::now() + limit;
    constexpr auto kPoll = std::chrono::milliseconds(100);
    constexpr int kQuietPolls = 10;
    LastFrame frames(file);
    long size = fileSize(file);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPoll);
        if (frames.read() >= since) return;
        const long now = fileSize(file);
        quiet = now == size ? quiet + 1 : 0;
        size = now;
        if (quiet >= kQuietPolls) return;
    }
}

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
    awaitCapture(file_);
    ::kill(pid_, SIGINT);
    waitFor([&] { return ::kill(pid_, 0) != 0; }, std::chrono::milliseconds(10000));
    pid_ = -1;
}

}  // namespace brix::test
