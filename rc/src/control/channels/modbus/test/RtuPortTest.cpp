// Modbus RTU master on the RS485 ports: the frames the master puts on the
// line (CRC-16/MODBUS from a bitwise reference, itself checked against the
// standard check value), the RTU device's polling and its write failures,
// the port manager's modes, start failures and document, that no manager
// or device lock is held while a request waits on the line, and the
// controller port as RTU master against a pymodbus RTU server on the far
// end of a pseudo-terminal pair (test/peers/modbus_rtu_server.py), the
// port's transport bridged to the near end as the board moves the bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/channels/modbus/MbSlaveThreadRtu.h"
#include "control/channels/modbus/ModbusRtuManager.h"
#include "control/channels/modbus/kit/HmSerialPort.h"
#include "control/channels/modbus/kit/MbusRtuMasterProtocol.h"
#include "control/channels/modbus/master/MbMasterNodeRtu.h"
#include "control/channels/remote/recipe/Transport.h"

extern char** environ;

namespace rc::control {
namespace {

using RtuBytes = std::vector<std::uint8_t>;
constexpr std::int32_t kRtuNoValue = MbMasterNodeFun::kNoValue;

// CRC-16/MODBUS bit by bit: reflected polynomial 0xA001, initial 0xFFFF.
std::uint16_t rtuReferenceCrc(const RtuBytes& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

RtuBytes rtuFrame(RtuBytes body) {
    const std::uint16_t crc = rtuReferenceCrc(body);
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));  // low byte first on the line
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    return body;
}

template <class Pred>
bool rtuEventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// A serial line whose far end the test plays: it keeps every frame sent,
// answers from a queue, can refuse sends, and can hold a receive until the
// test releases it.
class ScriptedRtuLine : public HmSerialPort {
public:
    int openPort(const char*) override {
        fd = 0;
        return kOk;
    }
    void closePort() override { fd = -1; }
    bool isOpen() override { return fd != -1; }
    int send(const std::uint8_t* buffer, int length, int) override {
        std::lock_guard<std::mutex> lock(mu);
        if (refuse) return kConfigFailed;
        sent.emplace_back(buffer, buffer + length);
        if (autoAnswer) queueAnswer(sent.back());
        return kOk;
    }
    int receive(std::uint8_t* buffer, int length, int) override {
        std::unique_lock<std::mutex> lock(mu);
        if (hold) {
            waiting = true;
            cv.wait(lock, [&] { return !hold; });
            waiting = false;
        }
        for (int k = 0; k < length; ++k) {
            if (answer.empty()) return kTimeout;
            buffer[k] = answer.front();
            answer.pop_front();
        }
        return kOk;
    }
    int receiveByte(std::uint8_t* buffer, int timeOutUs) override { return receive(buffer, 1, timeOutUs); }
    int flush() override { return kOk; }

    void release() {
        std::lock_guard<std::mutex> lock(mu);
        hold = false;
        cv.notify_all();
    }

    // The far end's answer to a request: a read of one item gives 42 (a
    // register) or 1 (a bit); a single write is echoed.
    void queueAnswer(const RtuBytes& request) {
        const std::uint8_t fn = request[1];
        RtuBytes body;
        if (fn == 3 || fn == 4) body = {request[0], fn, 2, 0, 42};
        else if (fn == 1 || fn == 2) body = {request[0], fn, 1, 1};
        else if (fn == 5 || fn == 6) body = RtuBytes(request.begin(), request.begin() + 6);
        else return;
        const RtuBytes frame = rtuFrame(body);
        answer.insert(answer.end(), frame.begin(), frame.end());
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<RtuBytes> sent;
    std::deque<std::uint8_t> answer;
    bool refuse = false;
    bool autoAnswer = false;
    bool hold = false;
    bool waiting = false;
};

TEST(RtuFrameLayoutTest, TheReferenceCrcIsTheModbusCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(rtuReferenceCrc(RtuBytes(check.begin(), check.end())), 0x4B37);
}

TEST(RtuFrameLayoutTest, EveryRequestIsUnitPduAndCrcLowByteFirst) {
    struct RtuFrameCase {
        const char* name;
        int (*call)(MbusRtuMasterProtocol&);
        RtuBytes body;    // unit and PDU as the protocol lays them out
        RtuBytes answer;  // unit and PDU of the slave's answer
    };
    const RtuFrameCase cases[] = {
        {"read holding 0x006B x1 of unit 17",
         [](MbusRtuMasterProtocol& m) { short v = 0; return m.readMultipleRegisters(17, 0x6B, &v, 1); },
         {17, 3, 0x00, 0x6B, 0x00, 0x01}, {17, 3, 2, 0x12, 0x34}},
        {"read input 8 x1", [](MbusRtuMasterProtocol& m) { short v = 0; return m.readInputRegisters(1, 8, &v, 1); },
         {1, 4, 0, 8, 0, 1}, {1, 4, 2, 0, 7}},
        {"read coil 19", [](MbusRtuMasterProtocol& m) { int v = 0; return m.readCoils(1, 19, &v, 1); },
         {1, 1, 0, 19, 0, 1}, {1, 1, 1, 1}},
        {"read discrete 196", [](MbusRtuMasterProtocol& m) { int v = 0; return m.readInputDiscretes(1, 196, &v, 1); },
         {1, 2, 0, 196, 0, 1}, {1, 2, 1, 0}},
        {"coil 172 on", [](MbusRtuMasterProtocol& m) { return m.writeCoil(1, 172, 5); },
         {1, 5, 0, 172, 0xFF, 0}, {1, 5, 0, 172, 0xFF, 0}},
        {"register 1 = 3", [](MbusRtuMasterProtocol& m) { return m.writeSingleRegister(1, 1, 3); },
         {1, 6, 0, 1, 0, 3}, {1, 6, 0, 1, 0, 3}},
        {"registers 1.. = 10, -2", [](MbusRtuMasterProtocol& m) {
             const short v[2] = {10, -2};
             return m.writeMultipleRegisters(1, 1, v, 2);
         },
         {1, 16, 0, 1, 0, 2, 4, 0, 10, 0xFF, 0xFE}, {1, 16, 0, 1, 0, 2}},
        {"coils 19.. = 1,0,1", [](MbusRtuMasterProtocol& m) {
             const int v[3] = {1, 0, 1};
             return m.forceMultipleCoils(1, 19, v, 3);
         },
         {1, 15, 0, 19, 0, 3, 1, 0x05}, {1, 15, 0, 19, 0, 3}},
    };
    for (const RtuFrameCase& c : cases) {
        ScriptedRtuLine line;
        const RtuBytes answer = rtuFrame(c.answer);
        line.answer.assign(answer.begin(), answer.end());
        MbusRtuMasterProtocol master;
        master.configureCountFromZero();
        master.setHmSerialPort(&line);
        ASSERT_EQ(master.openProtocol("rtu_port", 115200, 8, 1, 0), MbusMasterFunctions::kOk);
        EXPECT_EQ(c.call(master), MbusMasterFunctions::kOk) << c.name;
        ASSERT_EQ(line.sent.size(), 1u) << c.name;
        EXPECT_EQ(line.sent[0], rtuFrame(c.body)) << c.name;
    }
    // An answer whose CRC is wrong is no answer; a refused send is a failure.
    ScriptedRtuLine line;
    RtuBytes bad = rtuFrame({1, 3, 2, 0, 1});
    bad.back() ^= 0x01;
    line.answer.assign(bad.begin(), bad.end());
    MbusRtuMasterProtocol master;
    master.setHmSerialPort(&line);
    master.openProtocol("rtu_port", 115200, 8, 1, 0);
    short v = 0;
    EXPECT_EQ(master.readMultipleRegisters(1, 1, &v, 1), MbusMasterFunctions::kFailed);
    line.refuse = true;
    EXPECT_EQ(master.writeSingleRegister(1, 1, 3), MbusMasterFunctions::kFailed);
}

// One RTU device on a scripted line, in its manager, as a port has it.
class RtuDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        manage_.modbus_add_node("tool", false);
        node_ = manage_.find_node("tool");
        manage_.getProtocol("tool")->setHmSerialPort(&line_);
    }
    void TearDown() override {
        line_.release();
        manage_.modbus_delete_node("tool");
        EXPECT_TRUE(rtuEventually([&] { return !node_->polling.load(); }));
    }
    ScriptedRtuLine line_;
    MbMasterNodesManageRTU manage_;
    MbMasterNodesManageFun::NodePtr node_;
};

TEST_F(RtuDeviceTest, ARefusedWriteIsReportedAndTheNextRequestStillGoes) {
    manage_.modbus_add_signal("tool", 2, 4, MbMasterNodeFun::kHoldingRegister, "reg");
    EXPECT_FALSE(node_->polling.load()) << "a port's device is added without a thread";
    {
        std::lock_guard<std::mutex> lock(line_.mu);
        line_.refuse = true;
    }
    manage_.modbus_set_write("reg", static_cast<std::int16_t>(7));
    ASSERT_EQ(manage_.modbus_enable_node("tool"), 0);
    ASSERT_TRUE(rtuEventually([&] { return node_->failedWrites.load() == 1; }))
        << "the refused send counts as a failed write";
    EXPECT_EQ(node_->find_signal_name("reg")->operation, 0) << "and is not repeated";
    {
        std::lock_guard<std::mutex> lock(line_.mu);
        line_.refuse = false;
        line_.autoAnswer = true;
    }
    manage_.modbus_set_write("reg", static_cast<std::int16_t>(9));
    ASSERT_TRUE(rtuEventually([&] {
        std::lock_guard<std::mutex> lock(line_.mu);
        for (const RtuBytes& f : line_.sent)
            if (f == rtuFrame({2, 6, 0, 4, 0, 9})) return true;  // zero-based address, unit 2
        return false;
    }));
    ASSERT_TRUE(rtuEventually([&] { return node_->find_signal_name("reg")->operation == 0; }));
    EXPECT_EQ(node_->failedWrites.load(), 1u) << "the answered write is no failure";
}

TEST_F(RtuDeviceTest, NoLockIsHeldWhileARequestWaitsOnTheLine) {
    manage_.modbus_add_signal("tool", 1, 0, MbMasterNodeFun::kHoldingRegister, "held");
    manage_.modbus_set_signal_update_freqency("held", 100);
    {
        std::lock_guard<std::mutex> lock(line_.mu);
        line_.hold = true;
        line_.autoAnswer = true;
    }
    ASSERT_EQ(manage_.modbus_enable_node("tool"), 0);
    ASSERT_TRUE(rtuEventually([&] {
        std::lock_guard<std::mutex> lock(line_.mu);
        return line_.waiting;
    })) << "the read waits for its answer";
    // Every caller gets through while the exchange is still pending; a
    // lock held across it would keep these from returning until release.
    auto callers = std::async(std::launch::async, [&] {
        manage_.modbus_set_write("held", static_cast<std::int16_t>(3));
        manage_.modbus_add_signal("tool", 1, 1, MbMasterNodeFun::kCoil, "other");
        return manage_.modbus_get_signal_status("held");
    });
    ASSERT_EQ(callers.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(callers.get(), kRtuNoValue);
    {
        std::lock_guard<std::mutex> lock(line_.mu);
        EXPECT_TRUE(line_.waiting) << "the exchange was still pending";
    }
    line_.release();
    ASSERT_TRUE(rtuEventually([&] { return manage_.modbus_get_signal_status("held") == 42; }));
    // Disabled, the port's device ends its loop and nothing keeps a value.
    manage_.modbus_disable_node("tool");
    ASSERT_TRUE(rtuEventually([&] { return !node_->polling.load(); }));
    EXPECT_EQ(manage_.modbus_get_signal_status("held"), kRtuNoValue);
}

std::string rtuDocument(ModbusRtuManager& m) {
    rapidjson::Document doc;
    m.toDom(doc);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);
    return text.GetString();
}

std::shared_ptr<FlowTransport> rtuLoadedTransport() {
    auto t = std::make_shared<FlowTransport>();
    t->init(64);
    return t;
}

TEST(RtuPortManagerTest, ModesIdsAndUnknownPorts) {
    ModbusRtuManager m(rtuLoadedTransport(), rtuLoadedTransport());
    EXPECT_EQ(rtuDocument(m),
              R"({"modbus":[{"type":"controller","slave_id":1,"s_or_m":"master","enable":false,"signal":[]},)"
              R"({"type":"tool","slave_id":1,"s_or_m":"master","enable":false,"signal":[]}]})");
    struct RtuPortCall {
        const char* name;
        int (*call)(ModbusRtuManager&);
        int result;
    };
    const RtuPortCall calls[] = {
        {"mode of an unknown port", [](ModbusRtuManager& x) { return x.setRtuSM("Tool", "slave"); }, -1},
        {"id of an unknown port", [](ModbusRtuManager& x) { return x.setRtuSlaveId("rs485", 3); }, -1},
        {"enable an unknown port", [](ModbusRtuManager& x) { return x.enable(""); }, -1},
        {"only \"master\" selects master", [](ModbusRtuManager& x) { return x.setRtuSM("tool", "Master"); }, 0},
        {"slave id 7", [](ModbusRtuManager& x) { return x.setRtuSlaveId("tool", 7); }, 0},
        {"the tool slave starts", [](ModbusRtuManager& x) { return x.setEnable("tool", true); }, 0},
        {"enabled again: nothing", [](ModbusRtuManager& x) { return x.enable("tool"); }, 0},
        {"no mode change while enabled", [](ModbusRtuManager& x) { return x.setRtuSM("tool", "master"); }, -1},
        {"no id change while enabled", [](ModbusRtuManager& x) { return x.setRtuSlaveId("tool", 9); }, -1},
    };
    for (const RtuPortCall& c : calls) EXPECT_EQ(c.call(m), c.result) << c.name;
    EXPECT_TRUE(m.inUse(ModbusRtuManager::kToolIndex));
    EXPECT_FALSE(m.inUse(ModbusRtuManager::kControllerIndex));
    EXPECT_TRUE(m.slave("tool")->getProtocol()->running.load());
    EXPECT_EQ(rtuDocument(m),
              R"({"modbus":[{"type":"controller","slave_id":1,"s_or_m":"master","enable":false,"signal":[]},)"
              R"({"type":"tool","slave_id":7,"s_or_m":"slave","enable":true,"signal":[]}]})");
    EXPECT_EQ(m.setEnable("tool", false), 0);
    EXPECT_FALSE(m.inUse(ModbusRtuManager::kToolIndex));
    EXPECT_EQ(m.setRtuSlaveId("tool", 9), 0) << "disabled, the id may change";
    EXPECT_TRUE(rtuEventually([&] { return !m.slave("tool")->getProtocol()->running.load(); }));
}

TEST(RtuPortManagerTest, APortWhoseStartFailsReportsItAndStaysDisabled) {
    ModbusRtuManager m(rtuLoadedTransport(), rtuLoadedTransport());
    ASSERT_EQ(m.setRtuSM("controller", "slave"), 0);
    ASSERT_EQ(m.setRtuSlaveId("controller", 256), 0);  // no unit above 255
    EXPECT_NE(m.enable("controller"), 0);
    EXPECT_FALSE(m.inUse(ModbusRtuManager::kControllerIndex));
    EXPECT_FALSE(m.slave("controller")->getProtocol()->running.load());
    ASSERT_EQ(m.setRtuSlaveId("controller", 3), 0);
    EXPECT_EQ(m.enable("controller"), 0) << "with a valid id the same port starts";
    EXPECT_TRUE(m.inUse(ModbusRtuManager::kControllerIndex));
}

TEST(RtuPortManagerTest, LoadTakesEitherOrderResetsPollingAndStartsWhatIsEnabled) {
    ModbusRtuManager m(rtuLoadedTransport(), std::make_shared<FlowTransport>());
    rapidjson::Document doc;
    doc.Parse(R"({"modbus":[
        {"type":"tool","slave_id":4,"s_or_m":"master","enable":true,
         "signal":[{"name":"t1","addr":5,"slave":2,"type":3,"frequence":50,"value":7}]},
        {"type":"serial","slave_id":9,"s_or_m":"slave","enable":true},
        {"type":"controller","slave_id":6,"s_or_m":"slave","enable":true}]})");
    ASSERT_FALSE(doc.HasParseError());
    m.fromDom(doc);
    EXPECT_TRUE(m.inUse(ModbusRtuManager::kToolIndex));
    EXPECT_TRUE(m.inUse(ModbusRtuManager::kControllerIndex));
    EXPECT_TRUE(m.slave("controller")->getProtocol()->running.load()) << "the slave started while loading";
    const auto toolDevice = m.master("tool")->find_node("tool");
    EXPECT_TRUE(toolDevice->polling.load());
    // The tool transport refuses every send (it has no recipe): the loop
    // reads nothing and the value stays unknown.
    EXPECT_EQ(rtuDocument(m),
              R"({"modbus":[{"type":"controller","slave_id":6,"s_or_m":"slave","enable":true,"signal":[]},)"
              R"({"type":"tool","slave_id":4,"s_or_m":"master","enable":true,"signal":[)"
              R"({"name":"t1","addr":5,"slave":2,"type":3,"frequence":10,"value":65536}]}]})");
    EXPECT_EQ(m.disable("tool"), 0);
    EXPECT_EQ(m.disable("controller"), 0);
    EXPECT_TRUE(rtuEventually([&] { return !toolDevice->polling.load(); }));
}

// The pymodbus RTU server on the far end of a pseudo-terminal pair, with
// the near end's bytes carried to and from a transport as a board would.
class RtuPtyPeer {
public:
    explicit RtuPtyPeer(std::shared_ptr<FlowTransport> transport) : transport_(std::move(transport)) {}
    ~RtuPtyPeer() {
        stop_ = true;
        if (bridge_.joinable()) bridge_.join();
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        for (int fd : {near_, far_, out_})
            if (fd >= 0) ::close(fd);
    }

    bool start() {
        near_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (near_ < 0 || ::grantpt(near_) != 0 || ::unlockpt(near_) != 0) return false;
        const std::string farPath = ::ptsname(near_);
        // Held open, so the near end never reads a hang-up between the
        // server's opening and closing of its side.
        far_ = ::open(farPath.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        if (far_ < 0 || ::tcgetattr(near_, &raw) != 0) return false;
        ::cfmakeraw(&raw);
        ::tcsetattr(near_, TCSANOW, &raw);
        ::tcsetattr(far_, TCSANOW, &raw);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return false;
        out_ = pipeFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::string script = std::string(BRIX_SOURCE_DIR) + "/rc/src/control/channels/modbus/test/peers/modbus_rtu_server.py";
        std::string python = BRIX_PYTHON3;
        std::string tty = farPath;
        char* argv[] = {python.data(), script.data(), tty.data(), nullptr};
        const int spawned = posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (spawned != 0) {
            pid_ = -1;
            return false;
        }
        bridge_ = std::thread([this] { carry(); });
        // Ready once it has said so; the line itself is opened just after,
        // and the master's polling retries until the server answers.
        pollfd p{out_, POLLIN, 0};
        char word[8] = {};
        return ::poll(&p, 1, 60000) == 1 && ::read(out_, word, sizeof word - 1) > 0 &&
               std::string(word).rfind("ready", 0) == 0;
    }

private:
    void carry() {
        while (!stop_) {
            Recipe::OneBuffer f;
            while (transport_->get(&f)) {
                for (int off = 0; off < f.len;) {
                    const ssize_t n = ::write(near_, f.data + off, static_cast<std::size_t>(f.len - off));
                    if (n <= 0) break;
                    off += static_cast<int>(n);
                }
            }
            pollfd p{near_, POLLIN, 0};
            if (::poll(&p, 1, 1) == 1 && (p.revents & POLLIN)) {
                Recipe::OneBuffer in;
                const ssize_t n = ::read(near_, in.data, 64);
                if (n > 0) {
                    in.len = static_cast<std::int32_t>(n);
                    transport_->push(in);
                }
            }
            transport_->update(false);
        }
    }

    std::shared_ptr<FlowTransport> transport_;
    int near_ = -1, far_ = -1, out_ = -1;
    pid_t pid_ = -1;
    std::atomic<bool> stop_{false};
    std::thread bridge_;
};

TEST(RtuPortManagerTest, TheControllerPortPollsAndWritesAPymodbusRtuServer) {
    const auto line = rtuLoadedTransport();
    ModbusRtuManager m(line, rtuLoadedTransport());
    RtuPtyPeer peer(line);
    ASSERT_TRUE(peer.start()) << "the pymodbus RTU server did not start";

    const auto master = m.master("controller");
    // The server's table, zero-based: registers 200 + address, bits on at
    // even addresses; it answers unit 7 only.
    struct RtuPeerSignal {
        const char* name;
        std::int32_t unit, addr, type, expected;
    };
    const RtuPeerSignal signals[] = {
        {"hr4", 7, 4, MbMasterNodeFun::kHoldingRegister, 204},
        {"ir9", 7, 9, MbMasterNodeFun::kInputRegister, 209},
        {"co2", 7, 2, MbMasterNodeFun::kCoil, 1},
        {"di3", 7, 3, MbMasterNodeFun::kDiscreteInput, 0},
        {"hr10", 7, 10, MbMasterNodeFun::kHoldingRegister, 210},
        {"hr11", 7, 11, MbMasterNodeFun::kHoldingRegister, 211},
        {"hr12", 7, 12, MbMasterNodeFun::kHoldingRegister, 212},
        {"co5", 7, 5, MbMasterNodeFun::kCoil, 0},
        {"other unit", 9, 4, MbMasterNodeFun::kHoldingRegister, kRtuNoValue},
    };
    for (const RtuPeerSignal& s : signals) {
        master->modbus_add_signal("controller", s.unit, s.addr, s.type, s.name);
        master->modbus_set_signal_update_freqency(s.name, 100);
    }
    ASSERT_EQ(m.setRtuSM("controller", "master"), 0);
    ASSERT_EQ(m.enable("controller"), 0);
    EXPECT_TRUE(m.inUse(ModbusRtuManager::kControllerIndex));
    const auto allRead = [&] {
        for (const RtuPeerSignal& s : signals)
            if (master->modbus_get_signal_status(s.name) != s.expected) return false;
        return true;
    };
    ASSERT_TRUE(rtuEventually(allRead, std::chrono::seconds(120)))
        << "hr4 " << master->modbus_get_signal_status("hr4") << ", co2 " << master->modbus_get_signal_status("co2");

    // Writes go first in a pass; the server keeps them and they read back.
    master->modbus_set_write("hr4", static_cast<std::int16_t>(-5));
    const std::int32_t three[3] = {1, 70000, -2};  // 70000 goes as its low 16 bits, 4464
    master->modbus_set_write("hr10", three, 3);
    master->modbus_set_write("co5", static_cast<std::int16_t>(1));
    const auto written = [&] {
        return master->modbus_get_signal_status("hr4") == -5 && master->modbus_get_signal_status("hr10") == 1 &&
               master->modbus_get_signal_status("hr11") == 4464 && master->modbus_get_signal_status("hr12") == -2 &&
               master->modbus_get_signal_status("co5") == 1;
    };
    ASSERT_TRUE(rtuEventually(written, std::chrono::seconds(120)));
    EXPECT_EQ(master->find_node("controller")->failedWrites.load(), 0u);
    EXPECT_EQ(master->modbus_get_signal_status("other unit"), kRtuNoValue) << "a unit nobody answers stays unknown";

    // Disabled, the port is free again and its values are unknown.
    ASSERT_EQ(m.disable("controller"), 0);
    EXPECT_FALSE(m.inUse(ModbusRtuManager::kControllerIndex));
    const auto device = master->find_node("controller");
    ASSERT_TRUE(rtuEventually([&] { return !device->polling.load(); }));
    EXPECT_EQ(master->modbus_get_signal_status("hr4"), kRtuNoValue);
}

}  // namespace
}  // namespace rc::control
