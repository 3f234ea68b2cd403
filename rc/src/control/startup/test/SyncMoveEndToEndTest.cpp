// Dual-robot sync between two whole controllers on loopback. Every
// controller is process-wide (its globals, its register blocks, its stop), so
// the two run in two processes: this test runs the client controller in its
// own process and starts this executable a second time as the server
// controller (the case SyncMoveEndToEnd.ServerSide, which does nothing unless
// it was started so). The two sides agree on their steps through small files
// in a shared folder.
//
// The server's UDP port 9350 is shared by every controller on this machine
// (tests run side by side): the server side opens its own 9350 listener on a
// free port, which takes over the port's hand-over, and the client side's
// link, set up by "setSyncMove" towards 127.0.0.1:9350, is then pointed at
// that port through the link's own set-up call; nothing else of the path
// differs from the fixed port.
//
// First sync (type 0): the handshake 0 to 6 on both sides; the server's
// commanded joints arrive at the client's In registers; the client's joint
// approach takes it to the server's joints, and while engaged the client's
// stream holds it on the server's pose; a stranger's frames, frames of the
// wrong size and an empty datagram change nothing on either side. The
// server does not move while synchronised: on a loaded test machine two
// unsynchronised controllers' frames come up to tens of milliseconds late
// now and then, beyond the stream's 0.02 s loss time and its jerk check. Second sync: the
// server stops sending; the client's cycle goes on and its sync ends when
// its stream's loss monitoring declares the stream lost (state 6, step 0).
// The client's streaming task is submitted through the sync's motion
// services with a longer loss time than the sync gives it (see
// LoadedMachineServices); everything else is as made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "EndToEndSupport.h"
#include "LoopbackClient.h"
#include "TempDir.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/channels/remote/socket/TcpServer.h"
#include "control/channels/remote/socket/TransportManagement.h"
#include "control/task/sync/SetSyncMoveTask.h"
#include "control/task/sync/SyncMoveLinks.h"
#include "control/task/motion/RealtimeControlTask.h"
#include "control/task/sync/SyncMoveTask.h"
#include "FileScope.h"

extern char** environ;

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// Set (to the shared folder) in the server side's environment.
constexpr const char* kServerDirVariable = "BRIX_SYNC_SERVER_DIR";

// The two controllers run on two simulated clocks and exchange a 4 ms
// stream whose loss time is simulated time on each side: while they wait on
// and talk to each other they must live at the same pace, so each side paces
// its clock to wall time (factor 1) once its own start and its arm's first
// move are done; those run as fast as the machine can, as in every other
// group.
constexpr double kWallPace = 1.0;

constexpr milliseconds kReadyLimit{60000};
constexpr milliseconds kTaskLimit{30000};
constexpr milliseconds kSettle{3000};
constexpr milliseconds kPeerLimit{120000};  // the other side's next step
constexpr milliseconds kSyncLimit{20000};
constexpr int kFullRun[] = {0, 1, 2, 3, 4, 5, 6, 0};
constexpr std::uint32_t kStrangerRobotState = 0x77;
// Joint values no frame of the server carries (rad).
constexpr float kStrangerJoint = 9.5f;
// Set-points of the same robot model reached through the same pose in the
// same (empty) tool and work object agree to well within this (rad).
constexpr double kFollowTolerance = 2e-3;

const Joints kServerRest{10 * v::mbl::deg2rad, -80 * v::mbl::deg2rad, 70 * v::mbl::deg2rad, -60 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 20 * v::mbl::deg2rad};
const Joints kClientRest{0 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, 60 * v::mbl::deg2rad, -70 * v::mbl::deg2rad, -90 * v::mbl::deg2rad, 0 * v::mbl::deg2rad};

// ---- The files the two sides talk through ----

void put(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string tmp = dir + "/" + name + ".tmp";
    ASSERT_TRUE(brix::test::writeText(tmp, text));
    ASSERT_EQ(0, std::rename(tmp.c_str(), (dir + "/" + name).c_str()));
}

// The named file's text once it exists; false after the limit.
bool await(const std::string& dir, const std::string& name, std::string& text, milliseconds limit = kPeerLimit) {
    const std::string path = dir + "/" + name;
    if (!waitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, limit)) return false;
    text = brix::test::readText(path);
    return true;
}

std::string joinSteps(const std::vector<int>& steps) {
    std::string out;
    for (int s : steps) out += (out.empty() ? "" : ",") + std::to_string(s);
    return out;
}

std::string jointsText(const Joints& q) {
    std::ostringstream out;
    out.precision(17);
    for (double v : q) out << v << ' ';
    return out.str();
}

Joints jointsOf(const std::string& text) {
    std::istringstream in(text);
    Joints q{};
    for (double& v : q) in >> v;
    return q;
}

double worstDifference(const Joints& a, const Joints& b) {
    double worst = 0.0;
    for (std::size_t j = 0; j < kJoints; ++j) worst = std::max(worst, std::fabs(a[j] - b[j]));
    return worst;
}

// ---- Looks on the clock's thread ----

// What is looked at on the clock's own thread after each of its posts (its
// test hook, one per process), instead of by a thread polling on wall time:
// every wake of the controller's threads comes with a look, and a step that
// lasts a 16 ms run spans four arm cycle ticks of them, where a poller held
// up on a loaded machine could miss it. A look takes a few loads.
class ClockLook {
public:
    virtual void look() = 0;

protected:
    ~ClockLook() = default;
};

std::array<std::atomic<ClockLook*>, 4> g_looks{};
std::atomic<int> g_looking{0};

void lookOnClockThread() {
    g_looking.fetch_add(1);
    for (std::atomic<ClockLook*>& slot : g_looks)
        if (ClockLook* look = slot.load()) look->look();
    g_looking.fetch_sub(1);
}

// False when every slot is taken. The hook stays for the process: with no
// look registered it finds empty slots only.
bool startLooking(ClockLook* look) {
    for (std::atomic<ClockLook*>& slot : g_looks) {
        ClockLook* none = nullptr;
        if (slot.compare_exchange_strong(none, look)) {
            RTT::os::Clock::setDeliveryHookForTest(&lookOnClockThread);
            return true;
        }
    }
    return false;
}

// Once this returns, no look at `look` runs or starts.
void stopLooking(ClockLook* look) {
    for (std::atomic<ClockLook*>& slot : g_looks) {
        ClockLook* mine = look;
        slot.compare_exchange_strong(mine, nullptr);
    }
    while (g_looking.load() != 0) std::this_thread::yield();
}

// ---- One side's controller ----

// A controller in this process with its arm brought up and its handshake
// steps looked at after every post of the clock.
class Side : private ClockLook {
public:
    explicit Side(const char* home) : run_(home) {}
    ~Side() {
        stopSampling();
        recorder_.reset();
    }

    int submit(const char* name, const std::string& request = std::string()) {
        std::shared_ptr<Task> task = taskByName(name, request);
        return task ? e2e::submitAndWait(task, Task::WebUI, kTaskLimit) : -2;
    }
    bool bringUp(const Joints& q) {
        auto byName = [&](const char* name, const std::string& request = std::string()) {
            return submit(name, request);
        };
        const bool up = run_.waitReady(kReadyLimit) && startArm(recorder_, nullptr, byName) &&
                        moveToRest(q, byName, *recorder_, kSettle);
        RTT::os::Clock::setFactor(kWallPace);
        return up;
    }
    Joints commandAtRest() { return e2e::commandAtRest(*recorder_, kSettle); }
    Recorder& recorder() { return *recorder_; }
    // The browser's websocket port of this side's home.
    int webPort() const {
        rapidjson::Document doc;
        doc.Parse(brix::test::readText(run_.home().file("util/system.json")).c_str());
        if (!doc.IsObject() || !doc.HasMember("web") || !doc["web"].IsObject() || !doc["web"].HasMember("port") ||
            !doc["web"]["port"].IsInt())
            return -1;
        return doc["web"]["port"].GetInt();
    }
    int stop() {
        stopSampling();
        recorder_.reset();
        return run_.stop();
    }

    // A sync move as sync_move_start submits it.
    std::shared_ptr<SyncMoveTask> startSync(int type) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            steps_.assign(1, GlobalValue::s_sync_move_state.load());
        }
        if (!looking_) looking_ = startLooking(this);
        EXPECT_TRUE(looking_) << "a free slot for the look at the steps";
        auto task = std::make_shared<SyncMoveTask>();
        task->syncType = type;
        task->block = Task::SelfFollowed;
        EXPECT_EQ(0, RobotService::call(task, Task::Program, -1, -1)) << describe(drainErrors());
        return task;
    }
    std::vector<int> steps() {
        std::lock_guard<std::mutex> lock(mu_);
        return steps_;
    }
    // Until the looks have seen `step` last.
    void awaitStep(int step) {
        waitUntil([&] { return steps().back() == step; }, milliseconds(200));
    }

private:
    void look() override {
        const int step = GlobalValue::s_sync_move_state.load();
        std::lock_guard<std::mutex> lock(mu_);
        if (steps_.empty() || steps_.back() != step) steps_.push_back(step);
    }
    void stopSampling() {
        if (looking_) stopLooking(this);
        looking_ = false;
    }

    ControllerRun run_;
    const UiHeartbeat heartbeat_;
    std::unique_ptr<Recorder> recorder_;
    std::mutex mu_;
    std::vector<int> steps_;
    bool looking_ = false;
};

// The client's streaming task as the sync move makes it, submitted with a
// longer loss time: on a loaded test machine the two controllers' threads
// are now and then held up for more than the 0.02 s the sync gives its
// stream (a real controller runs them on real-time cores). The stream's
// parameters as made are kept for the test to check.
class LoadedMachineServices : public SyncMotionServices {
public:
    static constexpr double kLossTime = 0.5;  // s
    int submitStreamingTask(const std::shared_ptr<Task>& task) override {
        if (auto* stream = dynamic_cast<RealtimeControlTask*>(task.get())) {
            madeMode = stream->mode;
            madeBandwidth = stream->filter_bandwidth;
            madeLossTime = stream->com_lost_time;
            stream->com_lost_time = kLossTime;
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            made_ = task;
        }
        return SyncMotionServices::submitStreamingTask(task);
    }
    // The last streaming task submitted (the sync move's own handle belongs
    // to the slow cycle's thread).
    std::shared_ptr<Task> stream() {
        std::lock_guard<std::mutex> lock(mu_);
        return made_;
    }
    int configMotion() override { return 0; }
    std::atomic<int> madeMode{-1};
    std::atomic<double> madeBandwidth{0.0};
    std::atomic<double> madeLossTime{0.0};

private:
    std::mutex mu_;
    std::shared_ptr<Task> made_;
};

// ---- Frames from outside the link ----

void putWord(Bytes& b, std::uint32_t w) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
}

// A well-formed server frame whose value registers all hold `value`.
Bytes serverFrame(float value, std::uint32_t step) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes b = {0xFF, 0xFF};
    for (int i = 0; i < SyncRegisters::kValueCount; ++i) putWord(b, bits);
    for (std::uint32_t s : {0u, 6u, step}) putWord(b, s);
    b.push_back(0xEE);
    b.push_back(0xEE);
    return b;
}

Bytes clientFrame(std::uint32_t robot, std::uint32_t step) {
    Bytes b = {0xFF, 0xFF};
    for (std::uint32_t s : {0u, robot, step}) putWord(b, s);
    b.push_back(0xEE);
    b.push_back(0xEE);
    return b;
}

void sendFrom(int fd, std::uint16_t port, const Bytes& bytes) {
    EXPECT_TRUE(brix::test::sendDatagram(fd, port, bytes.data(), bytes.size()));
}

// Watches the cycles' sync block, after every post of the clock, for a
// value `bad` finds.
class Watch : private ClockLook {
public:
    explicit Watch(std::function<bool(const SyncRegisters&)> bad) : bad_(std::move(bad)) {
        EXPECT_TRUE(startLooking(this)) << "a free slot for the watch";
    }
    ~Watch() { stopLooking(this); }
    bool seen() const { return seen_; }

private:
    void look() override {
        if (bad_(SyncRegisters::process())) seen_ = true;
    }
    std::function<bool(const SyncRegisters&)> bad_;
    std::atomic<bool> seen_{false};
};

// ---- The server side (the second process) ----

TEST(SyncMoveEndToEnd, ServerSide) {
    const char* dirText = std::getenv(kServerDirVariable);
    if (dirText == nullptr) GTEST_SKIP() << "runs only as the server side of TwoControllersOnLoopback";
    const std::string dir = dirText;
    std::string text;

    Side side("sync-server");
    ASSERT_TRUE(side.bringUp(kServerRest)) << describe(drainErrors());
    auto port = std::make_unique<TCP_SERVER>(TCP_SERVER::kRecipePort9350, false, 0);
    port->run();
    ASSERT_TRUE(waitUntil([&] { return port->openDone(); }, kSettle));
    ASSERT_GE(port->getSocket(), 0);
    ASSERT_EQ(Task::Finished, side.submit("setSyncMove", R"({"task":"setSyncMove","req":{"mode":0,"active":true}})"));
    put(dir, "port", std::to_string(brix::test::boundPort(port->getSocket())));
    put(dir, "joints", jointsText(side.commandAtRest()));

    // First sync, once the client's frames come (its robot state 6).
    SyncRegisters& block = SyncRegisters::process();
    ASSERT_TRUE(await(dir, "go1", text));
    ASSERT_TRUE(waitUntil([&] { return block.getState(SyncRegisters::kC2SRobotState) == kRobotEnabled; }, kSettle));
    ASSERT_EQ(0, block.getState(SyncRegisters::kC2SSyncMoveState));
    {
        const Watch stranger(
            [](const SyncRegisters& b) { return b.getState(SyncRegisters::kC2SRobotState) == kStrangerRobotState; });
        std::shared_ptr<SyncMoveTask> sync = side.startSync(0);
        ASSERT_TRUE(waitUntil([&] { return sync->getTaskState() == Task::Interrupt || sync->isEnded(); }, kSyncLimit))
            << describe(drainErrors());
        ASSERT_EQ(Task::Interrupt, sync->getTaskState()) << describe(drainErrors());
        // The client's states as they arrive here.
        const std::string seen = "robot " + std::to_string(block.getState(SyncRegisters::kC2SRobotState)) + " step " +
                                 std::to_string(block.getState(SyncRegisters::kC2SSyncMoveState));
        put(dir, "synced1", seen);

        // Frames of the wrong size from the server's own port to the client,
        // and an empty one, which reads as 0 bytes like a closed connection.
        ASSERT_TRUE(await(dir, "spoil", text));
        const auto clientPort = static_cast<std::uint16_t>(std::stoi(text));
        Bytes longer = serverFrame(kStrangerJoint, 6);
        longer.push_back(0xEE);
        longer.push_back(0xEE);
        sendFrom(port->getSocket(), clientPort, longer);
        sendFrom(port->getSocket(), clientPort, Bytes(longer.begin(), longer.begin() + 100));
        sendFrom(port->getSocket(), clientPort, Bytes(600, 0xFF));
        sendFrom(port->getSocket(), clientPort, Bytes{});
        put(dir, "spoiled", "");

        // sync_move_end.
        ASSERT_TRUE(await(dir, "stop", text));
        sync->setTaskStateCommand(TSC_Stop);
        EXPECT_EQ(Task::Finished, waitEnd(sync, kSyncLimit)) << describe(drainErrors());
        EXPECT_EQ(0, GlobalValue::s_sync_move_state.load());
        EXPECT_FALSE(stranger.seen());
        side.awaitStep(0);
        put(dir, "run1", joinSteps(side.steps()) + (stranger.seen() ? " stranger" : ""));
    }

    // Second sync, once the client's frames report it idle (a server sync
    // started while the client still reports the last one's step 6 fails at
    // once); then this server stops sending (its port is withdrawn).
    ASSERT_TRUE(await(dir, "go2", text));
    ASSERT_TRUE(waitUntil([&] { return block.getState(SyncRegisters::kC2SSyncMoveState) == 0; }, kSettle));
    std::shared_ptr<SyncMoveTask> sync = side.startSync(0);
    ASSERT_TRUE(waitUntil([&] { return sync->getTaskState() == Task::Interrupt || sync->isEnded(); }, kSyncLimit))
        << describe(drainErrors()) << "steps " << joinSteps(side.steps()) << ", client's step "
        << block.getState(SyncRegisters::kC2SSyncMoveState);
    ASSERT_EQ(Task::Interrupt, sync->getTaskState()) << describe(drainErrors());
    ASSERT_TRUE(await(dir, "stall", text));
    port.reset();
    put(dir, "silent", "");
    ASSERT_TRUE(await(dir, "bye", text));
    sync->setTaskStateCommand(TSC_Stop);
    EXPECT_EQ(0, side.stop());
}

// ---- The client side (this process) ----

TEST(SyncMoveEndToEnd, TwoControllersOnLoopback) {
    if (std::getenv(kServerDirVariable) != nullptr) GTEST_SKIP() << "this process is the server side";
    brix::test::TempDir shared("sync-e2e");
    const std::string dir = shared.path();
    std::string text;

    // The server: this executable again, its output kept for a failure.
    const std::string variable = std::string(kServerDirVariable) + "=" + dir;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SyncMoveEndToEnd.ServerSide";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = dir + "/server.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t server = -1;
    ASSERT_EQ(0, posix_spawn(&server, self.c_str(), &actions, nullptr, argv, env.data()));
    posix_spawn_file_actions_destroy(&actions);
    struct Reap {
        pid_t pid;
        const std::string& log;
        ~Reap() {
            int status = 0;
            if (!waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, milliseconds(60000))) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << "the server side did not end";
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "server side status " << status << ":\n" << brix::test::readText(log);
        }
    } reap{server, log};

    Side side("sync-client");
    ASSERT_TRUE(side.bringUp(kClientRest)) << describe(drainErrors());
    ASSERT_TRUE(await(dir, "port", text)) << brix::test::readText(log);
    const auto serverPort = static_cast<std::uint16_t>(std::stoi(text));
    ASSERT_TRUE(await(dir, "joints", text));
    const Joints serverRest = jointsOf(text);

    // The set-up as the user interface asks for it, then the link pointed at
    // the server's port.
    ASSERT_EQ(Task::Finished,
              side.submit("setSyncMove", R"({"task":"setSyncMove","req":{"mode":1,"active":true,"ip":"127.0.0.1"}})"));
    std::string recipe;
    ASSERT_TRUE(SetSyncMoveTask::recipePath(SetSyncMoveTask::kClientRecipe, recipe));
    SyncLinkControl* link = SyncMoveLinks::linkControl();
    ASSERT_NE(nullptr, link);
    ASSERT_EQ(0, link->openClient("127.0.0.1", serverPort, recipe));
    int index = -1;
    TransportManagement::SocketNode* node =
        TransportManagement::getInstance()->findSocket(SyncLinkControl::kClientSocket, index);
    ASSERT_NE(nullptr, node);

    // The server answers the client's frames: its robot state and commanded
    // joints arrive at the client's In registers (as 4-byte floats).
    SyncRegisters& block = SyncRegisters::process();
    ASSERT_TRUE(waitUntil([&] { return block.getState(SyncRegisters::kS2CRobotState) == kRobotEnabled; }, kSettle));
    // The server's commanded joints, narrowed to 4-byte floats.
    constexpr double kFloatRounding = 1e-6;  // rad, for values below 4
    for (int j = 0; j < kJoints; ++j)
        EXPECT_NEAR(serverRest[static_cast<std::size_t>(j)], block.getFloat(SyncRegisters::kJointPosCmd + j),
                    kFloatRounding)
            << "joint " << j + 1;
    // The browser's status shows them as the partner's joints ("SyncInfo",
    // through the websocket port).
    {
        const std::string out = runPeer("cycle_seams_client.py", std::to_string(side.webPort()));
        rapidjson::Document report;
        report.Parse(out.c_str());
        ASSERT_TRUE(report.IsObject() && report["sync"].IsObject()) << out;
        const rapidjson::Value& shown = report["sync"]["joints_pos"];
        ASSERT_TRUE(shown.IsArray() && shown.Size() == 6u) << out;
        for (rapidjson::SizeType j = 0; j < 6u; ++j)
            EXPECT_NEAR(serverRest[j], shown[j].GetDouble(), kFloatRounding) << "shown joint " << j + 1 << ": " << out;
        const rapidjson::Value& pose = report["sync"]["tcp_pos_base"];
        ASSERT_TRUE(pose.IsArray() && pose.Size() == 6u) << out;
        double sum = 0.0;
        for (const rapidjson::Value& v : pose.GetArray()) sum += std::fabs(v.GetDouble());
        EXPECT_GT(sum, 0.1) << "the partner's flange pose: " << out;
    }

    LoadedMachineServices services;
    SyncMoveLinks::setMotionServices(&services);
    struct Unregister {
        ~Unregister() { SyncMoveLinks::setMotionServices(nullptr); }
    } unregister;

    // First sync: joint approach to the server, then streaming.
    {
        const Watch stranger([](const SyncRegisters& b) {
            for (int i = 0; i < SyncRegisters::kValueCount; ++i)
                if (b.getFloat(i) == kStrangerJoint) return true;
            return false;
        });
        put(dir, "go1", "");
        std::shared_ptr<SyncMoveTask> sync = side.startSync(0);
        ASSERT_TRUE(waitUntil([&] { return GlobalValue::s_sync_move_state.load() == 3 || sync->isEnded(); },
                              kSyncLimit))
            << describe(drainErrors());
        ASSERT_FALSE(sync->isEnded()) << describe(drainErrors());
        const std::shared_ptr<Task> stream = services.stream();
        ASSERT_TRUE(stream);
        EXPECT_EQ(Task::Running, stream->getTaskState());
        // Cartesian pose stream, 100 Hz filter, 0.02 s loss time.
        EXPECT_EQ(RealtimeControlTask::kCartesianPose, services.madeMode.load());
        EXPECT_EQ(100.0, services.madeBandwidth.load());
        EXPECT_EQ(0.02, services.madeLossTime.load());
        EXPECT_LT(worstDifference(side.commandAtRest(), serverRest), kFollowTolerance) << "after the approach";
        ASSERT_TRUE(await(dir, "synced1", text));
        EXPECT_EQ("robot 6 step 3", text) << "the client's states at the server";

        // Engaged, the client's stream holds it on the server's pose.
        const std::size_t engagedFrom = side.recorder().size();
        sleepFor(milliseconds(500));
        for (const Sample& s : side.recorder().since(engagedFrom))
            ASSERT_LT(worstDifference(s.command, serverRest), kFollowTolerance) << "while engaged";
        EXPECT_EQ(Task::Running, stream->getTaskState());
        EXPECT_EQ(3, GlobalValue::s_sync_move_state.load());

        // A stranger's well-formed frames, and frames of the wrong size from
        // the right senders, on both sides.
        const int strangerFd = brix::test::udpSocket();
        ASSERT_GE(strangerFd, 0);
        const std::uint16_t clientPort = brix::test::boundPort(node->getSocket());
        ASSERT_NE(0, clientPort);
        sendFrom(strangerFd, clientPort, serverFrame(kStrangerJoint, 6));
        sendFrom(strangerFd, serverPort, clientFrame(kStrangerRobotState, 3));
        Bytes longer = clientFrame(kStrangerRobotState, 3);
        longer.insert(longer.end(), {0xEE, 0xEE, 0xEE, 0xEE});
        sendFrom(node->getSocket(), serverPort, longer);
        ::close(strangerFd);
        put(dir, "spoil", std::to_string(clientPort));
        ASSERT_TRUE(await(dir, "spoiled", text));
        sleepFor(milliseconds(300));
        EXPECT_FALSE(stranger.seen()) << "a dropped frame reached the client's registers";
        EXPECT_EQ(3, GlobalValue::s_sync_move_state.load());
        EXPECT_FALSE(sync->isEnded()) << describe(drainErrors());

        // The server's program ends the sync; the client's follows.
        put(dir, "stop", "");
        EXPECT_EQ(Task::Finished, waitEnd(sync, kSyncLimit)) << describe(drainErrors());
        EXPECT_EQ(0, GlobalValue::s_sync_move_state.load());
        side.awaitStep(0);
        // The client's step 6 lasts one 16 ms run and nothing waits in it:
        // a sync thread held up on a loaded machine can run it and the next
        // between two of the clock's posts, and the looks miss it; an
        // unstopped client sync finishes (checked above) only from that step.
        const std::vector<int> full(std::begin(kFullRun), std::end(kFullRun));
        std::vector<int> withoutStep6 = full;
        withoutStep6.erase(withoutStep6.end() - 2);
        const std::vector<int> seen = side.steps();
        EXPECT_TRUE(seen == full || seen == withoutStep6) << "client's steps " << joinSteps(seen);
        ASSERT_TRUE(await(dir, "run1", text));
        EXPECT_EQ(joinSteps(std::vector<int>(std::begin(kFullRun), std::end(kFullRun))), text) << "server";
    }

    // Second sync; then the server falls silent.
    drainErrors();
    put(dir, "go2", "");
    std::shared_ptr<SyncMoveTask> sync = side.startSync(0);
    ASSERT_TRUE(waitUntil([&] { return GlobalValue::s_sync_move_state.load() == 3 || sync->isEnded(); }, kSyncLimit))
        << describe(drainErrors());
    ASSERT_FALSE(sync->isEnded()) << describe(drainErrors());
    // From the stall to the sync's end the controller's clock keeps to the
    // wall: the sync thread and this thread's looks at the silence and at
    // the end run at the machine's pace, and a simulation running ahead of
    // them on a loaded machine would charge their waits for a core to the
    // figure several times over.
    auto pace = std::make_unique<PeerPace>();
    put(dir, "stall", "");
    ASSERT_TRUE(await(dir, "silent", text));
    const auto silentAt = Clock::now();
    const std::size_t ticksBefore = side.recorder().size();
    const int end = waitEnd(sync, kSyncLimit);
    const double endedAfter = std::chrono::duration<double>(Clock::now() - silentAt).count();
    pace.reset();
    const std::string errors = describe(drainErrors());
    EXPECT_EQ(Task::Error, end) << errors;
    // The stream is lost its loss time after the last record and the sync
    // task sees it within a few of its 16 ms runs; a sanitized build on a
    // loaded machine runs those late (1.9 s seen), so the bound only tells a
    // prompt end from a sync left waiting on a silent peer.
    EXPECT_LT(endedAfter, LoadedMachineServices::kLossTime + 2.5);
    EXPECT_EQ(0, GlobalValue::s_sync_move_state.load());
    // The stream's own loss monitoring ended it; the sync ended with it.
    EXPECT_NE(std::string::npos, errors.find("Realtime communication lost")) << errors;
    // The client's 4 ms cycle never waited for the silent server.
    sleepFor(std::chrono::seconds(1));
    EXPECT_GT(side.recorder().size(), ticksBefore + 100) << "arm cycle ticks while the server was silent";
    put(dir, "bye", "");
    EXPECT_EQ(0, side.stop());
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
