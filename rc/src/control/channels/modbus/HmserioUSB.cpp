/*
 * Drives a serial device through a non-blocking descriptor. config must succeed before bytes can
 * move: it opens the device, makes it raw and only then publishes the descriptor in fd, which the
 * other operations use. send loops until its bytes are written or its waiting allowance is spent,
 * while both receive calls share a single read that never waits. Closing goes through closePort,
 * also from the destructor, a new config and a failed flush.
 */
#include "control/channels/modbus/HmserioUSB.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rc::control {

namespace {

// One line per trace, written whole so that traces of two ports do not mix.
void trace(const char* label, const std::uint8_t* bytes, int count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line(label);
    // Each byte takes three characters, plus one for the newline: 0x0A 0xFF is written as "0a ff "
    // after the label.
    line.reserve(line.size() + static_cast<std::size_t>(count) * 3 + 1);
    for (int i = 0; i < count; ++i) {
        line.push_back(kHex[bytes[i] >> 4]);
        line.push_back(kHex[bytes[i] & 0x0F]);
        line.push_back(' ');
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void settingsFailed(const char* call) {
    // Taken first, because the output calls below may change errno.
    const int e = errno;
    std::printf("Error %d from %s: %s\n", e, call, std::strerror(e));
    std::fflush(stdout);
}

// Raw 8N1 at 115200 baud, reads returning at once.
void makeRaw(struct termios& tty) {
    cfsetispeed(&tty, B115200);
    cfsetospeed(&tty, B115200);
    // CSIZE masks all the character-size bits, so it has to be cleared before CS8 is set;
    // otherwise bits of the old size could remain.
    tty.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tty.c_cflag |= CS8 | CREAD | CLOCAL;
    tty.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    // Modbus frames are binary: no byte may be turned into another or taken
    // as a control character.
    tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL);
    tty.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR);
    tty.c_cc[VMIN] = 0;
    tty.c_cc[VTIME] = 0;
}

}  // namespace

HmserioUSB::HmserioUSB(std::shared_ptr<FlowTransport> transport, std::string device)
    : transport_(std::move(transport)), device_(std::move(device)) {}

HmserioUSB::~HmserioUSB() { closePort(); }

// Leaves fd as it is, so isOpen stays false after this call until config has succeeded.
int HmserioUSB::openPort(const char*) { return kOk; }

void HmserioUSB::closePort() {
    // The exchange hands the descriptor to exactly one caller; a repeated call gets -1 and closes
    // nothing.
    const int old = fd.exchange(-1);
    if (old >= 0) ::close(old);
}

bool HmserioUSB::isOpen() { return fd != -1; }

int HmserioUSB::config(long, int, int, int, int) {
    // A second config opens the device afresh instead of leaking the first.
    closePort();
    // Non-blocking, so that a device that takes no more output cannot hold
    // the protocol's thread in a write.
    const int f = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        const int e = errno;
        std::fprintf(stderr, "Error %d opening %s: %s\n", e, device_.c_str(), std::strerror(e));
        return kConfigFailed;
    }
    // The current settings are the starting point, so that makeRaw changes just the flags it names
    // and keeps the rest.
    if (::tcgetattr(f, &tty_) != 0) {
        settingsFailed("tcgetattr");
        ::close(f);
        return kConfigFailed;
    }
    makeRaw(tty_);
    if (::tcsetattr(f, TCSANOW, &tty_) != 0) {
        settingsFailed("tcsetattr");
        ::close(f);
        return kConfigFailed;
    }
    // Stored only once the settings are in force; until then the failure paths close the local
    // descriptor and the port still counts as closed.
    fd = f;
    return kOk;
}

int HmserioUSB::send(const std::uint8_t* buffer, int length, int) {
    const int f = fd;
    if (f < 0 || length < 0 || (length > 0 && buffer == nullptr)) return kConfigFailed;
    trace("write:", buffer, length);
    int done = 0;
    int waitedMs = 0;
    while (done < length) {
        // Continues after the bytes already accepted: if 6 of 10 went out, the next write offers
        // the 4 from buffer + 6.
        const ssize_t n = ::write(f, buffer + done, static_cast<std::size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return kConfigFailed;
        // The device's output queue is full: wait for room, within a bound.
        if (waitedMs >= kSendLimitMs) return kConfigFailed;
        pollfd p{f, POLLOUT, 0};
        constexpr int kStepMs = 10;
        if (::poll(&p, 1, kStepMs) < 0 && errno != EINTR) return kConfigFailed;
        // Counts a full step even when poll returns early, and progress does not reset it: the
        // whole call gets at most 1000 / 10 = 100 waits.
        waitedMs += kStepMs;
    }
    return kOk;
}

int HmserioUSB::readOnce(std::uint8_t* buffer, int length, const char* label) {
    // An empty request succeeds even while the port is closed.
    if (length == 0) return kOk;
    const int f = fd;
    if (f < 0 || length < 0 || buffer == nullptr) return kTimeout;
    ssize_t n;
    do {
        n = ::read(f, buffer, static_cast<std::size_t>(length));
    } while (n < 0 && errno == EINTR);
    if (n > 0) trace(label, buffer, static_cast<int>(n));
    // A short read is a time-out, yet its bytes are already in the buffer and gone from the
    // device's queue: 3 of 8 waiting bytes are delivered with kTimeout.
    return n == length ? kOk : kTimeout;
}

int HmserioUSB::receive(std::uint8_t* buffer, int length, int) { return readOnce(buffer, length, "receive:"); }

int HmserioUSB::receiveByte(std::uint8_t* buffer, int) { return readOnce(buffer, 1, "receiveByte:"); }

int HmserioUSB::flush() {
    // On a closed port the descriptor is -1, so tcflush fails and the result is kConfigFailed.
    if (::tcflush(fd, TCIOFLUSH) != 0) {
        const int e = errno;
        std::fprintf(stderr, "Error flushing the buffer: %s\n", std::strerror(e));
        closePort();
        return kConfigFailed;
    }
    return kOk;
}

int HmserioUSB::drain() {
    if (::tcdrain(fd) != 0) std::fprintf(stderr, "Error draining the output buffer\n");
    return kOk;
}

int HmserioUSB::setRts() { return kOk; }

int HmserioUSB::clearRts() {
    const int f = fd;
    int lines = 0;
    // TIOCMSET replaces the whole set of modem lines, so the present state is read first and only
    // RTS is taken out; the other outputs, such as DTR, keep their level.
    if (::ioctl(f, TIOCMGET, &lines) != 0) {
        std::fprintf(stderr, "Error getting port status\n");
        return kRtsFailed;
    }
    lines &= ~TIOCM_RTS;
    if (::ioctl(f, TIOCMSET, &lines) != 0) {
        std::fprintf(stderr, "Error clearing RTS line\n");
        return kRtsFailed;
    }
    return kOk;
}

}  // namespace rc::control
