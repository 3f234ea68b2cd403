// The master functions against our slaves: TCP (libmodbus on the master's
// side) on loopback, and RTU over two byte-stream transports joined by a
// forwarder that stands for the RS485 line. The slaves serve a table that
// holds 0x0100 + reference in every register and 1 in every odd coil, and
// keeps what is written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "control/channels/modbus/HmserioRtu.h"
#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/channels/modbus/kit/MbusRtuMasterProtocol.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"
#include "control/channels/modbus/kit/MbusTcpMasterProtocol.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"
#include "control/channels/remote/recipe/Transport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

constexpr int kTableSize = 100;

class MemoryTable : public MbusDataTableInterface {
public:
    std::map<int, int> regs, coils;

    int readHoldingRegistersTable(int first, short* v, int n) override {
        if (first + n - 1 > kTableSize) return kIllegalAddress;
        for (int k = 0; k < n; ++k) v[k] = static_cast<short>(regs.count(first + k) ? regs[first + k] : 0x0100 + first + k);
        return kServed;
    }
    int readCoilsTable(int first, char* v, int n) override {
        if (first + n - 1 > kTableSize) return kIllegalAddress;
        for (int k = 0; k < n; ++k) v[k] = static_cast<char>(coils.count(first + k) ? coils[first + k] : (first + k) % 2);
        return kServed;
    }
    int writeHoldingRegistersTable(int first, const short* v, int n) override {
        if (first + n - 1 > kTableSize) return kIllegalAddress;
        for (int k = 0; k < n; ++k) regs[first + k] = static_cast<std::uint16_t>(v[k]);
        return kServed;
    }
    int writeCoilsTable(int first, const char* v, int n) override {
        if (first + n - 1 > kTableSize) return kIllegalAddress;
        for (int k = 0; k < n; ++k) coils[first + k] = v[k] != 0 ? 1 : 0;
        return kServed;
    }
};

// Runs every master operation once against a slave at unit 3 whose table
// is `table`, addresses counted from zero.
void exerciseMaster(MbusMasterFunctions& m, MemoryTable& table) {
    m.configureCountFromZero();
    short regs[3] = {};
    ASSERT_EQ(m.readMultipleRegisters(3, 9, regs, 3), MbusMasterFunctions::kOk);
    EXPECT_EQ(std::vector<int>(regs, regs + 3), (std::vector<int>{0x010A, 0x010B, 0x010C}));
    int bits[10] = {};
    ASSERT_EQ(m.readCoils(3, 0, bits, 10), MbusMasterFunctions::kOk);
    EXPECT_EQ(std::vector<int>(bits, bits + 10), (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(m.writeSingleRegister(3, 4, -2), MbusMasterFunctions::kOk);
    EXPECT_EQ(table.regs[5], 0xFFFE);
    const short many[2] = {7, 8};
    EXPECT_EQ(m.writeMultipleRegisters(3, 19, many, 2), MbusMasterFunctions::kOk);
    EXPECT_EQ(table.regs[20], 7);
    EXPECT_EQ(table.regs[21], 8);
    EXPECT_EQ(m.writeCoil(3, 1, 1), MbusMasterFunctions::kOk);
    EXPECT_EQ(table.coils[2], 1);
    const int pattern[9] = {0, 1, 1, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(m.forceMultipleCoils(3, 40, pattern, 9), MbusMasterFunctions::kOk);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(table.coils[41 + k], pattern[k]) << k;
    // Beyond the table: the slave's exception 02.
    EXPECT_EQ(m.readMultipleRegisters(3, 99, regs, 2), MbusMasterFunctions::kException);
    EXPECT_EQ(m.lastException(), 2);
    // The table keeps the defaults for input registers: refused too.
    EXPECT_EQ(m.readInputRegisters(3, 0, regs, 1), MbusMasterFunctions::kException);
    // Counts outside the protocol's limits never leave the master.
    EXPECT_EQ(m.readMultipleRegisters(3, 0, regs, 0), MbusMasterFunctions::kFailed);
}

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(MasterTest, TcpMasterReadsWritesAndSeesExceptionsAndAClosedConnection) {
    MemoryTable table;
    MbusTcpSlaveProtocol slave;
    const int port = freePort();
    slave.setPort(port);
    ASSERT_EQ(slave.addDataTable(3, &table), 0);
    ASSERT_EQ(slave.startupServer(), 0);
    std::atomic<bool> serving{true};
    std::thread loop([&] {
        while (serving) slave.serverLoop();
        slave.shutdownServer();
    });

    MbusTcpMasterProtocol master;
    master.setPort(port);
    ASSERT_EQ(master.openProtocol("127.0.0.1"), MbusMasterFunctions::kOk);
    exerciseMaster(master, table);
    // A unit without a table: the slave answers gateway exception 0x0B.
    short r = 0;
    EXPECT_EQ(master.readMultipleRegisters(4, 0, &r, 1), MbusMasterFunctions::kException);
    EXPECT_EQ(master.lastException(), 0x0B);

    serving = false;
    loop.join();
    EXPECT_EQ(master.readMultipleRegisters(3, 0, &r, 1), MbusMasterFunctions::kClosed);
    EXPECT_FALSE(master.isOpen());
    EXPECT_EQ(master.openProtocol("127.0.0.1"), MbusMasterFunctions::kFailed) << "nothing listens any more";
}

// Two transports joined as one RS485 line: what one side sends, the other
// receives.
class Line {
public:
    Line() : a_(std::make_shared<FlowTransport>()), b_(std::make_shared<FlowTransport>()) {
        a_->init(64);
        b_->init(64);
        thread_ = std::thread([this] {
            while (!stop_) {
                move(*a_, *b_);
                move(*b_, *a_);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~Line() {
        stop_ = true;
        thread_.join();
    }
    std::shared_ptr<FlowTransport> a() { return a_; }
    std::shared_ptr<FlowTransport> b() { return b_; }

private:
    // The refill skips a pass while a reader holds the stream: it runs on
    // every pass, as the 4 ms interface cycle's does.
    static void move(FlowTransport& from, FlowTransport& to) {
        Recipe::OneBuffer f;
        while (from.get(&f)) to.push(f);
        to.update(false);
    }
    std::shared_ptr<FlowTransport> a_, b_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MasterTest, RtuMasterOverTheLineReachesTheRtuSlave) {
    Line line;
    HmserioRtu masterPort(line.a());
    HmserioRtu slavePort(line.b());
    MemoryTable table;
    MbusRtuSlaveProtocol slave;
    slave.setHmSerialPort(&slavePort);
    slave.setTimeout(100);
    ASSERT_EQ(slave.addDataTable(3, &table), 0);
    ASSERT_EQ(slave.startupServer("", 115200, 8, 1, 0), 0);
    std::thread loop([&] {
        while (slave.serverLoop() == 0) {
        }
    });

    MbusRtuMasterProtocol master;
    master.setHmSerialPort(&masterPort);
    ASSERT_EQ(master.openProtocol("", 115200, 8, 1, 0), MbusMasterFunctions::kOk);
    exerciseMaster(master, table);
    // Another unit stays silent: the master's reply time-out.
    short r = 0;
    EXPECT_EQ(master.readMultipleRegisters(9, 0, &r, 1), MbusMasterFunctions::kFailed);

    slave.shutdownServer();
    loop.join();
    master.closeProtocol();
    EXPECT_FALSE(master.isOpen());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
