// The arm cycle's interference zones: the hysteresis of joint and Cartesian
// zones for both meanings of the flag, the tool centre point the Cartesian
// test uses, the zone's outputs and inputs, and no allocation in a tick.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllocCounter.h"
#include "ArmCycleFixture.h"
#include "control/model/StatusSnapshot.h"
#include "FileScope.h"

namespace rc::control::cycletest {
namespace { namespace BRIX_UNITY_ID {
namespace {

// The bool registers live in the status snapshot.
DataBlock& regs() { return StatusSnapshot::s_data_block; }

// Opens the zone step to the tests, which call it alone instead of running a whole tick.
class ZoneArm : public ArmCycle6 {
public:
    using ArmCycle6::ArmCycle6;
    using ArmCycle6::interferenceZoneMonitor;
};

// Values of three separate fields, so equal numbers do not clash: 0 is Cartesian as a zone's type
// and a plane as its zone_type. The external-axis type, 2, is written as a plain number where it
// is used.
constexpr int kCartesian = 0;
constexpr int kJoint = 1;
constexpr int kCuboid = 1;
constexpr int kPlane = 0;
constexpr int kSphere = 3;
// Values of active_option: with 0 the flag is true while the position is in the zone, with 1 while
// it is outside.
constexpr int kInside = 0;
constexpr int kOutside = 1;

// Runs the real zone step on a filled model. The flags live in the robot state and carry over from
// call to call, which is what gives the zones their hysteresis, so tests reset a flag wherever a
// case must start fresh.
class ArmCycleZonesTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedJoints = GlobalValue::s_joint_count.load();
        GlobalValue::s_joint_count = 6;
        model.coordinate.publish({});
        fillArmTables(model);
        arm.setRobotModelAndRobotState(&model, &state);
        ASSERT_TRUE(arm.initParam());
        // The copy must be taken before clearIo() wipes the same block, or TearDown would restore
        // zeros.
        saved = GlobalValue::s_data_robot;
        clearIo();
    }
    void TearDown() override {
        GlobalValue::s_joint_count = savedJoints;
        GlobalValue::s_data_robot = saved;
    }
    // The inputs and outputs are spread over two blocks: the digital ones in
    // GlobalValue::s_data_robot, the bool registers in the status snapshot.
    static void clearIo() {
        DataBlock& data = GlobalValue::s_data_robot;
        data.digitalInputs.fill(0);
        data.digitalOutputs.fill(0);
        regs().boolRegisterInputs.fill(0);
        regs().boolRegisterOutputs.fill(0);
    }
    // Watches joint 0 over [0, 1] with a tolerance of 0.05, which gives an inner band from 0.05 to
    // 0.95 and an outer one from -0.05 to 1.05. The returned reference points into the model, so
    // later changes to it act on the next call; the signals are left as they were.
    InterferenceZone& jointZone(std::size_t i, int option) {
        InterferenceZone& z = model.interferenceZones[i];
        z.active = true;
        z.type = kJoint;
        z.axis_num = 0;
        z.axis_range = {0.0, 1.0};
        z.axis_tolerance = 0.05;
        z.active_option = option;
        return z;
    }
    // The cube [0, 0.2] m on every axis, edges along the base axes.
    InterferenceZone& cubeZone(std::size_t i, int option) {
        InterferenceZone& z = model.interferenceZones[i];
        z.active = true;
        z.type = kCartesian;
        z.zone_type = kCuboid;
        z.zone_coe = {0, 0, 0, 0, 0, 0, 0.2, 0.2, 0.2};
        z.zone_tolerance = 0.01;
        z.active_option = option;
        return z;
    }
    // With no rotation the flange axes match the base axes, so offsets of tool and mounting simply
    // add up.
    void flangeAt(double x, double y, double z) {
        state.flangePose = {x, y, z, 0.0, 0.0, 0.0};
    }

    RobotModel model;
    RobotState state;
    ZoneArm arm{nullptr};
    DataBlock saved;
    int savedJoints = 0;
};

// One call of the monitor: the position it is given, a joint angle or an x coordinate, and the
// flag expected afterwards. Steps run in sequence, and each starts from the flag the one before it
// left.
struct Step {
    const char* name;
    double position;
    bool flag;
};

// Meaning inside, the flag is set strictly within the inner band and cleared strictly beyond the
// outer one: 0.05 does not set it, 0.06 does, 1.05 keeps it and 1.06 clears it. Meaning outside,
// the two borders swap roles, so 0.97 keeps a set flag and 0.5 clears it.
TEST_F(ArmCycleZonesTest, JointZoneSetsInsideTheBandAndClearsOnlyBeyondIt) {
    struct Case {
        const char* name;
        int option;
        std::vector<Step> steps;
    } const cases[] = {
        {"flag means inside",
         kInside,
         {{"below the range", -0.2, false},
          {"on the inner border lower + t", 0.05, false},
          {"just inside the inner band", 0.06, true},
          {"near the upper limit", 0.98, true},
          {"inside the hysteresis", 1.04, true},
          {"on the outer border upper + t", 1.05, true},
          {"beyond upper + t", 1.06, false},
          {"back inside", 0.5, true},
          {"in the lower hysteresis", -0.04, true},
          {"below lower - t", -0.06, false}}},
        {"flag means outside",
         kOutside,
         {{"in the middle", 0.5, false},
          {"inside the hysteresis", 1.04, false},
          {"beyond upper + t", 1.06, true},
          {"back near the limit", 0.97, true},
          {"inside the inner band", 0.5, false},
          {"below lower - t", -0.06, true}}},
        {"an unknown option keeps the flag",
         2,
         {{"in the middle", 0.5, false}, {"far outside", 3.0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        jointZone(2, c.option);
        // The flag remembers the last case, whose final position would otherwise decide the first
        // step of this one.
        state.interferenceZoneFlag[2] = false;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.name);
            state.jointPosition[0] = s.position;
            arm.interferenceZoneMonitor();
            EXPECT_EQ(state.interferenceZoneFlag[2], s.flag);
        }
    }
}

TEST_F(ArmCycleZonesTest, AJointNumberOutsideTheArmLeavesTheFlag) {
    InterferenceZone& z = jointZone(0, kInside);
    // Six joints make 0 to 5 valid, so these are one below, one past the end and one well past it.
    for (int num : {-1, 6, 9}) {
        SCOPED_TRACE(num);
        z.axis_num = num;
        // Both starting values are needed: with false alone, a flag forced to false would look the
        // same as one left untouched.
        for (bool before : {false, true}) {
            state.interferenceZoneFlag[0] = before;
            // Each joint stands inside the range, so reading any of them by mistake would set the
            // flag and fail the case that starts from false.
            state.jointPosition.fill(0.5);
            arm.interferenceZoneMonitor();
            EXPECT_EQ(state.interferenceZoneFlag[0], before);
        }
    }
}

// The TCP, a 1 mm sphere, against the cube [0, 0.2]^3 with a 10 mm
// tolerance: set once 11 mm inside the narrowed cube, cleared once 11 mm
// outside the widened one (y = z = 0.1, x varies).
TEST_F(ArmCycleZonesTest, CuboidZoneHasAHysteresisOfTwiceItsTolerance) {
    // Traced along x, the flag meaning inside is set between 0.011 and 0.189 and cleared below
    // -0.011 or above 0.211. So 0.005 is not enough, 0.012 sets it, 0.209 keeps it, 0.215 clears
    // it, 0.195 does not bring it back and 0.185 does.
    struct Case {
        const char* name;
        int shape;
        int option;
        std::vector<Step> steps;
    } const cases[] = {
        {"cuboid, flag means inside",
         kCuboid,
         kInside,
         {{"outside", -0.05, false},
          {"crossing the narrowed face", 0.005, false},
          {"within the narrowed cube", 0.012, true},
          {"in the middle", 0.1, true},
          {"between the two faces", 0.195, true},
          {"crossing the widened face", 0.209, true},
          {"beyond the widened face", 0.215, false},
          {"back between the faces", 0.195, false},
          {"within the narrowed cube again", 0.185, true}}},
        {"cuboid, flag means outside",
         kCuboid,
         kOutside,
         {{"in the middle", 0.1, false},
          {"between the faces", 0.205, false},
          {"beyond the widened face", 0.215, true},
          {"between the faces", 0.195, true},
          {"within the narrowed cube", 0.185, false}}},
        {"a sphere shape is never entered", kSphere, kInside, {{"", 0.1, false}, {"", 0.5, false}}},
        {"a sphere shape is always left", kSphere, kOutside, {{"", 0.1, true}, {"", 0.5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterferenceZone& z = cubeZone(4, c.option);
        // Replaces the cuboid that cubeZone() wrote. A sphere is never found entered and is found
        // left at each call, so the flag stays false for the inside meaning and is true from the
        // first step for the outside one.
        z.zone_type = c.shape;
        state.interferenceZoneFlag[4] = false;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.name);
            // With y and z in the middle of the cube, the two x faces alone decide.
            flangeAt(s.position, 0.1, 0.1);
            arm.interferenceZoneMonitor();
            EXPECT_EQ(state.interferenceZoneFlag[4], s.flag);
        }
    }
}

TEST_F(ArmCycleZonesTest, APlaneZoneIgnoresTheOutsideOption) {
    // z = 0.5: the side of the base origin (z < 0.5) is the zone.
    const double heights[] = {0.2, 0.8, 0.1, 0.9};
    // One list serves both options, which is the point of the test: the outside option does not
    // invert a plane zone.
    const bool expected[] = {true, false, true, false};
    for (int option : {kInside, kOutside}) {
        SCOPED_TRACE(option);
        InterferenceZone& z = cubeZone(1, option);
        z.zone_type = kPlane;
        // The first four numbers give the plane 0x + 0y + 1z - 0.5 = 0. A height of 0.2 yields
        // -0.3, the same sign as the origin's -0.5, and counts as inside; 0.8 yields +0.3 and does
        // not.
        z.zone_coe = {0, 0, 1, -0.5, 1, 0, 0, 0, 0};
        state.interferenceZoneFlag[1] = false;
        for (std::size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(heights[k]);
            // Each height is at least 0.3 m from the plane, far beyond the 10 mm tolerance, so the
            // flag changes at each step without hysteresis playing a part.
            flangeAt(0.0, 0.0, heights[k]);
            arm.interferenceZoneMonitor();
            EXPECT_EQ(state.interferenceZoneFlag[1], expected[k]);
        }
    }
}

// The point tested is the flange carried through the tool offset and the
// robot's mounting: world = base . flange . tool, here all translations.
TEST_F(ArmCycleZonesTest, TheCartesianTestUsesTheToolCentrePointInTheWorld) {
    // The sums behind the cases: -0.02 + 0.1 = 0.08 is inside, 0.1 + 0.3 = 0.4 is outside whether
    // the 0.3 comes from the tool or the mounting, and 0.3 - 0.2 = 0.1 is inside again. A test on
    // the flange alone would get four of the five wrong or miss the mounting.
    struct Case {
        const char* name;
        double toolZ;    // m, along the flange z axis
        double baseZ;    // m, robot mounted this high
        double flangeZ;  // m, in the robot base frame
        bool inside;     // world z = baseZ + flangeZ + toolZ within [0.011, 0.189]
    } const cases[] = {
        {"flange alone inside", 0.0, 0.0, 0.1, true},
        {"flange below the cube, tool reaches in", 0.1, 0.0, -0.02, true},
        {"flange inside, long tool reaches out", 0.3, 0.0, 0.1, false},
        {"robot mounted high: flange above", 0.0, 0.3, 0.1, false},
        {"robot mounted high, flange lowered", 0.0, 0.3, -0.2, true},
    };
    cubeZone(0, kInside);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.coordinate.update([&](auto& r) { r.tool.coordinate.pose = {0, 0, c.toolZ, 0, 0, 0}; });
        state.baseFrame = {0, 0, c.baseZ, 0, 0, 0};
        flangeAt(0.1, 0.1, c.flangeZ);
        // Starting from false each time makes the result depend on the entry condition and not on
        // the case before.
        state.interferenceZoneFlag[0] = false;
        arm.interferenceZoneMonitor();
        EXPECT_EQ(state.interferenceZoneFlag[0], c.inside);
    }
}

TEST_F(ArmCycleZonesTest, OutputsFollowTheFlagAndKeepItWhenTheZoneIsSwitchedOff) {
    InterferenceZone& z = jointZone(3, kInside);
    // Digital numbers count from one, so 3 is slot 2 of the array. Register numbers are shifted by
    // 17, so 20 is slot 3.
    z.signals[0].trigger = 3;   // digital output 3
    z.signals[1].trigger = 20;  // bool register output 3
    const DataBlock& data = GlobalValue::s_data_robot;
    // The ticks form one sequence. Switching the zone off clears its flag but writes no output, so
    // the output stays at 1 until the zone is active again and finds the joint outside.
    struct Tick {
        const char* name;
        bool active;
        double q;
        bool flag;
        std::uint8_t output;
    } const ticks[] = {
        {"outside", true, -0.5, false, 0},
        {"entered", true, 0.5, true, 1},
        {"still inside", true, 0.6, true, 1},
        {"switched off while set", false, 0.6, false, 1},
        {"switched on again, left", true, 2.0, false, 0},
    };
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.name);
        z.active = t.active;
        state.jointPosition[0] = t.q;
        arm.interferenceZoneMonitor();
        EXPECT_EQ(state.interferenceZoneFlag[3], t.flag);
        EXPECT_EQ(data.digitalOutputs[2], t.output);
        EXPECT_EQ(regs().boolRegisterOutputs[3], t.output);
        // The remaining slots must stay zero, which catches a number turned into the wrong index.
        for (std::size_t k = 0; k < data.digitalOutputs.size(); ++k) {
            if (k == 2) continue;
            EXPECT_EQ(data.digitalOutputs[k], 0u) << k;
        }
        for (std::size_t k = 0; k < regs().boolRegisterOutputs.size(); ++k) {
            if (k == 3) continue;
            EXPECT_EQ(regs().boolRegisterOutputs[k], 0u) << k;
        }
    }
}

TEST_F(ArmCycleZonesTest, EitherHookedInputSetsTheZonesInputFlag) {
    InterferenceZone& z = jointZone(5, kInside);
    // Hooks are numbered like triggers: 5 reads digital input slot 4, and 18 reads register slot
    // 18 - 17 = 1.
    z.signals[0].hook = 5;   // digital input 5
    z.signals[1].hook = 18;  // bool register input 2
    DataBlock& data = GlobalValue::s_data_robot;
    struct Case {
        const char* name;
        std::uint8_t digital;
        std::uint8_t reg;
        bool active;
        bool input;
        // For the active cases this is the opposite of the expected value, so a step that wrote
        // nothing would fail. The inactive case keeps true although both inputs are 0, which shows
        // that the flag is not recomputed.
        bool before;
    } const cases[] = {
        {"neither set", 0, 0, true, false, true},
        {"digital input set", 1, 0, true, true, false},
        {"register input set", 0, 1, true, true, false},
        {"both set", 1, 1, true, true, false},
        {"zone inactive: the flag is left", 0, 0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z.active = c.active;
        data.digitalInputs[4] = c.digital;
        regs().boolRegisterInputs[1] = c.reg;
        state.interferenceZoneInput[5] = c.before;
        arm.interferenceZoneMonitor();
        EXPECT_EQ(state.interferenceZoneInput[5], c.input);
    }
}

TEST_F(ArmCycleZonesTest, NumbersOutsideTheIoTablesAddressNothing) {
    InterferenceZone& z = jointZone(0, kInside);
    DataBlock& data = GlobalValue::s_data_robot;
    // With each input at 1, a bad number that reached any slot would raise the zone's input flag.
    data.digitalInputs.fill(1);
    regs().boolRegisterInputs.fill(1);
    // Taken after the inputs are filled; the outputs are compared with these copies after each
    // call.
    const DataBlock before = data;
    const DataBlock beforeRegisters = regs();
    // Covers negative numbers, the first one past the last register, and the largest 32-bit value,
    // where careless index arithmetic could overflow.
    for (std::int32_t number : {-1, -17, 81, 200, 2147483647}) {
        SCOPED_TRACE(number);
        z.signals[0] = {number, number};
        z.signals[1] = {0, 0};
        state.jointPosition[0] = 0.5;
        arm.interferenceZoneMonitor();
        // The zone itself still works and is set, so its triggers do ask for an output; the checks
        // below show that none is written.
        EXPECT_TRUE(state.interferenceZoneFlag[0]);
        EXPECT_FALSE(state.interferenceZoneInput[0]);
        EXPECT_EQ(data.digitalOutputs, before.digitalOutputs);
        EXPECT_EQ(regs().boolRegisterOutputs, beforeRegisters.boolRegisterOutputs);
    }
    // The last register is 80.
    z.signals[0] = {80, 80};
    // The zone is still set from the loop, so this one call both reads and writes the last
    // register, slot 80 - 17 = 63.
    arm.interferenceZoneMonitor();
    EXPECT_TRUE(state.interferenceZoneInput[0]);
    EXPECT_EQ(regs().boolRegisterOutputs[63], 1u);
}

// Two external axes on the bus; a zone names one of them (rotary, rad).
TEST_F(ArmCycleZonesTest, AnExternalAxisZoneWatchesTheAxisOfItsName) {
    std::vector<std::unique_ptr<TestDrive>> eaxisDrives;
    std::vector<v::busdevice::EcSlave*> slaves;
    for (const char* name : {"eaxis_1", "eaxis_2"}) {
        eaxisDrives.push_back(std::make_unique<TestDrive>(name));
        // The bus gets plain pointers; eaxisDrives owns the drives and is declared first, so it
        // outlives the bus.
        slaves.push_back(eaxisDrives.back().get());
    }
    v::busdevice::BusControl bus(slaves, ArmCycle::kCycleTime);
    // A fatal check, because the code below indexes both axis controls.
    ASSERT_EQ(bus.eaxis_controls.size(), 2u);
    v::busdevice::EAxisControl::EAxisParam rotary;
    rotary.type = v::busdevice::EAxisControl::kRotary;
    rotary.encoder_resolution = 1u << 20;
    for (v::busdevice::EAxisControl* axis : bus.eaxis_controls) axis->setEAxisParam(rotary);
    GlobalValue::s_buscontrol = &bus;
    // Clears the global pointer on any way out, a failed ASSERT included. Being declared after the
    // bus, it is destroyed before it, so the pointer never outlasts its target.
    struct Restore {
        ~Restore() { GlobalValue::s_buscontrol = nullptr; }
    } restore;
    // Powered drives report their encoders.
    for (auto& d : eaxisDrives) d->in.statusWord = kWalk[0];
    // One turn is 2^20 counts, so a count is about 0.000006 rad and 0.5 rad becomes 83443 counts.
    const double radPerCount = 2.0 * v::mbl::PI / static_cast<double>(rotary.encoder_resolution);

    InterferenceZone& z = model.interferenceZones[2];
    z.active = true;
    z.type = 2;
    z.eaxis_range = {0.0, 1.0};
    z.eaxis_tolerance = 0.05;
    // The flag is not reset between cases. After 1.2 on the named axis clears it, the two unknown
    // names leave it false although both axes stand at 0.5, inside the range; the last case then
    // sets it through the first axis.
    struct Case {
        const char* name;
        const char* zoneAxis;
        double first;   // rad
        double second;  // rad
        bool flag;
    } const cases[] = {
        {"the named axis enters", "eaxis_2", 3.0, 0.5, true},
        {"the other axis does not matter", "eaxis_2", -3.0, 0.6, true},
        {"the named axis leaves", "eaxis_2", 0.5, 1.2, false},
        {"a name of no axis leaves the flag", "eaxis_3", 0.5, 0.5, false},
        {"names compare exactly", "EAXIS_1", 0.5, 0.5, false},
        {"the first axis by its name", "eaxis_1", 0.5, 3.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        z.eaxis_name = c.zoneAxis;
        eaxisDrives[0]->in.actualPos = static_cast<std::int32_t>(std::lround(c.first / radPerCount));
        eaxisDrives[1]->in.actualPos = static_cast<std::int32_t>(std::lround(c.second / radPerCount));
        // Turns the raw counts into the axis position, so it must run before the zone step reads
        // that position.
        for (v::busdevice::EAxisControl* axis : bus.eaxis_controls) axis->inputUpdate();
        // Rounding to whole counts costs at most half a count, about 0.000003 rad, which fits
        // within this margin.
        ASSERT_NEAR(bus.eaxis_controls[1]->getPosition(), c.second, 1e-5);
        arm.interferenceZoneMonitor();
        EXPECT_EQ(state.interferenceZoneFlag[2], c.flag);
    }
    // The bus gone, the zone names no axis any more.
    GlobalValue::s_buscontrol = nullptr;
    arm.interferenceZoneMonitor();
    // The last case left the flag true, and with no axis to be found it is kept rather than
    // cleared.
    EXPECT_TRUE(state.interferenceZoneFlag[2]);
}

TEST_F(ArmCycleZonesTest, ATickAllocatesNothing) {
    // Zones of all three types are active at once, and two carry signals, so the input and output
    // paths are counted as well.
    jointZone(0, kInside).signals[0] = {5, 3};
    cubeZone(1, kInside).signals[1] = {18, 20};
    cubeZone(2, kOutside);
    InterferenceZone& e = model.interferenceZones[3];
    e.active = true;
    e.type = 2;
    // The name is too long for the small buffer inside std::string, so copying it during a tick
    // would allocate and be counted.
    e.eaxis_name = "an external axis with a long name";
    // One uncounted call comes first, so any first-time work stays out of the count.
    arm.interferenceZoneMonitor();
    brix::test::ThreadAllocScope scope;
    for (int k = 0; k < 20; ++k) {
        // The sweep makes flags change inside the counted calls: the joint enters its zone at k =
        // 2 with 0.1, and the tool centre point enters the cube at k = 2 with x = 0.02.
        state.jointPosition[0] = 0.05 * k;
        flangeAt(0.01 * k, 0.1, 0.1);
        arm.interferenceZoneMonitor();
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control::cycletest
