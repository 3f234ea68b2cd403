// The typed controls built from a slave list: which control each device type
// becomes, the order of each list, the external axes picked out by name, and
// the slaves that get no control at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "busdevice/control/AxisControlOld.h"
#include "busdevice/control/AxisSafeControl.h"
#include "busdevice/control/BusControl.h"
#include "busdevice/control/io/IOControl5in1.h"
#include "busdevice/control/io/IOControlOld.h"
#include "busdevice/control/io/IOControlReduce.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "busdevice/image/ATIForceSensor.h"
#include "busdevice/image/Axis.h"
#include "busdevice/image/AxisSafe.h"
#include "busdevice/image/CommonSlave.h"
#include "busdevice/image/EAxis_402.h"
#include "busdevice/image/IOBoard.h"
#include "busdevice/image/IOBoard5in1.h"
#include "busdevice/image/NBITForceSensor.h"
#include "busdevice/image/ReduceBoard.h"
#include "busdevice/image/SafetyBoard.h"
#include "busdevice/image/SafetyBoard5in1.h"
#include "busdevice/image/TcpBoard.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace v::busdevice;

// Each test fills a Topology with slaves, hands its raw pointer list to a BusControl and inspects
// the control lists that come out. The table-driven suite compares whole lists by the runtime
// class of their controls; the single tests after it look at names, shared boards, cycle time,
// power-on and skipped entries. The Topology is declared before the BusControl in each test, so
// the slaves outlive the controls that point at them.
constexpr double kCycle = 0.004;

// A slave list as the master would hold it; the slaves stay unbound, as in a
// simulated cell.
struct Topology {
    // Keeps the slaves alive for the length of the test; the list beside it holds only raw
    // pointers.
    std::vector<std::unique_ptr<EcSlave>> owned;
    // The order here is the slave order the tests check against. A test may push an entry that has
    // no owner, such as a null pointer.
    std::vector<EcSlave*> list;

    // The raw pointer is taken from the stored unique_ptr, so it stays valid when the vector
    // grows: growth moves the unique_ptr, not the slave on the heap. The typed pointer returned
    // lets a test compare the slave with what a control refers to.
    template <class T, class... Args>
    T* add(Args&&... args) {
        owned.push_back(std::make_unique<T>(std::forward<Args>(args)...));
        list.push_back(owned.back().get());
        return static_cast<T*>(owned.back().get());
    }
    void axisSafe(const std::string& name) { add<AxisSafe>(NameMapDriver::AxisSafeType, name, 0); }
    void axis(const std::string& name) { add<Axis>(NameMapDriver::AxisType, name, 0); }
    void eaxis402(const std::string& name) { add<EAxis_402>(NameMapDriver::EAxis402Type, name, 0); }
};

// Turns a control list into class names in list order, so that one vector comparison catches a
// missing, extra, swapped or wrongly typed control.
template <class T, class List>
std::vector<std::string> classNames(const List& list) {
    std::vector<std::string> out;
    // typeid on the dereferenced pointer yields the object's dynamic class, not the list's
    // declared element type. A null control would throw std::bad_typeid here and fail the test.
    for (auto* control : list) out.push_back(typeid(*control).name());
    return out;
}

// The text of a type name is up to the implementation, so expected values come from the same
// typeid call instead of written-out strings.
template <class T>
std::string name() {
    return typeid(T).name();
}

struct ListCase {
    // Becomes the last part of the generated test name, so it must be unique in the suite and
    // limited to letters, digits and underscores.
    const char* name;
    std::function<void(Topology&)> build;
    // Expected class names for each control list, in the order the ListCase initialisers give
    // them. An empty vector demands an empty list.
    std::vector<std::string> axes, safety, io, tcp, eaxes;
};

class BusControlListsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(BusControlListsTest, EachDeviceBecomesItsControlInSlaveOrder) {
    const ListCase& c = GetParam();
    Topology topo;
    c.build(topo);
    BusControl bus(topo.list, kCycle);
    // Compares pointers: the bus keeps the same slave objects in the same order, including those
    // that get no control.
    EXPECT_EQ(bus.slaves, topo.list);
    EXPECT_EQ(classNames<AxisControl>(bus.axis_controls), c.axes);
    EXPECT_EQ(classNames<SafetyControl>(bus.safety_controls), c.safety);
    EXPECT_EQ(classNames<IOControl>(bus.io_controls), c.io);
    EXPECT_EQ(classNames<TcpControl>(bus.tcp_controls), c.tcp);
    EXPECT_EQ(classNames<EAxisControl>(bus.eaxis_controls), c.eaxes);
}

const std::string kSafe = name<AxisSafeControl>();
const std::string kOld = name<AxisControlOld>();
// The match is on the exact class, so a control derived from EAxisControl would not equal this
// name.
const std::string kEAxis = name<EAxisControl>();

INSTANTIATE_TEST_SUITE_P(
    Topologies, BusControlListsTest,
    ::testing::Values(
        ListCase{"SixSafeAxesAndFiveInOneBoards",
                 [](Topology& t) {
                     for (int i = 1; i <= 6; ++i) t.axisSafe("axis" + std::to_string(i));
                     t.add<SafetyBoard5in1>(0, "safetyboard");
                     t.add<IOBoard5in1>(0, "ioboard");
                     t.add<TcpBoard>(0, "tcpboard");
                 },
                 {kSafe, kSafe, kSafe, kSafe, kSafe, kSafe},
                 {name<SafetyControl5in1>()},
                 {name<IOControl5in1>()},
                 {name<TcpControl>()},
                 {}},
        // Joint order follows the slave order across both axis generations.
        ListCase{"MixedAxisGenerationsKeepSlaveOrder",
                 [](Topology& t) {
                     // Grouping by generation would give safe, safe, old; the expected safe, old,
                     // safe holds only when slave order is kept.
                     t.axisSafe("axis1");
                     t.axis("axis2");
                     t.axisSafe("axis3");
                     t.add<SafetyBoard>(0, "safetyboard");
                     t.add<IOBoard>(0, "ioboard");
                 },
                 {kSafe, kOld, kSafe},
                 {name<SafetyControlOld>()},
                 {name<IOControlOld>()},
                 {},
                 {}},
        ListCase{"AxisNamedEaxisIsNoJoint",
                 [](Topology& t) {
                     t.axis("axis1");
                     t.axis("eaxis1");
                     // The five letters sit in the middle of this name, so a test for a leading
                     // "eaxis" would wrongly leave this axis among the joints.
                     t.axisSafe("my_eaxis_2");
                     t.axis("axis2");
                 },
                 {kOld, kOld},
                 {},
                 {},
                 {},
                 {kEAxis, kEAxis}},
        // The name test is case-sensitive and needs all five letters.
        ListCase{"NameTestIsCaseSensitive",
                 [](Topology& t) {
                     // Both near misses stay joints: one differs only in case, the other lacks the
                     // s.
                     t.axis("EAxis1");
                     t.axisSafe("eaxi1");
                 },
                 {kOld, kSafe},
                 {},
                 {},
                 {},
                 {}},
        ListCase{"Cia402AxisOnlyWhenNamedEaxis",
                 [](Topology& t) {
                     // Appears in none of the expected lists: a CiA 402 drive without the name
                     // does not fall back to being a joint.
                     t.eaxis402("servo7");
                     t.eaxis402("eaxis7");
                 },
                 {},
                 {},
                 {},
                 {},
                 {kEAxis}},
        ListCase{"ReduceBoardServesSafetyAndIo",
                 [](Topology& t) {
                     t.add<IOBoard>(0, "ioboard");
                     // One slave yields two controls, a safety control and the second IO control
                     // after the one for the plain IO board.
                     t.add<ReduceBoard>(0, "reduceboard");
                 },
                 {},
                 {name<SafetyControlReduce>()},
                 {name<IOControlOld>(), name<IOControlReduce>()},
                 {},
                 {}},
        ListCase{"SensorsAndCommonSlavesGetNoControl",
                 [](Topology& t) {
                     t.add<ATIForceSensor>(0, "fts1");
                     t.add<NBITForceSensor>(0, "fts2");
                     t.add<CommonSlave>(0, "common");
                 },
                 {},
                 {},
                 {},
                 {},
                 {}},
        ListCase{"EmptyList", [](Topology&) {}, {}, {}, {}, {}, {}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST(BusControlTest, ExternalAxesAreFoundByTheirDriveName) {
    Topology topo;
    topo.axis("axis1");
    topo.eaxis402("eaxis_track");
    topo.axisSafe("eaxis_turntable");
    BusControl bus(topo.list, kCycle);
    // Stops the test before the indexing below could run past the end.
    ASSERT_EQ(bus.eaxis_controls.size(), 2u);
    EXPECT_EQ(bus.eaxis_controls[0]->getName(), "eaxis_track");
    EXPECT_EQ(bus.eaxis_controls[1]->getName(), "eaxis_turntable");
}

TEST(BusControlTest, ReduceBoardControlsShareTheBoard) {
    Topology topo;
    topo.add<IOBoard>(0, "ioboard");
    ReduceBoard* board = topo.add<ReduceBoard>(0, "reduceboard");
    BusControl bus(topo.list, kCycle);
    ASSERT_EQ(bus.io_controls.size(), 2u);
    EXPECT_EQ(bus.io_controls[0]->slave, topo.list[0]);
    auto* io = dynamic_cast<IOControlReduce*>(bus.io_controls[1]);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->board, board);
    // The typed board pointer and the general slave pointer must both refer to the one object in
    // the list.
    EXPECT_EQ(io->slave, board);
}

TEST(BusControlTest, FiveInOneSafetyControlGetsCycleTimeAndErrorTexts) {
    Topology topo;
    topo.add<SafetyBoard5in1>(0, "safetyboard");
    BusControl bus(topo.list, kCycle);
    // at() throws on an empty list, so a missing control fails the test instead of reading out of
    // bounds.
    auto* safety = dynamic_cast<SafetyControl5in1*>(bus.safety_controls.at(0));
    ASSERT_NE(safety, nullptr);
    EXPECT_DOUBLE_EQ(safety->cycleTime(), kCycle);
    EXPECT_FALSE(safety->errMsgMap().table().empty());
    EXPECT_EQ(safety->board(), topo.list[0]);
}

// The slaves are not bound to hardware yet when the assembly is built; the
// controls then act on their emulations (a power-on is granted at once).
TEST(BusControlTest, UnboundSlavesStillGetWorkingControls) {
    Topology topo;
    topo.axisSafe("axis1");
    topo.add<SafetyBoard5in1>(0, "safetyboard");
    // Establishes the precondition: with a bound slave the test would no longer exercise the
    // emulation.
    ASSERT_FALSE(topo.list[0]->getDeviceBinding());
    BusControl bus(topo.list, kCycle);
    ASSERT_EQ(bus.axis_controls.size(), 1u);
    ASSERT_EQ(bus.safety_controls.size(), 1u);
    bus.axis_controls[0]->switchPower(true);
    // A single input step after the request must be enough for the status to read Powered.
    bus.axis_controls[0]->inputUpdate();
    EXPECT_EQ(bus.axis_controls[0]->getAxisStatus(), NCAxis::Powered);
}

// An object of the wrong class under an axis type gets no control, so that
// no joint runs on a stand-in; a null entry in the list is passed over.
TEST(BusControlTest, DriveOfTheWrongClassAndNullEntriesAreSkipped) {
    Topology topo;
    topo.add<AxisSafe>(NameMapDriver::AxisType, "axis1", 0);  // type 3 but not an Axis
    // Sits between the two drives, so the check also shows that a null entry does not end the pass
    // over the list.
    topo.list.push_back(nullptr);
    topo.axis("axis2");
    BusControl bus(topo.list, kCycle);
    EXPECT_EQ(classNames<AxisControl>(bus.axis_controls), std::vector<std::string>{kOld});
    // Skipping concerns the controls only: the wrong-class drive, the null entry and axis2 all
    // remain, which makes 3 slaves against 1 axis control.
    EXPECT_EQ(bus.slaves.size(), 3u);
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
