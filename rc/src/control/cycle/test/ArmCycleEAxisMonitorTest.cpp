// External-axis position limits: a margin of a fifth of the travel capped
// by the axis type, a protective stop near a limit and a category-1 stop
// beyond it, each reported once per approach while the axis is enabled, and
// released only in the wider band. Also drive-fault reading (arm joints and
// external axes): one record per fault on its rising edge, the result while
// it lasts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ArmMonitorFixture.h"
#include "busdevice/control/EAxisControl.h"
#include "control/base/LanguageTable.h"

namespace rc::control::cycletest {
namespace {

using v::busdevice::NCAxis;

// An external axis whose position, status and error id the test sets.
class ScriptedEAxis : public v::busdevice::EAxisControl {
public:
    explicit ScriptedEAxis(v::busdevice::Axis402* drive) : EAxisControl(drive, ArmCycle::kCycleTime) {}
    double getPosition() override { return position; }
    // Writes the inherited status directly, so a test can put the axis into fault or back to
    // enabled in one step, with no start-up walk through status words.
    void set(NCAxis::NCAxisStatus status, double x) {
        m_status = status;
        position = x;
    }
    // The id shows up in the low byte of the first word of the fault detail: id 5 gives
    // 0x13030005.
    void setErrorId(std::uint8_t id) { m_errId = id; }
    double position = 0.0;
};

// Adds two scripted external axes to the monitor fixture's bus. The fixture owns the axes and
// their drives and the bus list borrows raw pointers, so a test sets status and position on an
// axis and then calls the monitor through the probe.
class ExternalAxisTest : public ArmMonitorTest {
protected:
    void SetUp() override {
        ArmMonitorTest::SetUp();
        for (int i = 0; i < 2; ++i) {
            // The drive names count from 1 and the list from 0: eaxes[0] is reported as "eaxis1".
            eaxisDrives.push_back(std::make_unique<TestDrive>("eaxis" + std::to_string(i + 1)));
            eaxes.push_back(std::make_unique<ScriptedEAxis>(eaxisDrives.back().get()));
            bus->eaxis_controls.push_back(eaxes.back().get());
        }
        // The spaces are part of the keys and the texts. A report also puts a space on both sides
        // of the axis name, so "Ext ", "eaxis1" and " nears limit" become "Ext  eaxis1  nears
        // limit" with double spaces.
        LanguageTable::set("EAxis ", "Ext ");
        LanguageTable::set(" approaches to limit", " nears limit");
        LanguageTable::set(" exceeds position limit", " beyond limit");
        LanguageTable::set("status abnormal", "in fault");
        LanguageTable::set("Axis", "Achse");
    }
    void TearDown() override {
        // Drops the borrowed pointers before the base teardown; the unique_ptr members still own
        // the axes.
        bus->eaxis_controls.clear();
        // The table is static, so translations left in it would change the texts that later tests
        // in this process see.
        LanguageTable::clear();
        ArmMonitorTest::TearDown();
    }
    // Type 0 is the linear axis and 1 the rotary one, which selects the cap on the margin. Limits
    // that are equal at zero or reversed give no reports, as the last two scripts below check.
    void limits(std::size_t i, int type, double lower, double upper) {
        v::busdevice::EAxisControl::EAxisParam p;
        p.type = type;
        p.position_limit = {lower, upper};
        eaxes[i]->setEAxisParam(p);
    }

    // Declared before the axes because members are destroyed in reverse order: the axes go first,
    // then the drives they were built on.
    std::vector<std::unique_ptr<TestDrive>> eaxisDrives;
    std::vector<std::unique_ptr<ScriptedEAxis>> eaxes;
};

// What one tick of the monitor did.
struct Tick {
    double x;
    NCAxis::NCAxisStatus status;
    // stop2 goes with coming near a limit, stop1 with passing it. A tick that jumps from well
    // inside to beyond requests both.
    bool stop2, stop1;  // requested in this tick
    // The flags as they stand after the tick. They stay up between reports, so they can be true in
    // a tick that requests no stop.
    bool nearFlag, overFlag;
    std::vector<std::string> details;
};

constexpr auto kOn = NCAxis::Enabled;
constexpr auto kReady = NCAxis::Powered;

// With limits -1..1 the margin m is 0.01. The near flag rises past 1 - m = 0.99 and falls only
// inside 1 - 2m = 0.98, so 0.9801 keeps it and 0.9799 clears it. The over flag rises past 1 and
// falls inside 0.99, so 0.9901 keeps it and 0.9899 clears it. One near flag serves both ends:
// going from 0.995 straight to -0.995 reports nothing new. An axis enabled while already beyond
// its limit reports nothing until it has been back inside.
TEST_F(ExternalAxisTest, NearAndOverLimitReportedOnceWithHysteresis) {
    const std::string near = "Ext  eaxis1  nears limit";
    const std::string beyond = "Ext  eaxis1  beyond limit";
    struct Script {
        const char* name;
        int type;
        double lower, upper;
        std::vector<Tick> ticks;
    } const scripts[] = {
        // m = min(2 / 5, 0.01) = 0.01
        {"linear axis -1..1",
         0,
         -1.0,
         1.0,
         {
             {0.5, kOn, false, false, false, false, {}},
             {0.9899, kOn, false, false, false, false, {}},
             {0.995, kOn, true, false, true, false, {near}},
             {0.996, kOn, false, false, true, false, {}},
             {1.001, kOn, false, true, true, true, {beyond}},
             {0.9901, kOn, false, false, true, true, {}},
             {0.9899, kOn, false, false, true, false, {}},
             {0.9801, kOn, false, false, true, false, {}},
             {0.9799, kOn, false, false, false, false, {}},
             {0.97, kOn, false, false, false, false, {}},  // armed again
             {0.995, kOn, true, false, true, false, {near}},
             {-0.995, kOn, false, false, true, false, {}},
         }},
        // m = min(0.6 / 5, 0.17) = 0.12
        {"rotary axis -0.3..0.3",
         1,
         -0.3,
         0.3,
         {
             {0.179, kOn, false, false, false, false, {}},
             {0.181, kOn, true, false, true, false, {near}},
             {-0.31, kOn, false, true, true, true, {beyond}},
         }},
        {"disabled beyond the limit, then enabled",
         0,
         -1.0,
         1.0,
         {
             {1.5, kReady, false, false, false, false, {}},
             {1.5, kOn, false, false, false, false, {}},
             {0.5, kOn, false, false, false, false, {}},
             {1.5, kOn, true, true, true, true, {near, beyond}},
         }},
        {"no limits configured", 0, 0.0, 0.0, {{5.0, kOn, false, false, false, false, {}}}},
        {"limits reversed", 0, 1.0, -1.0, {{5.0, kOn, false, false, false, false, {}}}},
    };
    for (const Script& s : scripts) {
        SCOPED_TRACE(s.name);
        // The linear script ends with the near flag up, while the rotary script's first tick
        // expects it down, so the scripts must not share monitor state.
        fresh();
        limits(0, s.type, s.lower, s.upper);
        limits(1, 0, -1.0, 1.0);
        // The second axis is enabled in mid-travel and stays quiet, so any stop or record in a
        // tick comes from the first axis.
        eaxes[1]->set(kOn, 0.0);
        int n = 0;
        for (const Tick& t : s.ticks) {
            SCOPED_TRACE("tick " + std::to_string(++n));
            // Stops and records are cleared before the tick, so what is checked afterwards was
            // raised by this tick alone. The flags are left as they are, because the hysteresis
            // depends on them.
            clearStops();
            drainErrors();
            eaxes[0]->set(t.status, t.x);
            probe->eaxisSafeMonitor();
            EXPECT_EQ(GlobalValue::s_safety_stop2.load(), t.stop2);
            EXPECT_EQ(GlobalValue::s_safety_stop1.load(), t.stop1);
            EXPECT_EQ(probe->nearLimitFlag[0], t.nearFlag);
            EXPECT_EQ(probe->overLimitFlag[0], t.overFlag);
            const std::vector<RCError> errors = drainErrors();
            // Must be an ASSERT: the loop below indexes t.details by the error count.
            ASSERT_EQ(errors.size(), t.details.size());
            for (std::size_t k = 0; k < errors.size(); ++k) {
                const RCError& e = errors[k];
                EXPECT_EQ(e.code, 0u);
                EXPECT_STREQ(e.message, "EAxis error");
                EXPECT_EQ(e.detail, t.details[k]);
                EXPECT_EQ(e.event, RCError::STOP);
                EXPECT_TRUE(e.record);
                EXPECT_TRUE(e.getTarFolder());
                EXPECT_EQ(e.getWindow(), t.details[k] == beyond) << "only the over-limit record pops up";
            }
        }
    }
}

// Arm joint n and external axis n: category 162, number n << 8.
TEST_F(ExternalAxisTest, DriveFaultReportedOnceOnItsEdge) {
    limits(0, 0, 0.0, 0.0);
    state.axisStatus = {2, 2, 2, 2, 2, 2};
    // A fault-free call first, so that the status 3 set next is a rising edge.
    EXPECT_EQ(probe->readBusError(), 0);

    state.axisStatus[1] = 3;
    probe->driveInputs[1].errorcode = 0x5A1F;
    EXPECT_EQ(probe->readBusError(), 1);
    std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    // Index 1 is joint 2, so the code is 162 << 16 plus 2 << 8, that is 0xA20200.
    EXPECT_EQ(errors[0].code, (162u << 16) | 0x200u);
    EXPECT_STREQ(errors[0].message, "Achse 2 in fault, 0x0-0x5A1F");
    EXPECT_EQ(errors[0].event, RCError::PAUSE);
    EXPECT_TRUE(errors[0].record);
    EXPECT_TRUE(errors[0].getTarFolder());
    EXPECT_TRUE(errors[0].getWindow());
    // The return value follows the level of the fault, the record its edge: repeated calls keep
    // returning 1 but queue nothing.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(probe->readBusError(), 1);
    EXPECT_TRUE(drainErrors().empty()) << "one record per fault";

    // Joint 2 is still in fault here. The external axis gets its own record all the same, so one
    // standing fault does not hide a new one elsewhere.
    eaxes[0]->set(NCAxis::Error, 0.0);
    eaxes[0]->setErrorId(5);
    probe->eaxisDriveInputs[0].errorcode = 0xFF01;
    EXPECT_EQ(probe->readBusError(), 1);
    errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, (162u << 16) | 0x100u);
    EXPECT_STREQ(errors[0].message, "eaxis1 in fault");
    // The axis record carries its codes in the detail, in lower-case hex, while the joint record
    // has them in the message, in upper case. It also stops instead of pausing and opens no
    // window.
    EXPECT_STREQ(errors[0].detail, "0x13030005-0xff01");
    EXPECT_EQ(errors[0].event, RCError::STOP);
    EXPECT_TRUE(errors[0].record);
    EXPECT_TRUE(errors[0].getTarFolder());
    EXPECT_FALSE(errors[0].getWindow());

    // Both faults gone, then joint 2's again: reported again.
    state.axisStatus[1] = 2;
    eaxes[0]->set(NCAxis::Enabled, 0.0);
    // This fault-free call re-arms the edge. Without it the status would go from 3 to 3 between
    // calls and the last check would find no record.
    EXPECT_EQ(probe->readBusError(), 0);
    state.axisStatus[1] = 3;
    EXPECT_EQ(probe->readBusError(), 1);
    EXPECT_EQ(drainErrors().size(), 1u);
}

// While the robot updates, the faults give neither a result nor a record. During a communication
// fault the result is 1 but the record is withheld, and it is not made up for later: drives still
// in fault when the communication recovers stay unreported until they fault anew.
TEST_F(ExternalAxisTest, DriveFaultsDuringUpdateOrACommunicationFault) {
    state.axisStatus = {2, 2, 2, 3, 2, 2};
    eaxes[1]->set(NCAxis::Error, 0.0);
    GlobalValue::s_state_robot = 7;
    EXPECT_EQ(probe->readBusError(), 0) << "robot updating";
    EXPECT_TRUE(drainErrors().empty());

    GlobalValue::s_state_robot = 6;
    GlobalValue::s_find_communication_error = true;
    EXPECT_EQ(probe->readBusError(), 1);
    EXPECT_TRUE(drainErrors().empty()) << "no record during a communication fault";
    GlobalValue::s_find_communication_error = false;
    EXPECT_EQ(probe->readBusError(), 1);
    EXPECT_TRUE(drainErrors().empty()) << "the edge was consumed";
}

TEST_F(ExternalAxisTest, QuietTicksAllocateNothing) {
    limits(0, 0, -1.0, 1.0);
    limits(1, 1, -0.3, 0.3);
    eaxes[0]->set(kOn, 0.5);
    eaxes[1]->set(kOn, 0.0);
    state.axisStatus = {2, 2, 2, 2, 2, 2};
    // One call of both functions before counting starts, so work done only on a first tick is not
    // charged to the quiet ones.
    probe->eaxisSafeMonitor();
    probe->readBusError();
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 20; ++i) {
        // Runs from 0.5 to 0.69, well short of the near band at 0.99, so no tick reports.
        eaxes[0]->set(kOn, 0.5 + 0.01 * i);
        probe->eaxisSafeMonitor();
        probe->readBusError();
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The texts of a report are translated on the tick itself: a tick that
// reports allocates nothing either, with the axis name on the heap.
TEST_F(ExternalAxisTest, ReportingTicksAllocateNothingAndKeepTheirTexts) {
    // Too long for the in-object buffer of the usual std::string implementations, so a copy of the
    // name made on the tick would show up as an allocation.
    const std::string name = "an external axis named long enough to live on the heap";
    struct Case {
        const char* name;
        bool translated;
        std::string nearDetail, overDetail, armMessage, axisMessage;
    } const cases[] = {
        // The fixture's translations first, then none.
        {"translated", true, "Ext  " + name + "  nears limit", "Ext  " + name + "  beyond limit",
         "Achse 2 in fault, 0x0-0x5A1F", name + " in fault"},
        {"English", false, "EAxis  " + name + "  approaches to limit", "EAxis  " + name + "  exceeds position limit",
         "Axis 2 status abnormal, 0x0-0x5A1F", name + " status abnormal"},
    };
    TestDrive drive(name);
    // Stands in for the fixture's first axis, whose name is short. The drive is declared first so
    // that it outlives the axis.
    ScriptedEAxis axis(&drive);
    bus->eaxis_controls[0] = &axis;
    v::busdevice::EAxisControl::EAxisParam p;
    p.type = 0;
    p.position_limit = {-1.0, 1.0};
    axis.setEAxisParam(p);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With an empty table the English keys themselves are the texts. The translated case has
        // to run first, since the table is not filled again.
        if (!c.translated) LanguageTable::clear();
        fresh();
        state.axisStatus = {2, 2, 2, 2, 2, 2};
        axis.set(kOn, 0.5);
        axis.setErrorId(5);
        // A quiet tick at mid-travel with healthy drives, so that the counted ticks below meet
        // fresh edges and the queue starts empty.
        probe->eaxisSafeMonitor();
        probe->readBusError();
        drainErrors();
        // The scope lives just for the one step, so building the expected texts and draining the
        // queue stay out of the count.
        const auto counted = [](auto&& step) {
            brix::test::ThreadAllocScope scope;
            step();
            return scope.count();
        };
        axis.set(kOn, 0.995);
        EXPECT_EQ(counted([&] { probe->eaxisSafeMonitor(); }), 0u) << "near the limit";
        axis.set(kOn, 1.001);
        EXPECT_EQ(counted([&] { probe->eaxisSafeMonitor(); }), 0u) << "over the limit";
        state.axisStatus[1] = 3;
        probe->driveInputs[1].errorcode = 0x5A1F;
        axis.set(NCAxis::Error, 0.0);
        probe->eaxisDriveInputs[0].errorcode = 0xFF01;
        // Joint 2 and the external axis fault in the same call; the joint's record is queued
        // first, which fixes errors[2] and errors[3] below.
        EXPECT_EQ(counted([&] { probe->readBusError(); }), 0u) << "drive faults";

        // Drained once after the three counted steps, because collecting into a vector allocates.
        // The four records come in the order near, over, joint, axis.
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 4u);
        EXPECT_STREQ(errors[0].message, "EAxis error");
        EXPECT_EQ(errors[0].detail, c.nearDetail);
        EXPECT_STREQ(errors[1].message, "EAxis error");
        EXPECT_EQ(errors[1].detail, c.overDetail);
        EXPECT_EQ(errors[2].message, c.armMessage);
        EXPECT_EQ(errors[3].message, c.axisMessage);
        EXPECT_STREQ(errors[3].detail, "0x13030005-0xff01");
        clearStops();
    }
    // Puts the fixture's axis back before the local one goes out of scope, so the bus list is not
    // left with a dangling pointer.
    bus->eaxis_controls[0] = eaxes[0].get();
}

}  // namespace
}  // namespace rc::control::cycletest
