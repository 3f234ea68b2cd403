// libFuzzer harness of the Modbus kit as its peers reach it. The first byte
// picks the side; the rest is a run of frames, each a length byte and that
// many bytes:
//   0 the TCP slave: one master connects over loopback and sends the frames
//     one after another, a pass of the server after each (so a frame cut in
//     two arrives in two passes), then half-closes; the server must answer
//     with whole Modbus TCP frames and end the connection;
//   1 the RTU slave: the frames' bytes are one stream on the line, served
//     until the line is silent; every answer must carry its CRC;
//   2 the RTU master: each frame is a call (its first byte: the function and
//     the count) and the slave's reply bytes to it; a write must succeed
//     only on the slave's echo of it;
//   3 the TCP master: the replies of all frames are the slave's whole stream
//     (then it half-closes), the calls made one after another against it.
// The TCP sides run in a network namespace of the harness's own where it
// may make one (as root): its thousands of connections a second leave
// TIME_WAIT entries that would otherwise hold port numbers other programs
// on the machine want to bind.
// The tables hold 64 references of each kind and refuse the others; a table
// handed a reference outside the protocol's counts, a master that reports
// success for a reply that is not one, or a sanitizer report is a finding.
#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/channels/modbus/kit/HmSerialPort.h"
#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/channels/modbus/kit/MbusPdu.h"
#include "control/channels/modbus/kit/MbusRtuMasterProtocol.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"
#include "control/channels/modbus/kit/MbusTcpMasterProtocol.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"

namespace {

using namespace rc::control;

void check(bool holds) {
    if (!holds) std::abort();
}

constexpr int kRefs = 64;

struct Table final : MbusDataTableInterface {
    std::array<short, kRefs> holding{};
    std::array<char, kRefs> coils{};
    static bool inside(int start, int count, int most) {
        check(count >= 1 && count <= most && start >= 1 && start <= 0x10000);
        return start + count - 1 <= kRefs;
    }
    int readHoldingRegistersTable(int start, short* regs, int count) override {
        if (!inside(start, count, mbus::kMaxReadRegisters)) return kIllegalAddress;
        std::memcpy(regs, holding.data() + start - 1, sizeof(short) * static_cast<std::size_t>(count));
        return kServed;
    }
    int readInputRegistersTable(int start, short* regs, int count) override {
        return readHoldingRegistersTable(start, regs, count);
    }
    int writeHoldingRegistersTable(int start, const short* regs, int count) override {
        if (!inside(start, count, mbus::kMaxWriteRegisters)) return kIllegalAddress;
        if (start == 13) return kDeviceFailure;
        std::memcpy(holding.data() + start - 1, regs, sizeof(short) * static_cast<std::size_t>(count));
        return kServed;
    }
    int readCoilsTable(int start, char* bits, int count) override {
        if (!inside(start, count, mbus::kMaxReadBits)) return kIllegalAddress;
        std::memcpy(bits, coils.data() + start - 1, static_cast<std::size_t>(count));
        return kServed;
    }
    int readInputDiscretesTable(int start, char* bits, int count) override {
        return readCoilsTable(start, bits, count);
    }
    int writeCoilsTable(int start, const char* bits, int count) override {
        if (!inside(start, count, mbus::kMaxWriteBits)) return kIllegalAddress;
        if (start == 13) return kIllegalValue;
        std::memcpy(coils.data() + start - 1, bits, static_cast<std::size_t>(count));
        return kServed;
    }
};

// The frames of the input after its first byte.
std::vector<std::vector<std::uint8_t>> frames(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::uint8_t>> out;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t n = data[at++];
        const std::size_t take = n < size - at ? n : size - at;
        out.emplace_back(data + at, data + at + take);
        at += take;
    }
    return out;
}

// A serial line: receiveByte hands out the bytes given, then times out;
// what is sent is kept.
struct Line final : HmSerialPort {
    std::vector<std::uint8_t> in;
    std::size_t next = 0;
    std::vector<std::vector<std::uint8_t>> sent;
    int receiveByte(std::uint8_t* b, int) override {
        if (next >= in.size()) return kTimeout;
        *b = in[next++];
        return kOk;
    }
    int send(const std::uint8_t* b, int n, int) override {
        sent.emplace_back(b, b + n);
        return kOk;
    }
};

// A loopback of the harness's own, once; the machine's otherwise.
void ownLoopback() {
    static const bool done = [] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        const bool up = ::ioctl(fd, SIOCGIFFLAGS, &lo) == 0 && (lo.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &lo) == 0);
        ::close(fd);
        check(up);
        return true;
    }();
    (void)done;
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    socklen_t n = sizeof a;
    check(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Each connection leaves a TIME_WAIT entry behind for a minute: at
// thousands a second they would use up the port numbers of one pair of
// addresses, so the connections come from addresses all over 127/8, each
// port chosen at the connect (which knows the whole pair) rather than at the
// bind, and a pair still taken is tried again from the next address.
int connectTo(int port) {
    static std::uint32_t next = 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000000u | (0x10000u + (next++ % 0x10000u)));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            // Each frame goes out at once, not held back for the last one's
            // acknowledgement.
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return fd;
        }
        ::close(fd);
    }
    check(false);
    return -1;
}

// Whole Modbus TCP answers, each echoing a header of a request.
void checkTcpAnswers(const std::vector<std::uint8_t>& got) {
    std::size_t at = 0;
    while (at + 7 <= got.size()) {
        const int protocol = (got[at + 2] << 8) | got[at + 3];
        const std::size_t length = static_cast<std::size_t>((got[at + 4] << 8) | got[at + 5]);
        check(protocol == 0 && length >= 3 && length <= 1 + mbus::kMaxPdu);
        at += 6 + length;
    }
    check(at == got.size());
}

void drain(int fd, std::vector<std::uint8_t>& got, bool& ended) {
    std::uint8_t b[1024];
    for (;;) {
        const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
            got.insert(got.end(), b, b + n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
        return;
    }
}

void tcpSlave(const std::vector<std::vector<std::uint8_t>>& in) {
    static Table table;
    static MbusTcpSlaveProtocol* server = [] {
        auto* s = new MbusTcpSlaveProtocol();
        s->setPort(freePort());
        s->addDataTable(1, &table);
        check(s->startupServer() == MbusSlaveServer::kOk);
        return s;
    }();
    const int fd = connectTo(server->getPort());
    for (int k = 0; k < 20 && server->connections() == 0; ++k) server->serverLoop();
    check(server->connections() == 1);
    std::vector<std::uint8_t> got;
    bool ended = false;
    for (const auto& f : in) {
        if (ended) break;
        if (f.empty()) continue;
        if (::send(fd, f.data(), f.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(f.size())) break;
        server->serverLoop();
        drain(fd, got, ended);
    }
    ::shutdown(fd, SHUT_WR);
    // A half-closed master gets what it is owed, then its connection ends.
    for (int k = 0; k < 300 && server->connections() != 0; ++k) {
        server->serverLoop();
        drain(fd, got, ended);
    }
    check(server->connections() == 0);
    drain(fd, got, ended);
    ::close(fd);
    checkTcpAnswers(got);
}

void rtuSlave(const std::vector<std::vector<std::uint8_t>>& in) {
    static Table table;
    Line line;
    for (const auto& f : in) line.in.insert(line.in.end(), f.begin(), f.end());
    MbusRtuSlaveProtocol slave;
    slave.setHmSerialPort(&line);
    slave.addDataTable(1, &table);
    slave.addDataTable(17, &table);
    check(slave.startupServer() == MbusSlaveServer::kOk);
    while (line.next < line.in.size()) check(slave.serverLoop() == MbusSlaveServer::kOk);
    for (const auto& a : line.sent) {
        check(a.size() >= 4 && a.size() <= MbusRtuSlaveProtocol::kMaxFrame);
        check(mbus::crc16(a.data(), a.size() - 2) == (a[a.size() - 2] | (a[a.size() - 1] << 8)));
    }
}

// One master call chosen by `call`; its result. For a write, `echo` gets the
// five bytes a slave confirms it with (function, address, value or
// quantity); it is left empty for a read.
int callMaster(MbusMasterFunctions& m, std::uint8_t call, std::vector<std::uint8_t>& echo) {
    const int count = 1 + (call >> 3);
    const int address = 1 + (call & 0x18);
    std::array<int, 32> bits{};
    std::array<short, 32> regs{};
    const auto confirm = [&](std::uint8_t fc, int value) {
        echo = {fc, 0, static_cast<std::uint8_t>(address - 1), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                static_cast<std::uint8_t>(value & 0xFF)};
    };
    echo.clear();
    int r = MbusMasterFunctions::kFailed;
    switch (call & 7) {
    case 0: r = m.readCoils(1, address, bits.data(), count); break;
    case 1: r = m.readInputDiscretes(1, address, bits.data(), count); break;
    case 2: r = m.readMultipleRegisters(1, address, regs.data(), count); break;
    case 3: r = m.readInputRegisters(1, address, regs.data(), count); break;
    case 4:
        confirm(mbus::kWriteSingleCoil, (call & 1) != 0 ? 0xFF00 : 0);
        r = m.writeCoil(1, address, call & 1);
        break;
    case 5:
        confirm(mbus::kWriteSingleRegister, static_cast<std::uint16_t>(static_cast<short>(call)));
        r = m.writeSingleRegister(1, address, static_cast<short>(call));
        break;
    case 6:
        confirm(mbus::kWriteMultipleCoils, count);
        r = m.forceMultipleCoils(1, address, bits.data(), count);
        break;
    default:
        confirm(mbus::kWriteMultipleRegisters, count);
        r = m.writeMultipleRegisters(1, address, regs.data(), count);
        break;
    }
    for (int v : bits) check(v == 0 || v == 1);
    return r;
}

void rtuMaster(const std::vector<std::vector<std::uint8_t>>& in) {
    Line line;
    MbusRtuMasterProtocol master;
    master.setHmSerialPort(&line);
    check(master.openProtocol("line", 115200, 8, 1, 0) == MbusMasterFunctions::kOk);
    for (const auto& f : in) {
        if (f.empty()) continue;
        line.in.assign(f.begin() + 1, f.end());
        line.next = 0;
        std::vector<std::uint8_t> echo;
        // A write is made only on the slave's echo (unit, echo, CRC).
        if (callMaster(master, f[0], echo) == MbusMasterFunctions::kOk && !echo.empty()) {
            check(line.in.size() >= 8 && std::equal(echo.begin(), echo.end(), line.in.begin() + 1));
        }
    }
}

void tcpMaster(const std::vector<std::vector<std::uint8_t>>& in) {
    // The master's side chooses its address: the slave's side takes turns
    // on many ports instead (see connectTo).
    constexpr int kListeners = 64;
    static int listeners[kListeners];
    static int ports[kListeners];
    static int turn = -1;
    if (turn < 0) {
        for (int k = 0; k < kListeners; ++k) {
            listeners[k] = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            check(::bind(listeners[k], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::listen(listeners[k], 4) == 0);
            socklen_t n = sizeof a;
            check(::getsockname(listeners[k], reinterpret_cast<sockaddr*>(&a), &n) == 0);
            ports[k] = ntohs(a.sin_port);
        }
    }
    turn = (turn + 1) % kListeners;
    const int listener = listeners[turn];
    const int port = ports[turn];
    MbusTcpMasterProtocol master;
    master.setPort(port);
    check(master.openProtocol("127.0.0.1") == MbusMasterFunctions::kOk);
    const int slave = ::accept(listener, nullptr, nullptr);
    check(slave >= 0);
    std::vector<std::uint8_t> stream;
    for (const auto& f : in)
        if (!f.empty()) stream.insert(stream.end(), f.begin() + 1, f.end());
    // The stream fits the socket's buffers, so the slave's side never waits.
    if (stream.size() > 16384) stream.resize(16384);
    check(stream.empty() || ::send(slave, stream.data(), stream.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(stream.size()));
    ::shutdown(slave, SHUT_WR);
    for (const auto& f : in) {
        if (f.empty()) continue;
        std::vector<std::uint8_t> echo;
        (void)callMaster(master, f[0], echo);
    }
    master.closeProtocol();
    ::close(slave);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ownLoopback();
    if (size == 0) return 0;
    const auto in = frames(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: tcpSlave(in); break;
    case 1: rtuSlave(in); break;
    case 2: rtuMaster(in); break;
    default: tcpMaster(in); break;
    }
    return 0;
}
