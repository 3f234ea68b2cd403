// The register map against hand-computed values: each holding register and
// coil from its source in the status snapshot or the live record, with the
// map's scaling (value x factor, truncated toward zero, held at the ends of
// a signed 16-bit register), the
// range refusals, and the writes with the tasks they raise, recorded by a
// stand-in for the task service.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "control/base/GlobalValue.h"
#include "control/channels/modbus/DataProvider.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/io/SetAnalogOutputTask.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {
namespace {

// A task as the stand-in service received it.
struct Raised {
    std::string kind;  // "analog", "io", "tool"
    // For analog tasks 1 is a current output (registers 81 to 84) and 0 a voltage output (85 to
    // 88). General output tasks from coils 193 to 208 carry 0. SetToolDOTask is recorded with a
    // fixed 0 because no type is read from it.
    int type;
    // Zero-based channel inside the bank, not the Modbus reference: coil 200 arrives as 7, because
    // the bank starts at coil 193.
    int num;
    // Analog tasks carry the value after unscaling, so register value 400 on a current output is
    // 4.0. Digital tasks are stored as 1.0 or 0.0 so that one field serves all three kinds.
    double value;
    // The three arguments that came with the task, kept unchanged. The tests expect 3, -1 and -1
    // from the register map.
    int source, device, index;
    bool blocking, logged;
};

// Kept at namespace scope because recordTask is a free function with no object to hold its
// results. SetUp empties the list, and tests that write several times clear it between steps so
// that the counts cover one write only.
std::vector<Raised> g_raised;
// End states the stand-in answers, in order; Finished once they run out.
std::vector<int> g_ends;

// Copies the fields out of the task instead of keeping the pointer, so the checks do not depend on
// how long the task lives or on later changes to it. The return value is the end state the map
// sees, which lets a test script failures through g_ends.
int recordTask(std::shared_ptr<Task> task, Task::SourceFrom source, int device, int index) {
    Raised r{};
    // The concrete type decides the kind. A task of another type leaves kind empty and the numbers
    // zero, yet is still recorded, so an unexpected task shows up in both the count and the kind
    // checks.
    if (auto a = std::dynamic_pointer_cast<SetAnalogOutputTask>(task)) {
        // The last five values only fill the aggregate; the assignments after the casts replace
        // them for all kinds alike.
        r = {"analog", a->type, a->num, a->value, 0, 0, 0, false, false};
    } else if (auto io = std::dynamic_pointer_cast<SetIOTask>(task)) {
        r = {"io", io->type, io->num, io->value ? 1.0 : 0.0, 0, 0, 0, false, false};
    } else if (auto tool = std::dynamic_pointer_cast<SetToolDOTask>(task)) {
        r = {"tool", 0, tool->num, tool->value ? 1.0 : 0.0, 0, 0, 0, false, false};
    }
    r.source = source;
    r.device = device;
    r.index = index;
    r.blocking = task->block == Task::Block;
    r.logged = task->log;
    g_raised.push_back(r);
    // An empty script means success, so a test lists end states only up to the last failure it
    // needs. With {Error} and three tasks, the second and third end as Finished.
    if (g_ends.empty()) return Task::Finished;
    // Copied before the erase, which would leave a reference to the first element dangling.
    const int end = g_ends.front();
    g_ends.erase(g_ends.begin());
    return end;
}

class DataProviderTest : public ::testing::Test {
protected:
    // Puts both data blocks back to their defaults and empties the recorded tasks and scripted end
    // states. The table-driven tests call it again before each case, so a value set by one case
    // cannot make a later one pass or fail.
    void SetUp() override {
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
        saved_model_ = GlobalValue::s_robot_model.load();
        // A write to register 91 ends up in the globalSpeed of this model, while a read of 91
        // takes the one in the live record. The write tests therefore check model_ and the read
        // tests set live().
        GlobalValue::s_robot_model.store(&model_);
        g_raised.clear();
        g_ends.clear();
    }
    void TearDown() override {
        GlobalValue::s_robot_model.store(saved_model_);
        // The data blocks are static and outlive the fixture, so values left by the last case are
        // removed before another test in the same process can read them.
        StatusSnapshot::s_data_block = DataBlock();
        GlobalValue::s_data_robot = DataBlock();
    }

    // Reads one register and checks that it was served. The check is an EXPECT because the fatal
    // ASSERT form needs a function that returns void.
    int holding(int reference) {
        // A filler that none of the cases expects: a call that answers kServed without storing
        // anything would return 23130 instead of a believable 0.
        short v = 0x5A5A;
        EXPECT_EQ(map_.readHoldingRegistersTable(reference, &v, 1), DataProvider::kServed) << reference;
        return v;
    }
    int coil(int reference) {
        // Neither 0 nor 1, so a coil that was never stored fails both the on and the off checks.
        char v = 0x5A;
        EXPECT_EQ(map_.readCoilsTable(reference, &v, 1), DataProvider::kServed) << reference;
        return v;
    }

    // Built with recordTask as its task service, so the output writes in these tests end in
    // g_raised.
    DataProvider map_{&recordTask};
    RobotModel model_;
    RobotModel* saved_model_ = nullptr;
};

// Returns a reference, so the case lambdas change the very block that the map reads.
DataBlock& snap() { return StatusSnapshot::s_data_block; }
// The live record is a separate block from the snapshot. The speeds in registers 8, 91 and 92 and
// the simulation flag come from here, so setting the same field in snap() would not show in them.
DataBlock& live() { return GlobalValue::s_data_robot; }

// Each case sets its source on a freshly reset block and reads one register back. Most banks are
// tested at both their first and last register, which catches a shifted start or a wrong length.
TEST_F(DataProviderTest, EveryHoldingRegisterComesFromItsSourceWithItsScale) {
    struct Case {
        const char* name;
        int reference;
        std::function<void()> set;
        // A register holds 16 bits and is compared as signed: 0xBEEF is 48879, which reads as
        // 48879 - 65536 = -16657.
        int expected;  // as the signed register
    };
    // The factors can be read off the rows: 100 for currents, 1000 for voltages and joints, 10000
    // for the TCP. Truncation shows at -4.257 x 100 = -425.7, read as -425 where rounding would
    // give -426. The rows expecting 0 for registers 5, 7, 119 and 120 set some other field first,
    // so that a mistaken mapping to it would show.
    const std::vector<Case> cases = {
        {"operation mode in simulation", 1, [] { snap().operationMode = 2; live().simulation = true; }, 102},
        {"operation mode", 1, [] { snap().operationMode = 1; }, 1},
        {"robot state", 2, [] { snap().robotState = 6; }, 6},
        {"program state", 3, [] { snap().programState = 3; }, 3},
        {"safety state", 4, [] { snap().safetyState = 9; }, 9},
        {"register 5 is 0", 5, [] { snap().robotState = 6; }, 0},
        {"register 7 is 0", 7, [] { snap().safetyState = 9; }, 0},
        {"TCP linear speed 0.25 m/s in 0.1 mm/s", 8, [] { live().cartSpeedValue = 0.25; }, 2500},
        {"word input 1", 9, [] { snap().wordRegisterInputs[0] = 0xBEEF; }, -16657},
        {"word input 32", 40, [] { snap().wordRegisterInputs[31] = 5; }, 5},
        {"word output 1", 41, [] { snap().wordRegisterOutputs[0] = 65535; }, -1},
        {"word output 32", 72, [] { snap().wordRegisterOutputs[31] = 32767; }, 32767},
        {"current input 1, 12.5 mA", 73, [] { snap().analogCurrentInputs[0] = 12.5f; }, 1250},
        {"current input 4 truncated toward zero", 76, [] { snap().analogCurrentInputs[3] = -4.257f; }, -425},
        {"voltage input 1, 2.5 V", 77, [] { snap().analogVoltageInputs[0] = 2.5f; }, 2500},
        {"voltage input 4", 80, [] { snap().analogVoltageInputs[3] = 7.25f; }, 7250},
        {"current output 1, 20 mA", 81, [] { snap().analogCurrentOutputs[0] = 20.0f; }, 2000},
        {"current output 4", 84, [] { snap().analogCurrentOutputs[3] = 4.0f; }, 400},
        {"voltage output 1", 85, [] { snap().analogVoltageOutputs[0] = 0.5f; }, 500},
        {"voltage output 4, 10 V", 88, [] { snap().analogVoltageOutputs[3] = 10.0f; }, 10000},
        {"tool analog input 1 in double", 89, [] { snap().toolAnalogInputs[0] = 1.2345; }, 1234},
        {"tool analog input 2 held at 16 bits", 90, [] { snap().toolAnalogInputs[1] = 40.0; }, 32767},
        {"global speed truncated", 91, [] { live().globalSpeed = 73.9; }, 73},
        {"jog speed", 92, [] { live().jogSpeed = 12.0; }, 12},
        {"joint 1 position in mrad", 93, [] { snap().joints[0].position = 1.5f; }, 1500},
        {"joint 7 position", 99, [] { snap().joints[6].position = -6.2832f; }, -6283},
        {"joint 1 speed in mrad/s", 100, [] { snap().joints[0].velocity = 0.75f; }, 750},
        {"joint 7 speed", 106, [] { snap().joints[6].velocity = -0.5f; }, -500},
        {"TCP x in 0.1 mm", 107, [] { snap().tcpPoseUser[0] = 0.5f; }, 5000},
        {"TCP z", 109, [] { snap().tcpPoseUser[2] = -0.125f; }, -1250},
        {"TCP rz in 0.1 mrad", 112, [] { snap().tcpPoseUser[5] = 3.0f; }, 30000},
        {"TCP speed x", 113, [] { snap().tcpVelocityUser[0] = 0.25f; }, 2500},
        {"TCP speed rz", 118, [] { snap().tcpVelocityUser[5] = -2.0f; }, -20000},
        {"register 119 has no source", 119, [] { snap().robotState = 6; }, 0},
        {"register 120 has no source", 120, [] { snap().robotState = 6; }, 0},
    };
    for (const Case& c : cases) {
        // Needed between cases: the simulation flag set by the first one would otherwise still be
        // there when the second reads the operation mode, which must be a plain 1.
        SetUp();
        c.set();
        EXPECT_EQ(holding(c.reference), c.expected) << c.name;
    }
}

// Values whose scaled form leaves -32768..32767 read as the nearer end, never
// as their low 16 bits (40 rad as -25536, 65.536 rad as 0). Float fields are
// multiplied in single precision: 32.767f x 1000 is 32766.998 there.
TEST_F(DataProviderTest, ScaledRegistersHoldAtTheEndsOfSixteenBits) {
    // Local constants, so the lambdas that use them capture them by value.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int reference;
        std::function<void()> set;
        int expected;
    };
    // The rows sit on both sides of each limit. 1e30 also exceeds a 32-bit integer, so the limit
    // has to be applied before the conversion, which is undefined in C++ for a value out of range.
    // A NaN is neither above nor below a limit and must read as 0. The tool inputs are doubles, so
    // 32.767 reaches 32767 there while the float joint stops at 32766.
    const std::vector<Case> cases = {
        {"joint 1 at 32.767 rad", 93, [] { snap().joints[0].position = 32.767f; }, 32766},
        {"joint 1 at 32.768 rad", 93, [] { snap().joints[0].position = 32.768f; }, 32767},
        {"joint 1 at -32.768 rad fits", 93, [] { snap().joints[0].position = -32.768f; }, -32768},
        {"joint 1 at -32.769 rad", 93, [] { snap().joints[0].position = -32.769f; }, -32768},
        {"joint 2 at 40 rad", 94, [] { snap().joints[1].position = 40.0f; }, 32767},
        {"joint 3 at 65.536 rad", 95, [] { snap().joints[2].position = 65.536f; }, 32767},
        {"joint 4 at -65.536 rad", 96, [] { snap().joints[3].position = -65.536f; }, -32768},
        {"joint 5 beyond 32 bits", 97, [] { snap().joints[4].position = 1e30f; }, 32767},
        {"joint 6 below 32 bits", 98, [] { snap().joints[5].position = -1e30f; }, -32768},
        {"joint 7 at infinity", 99, [inf] { snap().joints[6].position = inf; }, 32767},
        {"joint 7 at minus infinity", 99, [inf] { snap().joints[6].position = -inf; }, -32768},
        {"joint 1 not a number", 93, [nan] { snap().joints[0].position = nan; }, 0},
        {"joint 1 speed at 32.768 rad/s", 100, [] { snap().joints[0].velocity = 32.768f; }, 32767},
        {"joint 7 speed at -40 rad/s", 106, [] { snap().joints[6].velocity = -40.0f; }, -32768},
        {"joint 7 speed not a number", 106, [nan] { snap().joints[6].velocity = nan; }, 0},
        {"TCP x at 3.2767 m fits", 107, [] { snap().tcpPoseUser[0] = 3.2767f; }, 32767},
        {"TCP x at 3.2768 m", 107, [] { snap().tcpPoseUser[0] = 3.2768f; }, 32767},
        {"TCP y at -4 m", 108, [] { snap().tcpPoseUser[1] = -4.0f; }, -32768},
        {"TCP speed rz not a number", 118, [nan] { snap().tcpVelocityUser[5] = nan; }, 0},
        {"tool analog input 1 at 32.767 V in double", 89, [] { snap().toolAnalogInputs[0] = 32.767; }, 32767},
        {"tool analog input 1 at 32.768 V", 89, [] { snap().toolAnalogInputs[0] = 32.768; }, 32767},
        {"tool analog input 2 at -32.769 V", 90, [] { snap().toolAnalogInputs[1] = -32.769; }, -32768},
        {"TCP linear speed 5 m/s", 8, [] { live().cartSpeedValue = 5.0; }, 32767},
        {"TCP linear speed not a number", 8, [] { live().cartSpeedValue = std::nan(""); }, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set();
        EXPECT_EQ(holding(c.reference), c.expected) << c.name;
    }
}

// One source byte is switched on per case, and the coil must follow it alone. The neighbours
// matter most where banks meet: coil 16 is the last function register input and coil 17 the first
// function register output.
TEST_F(DataProviderTest, EveryCoilComesFromItsByteAndItsNeighboursStayOff) {
    struct Case {
        const char* name;
        int reference;
        std::function<void()> set;
    };
    // Each bank appears with its first and last coil, which fixes both its start and its length:
    // bool inputs run from 33 to 33 + 64 - 1 = 96, and the outputs begin at 97. The two buttons
    // are mapped in reverse, index 1 to coil 225 and index 0 to 226.
    const std::vector<Case> cases = {
        {"function register input 1", 1, [] { snap().funBoolRegisterInputs[0] = 1; }},
        {"function register input 16", 16, [] { snap().funBoolRegisterInputs[15] = 1; }},
        {"function register output 1", 17, [] { snap().funBoolRegisterOutputs[0] = 1; }},
        {"function register output 16", 32, [] { snap().funBoolRegisterOutputs[15] = 1; }},
        {"bool input 1", 33, [] { snap().boolRegisterInputs[0] = 1; }},
        {"bool input 64", 96, [] { snap().boolRegisterInputs[63] = 1; }},
        {"bool output 1", 97, [] { snap().boolRegisterOutputs[0] = 1; }},
        {"bool output 64", 160, [] { snap().boolRegisterOutputs[63] = 1; }},
        {"function digital input 1", 161, [] { snap().funDigitalInputs[0] = 1; }},
        {"function digital input 8", 168, [] { snap().funDigitalInputs[7] = 1; }},
        {"function digital output 1", 169, [] { snap().funDigitalOutputs[0] = 1; }},
        {"function digital output 8", 176, [] { snap().funDigitalOutputs[7] = 1; }},
        {"digital input 1", 177, [] { snap().digitalInputs[0] = 1; }},
        {"digital input 16", 192, [] { snap().digitalInputs[15] = 1; }},
        {"digital output 1", 193, [] { snap().digitalOutputs[0] = 1; }},
        {"digital output 16", 208, [] { snap().digitalOutputs[15] = 1; }},
        {"tool digital input 1", 209, [] { snap().toolDigitalInputs[0] = 1; }},
        {"tool digital input 8", 216, [] { snap().toolDigitalInputs[7] = 1; }},
        {"tool digital output 1", 217, [] { snap().toolDigitalOutputs[0] = 1; }},
        {"tool digital output 8", 224, [] { snap().toolDigitalOutputs[7] = 1; }},
        // The first button byte is button 1, the hand-guiding one.
        {"tool button 2", 225, [] { snap().toolButtons[1] = 1; }},
        {"tool button 1", 226, [] { snap().toolButtons[0] = 1; }},
    };
    for (const Case& c : cases) {
        SetUp();
        c.set();
        EXPECT_EQ(coil(c.reference), 1) << c.name;
        // Coil 1 has no coil before it; reference 0 would be refused and fail the check inside
        // coil().
        if (c.reference > 1) { EXPECT_EQ(coil(c.reference - 1), 0) << c.name << ": the coil before"; }
        // Keeps a case on the last coil from reading past the table, where the request would be
        // refused.
        if (c.reference < DataProvider::kCoils) { EXPECT_EQ(coil(c.reference + 1), 0) << c.name << ": the coil after"; }
    }
    // 227 to 232 stay 0 whatever is set.
    snap().toolButtons = {1, 1};
    char tail[8] = {};
    ASSERT_EQ(map_.readCoilsTable(225, tail, 8), DataProvider::kServed);
    // Turned into ints so that a failure prints numbers instead of unprintable characters.
    EXPECT_EQ(std::vector<int>(tail, tail + 8), (std::vector<int>{1, 1, 0, 0, 0, 0, 0, 0}));
}

// A request is judged by its whole range, first to first + count - 1, before any of it is carried
// out. One reference outside the table refuses all of it.
TEST_F(DataProviderTest, RequestsOutsideTheTablesAreRefusedWholeAndChangeNothing) {
    struct Case {
        const char* name;
        int first;
        int count;
        bool served;
    };
    // The limits are tested from both sides: 1 + 120 - 1 = 120 is served and 1 + 121 - 1 = 121 is
    // not. The negative case covers -5 to 4, so it overlaps valid registers and must still be
    // refused.
    const Case holdingCases[] = {
        {"1-120", 1, 120, true}, {"120 alone", 120, 1, true}, {"1-121", 1, 121, false},
        {"start at 0", 0, 1, false}, {"121", 121, 1, false}, {"negative", -5, 10, false},
    };
    const Case coilCases[] = {
        {"1-232", 1, 232, true}, {"232 alone", 232, 1, true}, {"1-233", 1, 233, false},
        {"start at 0", 0, 2, false}, {"233", 233, 1, false},
    };
    // Longer than the largest count used, 121 registers here and 233 coils below, so even a range
    // that was wrongly served would stay inside the buffers.
    std::vector<short> regs(130, 0);
    std::vector<char> bits(240, 1);
    for (const Case& c : holdingCases) {
        // The read comes before the write on the same buffer, so a served write sends back what
        // the table has just reported.
        const int r = map_.readHoldingRegistersTable(c.first, regs.data(), c.count);
        EXPECT_EQ(r, c.served ? DataProvider::kServed : DataProvider::kIllegalAddress) << "read holding " << c.name;
        const int w = map_.writeHoldingRegistersTable(c.first, regs.data(), c.count);
        EXPECT_EQ(w, c.served ? DataProvider::kServed : DataProvider::kIllegalAddress) << "write holding " << c.name;
    }
    // Refused writes that cover outputs and inputs raise nothing and set nothing.
    g_raised.clear();
    // A marker in register 9, the first one of the next request, which runs to 9 + 113 - 1 = 121,
    // one past the end. If the map wrote as it went and refused only at the bad reference, 77
    // would be gone.
    snap().wordRegisterInputs[0] = 77;
    EXPECT_EQ(map_.writeHoldingRegistersTable(9, regs.data(), 113), DataProvider::kIllegalAddress);
    EXPECT_EQ(snap().wordRegisterInputs[0], 77);
    for (const Case& c : coilCases) {
        const int r = map_.readCoilsTable(c.first, bits.data(), c.count);
        EXPECT_EQ(r, c.served ? DataProvider::kServed : DataProvider::kIllegalAddress) << "read coils " << c.name;
    }
    g_raised.clear();
    EXPECT_EQ(map_.writeCoilsTable(1, bits.data(), 233), DataProvider::kIllegalAddress);
    // The refused range includes the output coils 193 to 208 and 217 to 224, so carrying out even
    // part of it would have recorded tasks.
    EXPECT_TRUE(g_raised.empty());
    EXPECT_EQ(snap().funBoolRegisterInputs[0], 0);
    // Discrete inputs are not served at all.
    EXPECT_EQ(map_.readInputDiscretesTable(1, bits.data(), 1), DataProvider::kIllegalAddress);
    // Input registers are refused in the same way, at a reference and count that the holding table
    // serves.
    EXPECT_EQ(map_.readInputRegistersTable(1, regs.data(), 1), DataProvider::kIllegalAddress);
}

TEST_F(DataProviderTest, RegisterWritesSetInputsRaiseAnalogTasksInOrderAndSetTheSpeed) {
    // References 81 to 91: four currents, four voltages, two ignored tool
    // inputs and the global speed.
    const short values[] = {400, 1000, 2000, -1, 0, 2500, 10000, 12345, 111, 222, 42};
    // A marker in the output area, checked after the write to register 81.
    snap().analogCurrentOutputs[0] = 9.0f;
    ASSERT_EQ(map_.writeHoldingRegistersTable(81, values, 11), DataProvider::kServed);
    // Registers are divided by the read factors: 400 / 100 = 4.0 and 2500 / 1000 = 2.5. The rows
    // for -1 and 12345 show that the map passes -0.01 and 12.345 on without limiting them;
    // accepting or refusing a value is left to the task's end state. Registers 89 and 90 have no
    // row because they raise nothing.
    const std::vector<Raised> expected = {
        {"analog", 1, 0, 4.0, 3, -1, -1, true, false},    {"analog", 1, 1, 10.0, 3, -1, -1, true, false},
        {"analog", 1, 2, 20.0, 3, -1, -1, true, false},   {"analog", 1, 3, -0.01, 3, -1, -1, true, false},
        {"analog", 0, 0, 0.0, 3, -1, -1, true, false},    {"analog", 0, 1, 2.5, 3, -1, -1, true, false},
        {"analog", 0, 2, 10.0, 3, -1, -1, true, false},   {"analog", 0, 3, 12.345, 3, -1, -1, true, false},
    };
    // Fatal on purpose: with fewer tasks than expected, the loop would index past the end of
    // g_raised.
    ASSERT_EQ(g_raised.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Raised& e = expected[k];
        const Raised& g = g_raised[k];
        EXPECT_EQ(g.kind, e.kind) << k;
        EXPECT_EQ(g.type, e.type) << k;
        EXPECT_EQ(g.num, e.num) << k;
        // Compared with a tolerance of a few units in the last place, since quotients such as
        // -0.01 and 12.345 have no exact binary form.
        EXPECT_DOUBLE_EQ(g.value, e.value) << k;
        EXPECT_EQ(g.source, 3) << k;
        EXPECT_EQ(g.device, -1) << k;
        EXPECT_EQ(g.index, -1) << k;
        EXPECT_TRUE(g.blocking) << k;
        EXPECT_FALSE(g.logged) << k;
    }
    // The last of the eleven values, for register 81 + 10 = 91, taken without scaling.
    EXPECT_EQ(model_.globalSpeed, 42.0);
    // The map writes no output area itself: the task does.
    EXPECT_EQ(snap().analogCurrentOutputs[0], 9.0f);

    // A speed the slave does not set is refused as an illegal value (03),
    // the speed as it was: a master told "served" would take the old speed
    // for the one it wrote. -1 is 65535 on the wire.
    struct Speed {
        const char* name;
        short sent;
        int result;
        // The model's speed after the write, which for a refused value is the one left by the row
        // before.
        double expected;
    };
    // The order matters: 100 goes first so that the three refusals have a known speed to preserve.
    // The closing 0 tests the lower end and leaves the value that the longer write below must not
    // change.
    for (const Speed& s : {Speed{"100 %", 100, DataProvider::kServed, 100.0},
                           Speed{"101 refused", 101, DataProvider::kIllegalValue, 100.0},
                           Speed{"-1 refused", -1, DataProvider::kIllegalValue, 100.0},
                           Speed{"32767 refused", 32767, DataProvider::kIllegalValue, 100.0},
                           Speed{"0 %", 0, DataProvider::kServed, 0.0}}) {
        ASSERT_EQ(map_.writeHoldingRegistersTable(91, &s.sent, 1), s.result) << s.name;
        EXPECT_EQ(model_.globalSpeed, s.expected) << s.name;
    }
    // Refused within a longer write, the request's other steps are still
    // carried out: the eight analog outputs of 81 to 88.
    const short withFastSpeed[] = {400, 1000, 2000, -1, 0, 2500, 10000, 12345, 111, 222, 150};
    g_raised.clear();
    // The speed is the last of the eleven values, so the eight tasks have been raised by the time
    // 150 is refused. The answer still reports the refusal, and a master cannot take it to mean
    // that nothing happened.
    EXPECT_EQ(map_.writeHoldingRegistersTable(81, withFastSpeed, 11), DataProvider::kIllegalValue);
    EXPECT_EQ(g_raised.size(), 8u);
    EXPECT_EQ(model_.globalSpeed, 0.0);

    // Word inputs are set directly; word outputs and the read-only registers
    // are ignored.
    const short words[] = {1, -2, 3};
    // Covers 39 to 41, across the border between the word banks: 39 and 40 are inputs 31 and 32,
    // and 41 is the first word output, whose 3 is dropped.
    ASSERT_EQ(map_.writeHoldingRegistersTable(39, words, 3), DataProvider::kServed);
    EXPECT_EQ(snap().wordRegisterInputs[30], 1);
    // The sent -2 is stored as the unsigned word with the same bits, 65536 - 2 = 65534.
    EXPECT_EQ(snap().wordRegisterInputs[31], 65534);
    EXPECT_EQ(snap().wordRegisterOutputs[0], 0);
    const short state = 7;
    // A write to a read-only register is answered as served although it has no effect, so a master
    // can write a block that includes such registers.
    ASSERT_EQ(map_.writeHoldingRegistersTable(2, &state, 1), DataProvider::kServed);
    EXPECT_EQ(snap().robotState, 0);
}

TEST_F(DataProviderTest, CoilWritesSetInputsAndRaiseOutputTasks) {
    std::vector<char> on(232, 1);
    // Coils 193 to 224 in one request: sixteen general outputs, eight tool
    // inputs (read-only, ignored), eight tool outputs.
    ASSERT_EQ(map_.writeCoilsTable(193, on.data(), 32), DataProvider::kServed);
    // 16 general and 8 tool outputs; the eight coils 209 to 216 between them add none. It is fatal
    // because the loops below index up to 23.
    ASSERT_EQ(g_raised.size(), 24u);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(g_raised[static_cast<std::size_t>(k)].kind, "io") << k;
        EXPECT_EQ(g_raised[static_cast<std::size_t>(k)].type, 0) << k;
        EXPECT_EQ(g_raised[static_cast<std::size_t>(k)].num, k) << k;
    }
    // The tool tasks follow the sixteen general ones in coil order, and their numbers start again
    // at 0: coil 217 is tool output 0.
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(g_raised[static_cast<std::size_t>(16 + k)].kind, "tool") << k;
        EXPECT_EQ(g_raised[static_cast<std::size_t>(16 + k)].num, k) << k;
    }
    g_raised.clear();
    const char off = 0;
    ASSERT_EQ(map_.writeCoilsTable(200, &off, 1), DataProvider::kServed);
    ASSERT_EQ(g_raised.size(), 1u);
    // 200 - 193 = 7. A single coil must give the same channel as it does inside a longer request,
    // so the number may not depend on where the request starts.
    EXPECT_EQ(g_raised[0].num, 7);
    EXPECT_EQ(g_raised[0].value, 0.0);
    EXPECT_EQ(g_raised[0].source, 3);
    EXPECT_TRUE(g_raised[0].blocking);

    // Inputs straight into the snapshot; any non-zero byte is on.
    const char mixed[] = {2, 0, 1};
    ASSERT_EQ(map_.writeCoilsTable(15, mixed, 3), DataProvider::kServed);
    // The byte sent was 2 and the stored one is 1: inputs are brought to 0 or 1, not copied.
    EXPECT_EQ(snap().funBoolRegisterInputs[14], 1);
    EXPECT_EQ(snap().funBoolRegisterInputs[15], 0);
    EXPECT_EQ(snap().funBoolRegisterOutputs[0], 0) << "coil 17 is an output";
    ASSERT_EQ(map_.writeCoilsTable(95, mixed, 3), DataProvider::kServed);
    // Coil 95 is index 95 - 33 = 62, so the three coils cross from the last two bool inputs into
    // the first output.
    EXPECT_EQ(snap().boolRegisterInputs[62], 1);
    EXPECT_EQ(snap().boolRegisterInputs[63], 0);
    EXPECT_EQ(snap().boolRegisterOutputs[0], 0) << "coil 97 is an output";

    // Output coils are read-only: served, nothing changed, no task.
    g_raised.clear();
    // Exactly the function register outputs, 17 to 32; the next request covers exactly the bool
    // outputs, 97 to 160.
    ASSERT_EQ(map_.writeCoilsTable(17, on.data(), 16), DataProvider::kServed);
    ASSERT_EQ(map_.writeCoilsTable(97, on.data(), 64), DataProvider::kServed);
    EXPECT_TRUE(g_raised.empty());
    for (std::uint8_t b : snap().funBoolRegisterOutputs) EXPECT_EQ(b, 0);
    for (std::uint8_t b : snap().boolRegisterOutputs) EXPECT_EQ(b, 0);
}

// The answer to the master depends on how the raised tasks end. The end states are scripted
// through g_ends and handed out in the order in which the tasks arrive.
TEST_F(DataProviderTest, AWriteWhoseTaskFailsIsNotAnsweredAsServed) {
    struct Case {
        const char* name;
        // One entry per task in coil order; tasks beyond the list end as Finished.
        std::vector<int> ends;
        int expected;
        std::size_t raised;
    };
    // ParameterMismatch is answered as kIllegalValue, Error and Illegal as kDeviceFailure. In the
    // last row a mismatch follows an error and the answer stays kDeviceFailure, so a later failure
    // does not replace the first.
    const Case cases[] = {
        {"all finish", {}, DataProvider::kServed, 3},
        {"value refused by the task's check", {4, Task::ParameterMismatch}, DataProvider::kIllegalValue, 3},
        {"task ended in error", {Task::Error}, DataProvider::kDeviceFailure, 3},
        {"no handler took it", {4, 4, Task::Illegal}, DataProvider::kDeviceFailure, 3},
        {"first failure decides", {Task::Error, Task::ParameterMismatch}, DataProvider::kDeviceFailure, 3},
    };
    const char bits[] = {1, 1, 1};
    for (const Case& c : cases) {
        g_raised.clear();
        // Replaces the whole script, so no end state left from the case before can shift the ones
        // of this case.
        g_ends = c.ends;
        EXPECT_EQ(map_.writeCoilsTable(193, bits, 3), c.expected) << c.name;
        // Three in every row, even when the first task fails: a failure sets the answer but does
        // not stop the remaining coils.
        EXPECT_EQ(g_raised.size(), c.raised) << c.name << ": every step is still carried out";
    }
    // The same rule for registers, whose analog tasks must pass their end state back as the coil
    // tasks do.
    g_ends = {Task::ParameterMismatch};
    const short current = 100;  // 1 mA
    // 100 / 100 = 1.0 is a value the map itself would pass on; the refusal comes from the scripted
    // end state alone.
    EXPECT_EQ(map_.writeHoldingRegistersTable(81, &current, 1), DataProvider::kIllegalValue);
}

}  // namespace
}  // namespace rc::control
