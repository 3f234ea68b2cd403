// The slave list the master builds from the name map: classes, object names,
// auto-increment positions, bindings, bound variables and the hardware flag,
// on the default home's bus and on small name maps written for one case each.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "HomeBus.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcMaster.h"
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
#include "busdevice/image/SensorBaseReal.h"
#include "busdevice/image/TcpBoard.h"

using namespace v::busdevice;

namespace {

// Position of an unlinked device while global simulation is off. Linked devices count down from 0
// through 0xFFFF and 0xFFFE, so on these short buses 1 cannot be mistaken for a counted position.
constexpr std::uint16_t kUnbound = 1;

// One device element of a name map written for a case.
struct Dev {
    std::string name;
    bool link;
    std::string type;  // "" leaves the attribute out
};

// Names and types go into the attributes as they are, without XML escaping, so a case must keep
// quotes, ampersands and angle brackets out of them. Elements keep the order of the vector, which
// is also the order in which the expected slaves are listed.
std::string nameMapText(const std::vector<Dev>& devices) {
    std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<DeviceDescription>\n";
    for (const Dev& d : devices) {
        text += "  <Device name=\"" + d.name + "\" link=\"" + (d.link ? "true" : "false") + "\"";
        if (!d.type.empty()) text += " type=\"" + d.type + "\"";
        // One variable per device, so that the binding can be seen.
        text += "><item name=\"statusWord\" map=\"" + d.name + " map.statusWord\"/></Device>\n";
    }
    return text + "</DeviceDescription>\n";
}

// What one built slave must show. Position and binding are separate fields because they can
// disagree: the position follows the link of the device's own element, the binding follows the
// entry found under the object's name.
struct Expect {
    std::string name;
    std::uint16_t position;
    bool bound;
};

class TopologyFixture : public ::testing::Test {
protected:
    // The master over a name map of these devices; the ENI is the home's,
    // read only when a device is linked.
    void load(const std::vector<Dev>& devices, bool globalSim) {
        // Each call overwrites the same file and creates a new master, so a loop over cases starts
        // every round without slaves or a hardware flag from the round before.
        const std::string path = dir.file("name_map.xml");
        ASSERT_TRUE(brix::test::writeText(path, nameMapText(devices)));
        master = std::make_unique<EcMaster>();
        master->setNameMapEni(path, homebus::kEni, globalSim);
    }

    void expectSlaves(const std::vector<Expect>& expected) {
        const auto& slaves = master->getSlaveList();
        // The size is asserted first because the loop indexes the slave list by the expected rows;
        // a shorter list would be read past its end.
        ASSERT_EQ(slaves.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(slaves[i]->getName(), expected[i].name);
            EXPECT_EQ(slaves[i]->getIncrementalAddr(), expected[i].position);
            EXPECT_EQ(slaves[i]->getDeviceBinding(), expected[i].bound);
        }
    }

    // Members are destroyed in reverse order, so the master goes before the directory that holds
    // its name map.
    brix::test::TempDir dir;
    std::unique_ptr<EcMaster> master;
};

// The default home: safety board, six joint drives, I/O board and tool
// board, all linked, as the name map declares them.
TEST_F(TopologyFixture, DefaultHomeGivesItsNineSlavesOnTheCable) {
    master = std::make_unique<EcMaster>();
    master->setNameMapEni(homebus::kNameMap, homebus::kEni, false);
    // The flag must start clear, otherwise the true after the build would not show that the build
    // set it.
    ASSERT_FALSE(master->isHardware());
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    EXPECT_TRUE(master->isHardware());

    struct Row {
        const char* name;
        std::uint16_t position;
        // Held as type_index because a type_info object cannot be copied into a row.
        std::type_index cls;
        NameMapDriver::DeviceType type;
    };
    // Row i belongs at 0x10000 - i cut to 16 bits, the way auto-increment addresses run along the
    // cable: row 0 gives 0, axis1 in row 1 gives 0xFFFF and the tool board in row 8 gives 0xFFF8.
    const Row rows[] = {
        {"safetyboard", 0x0000, typeid(SafetyBoard), NameMapDriver::SafetyBoardType},
        {"axis1", 0xFFFF, typeid(Axis), NameMapDriver::AxisType},
        {"axis2", 0xFFFE, typeid(Axis), NameMapDriver::AxisType},
        {"axis3", 0xFFFD, typeid(Axis), NameMapDriver::AxisType},
        {"axis4", 0xFFFC, typeid(Axis), NameMapDriver::AxisType},
        {"axis5", 0xFFFB, typeid(Axis), NameMapDriver::AxisType},
        {"axis6", 0xFFFA, typeid(Axis), NameMapDriver::AxisType},
        {"ioboard", 0xFFF9, typeid(IOBoard5in1), NameMapDriver::IOBoard5in1Type},
        {"tcpboard", 0xFFF8, typeid(TcpBoard), NameMapDriver::TcpBoardType},
    };
    const auto& slaves = master->getSlaveList();
    ASSERT_EQ(slaves.size(), std::size(rows));
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(slaves[i]->getName(), rows[i].name);
        EXPECT_EQ(slaves[i]->getIncrementalAddr(), rows[i].position);
        // typeid reports the dynamic class when given an lvalue of a polymorphic type, hence the
        // reference. The comparison is exact, so an object of a derived class fails it although a
        // dynamic_cast would let it through.
        const EcSlave& slave = *slaves[i];
        EXPECT_EQ(std::type_index(typeid(slave)), rows[i].cls);
        EXPECT_EQ(slaves[i]->getEcSlaveType(), rows[i].type);
        EXPECT_TRUE(slaves[i]->getDeviceBinding());
        EXPECT_EQ(slaves[i]->getBusDriver(), master->getBusDataDriver());
        // The lookup must return the very object in the list, not another one with the same name.
        EXPECT_EQ(master->FindSlave(rows[i].name), slaves[i]);
    }

    // Variables are bound to the process-data names the file maps them to.
    auto* axis3 = dynamic_cast<Axis*>(master->FindSlave("axis3"));
    ASSERT_NE(axis3, nullptr);
    // Index 0 is an output and index 9 an input, so these two lines cover both directions. The
    // leading part, Joint 3 drive, comes from the map and not from the object's name.
    EXPECT_EQ(axis3->variableName(0), "Joint 3 drive.Outputs.targetPos");
    EXPECT_EQ(axis3->variableName(9), "Joint 3 drive.Inputs.statusWord");
    auto* safety = dynamic_cast<SafetyBoard*>(master->FindSlave("safetyboard"));
    ASSERT_NE(safety, nullptr);
    EXPECT_EQ(safety->safetyControl.name, "Safety board.Outputs.safetyControl");
    EXPECT_EQ(safety->safetyControl.driver, master->getBusDataDriver());
}

// Global simulation: the same objects at the same positions, none bound, and
// the hardware flag cleared even when it was set.
TEST_F(TopologyFixture, GlobalSimulationKeepsPositionsAndClearsHardware) {
    master = std::make_unique<EcMaster>();
    master->setNameMapEni(homebus::kNameMap, homebus::kEni, true);
    // Set beforehand so that the false expected below can only come from the calls after it.
    master->setHardware(true);
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    EXPECT_FALSE(master->isHardware());
    const auto& slaves = master->getSlaveList();
    ASSERT_EQ(slaves.size(), homebus::kDevices);
    for (std::size_t i = 0; i < slaves.size(); ++i) {
        EXPECT_FALSE(slaves[i]->getDeviceBinding()) << slaves[i]->getName();
        // For i = 0 the subtraction gives 0x10000 and the cast leaves 0; i = 1 gives 0xFFFF.
        // Unbound devices take counted positions here, whereas an unlinked device without global
        // simulation sits at 1.
        EXPECT_EQ(slaves[i]->getIncrementalAddr(), static_cast<std::uint16_t>(0x10000u - i))
            << slaves[i]->getName();
    }
}

// Every type code gives its class and its naming rule; codes without a
// class give nothing and take no position.
TEST_F(TopologyFixture, TypeCodesGiveTheirClassesAndNames) {
    struct Row {
        const char* label;
        Dev device;
        const char* object;  // nullptr: no object
        std::type_index cls;
    };
    // type_index has no default constructor, so rows without an object need some value. It is not
    // compared with anything, because those rows are skipped before the class check.
    const std::type_index none = typeid(void);
    // Codes 0 and 14 stand between other rows, so a position spent on them would shift what
    // follows: the reduce board is in row 11 but expected at 0x10000 - 9 = 0xFFF7. Types 3 and 9
    // share one joint count, which makes the type 9 drive axis2. Track, gauge and plc keep the
    // names from the file.
    const Row rows[] = {
        {"1 safety board", {"safetyboard", true, "1"}, "safetyboard", typeid(SafetyBoard)},
        {"2 I/O board", {"ioboard", true, "2"}, "ioboard", typeid(IOBoard)},
        {"3 joint drive", {"axis1", true, "3"}, "axis1", typeid(Axis)},
        {"4 tool board", {"tcpboard", true, "4"}, "tcpboard", typeid(TcpBoard)},
        {"5 ATI sensor", {"fs_base", true, "5"}, "fs_base", typeid(ATIForceSensor)},
        {"6 NBIT sensor", {"fs_end", true, "6"}, "fs_end", typeid(NBITForceSensor)},
        {"0 no class", {"nothing", true, "0"}, nullptr, none},
        {"7 5-in-1 safety board", {"safetyboard", true, "7"}, "safetyboard", typeid(SafetyBoard5in1)},
        {"8 5-in-1 I/O board", {"ioboard", true, "8"}, "ioboard", typeid(IOBoard5in1)},
        {"9 safe joint drive", {"axis2", true, "9"}, "axis2", typeid(AxisSafe)},
        {"14 unknown code", {"later", true, "14"}, nullptr, none},
        {"10 reduce board", {"reduceboard", true, "10"}, "reduceboard", typeid(ReduceBoard)},
        {"11 external-axis drive", {"track", true, "11"}, "track", typeid(EAxis_402)},
        {"12 real sensor", {"gauge", true, "12"}, "gauge", typeid(SensorBaseReal)},
        {"13 generic slave", {"plc", true, "13"}, "plc", typeid(CommonSlave)},
    };
    std::vector<Dev> devices;
    for (const Row& r : rows) devices.push_back(r.device);
    load(devices, false);
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);

    const auto& slaves = master->getSlaveList();
    // Counts only the rows that yield an object, so it is at once the index into the slave list
    // and the number of positions already taken.
    std::size_t k = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        if (!r.object) continue;
        ASSERT_LT(k, slaves.size());
        EXPECT_EQ(slaves[k]->getName(), r.object);
        const EcSlave& slave = *slaves[k];
        EXPECT_EQ(std::type_index(typeid(slave)), r.cls);
        EXPECT_EQ(slaves[k]->getEcSlaveType(), NameMapDriver::typeFromText(r.device.type));
        EXPECT_EQ(slaves[k]->getIncrementalAddr(), static_cast<std::uint16_t>(0x10000u - k));
        EXPECT_TRUE(slaves[k]->getDeviceBinding());
        ++k;
    }
    // With every row passed, k is the number of objects expected; this catches a surplus slave at
    // the end, which the loop would not look at.
    EXPECT_EQ(slaves.size(), k);
}

// Positions, names and bindings of small buses, one rule each.
TEST_F(TopologyFixture, PositionsAndNamesFollowTheFile) {
    struct Case {
        const char* label;
        std::vector<Dev> devices;
        bool globalSim;
        std::vector<Expect> slaves;
    };
    // In the numbering case the first element, a linked axis2, becomes object axis1: its own link
    // gives it position 0, but the entry found under axis1 is unlinked, so it is unbound. The
    // second element gives the reverse, position 1 and a binding. Names containing eaxis are kept
    // and left out of the joint count, so the drive after my_eaxis is axis2 although it is the
    // fourth device. SafetyBoard builds under global simulation, while without it that spelling
    // ends the call.
    const Case cases[] = {
        {"an unlinked device between two linked ones sits at 1 and takes no position",
         {{"safetyboard", true, "1"}, {"axis1", false, "3"}, {"axis2", true, "3"}},
         false,
         {{"safetyboard", 0x0000, true}, {"axis1", kUnbound, false}, {"axis2", 0xFFFF, true}}},
        {"type 0 and an unknown code create nothing and take no position",
         {{"safetyboard", true, "1"}, {"spare", true, "0"}, {"future", true, "14"}, {"ioboard", true, "2"}},
         false,
         {{"safetyboard", 0x0000, true}, {"ioboard", 0xFFFF, true}}},
        {"a device without a type is none",
         {{"odd", true, ""}, {"ioboard", true, "2"}},
         false,
         {{"ioboard", 0x0000, true}}},
        {"an external axis keeps its name and does not count as a joint",
         {{"eaxis_left", true, "3"}, {"axis1", true, "3"}, {"my_eaxis", true, "9"}, {"axis2", true, "9"}},
         false,
         {{"eaxis_left", 0x0000, true}, {"axis1", 0xFFFF, true}, {"my_eaxis", 0xFFFE, true},
          {"axis2", 0xFFFD, true}}},
        {"drives are numbered in file order, not by their names in the file",
         {{"axis2", true, "3"}, {"axis1", false, "3"}},
         false,
         {{"axis1", 0x0000, false}, {"axis2", kUnbound, true}}},
        {"a board declared under another name builds under global simulation",
         {{"SafetyBoard", true, "1"}, {"axis1", true, "3"}},
         true,
         {{"safetyboard", 0x0000, false}, {"axis1", 0xFFFF, false}}},
        {"unlinked devices only: every object at 1",
         {{"safetyboard", false, "1"}, {"axis1", false, "3"}},
         false,
         {{"safetyboard", kUnbound, false}, {"axis1", kUnbound, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        load(c.devices, c.globalSim);
        ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
        expectSlaves(c.slaves);
    }
}

// The variables of an external axis are looked up under its own name.
TEST_F(TopologyFixture, ExternalAxisBindsItsOwnVariables) {
    load({{"eaxis_left", true, "3"}}, false);
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    auto* drive = dynamic_cast<Axis*>(master->FindSlave("eaxis_left"));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->variableName(9), "eaxis_left map.statusWord");
    // The generated map has an item for statusWord alone, so index 0 finds no mapping and gets the
    // object's name, the variable's name and the no-map suffix.
    EXPECT_EQ(drive->variableName(0), std::string("eaxis_left.targetPos") + NameMapDriver::kNoMapSuffix);
}

// The hardware flag: set when the file binds a device, left as it was when
// it binds none, cleared under global simulation.
TEST_F(TopologyFixture, HardwareFlagFollowsTheBindings) {
    struct Case {
        const char* label;
        bool link;
        bool globalSim;
        bool before;
        bool after;
    };
    // The second and third rows differ only in the starting flag. Together they show that a build
    // without bindings leaves the flag alone; either one by itself would also pass if the build
    // forced that value.
    const Case cases[] = {
        {"bound device sets it", true, false, false, true},
        {"no bound device leaves it clear", false, false, false, false},
        {"no bound device leaves it set", false, false, true, true},
        {"global simulation clears it", true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        load({{"axis1", c.link, "3"}}, c.globalSim);
        // Has to follow load, which replaces the master and with it the flag.
        master->setHardware(c.before);
        ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
        EXPECT_EQ(master->isHardware(), c.after);
    }
}

// A board the file declares under another name cannot find its binding: the
// call ends with the name map's text, the slaves before stay, the flag is
// unchanged.
TEST_F(TopologyFixture, UndeclaredObjectNameEndsTheCall) {
    // Names are matched exactly: the second element yields the object safetyboard, while the file
    // declares SafetyBoard. By then axis1 is already in the list, and the I/O board behind it is
    // not reached.
    load({{"axis1", true, "3"}, {"SafetyBoard", true, "1"}, {"ioboard", true, "2"}}, false);
    master->setHardware(false);
    try {
        master->createEcTopologyFromNameMap();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Device:safetyboard not found in name_map driver!");
    }
    expectSlaves({{"axis1", 0x0000, true}});
    // axis1 was bound before the call failed, so a flag that is still false means it is not raised
    // device by device.
    EXPECT_FALSE(master->isHardware());
}

// A second call starts a new list; the objects of the first stay alive.
TEST_F(TopologyFixture, SecondCallRebuildsTheListAndKeepsTheOldObjects) {
    load({{"axis1", true, "3"}, {"ioboard", true, "2"}}, false);
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    EcSlave* first = master->getSlaveList().front();
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    expectSlaves({{"axis1", 0x0000, true}, {"ioboard", 0xFFFF, true}});
    // The inequality says something only while the first object lives, since freed memory could be
    // handed out again at the same address.
    EXPECT_NE(master->getSlaveList().front(), first);
    EXPECT_EQ(first->getName(), "axis1") << "the earlier object is still alive";
}

// A map that parses but holds no device gives 1 instead of 0. One slave is built first, so that
// the empty list afterwards shows the earlier list is gone.
TEST_F(TopologyFixture, EmptyDeviceListReturnsOneAndChangesNothingElse) {
    load({{"axis1", true, "3"}}, false);
    ASSERT_EQ(master->createEcTopologyFromNameMap(), 0);
    ASSERT_EQ(master->getSlaveList().size(), 1u);

    const std::string path = dir.file("empty.xml");
    ASSERT_TRUE(brix::test::writeText(
        path, "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<DeviceDescription></DeviceDescription>\n"));
    master->setNameMapEni(path, homebus::kEni, false);
    // Both starting values are tried, since one alone cannot tell an untouched flag from one set
    // to that value.
    for (bool before : {false, true}) {
        master->setHardware(before);
        EXPECT_EQ(master->createEcTopologyFromNameMap(), 1);
        EXPECT_TRUE(master->getSlaveList().empty());
        EXPECT_EQ(master->isHardware(), before);
    }
}

// setNameMapEni is not called here, so the master has no name map at all; the result is the same 1
// as for a map without devices.
TEST(Topology, WithoutNameMapThereIsNothingToBuild) {
    EcMaster master;
    EXPECT_EQ(master.createEcTopologyFromNameMap(), 1);
    EXPECT_TRUE(master.getSlaveList().empty());
}

}  // namespace
