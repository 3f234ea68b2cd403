// The master functions against our slaves: TCP (libmodbus on the master's
// side) on loopback, and RTU over two byte-stream transports joined by a
// forwarder that stands for the RS485 line. The slaves serve a table that
// holds 0x0100 + reference in every register and 1 in every odd coil, and
// keeps what is written.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "TestPorts.h"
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

TEST(MasterTest, TcpMasterReadsWritesAndSeesExceptionsAndAClosedConnection) {
    MemoryTable table;
    MbusTcpSlaveProtocol slave;
    const int port = brix::test::unusedLoopbackPort();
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

// A Modbus TCP slave on loopback that answers read-holding-register
// requests (0x0100 + address in every register) the way `answer` makes it:
// it is given the request's number (from 0, over every connection), the
// request's ADU and the answer's, and sends the answer in pieces with
// pauses of its choosing.
class ScriptedSlave {
public:
    struct Piece {
        std::vector<std::uint8_t> bytes;
        int pauseMsBefore = 0;
    };
    using Answer = std::function<std::vector<Piece>(int index, const std::vector<std::uint8_t>& request,
                                                    std::vector<std::uint8_t> answer)>;

    explicit ScriptedSlave(Answer answer) : answer_(std::move(answer)) {
        listen_ = brix::test::listenerSocket(0, 4);
        port_ = brix::test::boundPort(listen_);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSlave() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    // Waits up to 50 ms for `fd` to be readable; false once stopped.
    bool readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) return true;
        }
        return false;
    }
    bool readAll(int fd, std::uint8_t* into, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            if (!readable(fd)) return false;
            const ssize_t got = ::recv(fd, into + done, n - done, 0);
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    void serve() {
        while (readable(listen_)) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            for (;;) {
                std::vector<std::uint8_t> request(7);
                if (!readAll(fd, request.data(), 7)) break;
                const std::size_t body = static_cast<std::size_t>((request[4] << 8) | request[5]) - 1;
                request.resize(7 + body);
                if (!readAll(fd, request.data() + 7, body)) break;
                const int address = (request[8] << 8) | request[9];
                const int count = (request[10] << 8) | request[11];
                std::vector<std::uint8_t> answer(request.begin(), request.begin() + 7);
                answer[4] = 0;
                answer[5] = static_cast<std::uint8_t>(3 + 2 * count);
                answer.push_back(request[7]);
                answer.push_back(static_cast<std::uint8_t>(2 * count));
                for (int k = 0; k < count; ++k) {
                    answer.push_back(0x01);
                    answer.push_back(static_cast<std::uint8_t>(address + k));
                }
                for (const Piece& piece : answer_(index_++, request, answer)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMsBefore));
                    if (!piece.bytes.empty()) (void)!::send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
                }
            }
            ::close(fd);
        }
    }

    Answer answer_;
    int listen_ = -1;
    int port_ = 0;
    int index_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A slave whose first answer goes wrong: the master fails that read (or
// reads it right), never takes one register's value for another's, and the
// next read, on the same connection or a new one, gives the register's own.
TEST(MasterTest, TcpMasterNeverTakesAnAnswerThatIsNotTheOneToItsRequest) {
    using Piece = ScriptedSlave::Piece;
    struct Case {
        const char* name;
        ScriptedSlave::Answer first;
        bool firstFails;
        bool reconnects;
    };
    const Case cases[] = {
        {"late: comes after the master's time-out, before its next request",
         [](int, const auto&, auto answer) { return std::vector<Piece>{{answer, 1500}}; }, true, false},
        {"another transaction id",
         [](int, const auto&, auto answer) {
             answer[0] ^= 0x5A;
             return std::vector<Piece>{{answer, 0}};
         },
         true, false},
        {"fed a byte every 200 ms: whole only after the time-out",
         [](int, const auto&, auto answer) {
             std::vector<Piece> pieces;
             for (std::uint8_t b : answer) pieces.push_back({{b}, 200});
             return pieces;
         },
         true, true},
        {"a header whose length is past the protocol's bound",
         [](int, const auto&, auto answer) {
             answer[4] = 0x10;
             return std::vector<Piece>{{answer, 0}};
         },
         true, true},
        {"two answers in one, both with the request's id",
         [](int, const auto&, auto answer) {
             std::vector<std::uint8_t> twice = answer;
             twice.insert(twice.end(), answer.begin(), answer.end());
             return std::vector<Piece>{{twice, 0}};
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSlave slave([&](int index, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t> answer) {
            if (index == 0) return c.first(index, request, answer);
            return std::vector<Piece>{{answer, 0}};
        });
        MbusTcpMasterProtocol master;
        master.configureCountFromZero();
        master.setPort(slave.port());
        ASSERT_EQ(master.openProtocol("127.0.0.1"), MbusMasterFunctions::kOk);
        short r = 0;
        const int first = master.readMultipleRegisters(3, 10, &r, 1);
        if (c.firstFails) {
            EXPECT_EQ(first, MbusMasterFunctions::kFailed);
        } else {
            EXPECT_EQ(first, MbusMasterFunctions::kOk);
            EXPECT_EQ(r, 0x010A);
        }
        EXPECT_EQ(!master.isOpen(), c.reconnects);
        if (!master.isOpen()) { ASSERT_EQ(master.openProtocol("127.0.0.1"), MbusMasterFunctions::kOk); }
        // Whatever of the first answer is still on its way comes before this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.firstFails ? 1500 : 0));
        for (int address : {20, 30}) {
            r = 0;
            EXPECT_EQ(master.readMultipleRegisters(3, address, &r, 1), MbusMasterFunctions::kOk) << address;
            EXPECT_EQ(r, 0x0100 + address) << address;
        }
        EXPECT_EQ(slave.connections(), c.reconnects ? 2 : 1);
    }
}

// A write is made only when the slave echoes it (function, address, and
// value or quantity): an answer that says anything else is a failed write,
// on a connection that stays in step for the next request.
TEST(MasterTest, TcpMasterTakesAWriteOnlyForTheSlavesEcho) {
    using Piece = ScriptedSlave::Piece;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& pdu)> change;  // of the request's first five PDU bytes
        int expected;
    };
    const Case cases[] = {
        {"the echo", [](std::vector<std::uint8_t>&) {}, MbusMasterFunctions::kOk},
        {"the function code alone", [](std::vector<std::uint8_t>& pdu) { pdu.resize(1); }, MbusMasterFunctions::kFailed},
        {"another address", [](std::vector<std::uint8_t>& pdu) { pdu[2] ^= 0x01; }, MbusMasterFunctions::kFailed},
        {"another value or quantity", [](std::vector<std::uint8_t>& pdu) { pdu[4] ^= 0x01; },
         MbusMasterFunctions::kFailed},
        {"the echo and a byte more", [](std::vector<std::uint8_t>& pdu) { pdu.push_back(0); },
         MbusMasterFunctions::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSlave slave([&](int, const std::vector<std::uint8_t>& request, std::vector<std::uint8_t> answer) {
            if (request[7] == 0x03) return std::vector<Piece>{{answer, 0}};
            std::vector<std::uint8_t> pdu(request.begin() + 7, request.begin() + 12);
            c.change(pdu);
            std::vector<std::uint8_t> adu(request.begin(), request.begin() + 7);
            adu[4] = 0;
            adu[5] = static_cast<std::uint8_t>(pdu.size() + 1);
            adu.insert(adu.end(), pdu.begin(), pdu.end());
            return std::vector<Piece>{{adu, 0}};
        });
        MbusTcpMasterProtocol master;
        master.configureCountFromZero();
        master.setPort(slave.port());
        ASSERT_EQ(master.openProtocol("127.0.0.1"), MbusMasterFunctions::kOk);
        const short registers[2] = {7, 8};
        const int coils[3] = {1, 0, 1};
        EXPECT_EQ(master.writeSingleRegister(1, 10, 0x1234), c.expected) << "single register";
        EXPECT_EQ(master.writeCoil(1, 11, 1), c.expected) << "single coil";
        EXPECT_EQ(master.writeMultipleRegisters(1, 12, registers, 2), c.expected) << "registers";
        EXPECT_EQ(master.forceMultipleCoils(1, 14, coils, 3), c.expected) << "coils";
        short r = 0;
        EXPECT_EQ(master.readMultipleRegisters(1, 20, &r, 1), MbusMasterFunctions::kOk);
        EXPECT_EQ(r, 0x0114);
        EXPECT_EQ(slave.connections(), 1);
    }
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
