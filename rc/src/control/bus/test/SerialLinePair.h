#pragma once
// A real serial line for the tests: a pseudo-terminal pair whose slave side
// the controller opens by its path, while the test plays the device (power
// board or teach pendant) on the master side. Also the device's view of the
// power-board frames, built from a CRC written here bit by bit, so that
// expectations never come from the controller's own frame builder.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rc::control::serialtest {

using Bytes = std::vector<std::uint8_t>;

class PtyLine {
public:
    PtyLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof(name)) != 0) throw std::runtime_error("no pty name");
        path_ = name;
        // Held open so that the line stays up while the controller reopens
        // it; raw from the start, so nothing is echoed or translated before
        // the controller has set the line up.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave_ < 0) throw std::runtime_error("no pty slave");
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ~PtyLine() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    const std::string& path() const { return path_; }

    // Device to controller; waits until the bytes can be read on the
    // controller's side.
    void send(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The bytes reach the controller's side of the line a moment later.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        int queued = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (::ioctl(slave_, FIONREAD, &queued) == 0 && queued >= static_cast<int>(bytes.size())) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // What the controller has written since the last call.
    // Reads until the line has been quiet for 10 ms.
    Bytes receive() {
        Bytes out;
        std::uint8_t chunk[512];
        int quiet_ms = 0;
        while (quiet_ms < 10) {
            const ssize_t n = ::read(master_, chunk, sizeof(chunk));
            if (n > 0) {
                out.insert(out.end(), chunk, chunk + n);
                quiet_ms = 0;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ++quiet_ms;
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

// CRC-16/XMODEM, one bit at a time.
inline std::uint16_t xmodem(const Bytes& bytes) {
    std::uint16_t reg = 0;
    for (std::uint8_t b : bytes) {
        reg ^= static_cast<std::uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) reg = (reg & 0x8000) ? static_cast<std::uint16_t>((reg << 1) ^ 0x1021) : static_cast<std::uint16_t>(reg << 1);
    }
    return reg;
}

// A frame as the power board sends it.
inline Bytes boardFrame(std::uint8_t code, const Bytes& payload) {
    Bytes f;
    f.reserve(payload.size() + 12);
    for (std::uint8_t b : {0xFF, 0xAA, 0xAA, 0xFF}) f.push_back(b);
    f.push_back(code);
    f.push_back(static_cast<std::uint8_t>(payload.size()));
    for (std::uint8_t b : payload) f.push_back(b);
    const std::uint16_t crc = xmodem(f);
    f.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    for (std::uint8_t b : {0xEE, 0x55, 0x55, 0xEE}) f.push_back(b);
    return f;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The frames in what the controller wrote, split by header and length byte.
inline std::vector<Bytes> splitFrames(const Bytes& stream) {
    std::vector<Bytes> frames;
    std::size_t i = 0;
    while (i + 12 <= stream.size()) {
        if (!(stream[i] == 0xFF && stream[i + 1] == 0xAA && stream[i + 2] == 0xAA && stream[i + 3] == 0xFF)) {
            ++i;
            continue;
        }
        const std::size_t len = stream[i + 5] + 12u;
        if (i + len > stream.size()) break;
        frames.emplace_back(stream.begin() + static_cast<long>(i), stream.begin() + static_cast<long>(i + len));
        i += len;
    }
    return frames;
}

// A pendant key frame: pressed ('1') or released ('0') and the key.
inline Bytes keyFrame(char state, char key) {
    return {0x02, 0x10, 0x3D, static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(key), 0x20};
}

}  // namespace rc::control::serialtest
