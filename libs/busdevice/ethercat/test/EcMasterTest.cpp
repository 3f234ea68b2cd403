/*
 * Tests EcMaster against a simulated stack, from binding it to instance 0 up to cyclic exchange.
 * Bring-up runs in a fixed order: initMaster builds the parameter blocks, configMaster initialises
 * the stack with the ENI, and reconfigMaster makes the configured slaves known. After that,
 * variables read and write the stack's process images, rt4msRead and rt4msWrite run the cyclic
 * jobs, and deconfigMaster moves the variables back to the master's internal images. Under global
 * simulation the same calls succeed without reaching the stack. The binding tests change
 * process-wide state, namely the bound stack and an environment variable, and put it back at their
 * end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "HomeBus.h"
#include "TempDir.h"
#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/ethercat/EcStack.h"
#include "busdevice/ethercat/TypeTemplate.h"
#include "busdevice/sim/SimEcStack.h"

using namespace v::busdevice;

namespace {

// A device model in miniature: every receive job echoes joint 1's target
// position into its actual position.
class EchoHook : public SimEcStack::ProcessHook {
public:
    // Keeps copies of both descriptions, so the hook does not depend on the data map after it is
    // built.
    EchoHook(const DataMapBase::DataInfo& from, const DataMapBase::DataInfo& to) : from_(from), to_(to) {}
    // Offsets and size are in bits and are divided by 8, so both variables must start on a byte
    // and fill whole bytes: a 32-bit position moves 4 bytes. The target's size is used for the
    // copy, so the two must be equally long. memcpy spares any need for alignment.
    void onCycle(const std::uint8_t* out, std::uint8_t* in, std::size_t) override {
        std::memcpy(in + to_.bitOffset / 8, out + from_.bitOffset / 8, static_cast<std::size_t>(from_.bitSize / 8));
        ++cycles;
    }
    // Counts the receive jobs that reached the stack; it stays 0 where the stack must not be
    // called.
    int cycles = 0;

private:
    DataMapBase::DataInfo from_;
    DataMapBase::DataInfo to_;
};

// The home bus on the simulated stack: name map, ENI, slaves by hand,
// 4 ms settings, hardware flag as the topology sets it.
class MasterFixture : public ::testing::Test {
protected:
    // The name map has to be known before the slaves are built for it, and the settings must be
    // read before a test calls initMaster. The stack pointer is taken last, because setting the
    // log root path can still change which stack is bound.
    void SetUp() override {
        ASSERT_TRUE(brix::test::writeText(dir.file("util/PropertyFile.cpf"),
                                          homebus::propertyFile(homebus::simple("BusCycleTime", "4000"))));
        // Adds up the requested pauses without sleeping, so tests can check their length at no
        // cost in time.
        master.setSleeper([this](std::uint32_t ms) { sleptMs += ms; });
        master.setLogRootPath(dir.path());
        // A fixed date gives the stack's log a file name that the bring-up test can look for.
        master.setLogDateTime("2026-12-17");
        master.setNameMapEni(homebus::kNameMap, homebus::kEni, false);
        homebus::buildSlaves(master);
        master.setHardware(true);
        master.setEcConfigParams(dir.file("util/PropertyFile.cpf"));
        sim = master.simulatedStack();
        ASSERT_NE(sim, nullptr);
    }

    // The order counts: configMaster needs the blocks that initMaster builds, and the configured
    // slaves are there after reconfigMaster.
    void bringUp() {
        ASSERT_EQ(master.initMaster(), 0u);
        ASSERT_EQ(master.configMaster(), 0u);
        ASSERT_EQ(master.reconfigMaster(), 0u);
    }

    // Binds a variable by hand. The name map turns the logical name into the one used in the data
    // map, and the bus data driver gives access to the image. The variable holds no image address
    // of its own choosing, which is why one made here still works after deconfigMaster.
    template <class T, bool isOutput>
    TypeTemplate<T, T, isOutput> variable(const std::string& name) {
        TypeTemplate<T, T, isOutput> v;
        v.name = master.getNameMapDriver()->findName(name);
        v.driver = master.getBusDataDriver();
        return v;
    }

    brix::test::TempDir dir;
    EcMaster master;
    SimEcStack* sim = nullptr;
    // The total since the fixture was made, not the length of the last pause.
    std::uint32_t sleptMs = 0;
};

TEST(EcMasterBindingTest, SimulatedStackServesInstanceZeroWhileTheMasterLives) {
    SimEcStack other;
    EcStack::bind(EcStack::kMasterInstance, &other);
    {
        // Tests run as a declared simulation: the wrapper binds its own stack
        // even over one already bound, and puts that one back at the end.
        EcMaster master;
        ASSERT_NE(master.simulatedStack(), nullptr);
        EXPECT_EQ(EcStack::get(), master.simulatedStack());
    }
    EXPECT_EQ(EcStack::get(), &other);
    // The instance must not keep pointing at a local stack that ends with this test.
    EcStack::bind(EcStack::kMasterInstance, nullptr);
}

// Outside the test environment's declared simulation: a stack already bound
// serves the master, unless the home directory declares a simulation.
TEST(EcMasterBindingTest, HomeMarkerDeclaresASimulation) {
    struct Case {
        const char* label;
        bool marker;
        bool ownStack;
    };
    const Case cases[] = {{"bound stack kept", false, false}, {"marker binds the simulated bus", true, true}};
    for (const auto& c : cases) {
        // The variable is removed in each round because the end of the round sets it again for the
        // tests that follow.
        SCOPED_TRACE(c.label);
        ::unsetenv("BRIX_SIMULATION");
        brix::test::TempDir home;
        if (c.marker) {
            // The marker is an empty file: that it exists is what counts.
            ASSERT_TRUE(brix::test::writeText(home.file(".simulation"), ""));
        }
        SimEcStack hardware;  // stands in for a hardware stack
        EcStack::bind(EcStack::kMasterInstance, &hardware);
        {
            EcMaster master;
            EXPECT_EQ(EcStack::get(), &hardware) << "nothing declared yet";
            // This call is the point where the home directory is known and the marker can be
            // found, so a change of stack happens here and not in the constructor.
            master.setLogRootPath(home.path());
            EXPECT_EQ(EcStack::get() != &hardware, c.ownStack);
            EXPECT_EQ(master.simulatedStack() != nullptr, c.ownStack);
        }
        // Holds for both rows: a master with its own stack puts the earlier one back, and a master
        // without one leaves it bound.
        EXPECT_EQ(EcStack::get(), &hardware);
        // Unbinds the local stack before it goes out of scope; the declared simulation is then
        // restored for the other tests.
        EcStack::bind(EcStack::kMasterInstance, nullptr);
        ::setenv("BRIX_SIMULATION", "1", 1);
    }
}

TEST_F(MasterFixture, BringUpConfiguresTheBusFromTheEni) {
    EXPECT_FALSE(master.stackInitialised());
    ASSERT_EQ(master.initMaster(), 0u);
    EXPECT_FALSE(master.stackInitialised()) << "initialising builds the blocks only";
    ASSERT_EQ(master.configMaster(), 0u);
    EXPECT_TRUE(master.stackInitialised());
    // Connected slaves can be counted once the stack is initialised, before reconfigMaster makes
    // the configured ones known.
    EXPECT_EQ(master.getConnectedSlaveCount(), homebus::kDevices);
    ASSERT_EQ(master.reconfigMaster(), 0u);
    EXPECT_EQ(master.getConfiguredSlaveCount(), homebus::kDevices);
    ASSERT_EQ(master.configuredSlaves().size(), homebus::kDevices);
    // 12 follows from the 4000 us cycle in the fixture's settings file, so this shows that
    // bring-up used that file.
    EXPECT_EQ(master.dcParams().burstBulk, 12u);
    // The stack's log goes below the home's logs folder.
    EXPECT_TRUE(std::ifstream(dir.file("logs/ecmaster/ecmaster_2026-12-17.log")).good());
}

TEST_F(MasterFixture, StationAddressesFollowTheConfiguredSlaves) {
    bringUp();
    const auto& slaves = master.getSlaveList();
    ASSERT_EQ(slaves.size(), homebus::kDevices);
    for (std::size_t i = 0; i < slaves.size(); ++i)
        EXPECT_EQ(slaves[i]->getStationAddr(), homebus::kFirstStation + i) << slaves[i]->getName();
}

// Unbound devices in front of bound ones: the bound ones still take the
// configured records in bus order; the unbound get the unbound address.
TEST(EcMasterStationTest, UnboundSlavesGetTheUnboundAddress) {
    brix::test::TempDir dir;
    std::string map = brix::test::readText(homebus::kNameMap);
    const std::string loose =
        "<Device name=\"looseA\" link=\"false\" type=\"13\"/><Device name=\"looseB\" link=\"false\" type=\"3\"/>";
    // Puts two unbound devices at the head of the map. If addresses were given by position in the
    // list, safetyboard would end up at 1003 and not at 1001.
    map.insert(map.find("<Device name=\"safetyboard\""), loose);
    const std::string ioLink = "<Device name=\"ioboard\" link=\"true\"";
    map.replace(map.find(ioLink), ioLink.size(), "<Device name=\"ioboard\" link=\"false\"");
    ASSERT_TRUE(brix::test::writeText(dir.file("name_map.xml"), map));

    // No settings file is read here; bring-up works with the defaults as well.
    EcMaster master;
    master.setNameMapEni(dir.file("name_map.xml"), homebus::kEni, false);
    homebus::buildSlaves(master);
    master.setHardware(true);
    ASSERT_EQ(master.initMaster(), 0u);
    ASSERT_EQ(master.configMaster(), 0u);
    ASSERT_EQ(master.reconfigMaster(), 0u);

    struct Expect {
        const char* name;
        std::uint16_t station;
        // A value of 0 skips the check of the mailbox client, which is made for the unbound
        // devices alone.
        std::uint32_t client;  // 0: as before
    };
    // The ENI configures nine slaves at 1001 to 1009; seven devices stay bound.
    const Expect expect[] = {{"looseA", 255, 0xFFFF}, {"looseB", 255, 0xFFFF}, {"safetyboard", 1001, 0},
                             {"axis1", 1002, 0},       {"axis2", 1003, 0},       {"axis3", 1004, 0},
                             {"axis4", 1005, 0},       {"axis5", 1006, 0},       {"axis6", 1007, 0},
                             {"ioboard", 255, 0xFFFF}, {"tcpboard", 1008, 0}};
    ASSERT_EQ(master.getSlaveList().size(), std::size(expect));
    for (const auto& e : expect) {
        EcSlave* slave = master.FindSlave(e.name);
        ASSERT_NE(slave, nullptr) << e.name;
        EXPECT_EQ(slave->getStationAddr(), e.station) << e.name;
        if (e.client) {
            EXPECT_EQ(slave->getMbxClientId(), e.client) << e.name;
        }
    }
    // A name that is not in the map gives null, not an error.
    EXPECT_EQ(master.FindSlave("axis7"), nullptr);
}

TEST_F(MasterFixture, CyclicJobsMoveProcessDataThroughTheStackImages) {
    bringUp();
    auto target = variable<std::int32_t, true>("axis1.targetPos");
    auto actual = variable<std::int32_t, false>("axis1.actualPos");
    const DataMapBase* map = master.getDataMap();
    EchoHook hook(*map->find(target.name), *map->find(actual.name));
    // From here on a receive job runs the hook, which copies the target into the actual position.
    sim->setProcessHook(&hook);

    target = 123456;
    // The output landed in the stack's image, not in the internal one.
    const auto* from = map->find(target.name);
    // Reads the stack's memory directly, past the variable, to show where the write went.
    std::int32_t inStack = 0;
    std::memcpy(&inStack, sim->emGetProcessImageOutputPtr() + from->bitOffset / 8, sizeof inStack);
    EXPECT_EQ(inStack, 123456);

    EC_T_MASTER_INFO before{};
    sim->emGetMasterInfo(before);
    const std::uint64_t clock = sim->nowUs();
    // The target was written before this read, so one read is enough for the echo to arrive in the
    // input image.
    master.rt4msRead();
    master.rt4msWrite();
    std::int32_t echoed = 0;
    actual(echoed);
    EXPECT_EQ(echoed, 123456);
    EXPECT_EQ(hook.cycles, 1);
    EC_T_MASTER_INFO after{};
    sim->emGetMasterInfo(after);
    EXPECT_EQ(after.rxFrames - before.rxFrames, 1u);
    EXPECT_EQ(after.txFrames - before.txFrames, 1u);
    EXPECT_EQ(sim->nowUs() - clock, SimEcStack::kTimerPeriodUs) << "one master-timer job per write";
    // The stack belongs to the fixture and outlives the local hook, so the hook is taken off
    // before it is destroyed.
    sim->setProcessHook(nullptr);
}

TEST_F(MasterFixture, CyclicJobsAllocateNothing) {
    bringUp();
    auto target = variable<std::int32_t, true>("axis1.targetPos");
    auto actual = variable<std::int32_t, false>("axis1.actualPos");
    EchoHook hook(*master.getDataMap()->find(target.name), *master.getDataMap()->find(actual.name));
    sim->setProcessHook(&hook);
    // Opened after the variables and the hook exist, because building them may allocate and would
    // be counted.
    brix::test::ThreadAllocScope scope;
    for (int i = 0; i < 1000; ++i) {
        master.rt4msRead();
        master.rt4msWrite();
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_EQ(hook.cycles, 1000);
    sim->setProcessHook(nullptr);
}

TEST_F(MasterFixture, DeconfiguredVariablesLiveInTheInternalImages) {
    bringUp();
    auto target = variable<std::int32_t, true>("axis2.targetVel");
    // Lands in the stack's image. The value read after deconfigMaster must not be this one.
    target = 777;
    ASSERT_EQ(master.deconfigMaster(), 0u);
    EXPECT_FALSE(master.stackInitialised());
    // Bring-up adds no pause of its own, so the sum is exactly the one sleep of deconfigMaster.
    EXPECT_EQ(sleptMs, EcMaster::kDeconfigSleepMs);
    // Starts at -1 so that the 0 expected below must have come from the read.
    std::int32_t value = -1;
    target(value);
    EXPECT_EQ(value, 0) << "the internal image was never written";
    target = 4242;
    // The internal image uses the same bit offsets as the stack's, so one data map serves both.
    const auto* info = master.getDataMap()->find(target.name);
    std::int32_t internal = 0;
    std::memcpy(&internal, master.internalOutputImage() + info->bitOffset / 8, sizeof internal);
    EXPECT_EQ(internal, 4242);
    // Configuring again finds the stack initialised once more.
    ASSERT_EQ(master.configMaster(), 0u);
    // initMaster was not called again: the blocks it built outlast deconfigMaster.
    EXPECT_TRUE(master.stackInitialised());
}

TEST_F(MasterFixture, MasterStateReachesEverySlave) {
    bringUp();
    ASSERT_EQ(master.setMasterState(eEcatState_OP), 0u);
    EXPECT_EQ(master.getMasterState(), eEcatState_OP);
    // One call on the master takes the slaves along; none is asked for the state by itself.
    for (EcSlave* slave : master.getSlaveList()) {
        EC_T_STATE state = eEcatState_UNKNOWN;
        EXPECT_EQ(slave->getEcState(state), 0u);
        EXPECT_EQ(state, eEcatState_OP) << slave->getName();
    }
    std::vector<EC_T_BUS_SLAVE_INFO> infos;
    EXPECT_EQ(master.getBusSlaveInfo(infos), 0u);
    ASSERT_EQ(infos.size(), homebus::kDevices);
    EXPECT_EQ(infos[homebus::kIo].stationAddress, homebus::kFirstStation + homebus::kIo);
    EXPECT_EQ(infos[homebus::kIo].alStatus, eEcatState_OP);
}

TEST_F(MasterFixture, NotificationsReachTheHandlerThroughTheJobs) {
    bringUp();
    // Both start at 99, so the 0 for "no notification" has to be written by the call.
    std::uint32_t code = 99, sub = 99;
    EXPECT_EQ(master.processNoticification(code, sub), 0u);
    EXPECT_EQ(code, 0u);
    sim->raiseNotification(ecnotify::kCycCmdWkcError, 0);
    // Without this job the notification would stay in the stack and the handler would know nothing
    // of it.
    master.rt4msWrite();
    EXPECT_EQ(master.processNoticification(code, sub), 0u);
    EXPECT_EQ(code, ecnotify::kCycCmdWkcError);
    // Switched off at configuration: not recorded.
    sim->raiseNotification(ecnotify::kSlaveStateChanged, 0);
    // Taking a slave off the bus raises a presence notification by itself; the sub code tells
    // which way the slave went.
    sim->setSlavePresent(homebus::kTool, false);
    master.rt4msWrite();
    master.processNoticification(code, sub);
    EXPECT_EQ(code, ecnotify::kSlavePresence);
    EXPECT_EQ(sub, ecnotify::kDisappeared);
}

TEST_F(MasterFixture, WorkingCounterBitsOfBoundSlaves) {
    bringUp();
    // The simulated stack keeps slave i's working-counter state at bit i.
    sim->emGetDiagnosisImagePtr()[0] = 0x0A;  // slaves 1 and 3
    std::vector<std::uint8_t> wkc;
    EXPECT_EQ(master.getWkcState(wkc), 0u);
    // 0x0A is binary 1010, so entries 1 and 3 are set. The ninth slave has its bit in the next
    // byte, which stays 0.
    EXPECT_EQ(wkc, (std::vector<std::uint8_t>{0, 1, 0, 1, 0, 0, 0, 0, 0}));
    sim->emGetDiagnosisImagePtr()[0] = 0;
}

TEST_F(MasterFixture, SlaveHistoryKeepsTheLastTenSamples) {
    int history[EcMaster::kHistoryRows][EcMaster::kHistoryDepth] = {};
    // Each value carries its sample and its row: sample 12 in row 2 is 122. A shift in time or a
    // mix-up of rows therefore shows as a wrong number. No bring-up is needed, as the history is
    // taken from the state table alone.
    for (int sample = 1; sample <= 12; ++sample) {
        for (std::size_t k = 0; k < EcMaster::kHistoryRows; ++k)
            master.slaveStates()[k] = static_cast<std::uint16_t>(sample * 10 + static_cast<int>(k));
        master.getSlavesMsg(history);
    }
    // Twelve samples go into ten places, so the first two drop out. Index 0 holds the oldest one
    // left, sample 3, or 30 + k, and index 9 the newest, sample 12, or 120 + k.
    for (std::size_t k = 0; k < EcMaster::kHistoryRows; ++k)
        for (std::size_t i = 0; i < EcMaster::kHistoryDepth; ++i)
            EXPECT_EQ(history[k][i], static_cast<int>((i + 3) * 10 + k)) << "row " << k << " index " << i;
}

// Global simulation: the topology leaves the hardware flag clear and the
// wrapper never calls the stack.
TEST(EcMasterSimulationTest, GlobalSimulationNeverTouchesTheStack) {
    EcMaster master;
    master.setNameMapEni(homebus::kNameMap, homebus::kEni, true);
    homebus::buildSlaves(master);
    master.setHardware(false);
    SimEcStack* sim = master.simulatedStack();
    // Empty descriptions are enough, because this hook just has to show that it is never run.
    EchoHook hook(DataMapBase::DataInfo{}, DataMapBase::DataInfo{});
    sim->setProcessHook(&hook);
    EXPECT_EQ(master.initMaster(), 0u);
    EXPECT_EQ(master.configMaster(), 0u);
    EXPECT_EQ(master.reconfigMaster(), 0u);
    EXPECT_EQ(master.scanBus(), 0u);
    EXPECT_EQ(master.deconfigMaster(), 0u);
    EXPECT_EQ(master.ecStateInit(), 0u);
    EXPECT_EQ(master.getCurrentState(), 1u);
    EXPECT_EQ(master.setMasterState(eEcatState_PREOP), 0u);
    // The wrapper itself remembers the state that was set; the stack still reports UNKNOWN further
    // down.
    EXPECT_EQ(master.getMasterState(), eEcatState_PREOP);
    master.rt4msRead();
    master.rt4msWrite();
    EXPECT_EQ(hook.cycles, 0);
    EXPECT_EQ(sim->emGetMasterState(), eEcatState_UNKNOWN) << "stack never initialised";
    // Both start at 5, so the zeros must be written even though the call returns 1, where a
    // bring-up on hardware settings gives 0.
    std::uint32_t code = 5, sub = 5;
    EXPECT_EQ(master.processNoticification(code, sub), 1u);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(sub, 0u);
    for (EcSlave* slave : master.getSlaveList()) {
        // The map links these devices, but under global simulation they are built without a
        // binding and take their state from the wrapper.
        EXPECT_FALSE(slave->getDeviceBinding());
        EC_T_STATE state = eEcatState_UNKNOWN;
        slave->getEcState(state);
        EXPECT_EQ(state, eEcatState_PREOP) << slave->getName();
    }
    // The hook was declared after the master and is destroyed first, so the stack must let go of
    // it here.
    sim->setProcessHook(nullptr);
}

}  // namespace
