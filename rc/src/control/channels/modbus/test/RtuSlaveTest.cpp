// The Modbus RTU side over a byte-stream transport stand-in: a real
// FlowTransport without its board, the test standing where the board is
// (push and update hand it received bytes, get takes what was sent). The
// frames' CRCs are the CRC-16/MODBUS check values, not our own output.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "control/channels/modbus/HmserioRtu.h"
#include "control/channels/modbus/MbSlaveThreadRtu.h"
#include "control/channels/modbus/kit/MbusRtuSlaveProtocol.h"
#include "control/model/StatusSnapshot.h"
#include "control/channels/remote/recipe/Transport.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The board side of the transport. Received frames reach the byte stream
// through the refill, which skips a pass while a reader holds the stream:
// where a reader runs on its own thread, a Refill repeats it as the 4 ms
// interface cycle does.
void lineReceives(FlowTransport& t, const Bytes& bytes) {
    Recipe::OneBuffer f;
    f.len = static_cast<std::int32_t>(bytes.size());
    for (std::size_t k = 0; k < bytes.size(); ++k) f.data[k] = bytes[k];
    t.push(f);
    t.update(false);
}

class Refill {
public:
    explicit Refill(std::shared_ptr<FlowTransport> t) : t_(std::move(t)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                t_->update(false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Refill() {
        stop_ = true;
        thread_.join();
    }

private:
    std::shared_ptr<FlowTransport> t_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Bytes lineSent(FlowTransport& t) {
    Bytes out;
    Recipe::OneBuffer f;
    while (t.get(&f)) out.insert(out.end(), f.data, f.data + f.len);
    return out;
}

std::shared_ptr<FlowTransport> standIn() {
    auto t = std::make_shared<FlowTransport>();
    t->init(64);
    return t;
}

TEST(RtuFrameTest, Crc16IsTheModbusCheckValue) {
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(mbus::crc16(check.data(), check.size()), 0x4B37);
    // Read ten holding registers of unit 1 from address 0: CRC C5 CD on the
    // line, low byte first.
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    EXPECT_EQ(mbus::crc16(request.data(), request.size()), 0xCDC5);
}

TEST(HmserioRtuTest, ReceiveAssemblesFragmentsAndReportsAShortFrame) {
    struct Case {
        const char* name;
        std::vector<Bytes> fragments;
        int length;
        int timeOutUs;
        int result;
        Bytes got;
    };
    const Case cases[] = {
        {"fragments in order", {{1, 2}, {3}, {4, 5}}, 5, 1000, HmSerialPort::kOk, {1, 2, 3, 4, 5}},
        {"short at the time-out", {{9, 8}}, 4, 300, HmSerialPort::kTimeout, {9, 8}},
        {"below one poll: one attempt", {{7}}, 1, 50, HmSerialPort::kOk, {7}},
        {"nothing, negative time-out", {}, 0, -100, HmSerialPort::kOk, {}},
        {"nothing", {}, 2, 50, HmSerialPort::kTimeout, {}},
    };
    for (const Case& c : cases) {
        auto t = standIn();
        HmserioRtu port(t);
        for (const Bytes& p : c.fragments) lineReceives(*t, p);
        Bytes buffer(8, 0xEE);
        EXPECT_EQ(port.receive(buffer.data(), c.length, c.timeOutUs), c.result) << c.name;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(c.got.size())), c.got) << c.name;
    }
}

TEST(HmserioRtuTest, OpenCloseSendAndFlush) {
    auto t = standIn();
    HmserioRtu port(t);
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.openPort("any name"), HmSerialPort::kOk);
    EXPECT_TRUE(port.isOpen());
    port.closePort();
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.openPort(""), HmSerialPort::kOk);
    EXPECT_TRUE(port.isOpen());

    const Bytes out = {0x11, 0x22, 0x33};
    EXPECT_EQ(port.send(out.data(), 3, 0), HmSerialPort::kOk);
    EXPECT_EQ(lineSent(*t), out);
    // A transport without a recipe takes nothing: the protocol is told.
    HmserioRtu unloaded(std::make_shared<FlowTransport>());
    EXPECT_EQ(unloaded.send(out.data(), 3, 0), HmSerialPort::kConfigFailed);

    EXPECT_EQ(port.flush(), HmSerialPort::kOk) << "nothing received";
    lineReceives(*t, {1, 2, 3});
    EXPECT_EQ(port.flush(), HmSerialPort::kOk);
    std::uint8_t b = 0;
    EXPECT_EQ(port.receiveByte(&b, 0), HmSerialPort::kTimeout) << "flushed bytes are gone";
}

// Until `pred` holds or about `limit` of wall time passed: the slave's
// thread polls the transport on wall time.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

Bytes withCrc(Bytes frame) {
    const std::uint16_t crc = mbus::crc16(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    return frame;
}

class RtuSlaveTest : public ::testing::Test {
protected:
    void SetUp() override { StatusSnapshot::s_data_block = DataBlock(); }
    void TearDown() override { StatusSnapshot::s_data_block = DataBlock(); }
};

TEST_F(RtuSlaveTest, AnswersItsUnitOnlyAndEndsOnShutdown) {
    auto t = standIn();
    Refill refill(t);
    HmserioRtu port(t);
    MbSlaveThreadRtu slave;
    slave.slaveId = 5;
    slave.getProtocol()->setHmSerialPort(&port);
    StatusSnapshot::s_data_block.robotState = 6;
    StatusSnapshot::s_data_block.wordRegisterInputs[0] = 0x1234;
    slave.run();
    ASSERT_TRUE(eventually([&] { return port.isOpen(); }));

    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;  // empty: none
    };
    Bytes badCrc = withCrc({5, 3, 0, 1, 0, 1});
    badCrc.back() ^= 0xFF;
    const Case cases[] = {
        {"robot state of unit 5", withCrc({5, 3, 0, 1, 0, 1}), withCrc({5, 3, 2, 0, 6})},
        {"word inputs 1-2", withCrc({5, 3, 0, 8, 0, 2}), withCrc({5, 3, 4, 0x12, 0x34, 0, 0})},
        {"unmapped register", withCrc({5, 3, 0, 120, 0, 1}), withCrc({5, 0x83, 2})},
        {"write coil 1", withCrc({5, 5, 0, 0, 0xFF, 0}), withCrc({5, 5, 0, 0, 0xFF, 0})},
        {"unknown function", withCrc({5, 0x11}), withCrc({5, 0x91, 1})},
        {"another unit", withCrc({7, 3, 0, 1, 0, 1}), {}},
        {"broadcast", withCrc({0, 5, 0, 1, 0xFF, 0}), {}},
        {"wrong CRC", badCrc, {}},
    };
    for (const Case& c : cases) {
        lineReceives(*t, c.request);
        if (c.answer.empty()) {
            // The next request's answer comes first: nothing was sent for
            // this one.
            lineReceives(*t, withCrc({5, 3, 0, 1, 0, 1}));
            Bytes got;
            ASSERT_TRUE(eventually([&] {
                const Bytes more = lineSent(*t);
                got.insert(got.end(), more.begin(), more.end());
                return !got.empty();
            })) << c.name;
            EXPECT_EQ(got, withCrc({5, 3, 2, 0, 6})) << c.name;
            continue;
        }
        Bytes got;
        ASSERT_TRUE(eventually([&] {
            const Bytes more = lineSent(*t);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= c.answer.size();
        })) << c.name;
        EXPECT_EQ(got, c.answer) << c.name;
    }
    EXPECT_EQ(StatusSnapshot::s_data_block.funBoolRegisterInputs[0], 1);
    EXPECT_EQ(StatusSnapshot::s_data_block.funBoolRegisterInputs[1], 0) << "the broadcast was dropped";

    slave.shutdownServer();
    EXPECT_FALSE(port.isOpen());
    // A bound against a hang, not a timing: a loaded machine may take a while.
    EXPECT_TRUE(eventually([&] { return !slave.getProtocol()->running.load(); }, std::chrono::milliseconds(20000)));
}

TEST_F(RtuSlaveTest, UnitIdsTheProtocolRefusesEndTheStart) {
    struct Case {
        const char* name;
        int id;
        int code;
    };
    const Case cases[] = {
        {"unit 0 is the broadcast", 0, MbusSlaveServer::kNoTable},
        {"every unit includes 0", -1, MbusSlaveServer::kNoTable},
        {"above 255", 256, MbusSlaveServer::kIllegalArgument},
        {"below -1", -2, MbusSlaveServer::kIllegalArgument},
    };
    for (const Case& c : cases) {
        auto t = standIn();
        HmserioRtu port(t);
        MbSlaveThreadRtu slave;
        slave.slaveId = c.id;
        slave.getProtocol()->setHmSerialPort(&port);
        EXPECT_EQ(slave.startupServer(), c.code) << c.name;
        slave.run();
        EXPECT_TRUE(eventually([&] { return !slave.getProtocol()->running.load(); })) << c.name;
        EXPECT_FALSE(port.isOpen()) << c.name;
    }
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
