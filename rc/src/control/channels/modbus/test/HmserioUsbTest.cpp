// The serial-port hook over an operating-system serial device, with a
// pseudo-terminal pair standing in for the USB adapter: the adapter opens
// the pair's terminal end by name, the test plays the device on the other
// end. Bytes go both ways unchanged (binary bytes a terminal would turn into
// others or take as control characters included), reads never wait and
// never take more than asked, and an RTU slave served through the adapter
// drops an overlong run of garbage in bounded frames and still answers the
// request after it. The frames' CRCs are the CRC-16/MODBUS check values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "control/channels/modbus/HmserioUSB.h"
#include "control/channels/modbus/DataProvider.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal pair: `device` is the name the adapter opens, `far`
// the device's side the test writes and reads.
class PtyPair {
public:
    PtyPair() {
        char name[128] = {};
        if (::openpty(&far_, &near_, name, nullptr, nullptr) == 0) device_ = name;
        if (far_ >= 0) ::fcntl(far_, F_SETFL, ::fcntl(far_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        if (far_ >= 0) ::close(far_);
        if (near_ >= 0) ::close(near_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !device_.empty(); }
    const std::string& device() const { return device_; }

    void deviceSends(const Bytes& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(far_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else waitFor(POLLOUT);
        }
    }
    // What arrived at the device within about `limit`, at least `want` bytes
    // when they come.
    Bytes deviceReceives(std::size_t want, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            std::uint8_t buffer[512];
            const ssize_t n = ::read(far_, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
            else waitFor(POLLIN);
        }
        return got;
    }

private:
    void waitFor(short events) {
        pollfd p{far_, events, 0};
        ::poll(&p, 1, 10);
    }
    int far_ = -1;
    int near_ = -1;
    std::string device_;
};

// Until the adapter has `want` bytes waiting (the terminal layer hands the
// far end's bytes over on its own work queue): polls without reading.
bool waiting(const PtyPair&, HmserioUSB& port, int want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (std::chrono::steady_clock::now() < end) {
        int n = 0;
        if (::ioctl(port.fd, FIONREAD, &n) == 0 && n >= want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = mbus::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

TEST(HmserioUsbTest, OpensOnlyInConfigAndReportsADeviceThatIsNotThere) {
    HmserioUSB missing(nullptr, "/nonexistent/ttyUSB9");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.openPort("ignored"), HmSerialPort::kOk);
    EXPECT_FALSE(missing.isOpen()) << "openPort opens nothing";
    EXPECT_EQ(missing.config(9600, 7, 2, 1, 0), HmSerialPort::kConfigFailed);
    EXPECT_FALSE(missing.isOpen());
    std::uint8_t b = 0;
    EXPECT_EQ(missing.receiveByte(&b, 1000000), HmSerialPort::kTimeout);
    EXPECT_EQ(missing.send(&b, 1, 0), HmSerialPort::kConfigFailed) << "nothing went out";

    EXPECT_STREQ(HmserioUSB::kDevice, "/dev/ttyUSB0");
    HmserioUSB usb(nullptr);
    EXPECT_EQ(usb.device(), "/dev/ttyUSB0");
}

TEST(HmserioUsbTest, BytesPassBothWaysUnchangedAndReadsNeverWaitOrOverrun) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    HmserioUSB port(nullptr, pty.device());
    // The arguments are not used: the line is always 115200 8N1.
    ASSERT_EQ(port.config(9600, 7, 2, 2, 0), HmSerialPort::kOk);
    ASSERT_TRUE(port.isOpen());
    struct termios tty {};
    ASSERT_EQ(::tcgetattr(port.fd, &tty), 0);
    EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B115200));
    EXPECT_EQ(tty.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tty.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tty.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tty.c_cc[VMIN], 0);
    EXPECT_EQ(tty.c_cc[VTIME], 0);

    // CR, NL, XON, XOFF, interrupt, end of file, delete: a cooked terminal
    // would change or swallow each of these.
    const Bytes binary = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F, 0x00, 0xFF, 0x0D};
    ASSERT_EQ(port.send(binary.data(), static_cast<int>(binary.size()), 0), HmSerialPort::kOk);
    EXPECT_EQ(pty.deviceReceives(binary.size()), binary) << "controller to device";

    pty.deviceSends(binary);
    ASSERT_TRUE(waiting(pty, port, static_cast<int>(binary.size())));
    Bytes got(binary.size(), 0xEE);
    EXPECT_EQ(port.receive(got.data(), static_cast<int>(got.size()), 0), HmSerialPort::kOk);
    EXPECT_EQ(got, binary) << "device to controller";

    // Nothing waiting: the answer comes at once, whatever the time-out.
    std::uint8_t one = 0;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(port.receiveByte(&one, 1000000), HmSerialPort::kTimeout);
    EXPECT_EQ(port.receive(got.data(), 4, 1000000), HmSerialPort::kTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "a bound against a wait";

    // Fewer than asked: what came is copied out, the result is a time-out.
    pty.deviceSends({0x21, 0x22});
    ASSERT_TRUE(waiting(pty, port, 2));
    Bytes four(4, 0xEE);
    EXPECT_EQ(port.receive(four.data(), 4, 0), HmSerialPort::kTimeout);
    EXPECT_EQ(four, (Bytes{0x21, 0x22, 0xEE, 0xEE}));

    // An overlong burst: each read takes only what was asked for into a
    // buffer of exactly that size; the rest waits, and flush drops it.
    pty.deviceSends(Bytes(3000, 0x5A));
    ASSERT_TRUE(waiting(pty, port, 16));
    std::vector<std::uint8_t> exact(8);
    EXPECT_EQ(port.receive(exact.data(), 8, 0), HmSerialPort::kOk);
    EXPECT_EQ(exact, Bytes(8, 0x5A));
    EXPECT_EQ(port.receiveByte(&one, 0), HmSerialPort::kOk);
    EXPECT_EQ(port.receive(exact.data(), -5, 0), HmSerialPort::kTimeout) << "a negative length reads nothing";
    EXPECT_EQ(port.receive(exact.data(), 0, 0), HmSerialPort::kOk);
    EXPECT_EQ(port.flush(), HmSerialPort::kOk);
    EXPECT_TRUE(port.isOpen());
    int pending = -1;
    ASSERT_EQ(::ioctl(port.fd, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 0) << "flush dropped the rest";

    EXPECT_EQ(port.setRts(), HmSerialPort::kOk);
    EXPECT_EQ(port.drain(), HmSerialPort::kOk);

    // A second config opens the device afresh.
    const int first = port.fd;
    ASSERT_EQ(port.config(0, 0, 0, 0, 0), HmSerialPort::kOk);
    EXPECT_EQ(::fcntl(first, F_GETFD) == -1 || port.fd == first, true) << "the first descriptor was closed";

    port.closePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.fd.load(), -1);
    EXPECT_EQ(port.receiveByte(&one, 0), HmSerialPort::kTimeout);
    EXPECT_EQ(port.send(binary.data(), 1, 0), HmSerialPort::kConfigFailed);
    // A failed flush closes the port; drain reports and succeeds.
    EXPECT_EQ(port.flush(), HmSerialPort::kConfigFailed);
    EXPECT_EQ(port.drain(), HmSerialPort::kOk);
    EXPECT_EQ(port.clearRts(), HmSerialPort::kRtsFailed);
}

// The slave takes its bytes through the adapter as they are waiting: a
// burst of 300 bytes of an unknown function code is cut into frames of at
// most the slave's frame size and dropped (no CRC fits), and the request
// that follows is answered.
TEST(HmserioUsbTest, RtuSlaveOverTheDeviceDropsAnOverlongBurstAndAnswersTheNextRequest) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    StatusSnapshot::s_data_block = DataBlock();
    StatusSnapshot::s_data_block.robotState = 6;
    HmserioUSB port(nullptr, pty.device());
    MbusRtuSlaveProtocol slave;
    DataProvider table;
    ASSERT_EQ(slave.addDataTable(5, &table), MbusRtuSlaveProtocol::kOk);
    slave.setHmSerialPort(&port);
    ASSERT_EQ(slave.startupServer("ignored", 115200, 8, 1, 0), MbusRtuSlaveProtocol::kOk);
    ASSERT_TRUE(port.isOpen());

    pty.deviceSends(Bytes(300, 0xFF));
    ASSERT_TRUE(waiting(pty, port, 300));
    int passes = 0;
    int left = 300;
    while (left > 0 && passes < 10) {
        EXPECT_EQ(slave.serverLoop(), MbusRtuSlaveProtocol::kOk);
        ++passes;
        ::ioctl(port.fd, FIONREAD, &left);
    }
    EXPECT_EQ(left, 0);
    EXPECT_GE(passes, 2) << "no frame is longer than " << MbusRtuSlaveProtocol::kMaxFrame;
    EXPECT_TRUE(pty.deviceReceives(1, std::chrono::milliseconds(100)).empty()) << "garbage is not answered";

    const Bytes request = withCrc({5, 3, 0, 1, 0, 1});
    pty.deviceSends(request);
    ASSERT_TRUE(waiting(pty, port, static_cast<int>(request.size())));
    EXPECT_EQ(slave.serverLoop(), MbusRtuSlaveProtocol::kOk);
    EXPECT_EQ(pty.deviceReceives(7), withCrc({5, 3, 2, 0, 6}));

    slave.shutdownServer();
    EXPECT_FALSE(port.isOpen());
    StatusSnapshot::s_data_block = DataBlock();
}

}  // namespace
}  // namespace rc::control
