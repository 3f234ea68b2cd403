// The interface cycle's two recipe hooks: the output registers it packs from
// the live robot record and the model, and the input registers it applies.
// Expected values follow the register rules (bit i of a bit-field slot is
// signal i of its range, floats as their values, states as 16-bit values).
#include "control/channels/remote/InterfaceCycle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "RecipeTestSupport.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusSnapshot.h"
#include "control/model/RealtimeControlData.h"
#include "control/model/RobotModel.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/task/io/SetIOTask.h"
#include "control/task/io/SetToolDOTask.h"

namespace rc::control {
namespace {

using Slot = Recipe::SystemSlot;
using recipetest::reg;

// One submitted output task, as the cycle made it.
struct Submitted {
    int main;
    int sub;
    int kind;  // SetIOTask kind; -1 for a tool output task
    int num;
    bool value;
    // The gtest vector comparison of expected and recorded tasks needs this. Since it covers each
    // field, a right output number with the wrong task type still fails.
    bool operator==(const Submitted& o) const {
        return main == o.main && sub == o.sub && kind == o.kind && num == o.num && value == o.value;
    }
};
// Filled by record(), a free function that cannot reach the fixture's members, hence the file-wide
// variable. SetUp empties it, and the output command test empties it again before each case.
std::vector<Submitted> g_submitted;

// Stands in for the real task queue. The downcasts are needed because output number and value live
// in the concrete task types, not in Task.
void record(std::shared_ptr<Task> task) {
    if (auto io = std::dynamic_pointer_cast<SetIOTask>(task)) {
        g_submitted.push_back({io->getMainTaskType(), io->getSubtaskType(), io->type, io->num, io->value});
    } else if (auto tool = std::dynamic_pointer_cast<SetToolDOTask>(task)) {
        g_submitted.push_back({tool->getMainTaskType(), tool->getSubtaskType(), -1, tool->num, tool->value});
    } else {
        // A task of another type is still recorded, with kind -2, which no expectation uses. An
        // unexpected submission therefore fails the comparison instead of going unnoticed.
        g_submitted.push_back({task->getMainTaskType(), task->getSubtaskType(), -2, -1, false});
    }
}

// The stream is static and outlives a test, so a record left behind would be dequeued by the next
// one. Popping until dequeue() returns false empties it, whatever its fill.
void drainRing() {
    RealtimeControlData d;
    while (RealtimeControlStream::s_real_data.dequeue(d)) {
    }
}

// The hooks read and write process-wide state, so the fixture saves what it replaces, sets a known
// start and puts the saved values back. The tests reach the registers through reg(), which refers
// to the same storage the hooks use.
class InterfaceCycleRegisters : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model_ = GlobalValue::s_robot_model.load();
        saved_type_ = GlobalValue::s_controller_type.load();
        // Whole copies of both blocks are kept, because tests overwrite arbitrary fields of them.
        saved_live_ = GlobalValue::s_data_robot;
        saved_snapshot_ = StatusSnapshot::s_data_block;
        GlobalValue::s_data_robot = DataBlock();
        StatusSnapshot::s_data_block = DataBlock();
        recipetest::clearRegisters();
        // 70 and 30 differ from each other and from the values the tests send, so a swapped or
        // unwanted write to either speed is visible.
        model_.globalSpeed = 70.0;
        model_.jogSpeed = 30.0;
        // The global now points into this fixture object. TearDown must put the saved pointer back
        // before the fixture is destroyed, or the global would dangle.
        GlobalValue::s_robot_model.store(&model_);
        GlobalValue::s_controller_type.store(0);
        // The sync starts inactive, so the tests of ordinary registers see no sync traffic. The
        // sync tests set active, role and state themselves.
        GlobalValue::s_sync_move_active.store(false);
        GlobalValue::s_sync_move_role.store(1);
        GlobalValue::s_sync_move_state.store(0);
        GlobalValue::s_server_state = {};
        GlobalValue::s_client_state = {};
        drainRing();
        g_submitted.clear();
        // The component is made last, once the model and both blocks hold their start values.
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(nullptr, nullptr);
        // Must be set before a read cycle that changes an output, so that its tasks land in
        // g_submitted.
        cycle_->setTaskSubmit(&record);
    }
    void TearDown() override {
        // Goes first: once the component is gone its installed hooks no longer act, so nothing can
        // touch the blocks or the model while they are being restored.
        cycle_.reset();
        drainRing();
        SyncRegisters::process().clear();
        GlobalValue::s_sync_move_active.store(false);
        GlobalValue::s_robot_model.store(saved_model_);
        GlobalValue::s_controller_type.store(saved_type_);
        GlobalValue::s_data_robot = saved_live_;
        StatusSnapshot::s_data_block = saved_snapshot_;
    }

    // Imitates a received frame: value first, then the updated flag. The read cycle takes a slot
    // on its flag, so a store without the flag counts as not received.
    static void setInput(int index, std::uint8_t bits) {
        reg(index).store(bits);
        reg(index).updated = 1;
    }
    // T selects how the register is stored, so callers cast word values to std::uint16_t
    // explicitly; a plain literal would be stored as an int.
    template <class T>
    static void setInputValue(int index, T value) {
        reg(index).store(value);
        reg(index).updated = 1;
    }

    RobotModel model_;
    RobotModel* saved_model_ = nullptr;
    int saved_type_ = 0;
    DataBlock saved_live_;
    DataBlock saved_snapshot_;
    std::unique_ptr<InterfaceCycle> cycle_;
};

// ---------------------------------------------------------------------------
// Output registers

TEST_F(InterfaceCycleRegisters, BitFieldSlotsCarryTheirSignalsInOrder) {
    // One row is one byte slot. The preset is chosen so that kept bits and cleared bits can be
    // told apart after the write.
    struct Case {
        const char* name;
        std::function<void(DataBlock&)> set;
        int slot;
        std::uint8_t preset;  // the slot's byte before the write
        std::uint8_t expected;
    };
    // Example: inputs {1,0,1,1,0,0,0,1} set bits 0, 2, 3 and 7, which is 0b10001101. Tool slots
    // own bits 0 and 1 only: preset 0xF2 with inputs 1, 0 keeps the upper part 0xF0 and gives
    // 0xF1, although entries 2-7 of the array are 1. Likewise 0x0D with outputs 0, 1 keeps 0x0C
    // and gives 0x0E. Full-byte slots replace the preset altogether, as 0xFF becoming 0b01000010
    // shows.
    const std::vector<Case> cases = {
        {"general inputs 0-7", [](DataBlock& d) { d.digitalInputs = {1, 0, 1, 1, 0, 0, 0, 1}; },
         Slot::kDigitalSignalStatus + 0, 0x00, 0b10001101},
        {"general inputs 8-15", [](DataBlock& d) { d.digitalInputs[8] = 1; d.digitalInputs[15] = 1; },
         Slot::kDigitalSignalStatus + 1, 0x00, 0b10000001},
        {"tool inputs keep bits 2-7", [](DataBlock& d) { d.toolDigitalInputs = {1, 0, 1, 1, 1, 1, 1, 1}; },
         Slot::kDigitalSignalStatus + 2, 0xF2, 0xF1},
        {"general outputs 0-7", [](DataBlock& d) { d.digitalOutputs[1] = 1; d.digitalOutputs[6] = 1; },
         Slot::kDigitalSignalStatus + 3, 0xFF, 0b01000010},
        {"general outputs 8-15", [](DataBlock& d) { d.digitalOutputs[9] = 1; },
         Slot::kDigitalSignalStatus + 4, 0x00, 0b00000010},
        {"tool outputs keep bits 2-7", [](DataBlock& d) { d.toolDigitalOutputs = {0, 1}; },
         Slot::kDigitalSignalStatus + 5, 0x0D, 0x0E},
        {"function inputs", [](DataBlock& d) { d.funDigitalInputs = {0, 0, 0, 1, 0, 0, 0, 1}; },
         Slot::kDigitalSignalStatus + 6, 0x00, 0b10001000},
        {"function outputs", [](DataBlock& d) { d.funDigitalOutputs = {1, 1, 0, 0, 0, 0, 0, 0}; },
         Slot::kDigitalSignalStatus + 7, 0x00, 0b00000011},
        {"safety inputs 0-6, bit 7 clear",
         [](DataBlock& d) {
             d.systemEmergencyStop = true;
             d.enablingSwitch = true;
             d.safetyConfigInput1 = true;
             d.safetyIoSpare = true;
         },
         Slot::kDigitalSignalStatus + 8, 0xFF, 0b01010001},
        {"safety outputs 0-1, bits 2-7 clear", [](DataBlock& d) { d.safetyConfigOutput1 = true; },
         Slot::kDigitalSignalStatus + 9, 0xFF, 0b00000010},
        {"function bool registers 0-7", [](DataBlock& d) { d.funBoolRegisterOutputs[2] = 1; },
         Slot::kBitOutputReg + 0, 0x00, 0b00000100},
        {"function bool registers 8-15", [](DataBlock& d) { d.funBoolRegisterOutputs[15] = 1; },
         Slot::kBitOutputReg + 1, 0x00, 0b10000000},
        {"bool registers 0-7", [](DataBlock& d) { d.boolRegisterOutputs[0] = 1; },
         Slot::kBitOutputReg + 2, 0x00, 0b00000001},
        {"bool registers 56-63", [](DataBlock& d) { d.boolRegisterOutputs[56] = 1; d.boolRegisterOutputs[63] = 1; },
         Slot::kBitOutputReg + 9, 0x00, 0b10000001},
    };
    for (const Case& c : cases) {
        // The live record holds the I/O, the snapshot the registers: each
        // case sets its fields in both, each owner is read for its own.
        GlobalValue::s_data_robot = DataBlock();
        StatusSnapshot::s_data_block = DataBlock();
        c.set(GlobalValue::s_data_robot);
        c.set(StatusSnapshot::s_data_block);
        reg(c.slot).store(c.preset);
        cycle_->systemWriteCycle();
        // The unary plus promotes the bytes to int, so a failure prints numbers rather than
        // characters.
        EXPECT_EQ(+c.expected, +reg(c.slot).load<std::uint8_t>()) << c.name;
    }
}

// Each group of slots gets its own values, so a wrong offset or swapped group shows up. Robot data
// and I/O come from the live record, word and float registers from the snapshot, and the speeds
// from the model.
TEST_F(InterfaceCycleRegisters, ValueSlotsCarryTheLiveRecord) {
    DataBlock& d = GlobalValue::s_data_robot;
    for (int j = 0; j < 7; ++j) d.joints[static_cast<std::size_t>(j)].position = 0.1f * static_cast<float>(j + 1);
    d.tcpPose = {0.4f, -0.2f, 0.6f, 3.1f, -0.5f, 1.5f};
    d.tcpForce = {1.0f, 2.0f, -3.0f, 0.1f, 0.2f, 0.3f};
    // sqrt(0.09 + 0.16 + 1.44) = sqrt(1.69) = 1.3. The last three components are large on purpose:
    // if they entered the norm, the result would be far off.
    d.tcpVelocity = {0.3f, 0.4f, 1.2f, 9.0f, 9.0f, 9.0f};  // |v| = 1.3 m/s
    d.simulation = true;
    // Too large for a float to hold exactly. Between 2^27 and 2^28 floats are 16 apart, so
    // 0x0A010009 rounds to 0x0A010010. The expectation below applies the same cast and so rounds
    // the same way.
    d.lastError.code = 0x0A010009u;
    for (int i = 0; i < 32; ++i) {
        // Runs through negative and positive words: i = 0 stores -1000 as 64536, i = 27 stores -1
        // as 65535, and i = 28 stores 36.
        StatusSnapshot::s_data_block.wordRegisterOutputs[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(-1000 + 37 * i);
        // Steps of 0.5 from -3.25 to 12.25 are exact in binary, so no rounding hides a wrong
        // register.
        StatusSnapshot::s_data_block.floatRegisterOutputs[static_cast<std::size_t>(i)] =
            0.5f * static_cast<float>(i) - 3.25f;
    }
    // Written by nobody: must keep what they held.
    reg(Slot::kRobotState + 30).store(7.5f);
    reg(Slot::kRobotInfoOut + 5).store(8.5f);

    cycle_->systemWriteCycle();

    for (int j = 0; j < 7; ++j)
        EXPECT_FLOAT_EQ(0.1f * static_cast<float>(j + 1), reg(Slot::kRobotState + j).load<float>()) << "joint " << j;
    const float pose[6] = {0.4f, -0.2f, 0.6f, 3.1f, -0.5f, 1.5f};
    const float force[6] = {1.0f, 2.0f, -3.0f, 0.1f, 0.2f, 0.3f};
    // Joints take offsets 0-6, the pose follows at 7-12 and the force at 13-18.
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(pose[i], reg(Slot::kRobotState + 7 + i).load<float>()) << "pose " << i;
        EXPECT_FLOAT_EQ(force[i], reg(Slot::kRobotState + 13 + i).load<float>()) << "force " << i;
    }
    for (int i = 0; i < 32; ++i) {
        // The word travels as its 16-bit pattern.
        const auto expected = static_cast<std::uint16_t>(static_cast<std::int16_t>(-1000 + 37 * i));
        EXPECT_EQ(expected, reg(Slot::kWordOutputReg + i).load<std::uint16_t>()) << "word " << i;
        EXPECT_FLOAT_EQ(0.5f * static_cast<float>(i) - 3.25f, reg(Slot::kFloatOutputReg + i).load<float>())
            << "float " << i;
    }
    EXPECT_FLOAT_EQ(70.0f, reg(Slot::kRobotInfoOut + 0).load<float>());
    EXPECT_FLOAT_EQ(30.0f, reg(Slot::kRobotInfoOut + 1).load<float>());
    // The speed is published in mm/s, 1000 times the m/s of the record. A tolerance is used
    // because the square root and the scaling are done on rounded floats.
    EXPECT_NEAR(1300.0f, reg(Slot::kRobotInfoOut + 2).load<float>(), 1e-3);
    // The simulation flag travels as a float, 1 for true.
    EXPECT_FLOAT_EQ(1.0f, reg(Slot::kRobotInfoOut + 3).load<float>());
    EXPECT_FLOAT_EQ(static_cast<float>(0x0A010009u), reg(Slot::kRobotInfoOut + 4).load<float>());
    EXPECT_FLOAT_EQ(7.5f, reg(Slot::kRobotState + 30).load<float>());
    EXPECT_FLOAT_EQ(8.5f, reg(Slot::kRobotInfoOut + 5).load<float>());
}

// One flag starts set and one clear, so the test catches a write cycle that raises flags as well
// as one that clears them. The flags belong to the receiving side: an output pass that touched
// them could fake or lose a received value.
TEST_F(InterfaceCycleRegisters, WritingLeavesUpdatedFlagsAlone) {
    reg(Slot::kRobotState).updated = 1;
    reg(Slot::kDigitalSignalStatus).updated = 0;
    cycle_->systemWriteCycle();
    EXPECT_EQ(1, reg(Slot::kRobotState).updated);
    EXPECT_EQ(0, reg(Slot::kDigitalSignalStatus).updated);
}

// Generation 0 reads the legacy record, 1 and 2 the five-in-one record. Any mismatch between
// generation and record, or no record, must give 0 rather than a checksum read from the wrong
// type.
TEST_F(InterfaceCycleRegisters, SafetyChecksumFollowsTheControllerGeneration) {
    enum class Params { None, Legacy, FiveInOne };
    struct Case {
        const char* name;
        int generation;
        Params params;
        // Held signed in the record but published unsigned: -1 becomes 4294967295, which as a
        // float rounds to 2^32. A signed conversion would give -1.0.
        std::int32_t checksum;
        float expected;
    };
    const std::vector<Case> cases = {
        {"generation 0, legacy record", 0, Params::Legacy, 0x1234, 4660.0f},
        {"generation 1, five-in-one record", 1, Params::FiveInOne, 777, 777.0f},
        {"generation 2, five-in-one record", 2, Params::FiveInOne, 99, 99.0f},
        {"checksum is unsigned", 0, Params::Legacy, -1, 4294967295.0f},
        {"generation 3 gives 0", 3, Params::FiveInOne, 123, 0.0f},
        {"generation -1 gives 0", -1, Params::Legacy, 123, 0.0f},
        {"record of the other generation gives 0", 0, Params::FiveInOne, 123, 0.0f},
        {"no safety configuration gives 0", 1, Params::None, 0, 0.0f},
    };
    for (const Case& c : cases) {
        GlobalValue::s_controller_type.store(c.generation);
        if (c.params == Params::Legacy) {
            auto p = std::make_shared<v::busdevice::SafetyFunctionParamsOld>();
            p->getSafetyConfigParams().checksum = c.checksum;
            model_.safetyParams = p;
        } else if (c.params == Params::FiveInOne) {
            auto p = std::make_shared<v::busdevice::SafetyFunctionParams5in1>();
            p->getSafetyConfigParams().checksum = c.checksum;
            model_.safetyParams = p;
        } else {
            model_.safetyParams.reset();
        }
        // Without this preset, a hook that skips the slot could pass the cases expecting 0; -5
        // proves that the 0 was really written.
        reg(Slot::kRobotState + 29).store(-5.0f);
        cycle_->systemWriteCycle();
        EXPECT_FLOAT_EQ(c.expected, reg(Slot::kRobotState + 29).load<float>()) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Input registers

TEST_F(InterfaceCycleRegisters, DigitalOutputCommandsSubmitOnlyChangedBits) {
    struct Case {
        const char* name;
        std::function<void(DataBlock&)> current;
        int slot;  // 0, 1: general outputs; 2: tool outputs
        std::uint8_t bits;
        bool updated;
        std::vector<Submitted> expected;
    };
    // The output number is slot * 8 + bit, so bits 0 and 7 of slot 1 are outputs 8 and 15. In the
    // tool slot bits 2-7 are ignored: 0b11111110 against {1, 0} yields tasks for 0 and 1 only.
    const std::vector<Case> cases = {
        {"every bit equal: nothing", [](DataBlock& d) { d.digitalOutputs[0] = 1; d.digitalOutputs[7] = 1; }, 0,
         0b10000001, true, {}},
        {"two bits differ", [](DataBlock& d) { d.digitalOutputs[0] = 1; }, 0, 0b00000110, true,
         {{8, 1, 0, 0, false}, {8, 1, 0, 1, true}, {8, 1, 0, 2, true}}},
        {"second slot numbers 8-15", [](DataBlock&) {}, 1, 0b10000001, true, {{8, 1, 0, 8, true}, {8, 1, 0, 15, true}}},
        {"flag clear: nothing", [](DataBlock&) {}, 0, 0xFF, false, {}},
        {"tool outputs 0 and 1 only", [](DataBlock& d) { d.toolDigitalOutputs = {1, 0}; }, 2, 0b11111110, true,
         {{12, 1, -1, 0, false}, {12, 1, -1, 1, true}}},
        {"tool outputs equal: nothing", [](DataBlock& d) { d.toolDigitalOutputs = {1, 1}; }, 2, 0b00000011, true, {}},
    };
    for (const Case& c : cases) {
        GlobalValue::s_data_robot = DataBlock();
        c.current(GlobalValue::s_data_robot);
        g_submitted.clear();
        const int index = Slot::kDigitalOutputCommand + c.slot;
        reg(index).store(c.bits);
        // The case with a clear flag still stores 0xFF, so only the flag, not the value, can be
        // what holds the tasks back.
        reg(index).updated = c.updated ? 1 : 0;
        cycle_->systemReadCycle(Recipe::s_system_data);
        // Vector equality also checks the order of the tasks, not just which ones were made.
        EXPECT_EQ(c.expected, g_submitted) << c.name;
        // The flag is consumed even when nothing differed; otherwise the same command would be
        // evaluated again on the next pass.
        EXPECT_EQ(0, reg(index).updated) << c.name;
    }
}

TEST_F(InterfaceCycleRegisters, InputRegistersGoToTheStatusSnapshot) {
    DataBlock& d = StatusSnapshot::s_data_block;
    // Seeds for the two registers whose slots are stored below without a flag. They must survive
    // the pass.
    d.floatRegisterInputs[4] = -9.0f;
    d.wordRegisterInputs[2] = 77;
    setInput(Slot::kBitInputReg + 0, 0b00000101);   // function bool registers 0 and 2
    setInput(Slot::kBitInputReg + 1, 0b10000000);   // function bool register 15
    setInput(Slot::kBitInputReg + 2, 0b00000010);   // bool register 1
    // The first two byte slots hold the 16 function bool registers, so a bool register's number is
    // 8 * (slot - 2) + bit: slot 9, bit 6 is 8 * 7 + 6 = 62.
    setInput(Slot::kBitInputReg + 9, 0b01000000);   // bool register 62
    setInputValue(Slot::kWordInputReg + 0, static_cast<std::uint16_t>(0xFFFE));  // -2
    setInputValue(Slot::kWordInputReg + 31, static_cast<std::uint16_t>(1234));
    setInputValue(Slot::kFloatInputReg + 0, 2.75f);
    setInputValue(Slot::kFloatInputReg + 31, -0.125f);
    // Not updated: the live values stay.
    reg(Slot::kFloatInputReg + 4).store(5.0f);
    reg(Slot::kWordInputReg + 2).store(static_cast<std::uint16_t>(5));

    cycle_->systemReadCycle(Recipe::s_system_data);

    // Comparing whole arrays also proves that no register besides the expected ones was set.
    std::array<std::uint8_t, DataBlock::kFunBoolRegisters> fun{};
    fun[0] = fun[2] = fun[15] = 1;
    EXPECT_EQ(fun, d.funBoolRegisterInputs);
    std::array<std::uint8_t, DataBlock::kBoolRegisters> bools{};
    bools[1] = bools[62] = 1;
    EXPECT_EQ(bools, d.boolRegisterInputs);
    EXPECT_EQ(0xFFFE, d.wordRegisterInputs[0]);
    EXPECT_EQ(1234, d.wordRegisterInputs[31]);
    EXPECT_EQ(77, d.wordRegisterInputs[2]);
    EXPECT_FLOAT_EQ(2.75f, d.floatRegisterInputs[0]);
    EXPECT_FLOAT_EQ(-0.125f, d.floatRegisterInputs[31]);
    EXPECT_FLOAT_EQ(-9.0f, d.floatRegisterInputs[4]);
    for (int i = Slot::kBitInputReg; i < Slot::kRobotCommand; ++i) EXPECT_EQ(0, reg(i).updated) << "slot " << i;
}

// A received speed replaces the model's global speed only if it lies within 0-100 and differs
// enough from the last applied one. The cases place the deadband between about 0.05, which is
// ignored, and 0.1f, which is applied.
TEST_F(InterfaceCycleRegisters, ReceivedSpeedIsAppliedInRangeAndBeyondTheDeadband) {
    struct Step {
        float value;
        bool applied;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Each ordered comparison with NaN is false. A range check that looks for values outside the
    // limits would let it through, so the check has to confirm that the value is inside.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"100 is applied", {{100.0f, true}}},
        {"100.5 is not", {{100.5f, false}}},
        {"-0.5 is not", {{-0.5f, false}}},
        {"after 50, 50.05 is not and 50.2 is", {{50.0f, true}, {50.05f, false}, {50.2f, true}}},
        {"a first 0 is not (the last applied starts at 0)", {{0.0f, false}}},
        {"0.1 differs by more than the deadband", {{0.1f, true}}},
        {"NaN is not", {{nan, false}}},
    };
    for (const Case& c : cases) {
        // A fresh component: the last applied speed starts at 0.
        cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
        cycle_->setManagement(nullptr, nullptr);
        // No step sends 42, so a value applied by mistake always changes the model visibly. The
        // model is reset separately because it outlives the component.
        model_.globalSpeed = 42.0;
        double expectedSpeed = 42.0;
        for (const Step& s : c.steps) {
            setInputValue(Slot::kRobotInfoIn, s.value);
            cycle_->systemReadCycle(Recipe::s_system_data);
            // The model holds a double widened from the float, so the expectation must widen too:
            // 50.2f is about 50.2000008, not the double 50.2.
            if (s.applied) expectedSpeed = static_cast<double>(s.value);
            EXPECT_DOUBLE_EQ(expectedSpeed, model_.globalSpeed) << c.name << " at " << s.value;
            // A refused value loses its flag as well, so it is not tried again on the next pass.
            EXPECT_EQ(0, reg(Slot::kRobotInfoIn).updated) << c.name;
        }
    }
}

// 55 equals neither preset speed, so if one of these 15 slots were wired to the model, the last
// two checks would show it.
TEST_F(InterfaceCycleRegisters, OtherRobotInfoInputsOnlyLoseTheirFlags) {
    for (int i = 1; i < 16; ++i) setInputValue(Slot::kRobotInfoIn + i, 55.0f);
    cycle_->systemReadCycle(Recipe::s_system_data);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(0, reg(Slot::kRobotInfoIn + i).updated) << "RobotInfo " << i + 1;
    EXPECT_DOUBLE_EQ(70.0, model_.globalSpeed);
    EXPECT_DOUBLE_EQ(30.0, model_.jogSpeed);
}

// Synchronised motion: commands of the other side into the stream, states
// into the server or client state.
TEST_F(InterfaceCycleRegisters, SynchronisedMotionFeedsTheRingAndCopiesStates) {
    enum class Ring { Free, Full };
    struct Case {
        const char* name;
        bool active;
        int role;
        int state;
        Ring ring;
        bool frame;  // a frame delivered the sync slots since the last pass
        bool enqueued;
        // Order in both state arrays: robot, safety, sync. An empty initialiser means three zeros,
        // that is, the state must stay as reset.
        std::array<std::uint16_t, 3> server;
        std::array<std::uint16_t, 3> client;
    };
    // S2C robot, safety, sync = 6, 3, 3; C2S robot, safety, sync = 5, 2, 1.
    const std::vector<Case> cases = {
        {"role 1 streaming", true, 1, 3, Ring::Free, true, true, {6, 3, 3}, {}},
        {"role 1 streaming, no frame came: nothing repeated", true, 1, 3, Ring::Free, false, false, {6, 3, 3}, {}},
        {"role 1 not streaming: states only", true, 1, 2, Ring::Free, true, false, {6, 3, 3}, {}},
        {"role 1 ring full: dropped, states copied", true, 1, 3, Ring::Full, true, false, {6, 3, 3}, {}},
        {"role 0: client states", true, 0, 3, Ring::Free, true, false, {}, {5, 2, 1}},
        {"other role: nothing", true, 2, 3, Ring::Free, true, false, {}, {}},
        {"inactive: nothing", false, 1, 3, Ring::Free, true, false, {}, {}},
    };
    for (const Case& c : cases) {
        drainRing();
        GlobalValue::s_server_state = {};
        GlobalValue::s_client_state = {};
        GlobalValue::s_sync_move_active.store(c.active);
        GlobalValue::s_sync_move_role.store(c.role);
        GlobalValue::s_sync_move_state.store(c.state);
        for (int i = 0; i < 7; ++i) {
            reg(Slot::kJointPosCmd + i).store(0.25f * static_cast<float>(i + 1));
            reg(Slot::kJointVelCmd + i).store(-0.5f * static_cast<float>(i + 1));
        }
        for (int i = 0; i < 6; ++i) {
            reg(Slot::kCartPosToolWobjCmd + i).store(1.5f + static_cast<float>(i));
            reg(Slot::kCartVelToolWobjCmd + i).store(-2.5f - static_cast<float>(i));
        }
        // 32-bit registers whose values stay in 16 bits: the upper bits are
        // not part of the state.
        reg(Slot::kS2CRobotState).store<std::uint32_t>(0x00010006u);
        reg(Slot::kS2CSafetyState).store<std::uint32_t>(3u);
        reg(Slot::kS2CSyncMoveState).store<std::uint32_t>(3u);
        reg(Slot::kC2SRobotState).store<std::uint32_t>(5u);
        reg(Slot::kC2SSafetyState).store<std::uint32_t>(2u);
        reg(Slot::kC2SSyncMoveState).store<std::uint32_t>(1u);
        // The slots a frame delivered carry their flags; the side's own
        // slots are the other side's.
        SyncRegisters::process().clear();
        // Set after all the stores and over the whole sync range, the side's own slots included,
        // so the check below can show that those keep their flags.
        for (int i = Slot::kJointPosCmd; i < Slot::kSystemDataCount; ++i) reg(i).updated = c.frame ? 1 : 0;
        std::size_t before = 0;
        if (c.ring == Ring::Full) {
            // Fills the ring until enqueue() refuses. The filler is assigned anew after each
            // success because it has been moved from.
            RealtimeControlData filler;
            while (RealtimeControlStream::s_real_data.enqueue(std::move(filler))) filler = RealtimeControlData();
            before = RealtimeControlStream::s_real_data.size();
            ASSERT_EQ(RealtimeControlStream::kCapacity, before) << c.name;
        }

        cycle_->systemReadCycle(Recipe::s_system_data);

        // The peer's slots that came are handed to the cycles' block and
        // lose their flags; nothing else is touched.
        const bool taken = c.frame && c.active && (c.role == 0 || c.role == 1);
        // The sync range is split at kC2SSafetyState: below it lie the server's registers, from
        // there to the end the client's three. Each side takes only the part the other one writes.
        const int peerFirst = c.role == 1 ? Slot::kJointPosCmd : Slot::kC2SSafetyState;
        const int peerEnd = c.role == 1 ? Slot::kC2SSafetyState : Slot::kSystemDataCount;
        for (int i = Slot::kJointPosCmd; i < Slot::kSystemDataCount; ++i) {
            const bool peerSlot = i >= peerFirst && i < peerEnd;
            // A flag stays set only where a frame came and the slot was not taken. Thus in role 1
            // the three client slots still show 1 after the pass.
            EXPECT_EQ(c.frame && !(taken && peerSlot) ? 1 : 0, reg(i).updated) << c.name << " slot " << i;
            EXPECT_EQ(taken && peerSlot, SyncRegisters::process().received(i - Slot::kJointPosCmd))
                << c.name << " slot " << i;
        }
        // Counted once per pass that took something, not once per slot.
        EXPECT_EQ(taken ? 1u : 0u, SyncRegisters::process().deliveredFrames()) << c.name;
        if (taken && c.role == 1) {
            EXPECT_EQ(0.25f, SyncRegisters::process().getFloat(SyncRegisters::kJointPosCmd)) << c.name;
            EXPECT_EQ(3, SyncRegisters::process().getState(SyncRegisters::kS2CSyncMoveState)) << c.name;
        }
        EXPECT_EQ(c.server, GlobalValue::s_server_state) << c.name;
        EXPECT_EQ(c.client, GlobalValue::s_client_state) << c.name;
        if (c.ring == Ring::Full) {
            EXPECT_EQ(before, RealtimeControlStream::s_real_data.size()) << c.name;
            // The full ring holds only fillers, so there is no record to examine.
            continue;
        }
        RealtimeControlData got;
        ASSERT_EQ(c.enqueued, RealtimeControlStream::s_real_data.dequeue(got)) << c.name;
        if (!c.enqueued) continue;
        // The second dequeue reuses got, whose fields are read next, so the comparison relies on a
        // failed dequeue leaving its argument as it was.
        EXPECT_FALSE(RealtimeControlStream::s_real_data.dequeue(got)) << c.name << ": one record only";
        EXPECT_TRUE(got.status);
        // The commands are multiples of 0.25 or 0.5, exact in float and double alike, so they can
        // be compared without a tolerance.
        RealtimeControlData expected;
        for (std::size_t i = 0; i < 7; ++i) {
            expected.joint_pos_cmd[i] = 0.25 * static_cast<double>(i + 1);
            expected.joint_vel_cmd[i] = -0.5 * static_cast<double>(i + 1);
        }
        for (std::size_t i = 0; i < 6; ++i) {
            expected.cart_pos_tool_wobj_cmd[i] = 1.5 + static_cast<double>(i);
            expected.cart_vel_tool_wobj_cmd[i] = -2.5 - static_cast<double>(i);
        }
        EXPECT_EQ(expected.joint_pos_cmd, got.joint_pos_cmd);
        EXPECT_EQ(expected.joint_vel_cmd, got.joint_vel_cmd);
        // No torque or force slot was filled. Both must equal the defaults of a fresh record.
        EXPECT_EQ(expected.joint_torq_cmd, got.joint_torq_cmd);
        EXPECT_EQ(expected.cart_pos_tool_wobj_cmd, got.cart_pos_tool_wobj_cmd);
        EXPECT_EQ(expected.cart_vel_tool_wobj_cmd, got.cart_vel_tool_wobj_cmd);
        EXPECT_EQ(expected.cart_ft_cmd, got.cart_ft_cmd);
    }
}

// While the sync is active, this robot's own sync registers (the cycles'
// block, which the arm cycle fills) go into their Out slots for the frame:
// a server its 41 server-to-client registers, a client its three states.
TEST_F(InterfaceCycleRegisters, SynchronisedMotionPublishesTheOwnRegisters) {
    struct Case {
        const char* name;
        bool active;
        int role;
        // Half-open, [first, end). Equal bounds mean that nothing is written.
        int first;  // the written range of the block
        int end;
    };
    const Case cases[] = {
        {"server", true, 0, 0, SyncRegisters::kC2SSafetyState},
        {"client", true, 1, SyncRegisters::kC2SSafetyState, SyncRegisters::kCount},
        {"other role", true, 2, 0, 0},
        {"inactive", false, 0, 0, 0},
    };
    SyncRegisters& block = SyncRegisters::process();
    for (const Case& c : cases) {
        recipetest::clearRegisters();
        block.clear();
        // Starts at 0.5 so that register 0 also differs from the cleared value 0. The state words
        // start above 100 for the same reason, and each register gets its own value.
        for (int i = 0; i < SyncRegisters::kValueCount; ++i) block.setFloat(i, 0.5f + static_cast<float>(i));
        for (int i = SyncRegisters::kValueCount; i < SyncRegisters::kCount; ++i)
            block.setWord(i, static_cast<std::uint32_t>(100 + i));
        GlobalValue::s_sync_move_active.store(c.active);
        GlobalValue::s_sync_move_role.store(c.role);
        cycle_->systemWriteCycle();
        for (int i = 0; i < SyncRegisters::kCount; ++i) {
            // Register i of the block goes to slot kJointPosCmd + i, so both enumerations must
            // keep the same order; a register inserted in just one would shift those after it.
            const Recipe::OneData& out = reg(Slot::kJointPosCmd + i);
            const bool written = i >= c.first && i < c.end;
            // Compared as raw 32-bit words, which serves floats and states alike and catches a
            // numeric conversion of a float's bits.
            EXPECT_EQ(written ? block.getWord(i) : 0u, out.load<std::uint32_t>()) << c.name << " register " << i;
            EXPECT_EQ(0, out.updated) << c.name;
        }
    }
}

// Compared by address: a second ring of the same type would take the cycle's records where a
// reader of the process stream never sees them.
TEST_F(InterfaceCycleRegisters, TheRingIsTheProcessStream) {
    EXPECT_EQ(&RealtimeControlStream::s_real_data, &InterfaceCycle::s_real_data);
}

// These hooks run in the cyclic path, where heap use would make timing unpredictable. Submitting
// an output task is the exception, so the commands here equal the current outputs.
TEST_F(InterfaceCycleRegisters, HooksAllocateNothingWithoutAnOutputChange) {
    GlobalValue::s_sync_move_active.store(true);
    GlobalValue::s_sync_move_role.store(1);
    GlobalValue::s_sync_move_state.store(3);
    // Warm the ring's cell so that nothing is made on first use. Each pass a
    // server frame delivers the streamed slots.
    reg(Slot::kJointPosCmd).updated = 1;
    cycle_->systemReadCycle(Recipe::s_system_data);
    // Removes the warm-up record, so the final count of 50 comes from the measured passes alone.
    drainRing();
    // Counting starts here, after the warm-up, and covers this thread only.
    brix::test::ThreadAllocScope scope;
    for (int pass = 0; pass < 50; ++pass) {
        // The previous pass consumed the flag. Raising it on this one slot is enough for a new
        // stream record, giving one per pass.
        reg(Slot::kJointPosCmd).updated = 1;
        setInput(Slot::kDigitalOutputCommand, 0);  // equal to the outputs: no task
        setInput(Slot::kBitInputReg + 3, 0xA5);
        setInputValue(Slot::kWordInputReg + 5, static_cast<std::uint16_t>(pass));
        setInputValue(Slot::kFloatInputReg + 5, static_cast<float>(pass));
        setInputValue(Slot::kRobotInfoIn, static_cast<float>(pass % 100));
        // Called through Recipe rather than on the component, so the dispatch to the installed
        // hooks is measured too.
        Recipe::rtSystemReadCycle();
        Recipe::rtSystemWriteCycle();
    }
    EXPECT_EQ(0u, scope.count());
    EXPECT_TRUE(g_submitted.empty());
    EXPECT_EQ(50u, RealtimeControlStream::s_real_data.size());
}

// Destroying the component must detach its hooks, or Recipe would call into a dead object.
TEST_F(InterfaceCycleRegisters, HooksGoWithTheComponent) {
    // The installed hooks reach the live component only.
    setInputValue(Slot::kFloatInputReg, 1.0f);
    cycle_.reset();
    Recipe::rtSystemReadCycle();
    // The flag is still set: with no component the call did nothing, and the received value stays
    // waiting in its slot.
    EXPECT_EQ(1, reg(Slot::kFloatInputReg).updated);
    cycle_ = std::make_unique<InterfaceCycle>("interface_cycle");
    cycle_->setManagement(nullptr, nullptr);
    Recipe::rtSystemReadCycle();
    // The new component installed its own hooks and took the value left from before it existed.
    EXPECT_EQ(0, reg(Slot::kFloatInputReg).updated);
    EXPECT_FLOAT_EQ(1.0f, StatusSnapshot::s_data_block.floatRegisterInputs[0]);
}

}  // namespace
}  // namespace rc::control
