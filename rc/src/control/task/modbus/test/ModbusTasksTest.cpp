// The Modbus device and signal tasks against recording managers in the
// links: what each request is read as (and which requests are refused),
// which manager each run calls with what, and how it ends; the single write
// every channel shares, under each channel's rules. The generated
// names and the low-16-bit conversions are worked out by hand from the
// naming rule (base_counter, checked against all managers) and two's
// complement.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/task/TaskBeanFactory.h"
#include "control/task/modbus/ModbusMasterLinks.h"
#include "control/task/modbus/ModbusOperations.h"
#include "control/task/modbus/ModbusTasks.h"

namespace rc::control {
namespace {

// Records every call as one line; signal names it "has" answer true.
class RecordingManager : public ModbusMasterAccess {
public:
    // The tag starts every line this manager logs, so one shared list still shows which of the
    // fixture's three managers was called, as in "tool: delete_signal s".
    explicit RecordingManager(std::string tag) : tag_(std::move(tag)) {}
    int modbus_add_node(const std::string& key, bool enable) override {
        return log("add_node " + key + (enable ? " on" : " off"), 0);
    }
    bool setNodeName(const std::string& key, const std::string& name) override {
        log("name " + key + "=" + name, 0);
        return true;
    }
    int modbus_delete_node(const std::string& key) override { return log("delete_node " + key, 0); }
    // Only an old address listed in knownKeys is moved. The new one is not added to the set, so a
    // test's known addresses stay the same from one case to the next.
    int modbus_change_node_ip(const std::string& a, const std::string& b) override {
        return log("change " + a + "->" + b, knownKeys.count(a) ? 0 : -1);
    }
    int modbus_add_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                          const std::string& name) override {
        return log("add_signal " + key + " " + std::to_string(slave) + " " + std::to_string(addr) + " " +
                       std::to_string(type) + " " + name,
                   0);
    }
    // This lookup leaves no line in the record, so the expected call lists hold only the changes a
    // task makes, not the questions it asks first.
    bool find_signal_name(const std::string& name) const override { return names.count(name) != 0; }
    int modbus_delete_signal(const std::string& name) override { return log("delete_signal " + name, 0); }
    // The call is logged even when it is refused, so a failed update still shows up in the
    // expected calls. The reason is written only for an unknown name and only if the caller passed
    // somewhere to put it.
    int modbus_update_signal(const std::string& key, std::int32_t slave, std::int32_t addr, std::int32_t type,
                             const std::string& name, std::string* reason) override {
        const bool known = names.count(name) != 0;
        if (!known && reason != nullptr) *reason = kUpdateRefusal;
        return log("update " + key + " " + std::to_string(slave) + " " + std::to_string(addr) + " " +
                       std::to_string(type) + " " + name,
                   known ? 0 : 0x00040006);
    }
    // What this manager's refused update says of itself.
    static constexpr const char* kUpdateRefusal = "Update signal error: undefine signal";
    void modbus_set_write(const std::string& name, std::int16_t value) override {
        log("write " + name + " " + std::to_string(value), 0);
    }
    // Only the count and the two end values are logged, enough to show a cut or a shift. The test
    // on n keeps an empty write from reading s[0], or s[n - 1] with n - 1 wrapped round to
    // 4294967295.
    void modbus_set_write(const std::string& name, const std::int16_t* s, std::uint32_t n) override {
        log("coils " + name + " n=" + std::to_string(n) + " first=" + std::to_string(n ? s[0] : 0) +
                " last=" + std::to_string(n ? s[n - 1] : 0),
            0);
    }
    void modbus_set_write(const std::string& name, const std::int32_t* v, std::uint32_t n) override {
        log("registers " + name + " n=" + std::to_string(n) + " first=" + std::to_string(n ? v[0] : 0) +
                " last=" + std::to_string(n ? v[n - 1] : 0),
            0);
    }

    // The single write's value rule asks it.
    bool signal_is_register(const std::string& name) const override { return registerNames.count(name) != 0; }
    // Not used by the tasks.
    std::int32_t modbus_get_signal_status(const std::string&) const override { return 65536; }
    void modbus_set_signal_update_freqency(const std::string& name, std::int32_t) override {
        log("frequency " + name, 0);
    }

    // Tests fill these sets directly. Nothing the tasks call changes them, so a signal added
    // through modbus_add_signal does not become a known name here.
    std::set<std::string> names;
    std::set<std::string> registerNames;  // holding registers among `names`
    std::set<std::string> knownKeys;
    // One list serves all managers, which keeps the order of calls across them and proves that the
    // others stayed silent. Being static it outlives a test, so it has to be cleared before each
    // use.
    static std::vector<std::string>& calls() {
        static std::vector<std::string> c;
        return c;
    }

private:
    // Hands the given result back, so that an override can record its call and answer it in one
    // statement.
    int log(const std::string& line, int result) {
        calls().push_back(tag_ + ": " + line);
        return result;
    }
    std::string tag_;
};

// Puts a recording manager behind each of the three links for the length of one test and runs
// tasks against them. Tests set the managers' names and keys first, run a request, then compare
// the end state and the shared call list.
class ModbusTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        TaskBeanFactory::init();
        // Lines left by the test before would otherwise count as calls of this one.
        RecordingManager::calls().clear();
        ModbusMasterLinks::set(ModbusMasterLinks::kTcp, &tcp_);
        ModbusMasterLinks::set(ModbusMasterLinks::kControllerPort, &controller_);
        ModbusMasterLinks::set(ModbusMasterLinks::kToolPort, &tool_);
    }
    // The links hold plain pointers to members of this fixture, which is destroyed after TearDown.
    // Clearing them here keeps a later user of the links from reaching a dead manager.
    void TearDown() override {
        for (unsigned m = 0; m < ModbusMasterLinks::kManagers; ++m)
            ModbusMasterLinks::set(static_cast<ModbusMasterLinks::Manager>(m), nullptr);
    }
    // Creates by name, fills from the request and runs: the end state, or
    // -1 when the request is refused.
    int runRequest(const char* name, const std::string& req) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(name);
        // An unknown task name gives -2, apart from the -1 of a refusal, so a misspelt name in a
        // table of refused requests cannot pass as a refusal.
        if (!t) return -2;
        try {
            // The request text is pasted in as raw JSON, which lets a case pass something other
            // than an object, such as a bare string.
            t->fromString(std::string("{\"task\":\"") + name + "\",\"id\":1,\"req\":" + req + "}");
        } catch (const std::logic_error&) {
            // Only std::logic_error counts as a refusal; an exception of another kind leaves this
            // function and fails the test. The task is dropped without running and last_ keeps the
            // one before it.
            return -1;
        }
        // Kept so that a test can read the error code after the run. It is set only for a request
        // that was read, so check last_ only after a result other than -1 or -2.
        last_ = t;
        t->run(nullptr);
        return t->getTaskState();
    }
    std::vector<std::string> calls() { return RecordingManager::calls(); }

    RecordingManager tcp_{"tcp"}, controller_{"controller"}, tool_{"tool"};
    std::shared_ptr<Task> last_;
};

TEST_F(ModbusTasksTest, TypesAndNamesAreRegistered) {
    struct Case {
        const char* name;
        int sub;
    };
    const Case cases[] = {{"addModbusDevice", 1},    {"deleteModbusDevice", 2}, {"addModbusSignal", 3},
                          {"deleteModbusSignal", 4}, {"updateModbusSignal", 5}, {"writeModbusValue", 6},
                          {"changeModbusNodeIP", 7}};
    for (const Case& c : cases) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.name);
        // This has to be an ASSERT: the next two lines use the pointer, and a name that is not
        // registered yields null.
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->getMainTaskType(), 9) << c.name;
        EXPECT_EQ(t->getSubtaskType(), c.sub) << c.name;
    }
}

TEST_F(ModbusTasksTest, RequestsMissingARequiredTextOrWithAWrongKindAreRefused) {
    struct Case {
        const char* task;
        const char* req;
    };
    // Each row lacks a needed text or gives a value of the wrong kind. A fraction is no integer
    // (slaveNum 1.5), use_rtu true needs an rtu_type, and an rtu_type that is a number is refused
    // even when use_rtu is false.
    const Case refused[] = {
        {"addModbusDevice", R"({"name":"x"})"},
        {"addModbusDevice", R"({"ip":5})"},
        {"deleteModbusDevice", R"({})"},
        {"addModbusSignal", R"({"ip":"a"})"},
        {"addModbusSignal", R"({"name":"s"})"},
        {"addModbusSignal", R"({"ip":"a","name":"s","slaveNum":1.5})"},
        {"addModbusSignal", R"({"ip":"a","name":"s","use_rtu":true})"},
        {"addModbusSignal", R"({"ip":"a","name":"s","use_rtu":false,"rtu_type":3})"},
        {"deleteModbusSignal", R"({"use_rtu":true,"rtu_type":"tool"})"},
        {"updateModbusSignal", R"({"name":"s","slaveNum":1})"},
        {"writeModbusValue", R"({"value":3})"},
        {"writeModbusValue", R"({"name":"s","value":"3"})"},
        {"changeModbusNodeIP", R"({"ip":"a"})"},
        {"changeModbusNodeIP", R"({"new_ip":"b"})"},
        {"addModbusDevice", R"("not an object")"},
    };
    for (const Case& c : refused) EXPECT_EQ(runRequest(c.task, c.req), -1) << c.task << " " << c.req;
    // The refusals come while the request is read, before run, so one check after the whole loop
    // is enough to show that no manager was touched.
    EXPECT_TRUE(calls().empty());
}

TEST_F(ModbusTasksTest, RunsCallTheirManagerAndEnd) {
    // "busy" serves two rows: an add without len keeps the name although it is taken, and an
    // update succeeds only because the name is known.
    tcp_.names = {"busy"};
    tcp_.knownKeys = {"10.0.0.1"};
    struct Case {
        const char* what;
        const char* task;
        const char* req;
        int end;
        std::vector<std::string> calls;
    };
    // Numbers left out of a request reach the manager as 0, which is why the tool port's row
    // expects "tool 0 0 1 t" with only the type given. For the writes, 70000 - 65536 = 4464, 65535
    // - 65536 = -1 and -70000 + 65536 = -4464.
    const Case cases[] = {
        {"a device is added enabled and named", "addModbusDevice", R"({"ip":"10.0.0.1","name":"press"})",
         Task::Finished, {"tcp: add_node 10.0.0.1 on", "tcp: name 10.0.0.1=press"}},
        {"without a name the name is cleared", "addModbusDevice", R"({"ip":"10.0.0.1"})", Task::Finished,
         {"tcp: add_node 10.0.0.1 on", "tcp: name 10.0.0.1="}},
        {"delete", "deleteModbusDevice", R"({"ip":"10.0.0.9"})", Task::Finished, {"tcp: delete_node 10.0.0.9"}},
        {"an unknown old address ends in error", "changeModbusNodeIP", R"({"ip":"10.0.0.9","new_ip":"b"})",
         Task::Error, {"tcp: change 10.0.0.9->b"}},
        {"a move renames under the new address", "changeModbusNodeIP",
         R"({"ip":"10.0.0.1","new_ip":"10.0.0.2","new_name":"n"})", Task::Finished,
         {"tcp: change 10.0.0.1->10.0.0.2", "tcp: name 10.0.0.2=n"}},
        {"one signal keeps its name", "addModbusSignal",
         R"({"ip":"a","slaveNum":2,"signalType":3,"signalAddr":40,"name":"busy"})", Task::Finished,
         {"tcp: add_signal a 2 40 3 busy"}},
        {"len 0 adds nothing", "addModbusSignal", R"({"ip":"a","name":"s","len":0})", Task::Finished, {}},
        {"negative len adds nothing", "addModbusSignal", R"({"ip":"a","name":"s","len":-3})", Task::Finished, {}},
        {"an RTU port replaces the address by its name", "addModbusSignal",
         R"({"ip":"a","name":"t","signalType":1,"use_rtu":true,"rtu_type":"tool"})", Task::Finished,
         {"tool: add_signal tool 0 0 1 t"}},
        {"use_rtu false keeps the TCP manager whatever the port", "addModbusSignal",
         R"({"ip":"a","name":"t","use_rtu":false,"rtu_type":"controller"})", Task::Finished,
         {"tcp: add_signal a 0 0 0 t"}},
        {"an unknown port ends in error with nothing called", "addModbusSignal",
         R"({"ip":"a","name":"t","use_rtu":true,"rtu_type":"spare"})", Task::Error, {}},
        {"an unknown port ends every signal task in error", "deleteModbusSignal",
         R"({"name":"t","use_rtu":true,"rtu_type":"Tool"})", Task::Error, {}},
        {"delete a signal", "deleteModbusSignal", R"({"name":"s","use_rtu":true,"rtu_type":"controller"})",
         Task::Finished, {"controller: delete_signal s"}},
        {"update", "updateModbusSignal",
         R"({"ip":"a","slaveNum":4,"signalType":1,"signalAddr":9,"name":"busy"})", Task::Finished,
         {"tcp: update a 4 9 1 busy"}},
        {"an update the manager refuses ends in error", "updateModbusSignal",
         R"({"ip":"x","name":"nobody","use_rtu":true,"rtu_type":"controller"})", Task::Error,
         {"controller: update controller 0 0 0 nobody"}},
        {"70000 is queued as 4464", "writeModbusValue", R"({"name":"s","value":70000})", Task::Finished,
         {"tcp: write s 4464"}},
        {"65535 is queued as -1", "writeModbusValue", R"({"name":"s","value":65535})", Task::Finished,
         {"tcp: write s -1"}},
        {"-70000 is queued as -4464", "writeModbusValue", R"({"name":"s","value":-70000})", Task::Finished,
         {"tcp: write s -4464"}},
    };
    for (const Case& c : cases) {
        // Each row compares the whole list, so the lines of the row before have to go first.
        RecordingManager::calls().clear();
        EXPECT_EQ(runRequest(c.task, c.req), c.end) << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
        // The words the manager's own update record gives an unknown device.
        const bool unknownOldKey = std::string(c.task) == "changeModbusNodeIP" && c.end == Task::Error;
        // The recording manager answers a failed change with nothing but -1, so these words are
        // the task's own.
        if (unknownOldKey) { EXPECT_EQ(last_->getErrorCode(), "Undefine device") << c.what; }
        // With a start position of 0, rfind matches only at the beginning, which makes this a
        // prefix test. The rows are picked by their description, so rewording one that begins with
        // "an unknown port" silently drops its check of the reason.
        const bool unknownPort = std::string(c.what).rfind("an unknown port", 0) == 0;
        if (unknownPort) {
            EXPECT_EQ(last_->getErrorCode(), "rtu_type is neither \"controller\" nor \"tool\"") << c.what;
        }
        const bool refusedUpdate = std::string(c.task) == "updateModbusSignal" && c.end == Task::Error;
        // This text is the one the recording manager wrote through its reason pointer, so the
        // check shows that the task passes the manager's words on unchanged.
        if (refusedUpdate) { EXPECT_EQ(last_->getErrorCode(), "Update signal error: undefine signal") << c.what; }
    }
}

// A TCP gateway passes any unit byte (0..255), a serial line's units end at
// 247, and coils and registers are numbered 0..65535: a signal past them is
// refused with its reason and no manager is asked.
TEST_F(ModbusTasksTest, SignalsBeyondModbusNumberingAreRefusedWithTheirReason) {
    struct Case {
        const char* task;
        const char* req;
        int end;
        std::vector<std::string> calls;
        const char* reason;  // "": none
    };
    // Rows sit on both sides of each limit: unit 255 passes and 256 fails on TCP, 247 passes and
    // 248 fails on a serial port. A block of three from 65533 ends at 65533 + 2 = 65535 and is
    // added; from 65534 it would end at 65536, and then not even its first signal is added.
    const Case cases[] = {
        {"addModbusSignal", R"({"ip":"a","slaveNum":255,"signalType":3,"signalAddr":65535,"name":"s"})",
         Task::Finished, {"tcp: add_signal a 255 65535 3 s"}, ""},
        {"addModbusSignal", R"({"ip":"a","slaveNum":256,"signalType":3,"signalAddr":0,"name":"s"})", Task::Error,
         {}, "the slave number 256 is outside 0 to 255"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":-1,"signalType":3,"signalAddr":0,"name":"s"})", Task::Error, {},
         "the slave number -1 is outside 0 to 255"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":2147483647,"signalType":3,"signalAddr":0,"name":"s"})",
         Task::Error, {}, "the slave number 2147483647 is outside 0 to 255"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":65536,"name":"s"})", Task::Error,
         {}, "the signal address 65536 is outside 0 to 65535"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":-1,"name":"s"})", Task::Error, {},
         "the signal address -1 is outside 0 to 65535"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":2147483647,"name":"s"})",
         Task::Error, {}, "the signal address 2147483647 is outside 0 to 65535"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":65533,"name":"r","len":3})",
         Task::Finished, {"tcp: add_signal a 1 65533 3 r_1", "tcp: add_signal a 1 65534 3 r_2",
                          "tcp: add_signal a 1 65535 3 r_3"}, ""},
        {"addModbusSignal", R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":65534,"name":"r","len":3})",
         Task::Error, {}, "the signal addresses run past 65535"},
        {"addModbusSignal", R"({"ip":"a","slaveNum":247,"name":"t","use_rtu":true,"rtu_type":"tool"})",
         Task::Finished, {"tool: add_signal tool 247 0 0 t"}, ""},
        {"addModbusSignal", R"({"ip":"a","slaveNum":248,"name":"t","use_rtu":true,"rtu_type":"tool"})", Task::Error,
         {}, "the slave number 248 is outside 0 to 247"},
        {"updateModbusSignal", R"({"ip":"a","slaveNum":256,"signalType":1,"signalAddr":9,"name":"busy"})",
         Task::Error, {}, "the slave number 256 is outside 0 to 255"},
        {"updateModbusSignal", R"({"ip":"a","slaveNum":4,"signalType":1,"signalAddr":65536,"name":"busy"})",
         Task::Error, {}, "the signal address 65536 is outside 0 to 65535"},
    };
    for (const Case& c : cases) {
        // Adds the request to the message of a failure inside this pass, since the rows have no
        // description of their own.
        SCOPED_TRACE(c.req);
        RecordingManager::calls().clear();
        EXPECT_EQ(runRequest(c.task, c.req), c.end);
        EXPECT_EQ(calls(), c.calls);
        // An empty reason means the row does not look at the error code at all, not that the code
        // is expected to be empty.
        if (*c.reason != '\0') { EXPECT_EQ(last_->getErrorCode(), c.reason); }
    }
}

TEST_F(ModbusTasksTest, GeneratedNamesSkipEveryNameAnyManagerHas) {
    struct Case {
        const char* what;
        // Names already taken before the request, for two of the managers; the controller's
        // manager has none in this test.
        std::set<std::string> tcpNames, toolNames;
        std::vector<std::string> calls;
    };
    // The address moves on with each signal added, not with each name tried: when temp_2 is taken,
    // temp_3 gets address 11. The recording managers do not learn added names, so temp_1 still
    // looks free after its add, and only a counter that keeps going leads to temp_2.
    const Case cases[] = {
        {"none taken", {}, {}, {"tcp: add_signal a 1 10 3 temp_1", "tcp: add_signal a 1 11 3 temp_2",
                               "tcp: add_signal a 1 12 3 temp_3"}},
        {"temp_2 taken in the TCP manager", {"temp_2"}, {},
         {"tcp: add_signal a 1 10 3 temp_1", "tcp: add_signal a 1 11 3 temp_3", "tcp: add_signal a 1 12 3 temp_4"}},
        {"temp_1 taken in another manager", {}, {"temp_1"},
         {"tcp: add_signal a 1 10 3 temp_2", "tcp: add_signal a 1 11 3 temp_3", "tcp: add_signal a 1 12 3 temp_4"}},
    };
    for (const Case& c : cases) {
        // Both sets are replaced, not extended, so a name taken in one row is free again in the
        // next.
        tcp_.names = c.tcpNames;
        tool_.names = c.toolNames;
        RecordingManager::calls().clear();
        EXPECT_EQ(runRequest("addModbusSignal",
                             R"({"ip":"a","slaveNum":1,"signalType":3,"signalAddr":10,"name":"temp","len":3})"),
                  Task::Finished)
            << c.what;
        EXPECT_EQ(calls(), c.calls) << c.what;
    }
}

TEST_F(ModbusTasksTest, MultipleWritesAreCutTo256AndUnbuiltManagersEndInError) {
    // The fields are set directly instead of through a request, which lets the test choose the
    // mode, the length and the values to be written.
    auto w = std::make_shared<WriteModbusValueTask>();
    w->name = "r";
    w->mode = WriteModbusValueTask::kRegisters;
    // The length is larger than the array. Since registers[i] holds i, "n=256 first=0 last=255"
    // shows that the run stops at the last element instead of reading beyond it.
    w->len = 300;
    for (std::size_t i = 0; i < WriteModbusValueTask::kMaxValues; ++i) w->registers[i] = static_cast<std::int32_t>(i);
    w->run(nullptr);
    EXPECT_EQ(w->getTaskState(), Task::Finished);
    auto c = std::make_shared<WriteModbusValueTask>();
    c->name = "c";
    c->mode = WriteModbusValueTask::kCoils;
    c->len = 2;
    // A coil value of -1 arrives as it is: the run of a multiple write does not hold coils to 0
    // and 1.
    c->coils[0] = -1;
    c->coils[1] = 1;
    c->run(nullptr);
    auto other = std::make_shared<WriteModbusValueTask>();
    other->name = "o";
    other->mode = 7;  // acts as a single write
    other->value = 5;
    other->run(nullptr);
    EXPECT_EQ(calls(), (std::vector<std::string>{"tcp: registers r n=256 first=0 last=255",
                                                 "tcp: coils c n=2 first=-1 last=1", "tcp: write o 5"}));

    // With the controller link empty, the request is still read without complaint, and it is the
    // run that ends in error. The TCP and tool managers are still in place here, so the empty call
    // list also shows that neither was used instead.
    ModbusMasterLinks::set(ModbusMasterLinks::kControllerPort, nullptr);
    RecordingManager::calls().clear();
    EXPECT_EQ(runRequest("writeModbusValue", R"({"name":"s","value":1,"use_rtu":true,"rtu_type":"controller"})"),
              Task::Error);
    ModbusMasterLinks::set(ModbusMasterLinks::kTcp, nullptr);
    EXPECT_EQ(runRequest("addModbusDevice", R"({"ip":"a"})"), Task::Error);
    // Covers both runs above, as the list was cleared once before the first of them.
    EXPECT_TRUE(calls().empty());
}

TEST_F(ModbusTasksTest, DescriptionsAndCopies) {
    auto a = std::make_shared<AddModbusSignalTask>();
    a->ip = "10.0.0.1";
    a->slaveNum = 2;
    a->signalType = 3;
    // An address below the range does no harm here, because describing a task does not run it and
    // the range is not checked.
    a->signalAddr = -4;
    a->len = 9;
    a->name = "s";
    a->port.use_rtu = true;
    // The length of 9 does not appear in the text. The port prints as "tool" although the test
    // only switched use_rtu on, so that is the port a new task starts with.
    EXPECT_EQ(a->getDescribe(),
              "AddModbusSignalTask:value{ip:10.0.0.1,slave number:2,signal type:3,signal address:-4,name:s,use_rtu:1,"
              "rtu_type:tool}");
    auto w = std::make_shared<WriteModbusValueTask>();
    w->value = -3;
    // The description prints the mode as an unsigned 32-bit number, so -1 comes out as 4294967296
    // - 1 = 4294967295, while the value -3 keeps its sign.
    w->mode = -1;
    w->len = 4;
    w->name = "n";
    EXPECT_EQ(w->getDescribe(), "WriteModbusValueTask:value{value:-3,mode:4294967295,len:4,signal_name:n}");
    auto ch = std::make_shared<ChangeModbusNodeIPTask>();
    ch->ip = "a";
    ch->new_ip = "b";
    EXPECT_EQ(ch->getDescribe(), "ChangeModbusNodeIPTask:value{ip:a new ip:b}");
    auto u = std::make_shared<UpdateModbusSignalTask>();
    u->ip = "10.0.0.2";
    u->slaveNum = 1;
    u->signalAddr = 7;
    u->name = "t";
    EXPECT_EQ(u->getDescribe(),
              "UpdateModbusSignalTask:value{ip:10.0.0.2,slave number:1,signal type:0,signal address:7,name:t}");
    // The copy comes back as a pointer to the base type. The static cast is not checked at run
    // time, so it relies on copy making a task of the same type.
    auto uc = std::static_pointer_cast<UpdateModbusSignalTask>(u->copy());
    EXPECT_EQ(uc->signalAddr, 7);
    EXPECT_EQ(uc->name, "t");

    // The last element lies far beyond the length of 4, so a copy that took over only the values
    // in use would lose it.
    w->registers[255] = 77;
    auto copied = std::static_pointer_cast<WriteModbusValueTask>(w->copy());
    EXPECT_EQ(copied->registers[255], 77);
    EXPECT_EQ(copied->name, "n");
    auto ac = std::static_pointer_cast<AddModbusSignalTask>(a->copy());
    // The length is missing from the description, so only this check shows that the copy carries
    // it.
    EXPECT_EQ(ac->len, 9);
    EXPECT_TRUE(ac->port.use_rtu);
}

// The service writes through the TCP master alone and keeps a value's low 16
// bits; a script writes through the first master that has the signal and
// holds a register to -32768..32767, a coil to 0 or 1. The built task writes
// on the master that serves the signal.
TEST_F(ModbusTasksTest, TheSingleWriteHoldsEachChannelsMastersAndValueRule) {
    // A name that is not among the registerNames counts as a coil, and that choice decides which
    // value rule a script's write meets.
    tcp_.names = {"reg", "coil"};
    tcp_.registerNames = {"reg"};
    controller_.names = {"ctl_coil"};
    tool_.names = {"tool_reg"};
    tool_.registerNames = {"tool_reg"};
    // The same signal can pass on one channel and fail on the other: tool_reg is refused to the
    // service, which asks the TCP master alone, but a script reaches it on the tool's. 32768 is
    // one past a script's register range, while the service takes even 70000 and keeps its low 16
    // bits.
    struct Case {
        bool script;
        const char* signal;
        std::int64_t value;
        int refused;       // 0: accepted
        const char* call;  // the manager's call when the task runs
    } const cases[] = {
        {false, "reg", 70000, 0, "tcp: write reg 4464"},   // 70000 - 65536
        {false, "coil", 65535, 0, "tcp: write coil -1"},   // 0xFFFF as a signed word
        {false, "reg", -70000, 0, "tcp: write reg -4464"}, // -70000 + 65536 = -4464
        {false, "tool_reg", 1, kModbusSignal, ""},
        {false, "", 1, kModbusSignal, ""},
        {true, "reg", 32767, 0, "tcp: write reg 32767"},
        {true, "reg", -32768, 0, "tcp: write reg -32768"},
        {true, "reg", 32768, kModbusValue, ""},
        {true, "coil", 1, 0, "tcp: write coil 1"},
        {true, "coil", 2, kModbusValue, ""},
        {true, "coil", -1, kModbusValue, ""},
        {true, "tool_reg", -5, 0, "tool: write tool_reg -5"},
        {true, "ctl_coil", 0, 0, "controller: write ctl_coil 0"},
        {true, "nobody", 0, kModbusSignal, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script ? "script " : "service ") + c.signal + " " + std::to_string(c.value));
        RecordingManager::calls().clear();
        const ModbusWriteRules rules = c.script ? ModbusWriteRules::forScript() : ModbusWriteRules::forService();
        const Built<WriteModbusValueTask> built = modbusWrite(c.signal, c.value, rules);
        // Stops the test on a mismatch, because the code below uses either the refusal or the
        // task, depending on this result.
        ASSERT_EQ(built.ok(), c.refused == 0);
        if (!built.ok()) {
            // The reason is the same text for a bad signal and a bad value, so only the argument
            // number tells the two apart.
            EXPECT_EQ(built.refusal.argument, c.refused);
            EXPECT_EQ(built.refusal.reason, "Parameter mismatch");
            continue;
        }
        // The task goes to the master found when it was built, without the test setting a port:
        // "tool: write tool_reg -5" shows that the choice travels with the task.
        built.task->run(nullptr);
        EXPECT_EQ(built.task->getTaskState(), Task::Finished);
        EXPECT_EQ(calls(), std::vector<std::string>{c.call});
    }
    // Without managers no signal is served.
    for (unsigned m = 0; m < ModbusMasterLinks::kManagers; ++m)
        ModbusMasterLinks::set(static_cast<ModbusMasterLinks::Manager>(m), nullptr);
    // The recording manager still lists "reg", but with its link empty it cannot be found, and the
    // write is refused for its signal, not for its value.
    EXPECT_EQ(modbusWrite("reg", 1, ModbusWriteRules::forScript()).refusal.argument, kModbusSignal);
}

// The websocket's write names its master by "use_rtu" and "rtu_type"; its
// task's check at submission asks that master alone for the signal, as the
// shared write's first step: a name it lacks is refused (the run would drop
// the write and end 4), a port that selects no master is left to the run,
// which ends in error with nothing written.
TEST_F(ModbusTasksTest, TheWebsocketWriteIsRefusedForASignalItsMasterLacks) {
    tcp_.names = {"reg"};
    tool_.names = {"tool_reg"};
    // Reading, checking and running are judged apart. "reg" on the controller port is refused
    // although the TCP master has it, whereas "serial9" passes the check and then ends the run in
    // error.
    struct Case {
        const char* what;
        const char* req;
        bool valid;
        int end;           // the run's end state when valid
        const char* call;  // the manager's call when it runs ("": none)
    } const cases[] = {
        {"the TCP master's signal", R"({"name":"reg","value":70000})", true, Task::Finished, "tcp: write reg 4464"},
        {"a signal no master has", R"({"name":"nobody","value":1})", false, 0, ""},
        {"another master's signal", R"({"name":"tool_reg","value":1})", false, 0, ""},
        {"the tool port's signal", R"({"name":"tool_reg","value":-2,"use_rtu":true,"rtu_type":"tool"})", true,
         Task::Finished, "tool: write tool_reg -2"},
        {"the TCP signal on the controller port", R"({"name":"reg","value":1,"use_rtu":true,"rtu_type":"controller"})",
         false, 0, ""},
        {"a port no master has", R"({"name":"reg","value":1,"use_rtu":true,"rtu_type":"serial9"})", true, Task::Error,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingManager::calls().clear();
        // The steps are written out instead of using runRequest, because checkValid has to be
        // called between reading the request and running it.
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName("writeModbusValue");
        ASSERT_NE(t, nullptr);
        t->fromString(std::string(R"({"task":"writeModbusValue","id":1,"req":)") + c.req + "}");
        ASSERT_EQ(t->checkValid(), c.valid);
        if (!c.valid) continue;
        t->run(nullptr);
        EXPECT_EQ(t->getTaskState(), c.end);
        // An empty text stands for no call and has to become an empty list; a list holding one
        // empty string would not match it.
        EXPECT_EQ(calls(), *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // A master that is not built is the run's to report too.
    ModbusMasterLinks::set(ModbusMasterLinks::kToolPort, nullptr);
    // The port's kind is left as a new task has it, which is the tool port whose link was just
    // emptied. The signal therefore cannot be looked up, and the check passes instead of refusing
    // the name.
    WriteModbusValueTask unbuilt;
    unbuilt.name = "tool_reg";
    unbuilt.port.use_rtu = true;
    EXPECT_TRUE(unbuilt.checkValid());
}

}  // namespace
}  // namespace rc::control
