// The flange force sensor end to end: the whole controller on the simulated
// bus, in this process, whose flange sensor carries a load of its own and
// has gauges with a zero offset of their own, and an independent RPC client
// (Debian's python3-thrift with stubs generated at test time from the
// controller's interface definition, peers/force_client.py) on loopback.
//
//  - The payload set by the client re-zeroes the sensor onto the load the
//    model now carries: before, it reads the load's weight (m g, worked out
//    here from the flange pose the client read) as a force from outside;
//    after, its reading net of the load's weight is zero. With the
//    force-teach load the same and a period of a minute, the arm cycle
//    re-zeroes a later drift once the minute has passed on its clock.
//  - The force guard at 20 N on z of a press towards 25 N raises its
//    "Force guard alerts" record, which the client reads among the errors.
//  - A blocking force-controlled move returns to the client once the tool
//    point has stayed in its position band, twice in a row.
//  - A browser's load identification from readings whose moments put the
//    centre of mass kilometres away, a load no payload setter takes, fails
//    with the zeros of a failure (once it was a success); the suite's load
//    weighed in four poses is identified after it.
//
// The cases share one controller (a controller's stop is final for its
// process); each puts back what it changed and shows it is back.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "PeerArguments.h"
#include "ForceSensorHome.h"
#include "SharedArmTest.h"
#include "TempDir.h"
#include "busdevice/sim/SimForceSensor.h"
#include "common/JsonParse.h"
#include "control/model/DataBlock.h"
#include "control/motion/ForceControl6.h"
#include "control/task/Task.h"
#include "control/task/TaskControlTask.h"
#include "control/task/frame/FrameOperations.h"
#include "control/task/motion/FcMoveTask.h"
#include "mbl/Frame.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;

constexpr auto kTaskLimit = std::chrono::seconds(30);
constexpr auto kSettleLimit = std::chrono::seconds(3);
// The simulated load: 2.5 kg, its centre of mass off the flange's axis.
constexpr double kMass = 2.5;                                    // kg
constexpr std::array<double, 3> kCentroid{0.02, -0.01, 0.06};     // m, flange axes
constexpr double kGravity = 9.80665;                             // m/s^2, the simulated world's
// The gauges' offset, and how far it drifts while the payload is mounted.
constexpr std::array<double, 6> kOffset{4.0, -3.0, 6.0, 0.2, -0.1, 0.15};
constexpr std::array<double, 6> kDrift{-1.5, 2.0, 0.5, -0.05, 0.08, 0.02};
// A reading net of the load counts as zero within 1 % of the load's weight
// (the model's gravity, 9.8, differs from the simulated world's by 0.07 %);
// moments within that force on the centroid's lever.
constexpr double kForceTolerance = 0.01 * kMass * kGravity;
constexpr double kMomentTolerance = kForceTolerance * 0.1;
// The floor the presses push against: 3 mm below the flange, 5000 N/m.
constexpr double kStiffness = 5000.0;  // N/m
constexpr double kGap = 0.003;         // m

using Wrench = std::array<double, 6>;

// The load's weight on the flange at `flange` (base frame, m and fixed-axis
// angles): F = R^T m g, M = c x F.
Wrench weightAt(const Pose& flange) {
    v::mbl::Vector6 p;
    for (int i = 0; i < 6; ++i) p[i] = flange[static_cast<std::size_t>(i)];
    const v::mbl::Matrix3 R = v::mbl::Frame::fromCartVector(p, v::mbl::XYZ_FIXED).rotation.matrix;
    const v::mbl::Vector3 f = R.transpose() * v::mbl::Vector3{0.0, 0.0, -kMass * kGravity};
    const std::array<double, 3>& c = kCentroid;
    return {f[0], f[1], f[2], c[1] * f[2] - c[2] * f[1], c[2] * f[0] - c[0] * f[2], c[0] * f[1] - c[1] * f[0]};
}

Wrench weightAt(const rapidjson::Value& flange) {
    Pose p{};
    for (rapidjson::SizeType i = 0; i < 6 && flange.IsArray() && i < flange.Size(); ++i) p[i] = flange[i].GetDouble();
    return weightAt(p);
}

Wrench wrenchOf(const rapidjson::Value& v) {
    Wrench w{};
    if (!v.IsArray() || v.Size() != 6) return w;
    for (rapidjson::SizeType i = 0; i < 6; ++i) w[i] = v[i].GetDouble();
    return w;
}

using brix::test::accepts;

double forceNorm(const Wrench& w) { return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]); }

// One controller for the suite. Each case starts with the arm at rest at
// the tilted pose and the sensor live and enabled, and ends with what it
// changed put back: the payload case the payload, the gauges' zero and the
// force-teach load; the guard case the guard, the stop it raised and its
// records; every case the floor (taken away below) and the force-control
// mode (which the client ends).
class ForceSensorEndToEndTest : public SharedArmTest<ForceSensorEndToEndTest> {
public:
    static constexpr const char* kHome = "brix-force-sensor-e2e";
    static constexpr ControllerRun::PrepareHome kPrepareHome = &forceSensorHome;

protected:
    ForceSensorEndToEndTest() : SharedArmTest(kTaskLimit, kSettleLimit) {
        const char* port = std::getenv("BRIX_RPC_PORT");
        rpcPort_ = port != nullptr ? std::atoi(port) : 0;
    }

    static void SetUpTestSuite() {
        SharedArmTest::SetUpTestSuite();
        s_stubs = std::make_unique<brix::test::TempDir>("brix-force-sensor-stubs");
        std::filesystem::create_directories(s_stubs->path() + "/gen-py");
        const std::string gen = std::string(BRIX_THRIFT_COMPILER) + " -nowarn --gen py -out " + s_stubs->path() +
                                "/gen-py " + BRIX_SOURCE_DIR "/rc/src/control/channels/rpc/RPCRobot.thrift 2>&1";
        s_stubsMade = std::system(gen.c_str()) == 0;
    }
    static void TearDownTestSuite() {
        s_stubs.reset();
        SharedArmTest::TearDownTestSuite();
    }

    void TearDown() override {
        if (sensor_) {
            sensor_->setContact(v::busdevice::SimForceSensor::Contact{});
            sensor_->setPoseSource(nullptr);
        }
        SharedArmTest::TearDown();
    }

    // The controller up, the arm at rest at a pose whose flange is tilted
    // (so the weight loads every axis), the sensor on the bus, live and
    // enabled, the RPC port answering.
    void bringUp() {
        ASSERT_TRUE(s_stubsMade) << "thrift --gen py failed";
        const Joints q{10 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, 80 * v::mbl::deg2rad, -40 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
        ASSERT_TRUE(SharedArmTest::bringUp(q)) << describe(drainErrors());
        v::busdevice::SimDeviceBus* bus = simulatedBus();
        ASSERT_NE(bus, nullptr);
        sensor_ = bus->forceSensor("endsensor");
        ASSERT_NE(sensor_, nullptr) << "the simulated bus has the flange sensor";
        sensor_->setPoseSource(&flange_);
        ASSERT_EQ(submitByName("enableEndSensor", R"({"task":"enableEndSensor","id":1,"req":{"enable":true,)"
                                                  R"("signal_source":0}})"),
                  Task::Finished);
        ASSERT_TRUE(waitUntil([] { return GlobalValue::s_data_robot.endForceSensorConnected; },
                              std::chrono::milliseconds(2000)))
            << "the sensor reports itself live";
        ASSERT_TRUE(waitUntilWall([this] { return accepts(rpcPort_); }, std::chrono::milliseconds(30000)));
    }

    // One phase of the client; its JSON report. At wall pace: the client's
    // start and its calls take the machine's time, and what a phase waits
    // for on the controller (a re-zero, a press) is as long at any pace.
    rapidjson::Document client(const std::string& phase) {
        const std::string out =
            runPeerAtWallPace("force_client.py", s_stubs->path() + " " + std::to_string(rpcPort_) + " " + phase);
        rapidjson::Document report;
        if (!v::common::parseJson(report, out.data(), out.size()) || !report.IsObject())
            ADD_FAILURE() << "no report from the client: " << out;
        return report;
    }

    // The floor just below the flange, for a press.
    void floorBelowFlange() {
        const Pose start = GlobalValue::s_robot_state.load()->flangePose;
        v::busdevice::SimForceSensor::Contact floor;
        floor.point = {start[0], start[1], start[2] - kGap};
        floor.stiffness = kStiffness;
        sensor_->setContact(floor);
    }

    static inline std::unique_ptr<brix::test::TempDir> s_stubs;
    static inline bool s_stubsMade = false;
    int rpcPort_ = 0;
    MeasuredFlange flange_;
    v::busdevice::SimForceSensor* sensor_ = nullptr;
};

TEST_F(ForceSensorEndToEndTest, ThePayloadSetByAClientReZeroesTheSensorOntoItsWeight) {
    const UiHeartbeat heartbeat;
    bringUp();
    if (HasFatalFailure()) return;
    // As the case finds them, to put back at its end.
    const ActiveFrames foundFrames = activeFrames();
    const ForceTeachParam foundTeach = GlobalValue::s_forceteach_param;
    const std::int32_t foundResetTime = model().motionPara.force_control_para.sensor_reset_time;

    // The gauges' own offset, no load: a payload of nothing re-zeroes the
    // sensor to read nothing.
    v::busdevice::SimForceSensor::Load load;
    load.gravity = {0.0, 0.0, -kGravity};
    load.offset = kOffset;
    sensor_->setLoad(load);
    {
        SCOPED_TRACE("no payload");
        const rapidjson::Document r = client("load 0 0 0 0");
        ASSERT_TRUE(r.IsObject());
        EXPECT_EQ(r["result"].GetInt(), Task::Finished);
        const Wrench before = wrenchOf(r["before"]), after = wrenchOf(r["ft"]);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(before[i], kOffset[i], 1e-3) << "the offset read before, " << i;
            EXPECT_NEAR(after[i], 0.0, 1e-3) << "re-zeroed, " << i;
        }
    }

    // The payload mounted: the sensor reads its weight, which the model,
    // carrying no payload yet, takes for a force from outside.
    load.mass = kMass;
    load.centroid = kCentroid;
    sensor_->setLoad(load);
    ASSERT_TRUE(waitUntil([] { return std::fabs(GlobalValue::s_data_robot.endForceRaw[0]) > 0.01 ||
                                      std::fabs(GlobalValue::s_data_robot.endForceRaw[1]) > 0.01 ||
                                      std::fabs(GlobalValue::s_data_robot.endForceRaw[2]) > 0.01; },
                          std::chrono::seconds(5)));
    {
        SCOPED_TRACE("payload mounted, not yet set");
        const rapidjson::Document r = client("read");
        ASSERT_TRUE(r.IsObject());
        const Wrench read = wrenchOf(r["ft"]), weight = weightAt(r["flange"]);
        EXPECT_NEAR(forceNorm(read), kMass * kGravity, kForceTolerance) << "the load's weight";
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(read[i], weight[i], i < 3 ? kForceTolerance : kMomentTolerance) << i;
    }

    // The gauges drift while the payload is mounted; then the client sets
    // the payload: the sensor reads the weight the model predicts, and net
    // of the weight it reads zero.
    for (std::size_t i = 0; i < 6; ++i) load.offset[i] = kOffset[i] + kDrift[i];
    sensor_->setLoad(load);
    {
        SCOPED_TRACE("payload set");
        char args[128];
        std::snprintf(args, sizeof args, "load %g %g %g %g", kMass, kCentroid[0], kCentroid[1], kCentroid[2]);
        const rapidjson::Document r = client(args);
        ASSERT_TRUE(r.IsObject());
        EXPECT_EQ(r["result"].GetInt(), Task::Finished);
        const Wrench before = wrenchOf(r["before"]), read = wrenchOf(r["ft"]), weight = weightAt(r["flange"]);
        EXPECT_GT(std::fabs(before[0] - weight[0]), 1.0) << "the drift read before";
        EXPECT_NEAR(forceNorm(read), kMass * kGravity, kForceTolerance);
        Wrench net{};
        for (std::size_t i = 0; i < 6; ++i) {
            net[i] = read[i] - weight[i];
            EXPECT_NEAR(net[i], 0.0, i < 3 ? kForceTolerance : kMomentTolerance) << "net of the load, " << i;
        }
        std::printf("[ figure ] net of a %.1f kg load after its re-zero: |F| %.4f N (%.3f %% of m g)\n", kMass,
                    forceNorm(net), 100.0 * forceNorm(net) / (kMass * kGravity));
    }

    // The periodic re-zero: with the force-teach load the same payload and
    // a period of one minute, the arm cycle puts a later drift right once
    // the minute has passed on the controller's clock, and not before.
    {
        SCOPED_TRACE("periodic re-zero onto the force-teach load");
        char teach[256];
        std::snprintf(teach, sizeof teach,
                      R"({"task":"setForceTeachParameter","id":5,"req":{"teach_point":[0,0,0,0,0,0],)"
                      R"("load_mass":%g,"load_mass_center":[%g,%g,%g],"load_inertia":[0,0,0,0,0,0]}})",
                      kMass, kCentroid[0], kCentroid[1], kCentroid[2]);
        ASSERT_EQ(submitByName("setForceTeachParameter", teach), Task::Finished);
        for (std::size_t i = 0; i < 6; ++i) load.offset[i] += kDrift[i];
        sensor_->setLoad(load);
        const Wrench weight = weightAt(GlobalValue::s_robot_state.load()->flangePose);
        auto netOf = [&weight] {
            double worst = 0.0;
            for (std::size_t i = 0; i < 3; ++i)
                worst = std::max(worst, std::fabs(GlobalValue::s_data_robot.endForceRaw[i] - weight[i]));
            return worst;
        };
        ASSERT_TRUE(waitUntil([&] { return netOf() > 1.0; }, std::chrono::seconds(5))) << "the drift is read";
        const auto set = Clock::now();
        ASSERT_EQ(submitByName("setSensorResetTime", R"({"task":"setSensorResetTime","id":6,"req":{"time":1}})"),
                  Task::Finished);
        ASSERT_TRUE(waitUntil([&] { return netOf() < kForceTolerance; }, std::chrono::seconds(90)))
            << "re-zeroed within the period";
        const double after = std::chrono::duration<double>(Clock::now() - set).count();
        EXPECT_GT(after, 59.0) << "not before the minute has passed";
        EXPECT_LT(after, 62.0);
        std::printf("[ figure ] periodic re-zero %.3f s after the period was set (controller's clock)\n", after);
        const rapidjson::Document r = client("read");
        ASSERT_TRUE(r.IsObject());
        const Wrench read = wrenchOf(r["ft"]), now = weightAt(r["flange"]);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(read[i], now[i], i < 3 ? kForceTolerance : kMomentTolerance) << "net of the load, " << i;
        ASSERT_EQ(submitByName("setSensorResetTime", R"({"task":"setSensorResetTime","id":7,"req":{"time":0}})"),
                  Task::Finished);
    }

    // The next cases press with the sensor as the case found it: the load
    // and the gauges' offset taken off, the payload and the force-teach load
    // as they were, the sensor zeroed onto nothing again.
    {
        SCOPED_TRACE("put back");
        const std::array<std::array<double, 3>, 3>& I = foundTeach.load_inertia;
        char teach[512];
        std::snprintf(teach, sizeof teach,
                      R"({"task":"setForceTeachParameter","id":8,"req":{"teach_point":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g],)"
                      R"("load_mass":%.17g,"load_mass_center":[%.17g,%.17g,%.17g],)"
                      R"("load_inertia":[%.17g,%.17g,%.17g,%.17g,%.17g,%.17g]}})",
                      foundTeach.teach_point[0], foundTeach.teach_point[1], foundTeach.teach_point[2],
                      foundTeach.teach_point[3], foundTeach.teach_point[4], foundTeach.teach_point[5],
                      foundTeach.load_mass, foundTeach.load_mass_center[0], foundTeach.load_mass_center[1],
                      foundTeach.load_mass_center[2], I[0][0], I[0][1], I[0][2], I[1][1], I[1][2], I[2][2]);
        ASSERT_EQ(submitByName("setForceTeachParameter", teach), Task::Finished);
        sensor_->setLoad(v::busdevice::SimForceSensor::Load{});
        char args[128];
        std::snprintf(args, sizeof args, "load %.17g %.17g %.17g %.17g", foundFrames.load[0], foundFrames.load[1],
                      foundFrames.load[2], foundFrames.load[3]);
        const rapidjson::Document r = client(args);
        ASSERT_TRUE(r.IsObject());
        EXPECT_EQ(r["result"].GetInt(), Task::Finished);
        const Wrench after = wrenchOf(r["ft"]);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(after[i], 0.0, 1e-3) << "zeroed onto nothing, " << i;
        EXPECT_TRUE(waitUntil([&] { return activeFrames().load == foundFrames.load; }, std::chrono::seconds(2)))
            << "the payload in force as found";
        const ForceTeachParam& teachNow = GlobalValue::s_forceteach_param;
        EXPECT_EQ(teachNow.load_mass, foundTeach.load_mass);
        EXPECT_EQ(teachNow.load_mass_center, foundTeach.load_mass_center);
        EXPECT_EQ(teachNow.load_inertia, foundTeach.load_inertia);
        EXPECT_EQ(teachNow.teach_point, foundTeach.teach_point);
        EXPECT_EQ(model().motionPara.force_control_para.sensor_reset_time, foundResetTime) << "no periodic re-zero";
    }
    EXPECT_TRUE(drainErrors().empty());
}

TEST_F(ForceSensorEndToEndTest, TheGuardRaisesItsRecordWhenThePressPassesItsLimit) {
    const UiHeartbeat heartbeat;
    bringUp();
    if (HasFatalFailure()) return;
    floorBelowFlange();

    const rapidjson::Document r = client("guard");
    ASSERT_TRUE(r.IsObject());
    EXPECT_GT(r["config"].GetInt(), 0) << "a task id";
    EXPECT_GT(r["guard"].GetInt(), 0) << "a task id";
    EXPECT_TRUE(r["active"].GetBool()) << "force control switched on";
    bool alerted = false;
    for (const rapidjson::Value& e : r["errors"].GetArray()) {
        const std::string line = e.GetString();
        if (line.find("Force guard alerts") == std::string::npos) continue;
        alerted = true;
        EXPECT_NE(line.find("Force violation detected, fz exceeds the limit"), std::string::npos) << line;
    }
    EXPECT_TRUE(alerted) << "the client reads the guard's record";
    const Wrench ft = wrenchOf(r["ft"]);
    EXPECT_LT(forceNorm(ft), 25.0) << "stopped before the press's target";
    std::printf("[ figure ] the guard at 20 N stopped the press at |F| %.2f N\n", forceNorm(ft));
    EXPECT_EQ(r["stop"].GetInt(), Task::Finished);
    EXPECT_FALSE(r["active_after"].GetBool());
    // Still serving: the flange wrench answers.
    EXPECT_TRUE(client("read").IsObject());

    // The next case presses without a guard, no stop in force and no
    // record left over: the guard switched off by the client, the stop it
    // raised ended, its records taken.
    ForceControl6* force = GlobalValue::s_force_control.load();
    ASSERT_NE(force, nullptr);
    const rapidjson::Document off = client("unguard");
    ASSERT_TRUE(off.IsObject());
    EXPECT_GT(off["unguard"].GetInt(), 0) << "a task id";
    EXPECT_TRUE(waitUntil([&] { return !force->isForceGuardActive(); }, std::chrono::seconds(5)))
        << "the guard switched off";
    EXPECT_TRUE(waitStop1Ended());
    // The guard's alert pauses the move it stopped, and the end of the mode
    // leaves it paused (the program paused with it): a stop aimed at it ends
    // it, as a user's would, and the dispatcher takes the next motion task.
    auto stop = std::make_shared<SomeOneStopTask>();
    TaskFilter only;
    only.mainType = FcMoveTask::s_main_type;
    only.subType = FcMoveTask::s_sub_type;
    stop->filters.push_back(only);
    EXPECT_EQ(submitAndWait(stop), Task::Finished);
    EXPECT_TRUE(waitUntil(
        [] { return GlobalValue::s_state_robot.load() == kRobotEnabled && GlobalValue::s_state_program.load() == 0; },
        std::chrono::seconds(5)))
        << armStates();
    for (const RCError& e : drainErrors())
        EXPECT_EQ(e.code, static_cast<std::uint32_t>(ForceControl::kGuardErrorCode)) << "only the guard's: "
                                                                                       << e.compose();
}

TEST_F(ForceSensorEndToEndTest, ABlockingForceMoveReturnsOnceItsPositionBandHolds) {
    const UiHeartbeat heartbeat;
    bringUp();
    if (HasFatalFailure()) return;
    // Pressed with 10 N the floor gives way by 2 mm below its 3 mm gap.
    const double depth = kGap + 10.0 / kStiffness;

    // Twice, the second mode and wait after the first have ended (a new
    // floor below the flange each time).
    for (const char* round : {"first press", "second press"}) {
        SCOPED_TRACE(round);
        floorBelowFlange();
        const Pose start = GlobalValue::s_robot_state.load()->flangePose;
        const rapidjson::Document r = client("press " + std::to_string(depth));
        ASSERT_TRUE(r.IsObject());
        EXPECT_TRUE(r["active"].GetBool());
        EXPECT_EQ(r["move"].GetInt(), Task::Finished) << "the blocking move returned its end";
        const rapidjson::Value& flange = r["flange"];
        EXPECT_NEAR(start[2] - flange[2].GetDouble(), depth, 0.0005) << "in the band";
        EXPECT_NEAR(flange[0].GetDouble(), start[0], 0.001) << "straight down";
        EXPECT_EQ(r["stop"].GetInt(), Task::Finished);
        EXPECT_FALSE(r["active_after"].GetBool());
        std::printf("[ figure ] blocking force move returned after %.2f s wall in the client, %.2f mm down\n",
                    r["move_wall_s"].GetDouble(), 1000.0 * (start[2] - flange[2].GetDouble()));
    }
    EXPECT_TRUE(drainErrors().empty());
}

// Four flange poses whose orientations lie far apart, as a load
// identification wants them (positions play no part in it).
constexpr std::array<Pose, 4> kIdentificationFlanges = {{{0.4, 0.0, 0.5, 3.14159, 0.0, 0.0},
                                                         {0.4, 0.1, 0.5, 2.3, 0.0, 0.0},
                                                         {0.3, 0.0, 0.6, 3.14159, 0.8, 0.0},
                                                         {0.4, -0.1, 0.4, -2.4, -0.5, 0.0}}};

v::mbl::Vector6 sixOf(const std::array<double, 6>& a) {
    v::mbl::Vector6 v;
    for (int i = 0; i < 6; ++i) v[i] = a[static_cast<std::size_t>(i)];
    return v;
}

std::string jsonRows(const std::array<Wrench, 4>& rows) {
    std::string out = "[";
    for (std::size_t k = 0; k < rows.size(); ++k) {
        out += k ? ",[" : "[";
        for (std::size_t i = 0; i < 6; ++i) {
            char v[32];
            std::snprintf(v, sizeof v, "%s%.17g", i ? "," : "", rows[k][i]);
            out += v;
        }
        out += "]";
    }
    return out + "]";
}

TEST_F(ForceSensorEndToEndTest, ALoadIdentificationNoPayloadSetterWouldTakeIsRefused) {
    bringUp();
    if (HasFatalFailure()) return;
    // The suite's load weighed in the four poses, and the tool centre points
    // the active tool makes of them (the identification reads TCP poses).
    std::array<Wrench, 4> readings{}, tcp{};
    const v::mbl::Frame tool =
        v::mbl::Frame::fromCartVector(sixOf(model().coordinate.read()->tool.coordinate.getCombineBias()),
                                      v::mbl::XYZ_FIXED);
    for (std::size_t k = 0; k < 4; ++k) {
        readings[k] = weightAt(kIdentificationFlanges[k]);
        const v::mbl::Frame flange = v::mbl::Frame::fromCartVector(sixOf(kIdentificationFlanges[k]), v::mbl::XYZ_FIXED);
        const v::mbl::Vector6 p = v::mbl::Frame(flange.homogeneous * tool.homogeneous).toCartVector(v::mbl::XYZ_FIXED);
        for (int i = 0; i < 6; ++i) tcp[k][static_cast<std::size_t>(i)] = p[i];
    }
    // A peer's readings with moments of 1e5 N m on top.
    std::array<Wrench, 4> far = readings;
    far[1][3] += 1e5;
    far[2][3] -= 1e5;
    far[3][4] += 1e5;
    const std::string port = std::to_string(systemSettingInteger(run_.home().path(), "web", "port"));
    const std::string out = runPeer(
        "reasons_client.py", "web " + port + " '[{\"task\":\"fcLoadCalib\",\"id\":1,\"req\":{\"calib_data\":" +
                                 jsonRows(far) + ",\"end_orient\":" + jsonRows(tcp) +
                                 "}},{\"task\":\"fcLoadCalib\",\"id\":2,\"req\":{\"calib_data\":" +
                                 jsonRows(readings) + ",\"end_orient\":" + jsonRows(tcp) + "}}]'");
    rapidjson::Document r;
    ASSERT_TRUE(v::common::parseJson(r, out.data(), out.size()) && r.IsObject() && r.HasMember("replies")) << out;
    const rapidjson::Value& replies = r["replies"];
    ASSERT_TRUE(replies.IsArray() && replies.Size() == 2u) << out;
    {
        SCOPED_TRACE("the centre kilometres away");
        const rapidjson::Value& res = replies[0]["res"];
        EXPECT_FALSE(res["success"].GetBool()) << out;
        EXPECT_EQ(res["mass"].GetDouble(), 0.0);
        for (rapidjson::SizeType i = 0; i < 3; ++i) EXPECT_EQ(res["mass_center"][i].GetDouble(), 0.0) << i;
    }
    {
        // The identification weighs with g = 9.8 m/s^2, the simulated world
        // with its own.
        SCOPED_TRACE("the suite's load, served after it");
        const rapidjson::Value& res = replies[1]["res"];
        EXPECT_TRUE(res["success"].GetBool()) << out;
        EXPECT_NEAR(res["mass"].GetDouble(), kMass * kGravity / 9.8, 1e-9);
        for (rapidjson::SizeType i = 0; i < 3; ++i)
            EXPECT_NEAR(res["mass_center"][i].GetDouble(), kCentroid[i], 1e-9) << i;
    }
    drainErrors();
    EXPECT_EQ(GlobalValue::s_state_robot.load(), kRobotEnabled) << "the arm stays enabled";
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
