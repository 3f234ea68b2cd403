// The Modbus master devices: the manager's operations and its document with
// the polling threads held back (a manager whose enable starts none), then
// the polling loop against our TCP slave on loopback serving a table that
// records every write. Expected values come from the device model's rules
// (65536 = unknown, 1000 / (10 x frequency) passes, at most 256 items),
// never from the code's own output.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackClient.h"
#include "TestPorts.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/channels/modbus/kit/MbusDataTableInterface.h"
#include "control/channels/modbus/kit/MbusMasterFunctions.h"
#include "control/channels/modbus/kit/MbusTcpSlaveProtocol.h"
#include "control/channels/modbus/master/MbMasterNode.h"
#include "control/channels/modbus/master/MbMasterNodesManage.h"

namespace rc::control {
namespace {

using Views = std::vector<MbMasterNodeFun::SignalView>;
// The number lies one past the largest 16-bit pattern, 65535, so no register reading, signed or
// unsigned, can be mistaken for it. This is why values are compared as 32-bit integers.
constexpr std::int32_t kNo = MbMasterNodeFun::kNoValue;

// Devices are added and kept as the manager keeps them, but no thread ever
// polls them.
class QuietManage : public MbMasterNodesManage {
public:
    // The override sets the flag the tests look at and leaves out the thread, so a node's state
    // changes just through the test's own calls. An unknown key is passed over and still gives 0.
    int modbus_enable_node(const std::string& key) override {
        if (NodePtr n = find_node(key)) n->enabled = true;
        return 0;
    }
};

using rc::control::test::drainErrors;
using rc::control::test::drainedCodes;

// ASSERT_FALSE needs a void function and returns from this helper alone. After a text that does
// not parse, the caller runs on with the devices it had, and the test is already marked as failed.
void load(MbMasterNodesManage& m, const char* text) {
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(text).HasParseError()) << text;
    m.fromDom(doc);
}

TEST(MasterNodesDocumentTest, LoadAndWriteBack) {
    struct Case {
        const char* name;
        const char* loaded;
        const char* written;
    };
    // The written text is compared as a whole string, so the order of the keys and the absence of
    // spaces are part of what is expected, not just the values.
    const Case cases[] = {
        {"no device", R"({"device":[]})", R"({"device":[]})"},
        {"no device list", R"({})", R"({"device":[]})"},
        {"frequency and value are not read",
         R"({"device":[{"ip":"10.0.0.5","name":"press","signal":[{"name":"s1","addr":7,"slave":3,"type":3,"frequence":50,"value":7}]}]})",
         R"({"device":[{"ip":"10.0.0.5","name":"press","signal":[{"name":"s1","addr":7,"slave":3,"type":3,"frequence":10,"value":65536}]}]})"},
        {"absent numbers read 0 and an absent signal list is empty",
         R"({"device":[{"ip":"a","name":"","signal":[{"name":"x"}]},{"ip":"b","name":"n"}]})",
         R"({"device":[{"ip":"a","name":"","signal":[{"name":"x","addr":0,"slave":0,"type":0,"frequence":10,"value":65536}]},{"ip":"b","name":"n","signal":[]}]})"},
        {"a second entry of one address merges into the first and renames it",
         R"({"device":[{"ip":"a","name":"first","signal":[{"name":"x","type":1}]},{"ip":"a","name":"second","signal":[{"name":"y","type":2},{"name":"x","type":3}]}]})",
         R"({"device":[{"ip":"a","name":"second","signal":[{"name":"x","addr":0,"slave":0,"type":1,"frequence":10,"value":65536},{"name":"y","addr":0,"slave":0,"type":2,"frequence":10,"value":65536}]}]})"},
        {"an unknown type number is kept",
         R"({"device":[{"ip":"a","name":"","signal":[{"name":"x","type":9,"addr":65535,"slave":255}]}]})",
         R"({"device":[{"ip":"a","name":"","signal":[{"name":"x","addr":65535,"slave":255,"type":9,"frequence":10,"value":65536}]}]})"},
        {"a device whose name is no text ends the load there",
         R"({"device":[{"ip":"a","name":"ok"},{"ip":"b","name":5},{"ip":"c","name":"late"}]})",
         R"({"device":[{"ip":"a","name":"ok","signal":[]}]})"},
    };
    for (const Case& c : cases) {
        // Each row gets its own manager, so a device left by one document cannot show up in the
        // text of the next.
        QuietManage m;
        load(m, c.loaded);
        EXPECT_EQ(m.toString(), c.written) << c.name;
    }
}

TEST(MasterNodesDocumentTest, ALoadReplacesEveryDeviceAndEnablesThoseItAdds) {
    QuietManage m;
    m.modbus_add_node("old", false);
    // The handle is taken before the load because the manager gives null for the key afterwards.
    // It keeps the node reachable, so its quit flag can still be read.
    const auto old = m.find_node("old");
    load(m, R"({"device":[{"ip":"new","name":"n","signal":[]}]})");
    EXPECT_EQ(m.find_node("old"), nullptr);
    EXPECT_TRUE(old->quit.load()) << "the replaced device's thread must end";
    ASSERT_NE(m.find_node("new"), nullptr);
    EXPECT_TRUE(m.find_node("new")->enabled.load());
}

TEST(MasterNodesManageTest, DevicesAndSignals) {
    QuietManage m;
    EXPECT_EQ(m.modbus_add_node("a", true), 0);
    m.setNodeName("a", "first");
    // The second add asks for a disabled device on purpose: were it to reach the existing node,
    // the enabled check below would fail.
    EXPECT_EQ(m.modbus_add_node("a", false), 0);
    ASSERT_EQ(m.getMbMasterNode().size(), 1u) << "a key is added once";
    EXPECT_EQ(m.find_node("a")->getName(), "first") << "a second add changes nothing";
    EXPECT_TRUE(m.find_node("a")->enabled.load());

    // A signal for a key without a device creates an enabled, unnamed one.
    EXPECT_EQ(m.modbus_add_signal("b", 1, 10, MbMasterNodeFun::kHoldingRegister, "reg"), 0);
    ASSERT_NE(m.find_node("b"), nullptr);
    EXPECT_EQ(m.find_node("b")->getName(), "");
    EXPECT_TRUE(m.find_node("b")->enabled.load());
    // A name another device has: the first definition stands.
    EXPECT_EQ(m.modbus_add_signal("a", 2, 20, MbMasterNodeFun::kCoil, "reg"), 0);
    EXPECT_TRUE(m.find_node("a")->is_empty());
    // Signals are looked up by name alone, with no device key, so one name can stand for just one
    // signal in the whole manager. The refused add still returned 0, and the type shows which
    // definition stayed.
    EXPECT_EQ(m.find_node("b")->get_signal_type("reg"), MbMasterNodeFun::kHoldingRegister);
    // Until its first read a signal is unknown, and so is a name nobody has.
    EXPECT_EQ(m.modbus_get_signal_status("reg"), kNo);
    EXPECT_EQ(m.modbus_get_signal_status("nobody"), kNo);
    EXPECT_TRUE(m.signal_is_register("reg"));
    EXPECT_FALSE(m.signal_is_register("nobody"));
    EXPECT_TRUE(m.find_signal_name("reg"));

    m.modbus_add_signal("a", 4, 5, MbMasterNodeFun::kCoil, "coil");
    EXPECT_FALSE(m.signal_is_register("coil"));
    EXPECT_EQ(m.modbus_delete_signal("coil"), 0);
    EXPECT_FALSE(m.find_signal_name("coil"));
    EXPECT_EQ(m.modbus_delete_signal("coil"), 0) << "deleting what is gone changes nothing";

    // As the node leaves the manager with the delete, this handle is the way to see that its quit
    // flag was set and its signals were removed.
    const auto b = m.find_node("b");
    EXPECT_EQ(m.modbus_delete_node("b"), 0);
    EXPECT_EQ(m.find_node("b"), nullptr);
    EXPECT_TRUE(b->quit.load());
    EXPECT_TRUE(b->is_empty()) << "a deleted device's signals go with it";
    EXPECT_EQ(m.modbus_delete_node("b"), 0);
    m.modbus_add_node("c", true);
    EXPECT_EQ(m.modbus_delete_all(), 0);
    EXPECT_TRUE(m.getMbMasterNode().empty());
}

TEST(MasterNodesManageTest, UpdateRaisesTheUndefinedDeviceOrSignalRecord) {
    // The signal starts as slave 1, address 2, a coil, and the update asks for 7, 8 and a holding
    // register. All three fields differ, so each one shows whether it was taken over.
    QuietManage m;
    m.modbus_add_signal("a", 1, 2, MbMasterNodeFun::kCoil, "s");
    m.find_node("a")->set_signal_update_freqency("s", 50);
    // Records raised before this point must go first, or the first row would find codes that are
    // not its own.
    drainErrors();
    struct Case {
        const char* key;
        const char* name;
        std::int32_t result;
        const char* reason;  // the record's, which the caller is given
    };
    // Category 4 in the upper half-word, the number in the lower.
    const Case cases[] = {{"b", "s", 0x00040005, "Update signal error: Undefine device"},
                          {"a", "t", 0x00040006, "Update signal error: undefine signal"},
                          {"a", "s", 0, ""}};
    for (const Case& c : cases) {
        // The string starts empty in each row, so the successful row also shows that no reason is
        // given when nothing went wrong.
        std::string reason;
        EXPECT_EQ(m.modbus_update_signal(c.key, 7, 8, MbMasterNodeFun::kHoldingRegister, c.name, &reason), c.result)
            << c.key << "/" << c.name;
        EXPECT_EQ(reason, c.reason) << c.key << "/" << c.name;
        // The codes are taken out in every row, whatever its result. The last row expects an empty
        // list and would otherwise find the records 0x00040005 and 0x00040006 of the two rows
        // before it.
        const auto codes = drainedCodes();
        if (c.result == 0) {
            EXPECT_TRUE(codes.empty());
        } else {
            EXPECT_EQ(codes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.result)});
        }
    }
    const Views v = m.find_node("a")->signalViews();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].slave, 7);
    EXPECT_EQ(v[0].addr, 8);
    EXPECT_EQ(v[0].type, MbMasterNodeFun::kHoldingRegister);
    EXPECT_EQ(v[0].frequence, 50) << "an update keeps the frequency";
}

TEST(MasterNodesManageTest, ChangingTheAddressMovesNameAndSignalsAfresh) {
    QuietManage m;
    m.modbus_add_node("a", true);
    m.setNodeName("a", "press");
    m.modbus_add_signal("a", 1, 2, MbMasterNodeFun::kCoil, "s1");
    m.modbus_add_signal("a", 3, 4, MbMasterNodeFun::kHoldingRegister, "s2");
    // Frequency 60 and value 1 differ from what a new signal has, 10 and unknown. Finding the
    // defaults after the move proves that the signals were added anew and not carried over with
    // their state.
    m.find_node("a")->set_signal_update_freqency("s1", 60);
    m.find_node("a")->find_signal_name("s1")->value = 1;

    EXPECT_EQ(m.modbus_change_node_ip("a", "a"), 0);
    EXPECT_NE(m.find_node("a"), nullptr) << "equal keys change nothing";
    // A move from a key that has no device fails with -1 and must not leave an empty device at the
    // target key, which the next line checks.
    EXPECT_EQ(m.modbus_change_node_ip("x", "y"), -1);
    EXPECT_EQ(m.find_node("y"), nullptr);

    const auto old = m.find_node("a");
    EXPECT_EQ(m.modbus_change_node_ip("a", "b"), 0);
    EXPECT_EQ(m.find_node("a"), nullptr);
    EXPECT_TRUE(old->quit.load());
    ASSERT_NE(m.find_node("b"), nullptr);
    EXPECT_EQ(m.find_node("b")->getName(), "press");
    const Views v = m.find_node("b")->signalViews();
    ASSERT_EQ(v.size(), 2u);
    // The two signals come out in the order they were added, so the indexes used here are part of
    // the expectation.
    EXPECT_EQ(v[0].name, "s1");
    EXPECT_EQ(v[0].slave, 1);
    EXPECT_EQ(v[0].addr, 2);
    EXPECT_EQ(v[0].type, MbMasterNodeFun::kCoil);
    EXPECT_EQ(v[0].frequence, 10);
    EXPECT_EQ(v[0].value, kNo);
    EXPECT_EQ(v[1].name, "s2");
}

// The waits of a new device and of an address change are taken without the
// manager's mutex: another caller sees the state between their two steps
// (a caller held up by the mutex would only ever see before or after).
TEST(MasterNodesManageTest, TheWaitsOfANewDeviceAndOfAMoveHoldUpNoCaller) {
    // A case pairs the call that waits with a test for the state in the middle of it. Both are
    // plain function pointers, so the lambdas below can capture nothing and get the manager as an
    // argument.
    struct WaitCase {
        const char* name;
        void (*step)(QuietManage&);
        bool (*between)(const QuietManage&);
    };
    const WaitCase cases[] = {
        {"a signal for a new device",
         [](QuietManage& m) { m.modbus_add_signal("n", 1, 2, MbMasterNodeFun::kCoil, "s"); },
         [](const QuietManage& m) { return m.find_node("n") != nullptr && !m.find_signal_name("s"); }},
        {"an address change",
         [](QuietManage& m) { m.modbus_change_node_ip("n", "m"); },
         [](const QuietManage& m) { return m.find_node("n") == nullptr && m.find_node("m") == nullptr; }},
    };
    // One manager serves both rows, and their order matters: the second moves the device \"n\"
    // with the signal \"s\" that the first created.
    QuietManage m;
    for (const WaitCase& c : cases) {
        std::atomic<bool> done{false};
        std::thread step([&] {
            c.step(m);
            done = true;
        });
        // The loop looks without sleeping, since the state in between lasts just as long as the
        // wait does. Once seen it stays noted, and the remaining rounds merely wait for the step
        // to end.
        bool sawBetween = false;
        while (!done.load()) sawBetween = sawBetween || c.between(m);
        // The join comes before the flag goes out of scope, as the thread writes to it by
        // reference.
        step.join();
        EXPECT_TRUE(sawBetween) << c.name;
    }
    ASSERT_NE(m.find_node("m"), nullptr);
    EXPECT_TRUE(m.find_node("m")->find_signal_name("s")) << "the moved device keeps its signal";
}

TEST(MasterNodesManageTest, FrequencyRangeAndCountdown) {
    struct Case {
        std::int32_t frequence;
        std::int32_t wantFrequence;
        // The quotient is an integer: a frequency of 34 gives 1000 / 340 = 2, with the remainder
        // dropped. Rows with a refused frequency expect 10 and 100, which is what a new signal
        // starts with.
        std::int32_t wantCountdown;
    };
    // 1000 / (10 f): 3 -> 33, 100 -> 1, 1 -> 100; outside 1..100 ignored.
    const Case cases[] = {{3, 3, 33}, {100, 100, 1}, {1, 1, 100}, {34, 34, 2}, {0, 10, 100}, {101, 10, 100}, {-5, 10, 100}};
    for (const Case& c : cases) {
        // A fresh signal for each row makes a refused frequency visible as the untouched default,
        // not as the value an earlier row had set.
        QuietManage m;
        m.modbus_add_signal("a", 1, 1, MbMasterNodeFun::kCoil, "s");
        m.modbus_set_signal_update_freqency("s", c.frequence);
        const auto s = m.find_node("a")->find_signal_name("s");
        EXPECT_EQ(s->frequence.load(), c.wantFrequence) << c.frequence;
        EXPECT_EQ(s->countdown.load(), c.wantCountdown) << c.frequence;
    }
}

TEST(MasterNodesManageTest, WriteRequestsAreStoredWithinTheirTables) {
    QuietManage m;
    m.modbus_add_signal("a", 1, 1, MbMasterNodeFun::kCoil, "c");
    m.modbus_add_signal("a", 1, 2, MbMasterNodeFun::kHoldingRegister, "r");
    const auto c = m.find_node("a")->find_signal_name("c");
    const auto r = m.find_node("a")->find_signal_name("r");

    // Three hundred items go past the limit of 256, so the requests below must be cut, with index
    // 255 as the last item kept.
    std::vector<std::int16_t> states(300);
    std::vector<std::int32_t> values(300);
    for (int i = 0; i < 300; ++i) {
        // Even indexes hold -1 and odd ones 0, so the first and the last kept item differ: index 0
        // is -1 and index 255 is 0.
        states[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i % 2 == 0 ? -1 : 0);
        values[static_cast<std::size_t>(i)] = 0x10000 + i;  // the low 16 bits are i
    }
    // The pointer's type tells the calls apart: 16-bit items go to the coil signal here, and
    // 32-bit items go to the register signal further down.
    m.modbus_set_write("c", states.data(), 300);
    EXPECT_EQ(c->operation, 1);
    EXPECT_EQ(c->count, 256);
    EXPECT_EQ(c->coils[0], -1) << "widened with its sign";
    EXPECT_EQ(c->coils[255], 0);
    m.modbus_set_write("r", values.data(), 300);
    EXPECT_EQ(r->count, 256);
    // Item 255 was given as 0x10000 + 255 = 65791. Its low 16 bits are 255, so the upper half is
    // dropped when the request is stored.
    EXPECT_EQ(r->registers[255], 255);

    // One value in a multiple form is a single write of it.
    const std::int32_t one = 70000;  // low 16 bits: 4464
    m.modbus_set_write("r", &one, 1);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(r->write_value, 4464);
    // The last request wins.
    m.modbus_set_write("r", static_cast<std::int16_t>(-2));
    EXPECT_EQ(r->write_value, -2);
    // Clearing puts the request back to a single value of 0 with no operation pending. The count
    // goes to 1, not 0.
    m.find_node("a")->clear_operation_flag("r");
    EXPECT_EQ(r->operation, 0);
    EXPECT_EQ(r->count, 1);
    EXPECT_EQ(r->write_value, 0);
    EXPECT_EQ(r->registers[0], 0);
    // A name nobody has: nothing, no report.
    m.modbus_set_write("nobody", static_cast<std::int16_t>(1));
}

// ---- The polling loop against a slave on loopback ----

// Registers read 100 + reference, coils read 1 at odd references; writes
// are kept and counted per request.
class RecordingTable : public MbusDataTableInterface {
public:
    int readHoldingRegistersTable(int first, short* v, int n) override { return regs(first, v, n); }
    int readInputRegistersTable(int first, short* v, int n) override { return regs(first, v, n); }
    int readCoilsTable(int first, char* v, int n) override { return bits(first, v, n); }
    int readInputDiscretesTable(int first, char* v, int n) override { return bits(first, v, n); }
    // The counter goes up once for each request, whatever the number of registers in it, so a test
    // can tell one write of three registers from three writes of one.
    int writeHoldingRegistersTable(int first, const short* v, int n) override {
        std::lock_guard<std::mutex> lock(mu);
        ++registerWrites;
        for (int k = 0; k < n; ++k) written[first + k] = v[k];
        return kServed;
    }
    int writeCoilsTable(int first, const char* v, int n) override {
        std::lock_guard<std::mutex> lock(mu);
        ++coilWrites;
        // Any non-zero state is kept as 1, so the tests can compare with 1 whatever the sender
        // used for on.
        for (int k = 0; k < n; ++k) writtenCoils[first + k] = v[k] != 0 ? 1 : 0;
        return kServed;
    }
    // Guards the maps and counters below, which the slave's thread changes while a test reads
    // them. They are public, so a test has to take the mutex itself, and not for long, since the
    // slave needs it to answer.
    std::mutex mu;
    std::map<int, int> written, writtenCoils;
    int registerWrites = 0, coilWrites = 0;

private:
    int regs(int first, short* v, int n) {
        std::lock_guard<std::mutex> lock(mu);
        // A written register reads back as written, and others read by the rule: reference 21
        // gives 121 until -1 is written to it, then -1.
        for (int k = 0; k < n; ++k) v[k] = static_cast<short>(written.count(first + k) ? written[first + k] : 100 + first + k);
        return kServed;
    }
    int bits(int first, char* v, int n) {
        std::lock_guard<std::mutex> lock(mu);
        for (int k = 0; k < n; ++k)
            v[k] = static_cast<char>(writtenCoils.count(first + k) ? writtenCoils[first + k] : (first + k) % 2);
        return kServed;
    }
};

// Tries the condition every 5 ms and returns as soon as it holds, so the long limit costs time
// just when a test fails. The condition is called many times and must bear repeating.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the limit catches a change that came during the last sleep.
    return pred();
}

// The threads of this process named as the polling threads are.
int pollingThreads() {
    int n = 0;
    // Linux lists one directory here for each thread of the process. If it cannot be opened, the
    // count is 0.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            // A thread may end between the listing and this read. The file then gives no name, and
            // the thread is not counted.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // The kernel keeps at most 15 characters of a thread's name, so kThreadName has to fit
            // in that for this comparison to match.
            if (name == MbMasterNode::kThreadName) ++n;
        }
        ::closedir(dir);
    }
    return n;
}

// Serves the table as unit 1 on a thread of its own. That same thread shuts the server down after
// its last round, so the server is never closed while a round is running; the destructor waits for
// this.
class Slave {
public:
    explicit Slave(int port) {
        protocol_.setPort(port);
        // Unit 1 is the slave number the polled signals are added with.
        protocol_.addDataTable(1, &table);
        started = protocol_.startupServer() == 0;
        if (started) thread_ = std::thread([this] {
            while (serving_) protocol_.serverLoop();
            protocol_.shutdownServer();
        });
    }
    ~Slave() {
        serving_ = false;
        // If the start failed there is no thread, and joining one that was never started would
        // throw.
        if (thread_.joinable()) thread_.join();
    }
    // Declared before the protocol, which holds its address, so the table is destroyed after it.
    RecordingTable table;
    bool started = false;

private:
    MbusTcpSlaveProtocol protocol_;
    std::atomic<bool> serving_{true};
    std::thread thread_;
};

class PollingTest : public ::testing::Test {
protected:
    // The port is put in the environment before a test adds its first signal, as that call creates
    // the device and starts its polling. A slave that did not start ends the test here, before its
    // body runs.
    void SetUp() override {
        port_ = brix::test::unusedLoopbackPort();
        setenv(MbMasterNode::kPortEnv, std::to_string(port_).c_str(), 1);
        slave_ = std::make_unique<Slave>(port_);
        ASSERT_TRUE(slave_->started);
    }
    // The polling threads are stopped while the slave still exists, since the fixture's members
    // are destroyed after this call.
    void TearDown() override { EXPECT_TRUE(manage_.stopAll(std::chrono::seconds(10))); }

    // A signal polled on every pass.
    void addFast(const char* name, int addr, int type) {
        // The first signal added creates the device at this address and enables it. Frequency 100
        // then gives a countdown of 1000 / (10 x 100) = 1, which means a read on each pass.
        manage_.modbus_add_signal("127.0.0.1", 1, addr, type, name);
        manage_.modbus_set_signal_update_freqency(name, 100);
    }
    std::int32_t value(const char* name) { return manage_.modbus_get_signal_status(name); }

    int port_ = 0;
    std::unique_ptr<Slave> slave_;
    MbMasterNodesManage manage_;
};

TEST_F(PollingTest, EverySignalTypeIsReadAtItsAddress) {
    // Zero-based addresses: address a is reference a + 1.
    addFast("hold", 9, MbMasterNodeFun::kHoldingRegister);
    addFast("input", 19, MbMasterNodeFun::kInputRegister);
    addFast("coil", 0, MbMasterNodeFun::kCoil);
    addFast("discrete", 1, MbMasterNodeFun::kDiscreteInput);
    addFast("odd", 3, 7);
    // The signal of type 7 is left out of the wait, because it is expected to stay unknown and the
    // condition would never hold.
    ASSERT_TRUE(eventually([&] { return value("hold") != kNo && value("input") != kNo && value("coil") != kNo &&
                                        value("discrete") != kNo; }));
    // Address 9 is reference 10, so the slave answers 100 + 10 = 110. Address 19 gives 120 the
    // same way, coil address 0 is the odd reference 1, and discrete address 1 is the even
    // reference 2.
    EXPECT_EQ(value("hold"), 110);
    EXPECT_EQ(value("input"), 120);
    EXPECT_EQ(value("coil"), 1);
    EXPECT_EQ(value("discrete"), 0);
    EXPECT_EQ(value("odd"), kNo) << "a type that cannot be read stays unknown";
}

TEST_F(PollingTest, WritesAreSentOnceWithTheirFunctionAndCount) {
    addFast("coil", 4, MbMasterNodeFun::kCoil);
    addFast("reg", 20, MbMasterNodeFun::kHoldingRegister);
    addFast("input", 30, MbMasterNodeFun::kInputRegister);
    // A first value shows that the connection is up and passes are running, so the writes below
    // are not mixed up with the connecting.
    ASSERT_TRUE(eventually([&] { return value("reg") != kNo; }));

    manage_.modbus_set_write("coil", static_cast<std::int16_t>(5));  // any non-zero value switches it on
    const std::int32_t three[3] = {-1, 2, 3};
    manage_.modbus_set_write("reg", three, 3);
    manage_.modbus_set_write("input", static_cast<std::int16_t>(9));
    RecordingTable& t = slave_->table;
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(t.mu);
        // The three registers go out in one request, so the register counter stands at 1, not 3.
        return t.coilWrites == 1 && t.registerWrites == 1;
    }));
    // The value travels as 0xFFFF and must come back as -1, not 65535. Before the write the
    // register read 100 + 21 = 121, so this is a new reading.
    ASSERT_TRUE(eventually([&] { return value("reg") == -1; })) << "read back as a signed register";
    {
        // The lock ends with this block. Held through the next wait, it would stop the slave from
        // answering and the polling from going on.
        std::lock_guard<std::mutex> lock(t.mu);
        EXPECT_EQ(t.writtenCoils[5], 1);
        EXPECT_EQ(t.written[21], -1);
        EXPECT_EQ(t.written[22], 2);
        EXPECT_EQ(t.written[23], 3);
        EXPECT_EQ(t.written.count(31), 0u) << "an input register is never written";
    }
    const auto node = manage_.find_node("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return node->find_signal_name("input")->operation == 0; }))
        << "the request on an input register is cleared all the same";
    // The pause lets more passes run, so that a request sent a second time would show in the
    // counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(t.mu);
    EXPECT_EQ(t.coilWrites, 1) << "a write is sent once";
    EXPECT_EQ(t.registerWrites, 1);
}

TEST_F(PollingTest, ALostSlaveMarksEveryValueUnknownAndIsReconnected) {
    // Two signals read on every pass: the second read of the pass that finds
    // the slave gone meets a closed connection too.
    addFast("hold", 0, MbMasterNodeFun::kHoldingRegister);
    addFast("coil", 0, MbMasterNodeFun::kCoil);
    manage_.modbus_add_signal("127.0.0.1", 1, 1, MbMasterNodeFun::kHoldingRegister, "slow");  // first read in 100 passes
    ASSERT_TRUE(eventually([&] { return value("hold") == 101 && value("coil") == 1 && value("slow") == 102; }));
    // Destroying the slave joins its thread and shuts the server down, so nothing listens on the
    // port from here on.
    slave_.reset();
    ASSERT_TRUE(eventually([&] { return value("hold") == kNo && value("coil") == kNo && value("slow") == kNo; }))
        << "a signal the lost pass did not read is unknown too";
    // The new slave takes the same port, as the device keeps trying the one it was given. Its
    // table is new too, so the expected value is again 100 + 1 = 101.
    slave_ = std::make_unique<Slave>(port_);
    ASSERT_TRUE(slave_->started);
    ASSERT_TRUE(eventually([&] { return value("hold") == 101; })) << "the loop reconnects";
}

TEST_F(PollingTest, DisablingOrDeletingEndsTheThreadAndOnlyOneRuns) {
    addFast("hold", 0, MbMasterNodeFun::kHoldingRegister);
    const auto node = manage_.find_node("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return value("hold") == 101; }));
    manage_.modbus_disable_node("127.0.0.1");
    // The disable call does not promise that the thread has ended on return, so the test waits for
    // the node's polling flag to fall.
    ASSERT_TRUE(eventually([&] { return !node->polling.load(); }));
    EXPECT_EQ(value("hold"), 101) << "a disabled device shows its last values";
    // Enabling twice in a row starts one thread.
    manage_.modbus_enable_node("127.0.0.1");
    manage_.modbus_enable_node("127.0.0.1");
    // Checked without a wait: the flag must be up when the enable call returns, which is also how
    // a second enable can tell that a thread is there.
    EXPECT_TRUE(node->polling.load());
    EXPECT_TRUE(eventually([] { return pollingThreads() == 1; }));
    // A second thread might take a moment to appear under its name, so the count is taken again
    // after a pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pollingThreads(), 1);
    manage_.modbus_delete_node("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return !node->polling.load(); }));
    // There is no further wait here, so the thread has to close the connection before it lets the
    // polling flag fall.
    EXPECT_FALSE(node->protocol->isOpen()) << "the ended thread closed the connection";
}

// A device that takes the connection and reads every request but never
// answers; it counts the requests and keeps the value of each
// single-register write (function 6) it was sent.
class SilentDevice {
public:
    // The listener is ready before the constructor returns, so a master can connect at once to the
    // port read back here.
    SilentDevice() {
        listener_ = brix::test::listenerSocket(0, 4);
        port = brix::test::boundPort(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentDevice() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    // Returns a copy made under the mutex, so the caller can compare it while the device's thread
    // goes on adding.
    std::vector<int> writes() {
        std::lock_guard<std::mutex> lock(mu_);
        return writes_;
    }
    std::size_t requests() {
        std::lock_guard<std::mutex> lock(mu_);
        return requests_;
    }
    int port = 0;

private:
    // Serves one connection at a time and goes back to accepting when the master closes it. Both
    // polls end after 20 ms, so the stop flag is seen even when nothing arrives.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // The buffer belongs to one connection, so half a request left by a broken one is not
            // joined to the first bytes of the next.
            std::vector<std::uint8_t> in;
            std::uint8_t buffer[512];
            while (!stop_) {
                pollfd c{fd, POLLIN, 0};
                if (::poll(&c, 1, 20) <= 0) continue;
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                // TCP keeps no message borders: one receive may bring part of a request or
                // several. Bytes are gathered here and taken out frame by frame.
                in.insert(in.end(), buffer, buffer + got);
                // MBAP: the length at bytes 4-5 counts the unit and the PDU.
                while (in.size() >= 7 && in.size() >= 6u + ((in[4] << 8) | in[5])) {
                    const std::size_t frame = 6u + ((in[4] << 8) | in[5]);
                    std::lock_guard<std::mutex> lock(mu_);
                    ++requests_;
                    // A single-register write has length 6, so its frame is 6 + 6 = 12 bytes:
                    // function at byte 7, address at 8 and 9, value at 10 and 11. The cast keeps
                    // the sign.
                    if (in[7] == 6 && frame >= 12) writes_.push_back(static_cast<std::int16_t>((in[10] << 8) | in[11]));
                    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frame));
                }
            }
            ::close(fd);
        }
    }
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<int> writes_;
    std::size_t requests_ = 0;
    std::thread thread_;
};

TEST(PollingSilentDeviceTest, ARequestStoredWhileTheLastIsInFlightIsSentNext) {
    SilentDevice device;
    setenv(MbMasterNode::kPortEnv, std::to_string(device.port).c_str(), 1);
    MbMasterNodesManage manage;
    manage.modbus_add_signal("127.0.0.1", 1, 4, MbMasterNodeFun::kHoldingRegister, "r");
    manage.modbus_set_write("r", static_cast<std::int16_t>(1));
    // The first write waits out its reply time-out on the polling thread;
    // meanwhile the next request is stored, and neither waits for the other.
    ASSERT_TRUE(eventually([&] { return device.writes().size() == 1; }));
    // The device has the first request but gives no answer, so the master is still waiting for its
    // reply when this one is stored.
    manage.modbus_set_write("r", static_cast<std::int16_t>(2));
    EXPECT_EQ(manage.modbus_get_signal_status("r"), kNo);
    ASSERT_TRUE(eventually([&] { return device.writes().size() == 2; }))
        << "the failed first request's clearing must not take the second with it";
    EXPECT_EQ(device.writes(), (std::vector<int>{1, 2}));
    const auto node = manage.find_node("127.0.0.1");
    // The second failure is counted only after its own time-out, well after the device has
    // received the request, hence another wait.
    EXPECT_TRUE(eventually([&] { return node->failedWrites.load() == 2; }))
        << "each unanswered write is reported, not dropped in silence";
    EXPECT_TRUE(manage.stopAll(std::chrono::seconds(10)));
}

// A pass over many signals of a silent device waits out the reply time-out
// of each: a delete or a disable ends the thread at the exchange under way,
// never after the rest of the pass (40 signals, one time-out each), and
// nothing more is sent to the device.
TEST(PollingSilentDeviceTest, DeletingOrDisablingEndsThePassAtTheExchangeUnderWay) {
    // With 40 signals due on each pass, a pass that was left to finish would have up to 38
    // time-outs to go after the second request.
    constexpr int kSignals = 40;
    struct Case {
        const char* name;
        void (*end)(MbMasterNodesManage&);
    };
    const Case cases[] = {
        {"delete", [](MbMasterNodesManage& m) { m.modbus_delete_node("127.0.0.1"); }},
        {"disable", [](MbMasterNodesManage& m) { m.modbus_disable_node("127.0.0.1"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentDevice device;
        setenv(MbMasterNode::kPortEnv, std::to_string(device.port).c_str(), 1);
        MbMasterNodesManage manage;
        for (int i = 0; i < kSignals; ++i) {
            const std::string name = "r" + std::to_string(i);
            manage.modbus_add_signal("127.0.0.1", 1, i, MbMasterNodeFun::kHoldingRegister, name);
            manage.modbus_set_signal_update_freqency(name, MbMasterNodeFun::kMaxFrequence);
        }
        // Taken before the end call, because a deleted device can no longer be found by its key.
        const auto node = manage.find_node("127.0.0.1");
        ASSERT_TRUE(node);
        // A second request means that the first exchange has timed out and the thread is in the
        // middle of its signals.
        ASSERT_TRUE(eventually([&] { return device.requests() >= 2; })) << "the pass is under way";
        c.end(manage);
        // Counted after the call has returned, so requests sent while it was running are not held
        // against it.
        const std::size_t atEnd = device.requests();
        EXPECT_TRUE(eventually([&] { return !node->polling.load(); }));
        // The request of the exchange under way may be counted late.
        EXPECT_LE(device.requests(), atEnd + 1);
        EXPECT_TRUE(manage.stopAll(std::chrono::seconds(10)));
    }
}

}  // namespace
}  // namespace rc::control
