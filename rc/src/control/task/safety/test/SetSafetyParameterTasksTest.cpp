// The safety-parameter downloads against a board control of each
// generation whose download and read-back answer as the test says (a
// simulated board otherwise: the record packed and unpacked as the control
// does it), the cancel and acknowledge steps run by a stand-in slow cycle:
// only a read-back that succeeded and matches the download reaches the live
// parameter object, the safety document's downloaded record and the reply;
// a failed step, a step task that did not finish and a task of the other
// board generation change none of them, and the control is never left
// holding the scratch copy.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SafetyBoardFixture.h"
#include "TaskTestSupport.h"
#include "control/base/CrashSignal.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Safety.h"
#include "control/filesystem/Safety5in1.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/safety/SafetyGeneration.h"
#include "control/task/safety/SetSafetyParameterTasks.h"

namespace rc::control::safetytest {
namespace {

// The failures checked below share this code; only the detail text of the record tells them apart.
constexpr std::uint32_t kSetSafetyErrorCode = 0x00070005;
// Has to stay a number that no case scripts as an answer: a control told to answer -1000 would run
// its own method instead of returning it.
constexpr int kSafetyParamAnswerBase = -1000;  // "answer as the control does"

// The slow cycle's part in a download, stood in for: the cancel (10/7) and
// acknowledge (10/6) steps submitted by the task are run to their end on a
// thread of their own, except the kinds in `failing`, which end Error as a
// step that timed out does. Installed as the process' dispatcher for the
// object's life, with the controller type `generation`.
class StepCycle {
public:
    // The two sub types serve three purposes: the kinds the queue accepts, the keys of `failing`,
    // and the values recorded in `steps`.
    static constexpr int kAcknowledge = 6;
    static constexpr int kCancel = 7;

    // The previous controller type is read before it is overwritten, so the destructor can put it
    // back. The thread starts last, when the queue it polls exists and the dispatcher is active.
    explicit StepCycle(int generation, std::set<int> failing = {}) : failing_(std::move(failing)) {
        savedGeneration_ = GlobalValue::s_controller_type.load();
        GlobalValue::s_controller_type = generation;
        TaskBeanFactory::init();
        test::resetRobotState();
        // The dispatcher admits safety tasks only while the robot is powered off; in another state
        // the cancel would be refused before it reached the queue.
        test::inputs().robotState = kRobotPoweroff;
        dispatcher_ = std::make_shared<TaskDispatcher>();
        queue_ = std::make_shared<test::QueueHandler>(
            std::vector<BaseHandler::TaskType>{{10, kAcknowledge}, {10, kCancel}});
        dispatcher_->addHandler(queue_);
        RobotService::registerTaskDispatcher(dispatcher_);
        dispatcher_->activate();
        thread_ = std::thread([this] {
            std::shared_ptr<Task> task;
            while (!stop_.load()) {
                // A task in hand is kept until it ends, and only then is the next one taken. With
                // nothing queued the thread sleeps 200 microseconds and looks again, so it also
                // notices `stop_` soon.
                if (task == nullptr && !queue_->take(task)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                // One entry per run, not per task: a step that needed two runs would be listed
                // twice. The entry is written before the step can end, so it is there once the
                // task that waits for the step has returned.
                steps.push_back(task->getSubtaskType());
                if (failing_.count(task->getSubtaskType()) != 0) {
                    // Ended without a run, so the step does nothing to the board.
                    task->setToEnd(Task::Error);
                } else {
                    task->run(nullptr);
                }
                if (task->isEnded()) task.reset();
            }
        });
    }
    // The thread is joined first, because it uses the queue and the dispatcher's tasks, and
    // because destroying a thread that is still joinable terminates the process. The process-wide
    // settings are put back only after that.
    ~StepCycle() {
        stop_ = true;
        thread_.join();
        dispatcher_->deactivate();
        RobotService::registerTaskDispatcher(nullptr);
        TaskDispatcher::setAdmissionInputsReader(nullptr);
        GlobalValue::s_controller_type = savedGeneration_;
    }
    // The thread holds `this`, and the destructor restores process-wide state, so a copy could not
    // work.
    StepCycle(const StepCycle&) = delete;
    StepCycle& operator=(const StepCycle&) = delete;

    // Sub types of the step runs, in order (read after the task has ended).
    std::vector<int> steps;

private:
    std::set<int> failing_;
    int savedGeneration_ = 0;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    std::shared_ptr<test::QueueHandler> queue_;
    std::thread thread_;
    // Declared after `thread_` but still initialised before it runs: the thread is started in the
    // constructor's body, when every member already exists.
    std::atomic<bool> stop_{false};
};

// The crash trace's task channel, caught for the object's life.
class TaskTraceCatch {
public:
    // `ring_` is declared before `saved_`, so it is fully constructed by the time its address is
    // handed over here. What the exchange returns is kept and installed again at the end.
    TaskTraceCatch() : saved_(CrashSignal::replaceChannel(CrashSignal::kTaskChannel, &ring_)) {}
    ~TaskTraceCatch() { CrashSignal::replaceChannel(CrashSignal::kTaskChannel, saved_); }
    TaskTraceCatch(const TaskTraceCatch&) = delete;
    TaskTraceCatch& operator=(const TaskTraceCatch&) = delete;
    // Empties the ring while reading it, so a second call returns only what was traced since the
    // first. Each case calls it once, after the task has run.
    std::vector<int> steps() {
        std::vector<int> out;
        int v = 0;
        while (ring_.dequeue(v)) out.push_back(v);
        return out;
    }

private:
    mpmc_bounded_queue<int> ring_{CrashSignal::kChannelCapacity};
    mpmc_bounded_queue<int>* saved_ = nullptr;
};

// Puts test answers in front of a real control of either generation. Each override counts or
// remembers the call and then either answers itself or passes on to the control's own method.
template <class Control>
class ScriptedSafetyControl : public Control {
public:
    // Takes its arguments by value and passes them on, which lets one template serve both
    // controls: the older one gets just the board, the 5-in-1 one the board and the cycle time.
    template <class... A>
    explicit ScriptedSafetyControl(A... a) : Control(a...) {}
    int safetyConfigParamDownload() override {
        // Counted before the answer is chosen, so a refused download still counts as one. With a
        // scripted answer the control's own download does not run at all.
        ++downloads;
        return downAnswer == kSafetyParamAnswerBase ? Control::safetyConfigParamDownload() : downAnswer;
    }
    int safetyConfigParamUpload() override {
        ++uploads;
        // A scripted answer wins over `alterReadBack`: with 0x55 the method returns here and the
        // image stays as it was.
        if (upAnswer != kSafetyParamAnswerBase) return upAnswer;
        if (alterReadBack) {
            // The read-back unpacks the parameter object's image; the board
            // answers it with one data word changed.
            if (auto* old = dynamic_cast<v::busdevice::SafetyFunctionParamsOld*>(last)) {
                // The word is changed and the image unpacked again, so record and image agree with
                // each other but not with the download. Returning 0 reports a successful
                // read-back, which leaves it to the task's comparison to refuse it.
                old->getSafetyCrcParams()[3] += 1;
                old->configParamsResolve();
                return 0;
            }
        }
        return Control::safetyConfigParamUpload();
    }
    void setSafetyFunctionParam(v::busdevice::SafetyFunctionParams* params) override {
        // Remembered so that a test can see which object the control was given last; after a run
        // this must be the live one again.
        last = params;
        Control::setSafetyFunctionParam(params);
    }
    int downAnswer = kSafetyParamAnswerBase;
    int upAnswer = kSafetyParamAnswerBase;
    int downloads = 0;
    int uploads = 0;
    // Read back: one word of the image other than the one downloaded, as a
    // board that kept another configuration answers.
    bool alterReadBack = false;
    // Not owned. During a download it points at the task's scratch copy, before and after it at
    // the live object.
    v::busdevice::SafetyFunctionParams* last = nullptr;
};

// One unbound (simulated) board of generation G behind its scripted control
// as the process' only safety board, the live parameter object in the robot
// model; installed into GlobalValue for the object's life.
template <class G, class Control>
class SafetyParamBoard {
public:
    // The control gets the address of the board inside `image`, and the bus the address of the
    // control, so the members must stay declared in the order image, control, bus. The globals are
    // set last, when everything they lead to is ready.
    template <class... A>
    explicit SafetyParamBoard(A... a) : image(false), control(&image.board, a...) {
        bus = std::make_unique<BusControl>(std::vector<v::busdevice::EcSlave*>{}, BusControl::kArmCycleTime);
        bus->safety_controls.push_back(&control);
        live = std::make_shared<typename G::Params>();
        // The control gets a plain pointer; `live` and the robot model share ownership of the
        // object and keep it alive.
        control.setSafetyFunctionParam(live.get());
        model.safetyParams = live;
        savedModel = GlobalValue::s_robot_model.load();
        savedBus = GlobalValue::s_buscontrol;
        GlobalValue::s_robot_model = &model;
        GlobalValue::s_buscontrol = bus.get();
    }
    // The globals are put back before the members are destroyed, so they do not point at a dead
    // model or bus. Objects of this kind may nest, as long as the inner one goes first.
    ~SafetyParamBoard() {
        GlobalValue::s_robot_model = savedModel;
        GlobalValue::s_buscontrol = savedBus;
    }
    SafetyParamBoard(const SafetyParamBoard&) = delete;
    SafetyParamBoard& operator=(const SafetyParamBoard&) = delete;

    brix::test::BoardImage<typename G::Board> image;
    Control control;
    std::unique_ptr<BusControl> bus;
    std::shared_ptr<typename G::Params> live;
    RobotModel model;

private:
    RobotModel* savedModel = nullptr;
    BusControl* savedBus = nullptr;
};

// One download and what it must leave behind. The defaults from `downloads` on describe a task
// that got as far as the read-back, so cases that fail there can leave them out.
struct SafetyParamCase {
    const char* name;
    int downAnswer;
    int upAnswer;
    Task::StateTask end;
    const char* detail;  // null: no record of the task's own
    // 0 when the download or one of the steps fails, because the read-back comes after both:
    // cancel, download, acknowledge, upload.
    int uploads;
    int downloads = 1;
    std::set<int> failingSteps = {};
    bool alterReadBack = false;
    std::vector<int> steps = {StepCycle::kCancel, StepCycle::kAcknowledge};
    // The cases show how far each value means the task got: a failed cancel leaves just the first,
    // a refused download the first two, and a failed acknowledge or read-back these three.
    std::vector<int> trace = {0x07000500, 0x07000502, 0x07000503};  // the crash trace's steps
};
// A finished task adds two values to the default three, so their absence in a failing case shows
// that the last stages were not entered.
const std::vector<int> kTraceFinished = {0x07000500, 0x07000502, 0x07000503, 0x07000504, 0x07000505};

// ---- older board ----

using OldParamControl = ScriptedSafetyControl<v::busdevice::SafetyControlOld>;
using OldParamBoard = SafetyParamBoard<OlderBoard, OldParamControl>;

// Sets one field each of the names, the monitor limits and the inputs. The failing cases compare
// the same three with a default record to show that nothing got through.
OlderBoard::Record oldRequest() {
    OlderBoard::Record r;
    r.tcp_name[0] = "gripper";
    r.normal_monitor.max_power = 900.0;
    r.reduce_mode_input = 3;
    return r;
}

TEST(SetSafetyParameterTaskTest, OnlyASucceededReadBackChangesSafetyState) {
    // The document belongs to the process-wide file system, so its downloaded record is saved here
    // and put back after the last case for the tests that follow.
    const std::shared_ptr<Safety> safety = FileSystem::getInstance()->getSafety();
    ASSERT_NE(safety, nullptr);
    const OlderBoard::Record savedDownloaded = safety->getDownloadedConfig();
    // A scripted answer must come back in hex in the detail: 26 becomes 0x1A. When a step does not
    // finish, the task ends Error without a record of its own, hence the null details.
    const SafetyParamCase cases[] = {
        {"accepted", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Finished, nullptr, 1, 1, {}, false,
         {StepCycle::kCancel, StepCycle::kAcknowledge}, kTraceFinished},
        {"download refused", 26, kSafetyParamAnswerBase, Task::Error, "Safety parameters download fail, 0x1A", 0, 1,
         {}, false, {StepCycle::kCancel}, {0x07000500, 0x07000502}},
        {"read-back refused", kSafetyParamAnswerBase, 0x55, Task::Error, "Safety parameters upload fail, 0x55", 1},
        {"read-back differs from the download", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Error,
         "Safety parameters crc check invalid, 0x13070001", 1, 1, {}, true},
        {"cancel not finished", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Error, nullptr, 0, 0,
         {StepCycle::kCancel}, false, {StepCycle::kCancel}, {0x07000500}},
        {"acknowledge not finished", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Error, nullptr, 0, 1,
         {StepCycle::kAcknowledge}},
    };
    for (const SafetyParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built before the cycle and so destroyed after it: the step thread has been joined by the
        // time the control it works on goes away.
        OldParamBoard board;
        StepCycle cycle(kOlderBoard, c.failingSteps);
        TaskTraceCatch trace;
        board.control.downAnswer = c.downAnswer;
        board.control.upAnswer = c.upAnswer;
        board.control.alterReadBack = c.alterReadBack;
        // The accepted case leaves a record with `reduce_mode_input` 3 in the document; without
        // this reset the failing cases after it would find that 3 and look as if they had stored
        // it.
        safety->setDownloadedConfig(OlderBoard::Record{});
        drainErrors();
        // Starts at 0 so that the -1 expected afterwards must have been written by this run.
        GlobalValue::s_progress_type.store(0);
        auto task = std::make_shared<SetSafetyParameterTask>();
        task->request = oldRequest();
        // Returns when the task has ended; the steps it submits meanwhile run on the cycle's
        // thread. That is why the counters and `steps` can be read right after it.
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(board.control.downloads, c.downloads);
        EXPECT_EQ(board.control.uploads, c.uploads);
        EXPECT_EQ(cycle.steps, c.steps);
        EXPECT_EQ(trace.steps(), c.trace);
        EXPECT_EQ(board.control.last, board.live.get());
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        const OlderBoard::Record& applied = board.live->getSafetyConfigParams();
        const std::vector<RCError> errors = drainErrors();
        if (c.end == Task::Finished) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(applied.tcp_name[0], "gripper");
            EXPECT_EQ(applied.normal_monitor.max_power, 900.0);
            EXPECT_EQ(applied.reduce_mode_input, 3u);
            EXPECT_EQ(task->readBack.reduce_mode_input, 3u);
            // The request names no checksum, so there is no fixed number to expect. What counts is
            // that reply, live object and document hold the same one.
            EXPECT_EQ(task->readBack.checksum, applied.checksum);
            EXPECT_EQ(safety->getDownloadedConfig().reduce_mode_input, 3u);
            EXPECT_EQ(safety->getDownloadedConfig().checksum, applied.checksum);
        } else {
            // Asserted rather than expected, because `errors[0]` is read next.
            ASSERT_EQ(errors.size(), c.detail != nullptr ? 1u : 0u);
            if (c.detail != nullptr) {
                EXPECT_EQ(errors[0].code, kSetSafetyErrorCode);
                EXPECT_STREQ(errors[0].message, "Set safety parameters error");
                EXPECT_STREQ(errors[0].detail, c.detail);
                EXPECT_EQ(task->getErrorCode(), std::string("Set safety parameters error: ") + c.detail);
            }
            const OlderBoard::Record untouched;
            EXPECT_EQ(applied.tcp_name[0], untouched.tcp_name[0]);
            EXPECT_EQ(applied.normal_monitor.max_power, untouched.normal_monitor.max_power);
            EXPECT_EQ(applied.reduce_mode_input, untouched.reduce_mode_input);
            EXPECT_EQ(safety->getDownloadedConfig().reduce_mode_input, untouched.reduce_mode_input);
        }
        // The reply carries the read-back, or the default record.
        rapidjson::Document reply;
        reply.Parse(task->toString().c_str());
        // rapidjson asserts when a value that is not an object is indexed by name, so the shape is
        // checked before `success` is read.
        ASSERT_TRUE(reply.IsObject());
        ASSERT_TRUE(reply["res"].HasMember("config"));
        EXPECT_EQ(reply["res"]["success"].GetBool(), c.end == Task::Finished);
    }
    safety->setDownloadedConfig(savedDownloaded);
}

TEST(SetSafetyParameterTaskTest, WithoutABoardControlNothingIsDownloaded) {
    // A bus without any safety control, in place of a missing bus.
    v::busdevice::BusControl empty({}, BusControl::kArmCycleTime);
    BusControl* const savedBus = GlobalValue::s_buscontrol;
    GlobalValue::s_buscontrol = &empty;
    // The fitted type matches the task's generation, so the refusal cannot be the generation
    // mismatch.
    StepCycle cycle(kOlderBoard);
    drainErrors();
    SetSafetyParameterTask task;
    task.request = oldRequest();
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Error);
    EXPECT_TRUE(cycle.steps.empty());  // not even the cancel
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].code, kSetSafetyErrorCode);
    // 0xFFFFFFFF has the bits of a 32-bit -1: with no control to ask, the failure is still
    // reported as a download that failed.
    EXPECT_STREQ(errors[0].detail, "Safety parameters download fail, 0xFFFFFFFF");
    EXPECT_EQ(task.getErrorCode(), "Set safety parameters error: Safety parameters download fail, 0xFFFFFFFF");
    // `empty` is a local, so the global must let go of it before the test returns.
    GlobalValue::s_buscontrol = savedBus;
}

TEST(SetSafetyParameterTaskTest, RequestNeedsAConfigObjectAndNamesMakeBothClasses) {
    // Makes the names known even when this test runs alone and no StepCycle has done so before.
    TaskBeanFactory::init();
    auto old = TaskBeanFactory::createTaskByName("setSafetyParameter");
    ASSERT_NE(dynamic_cast<SetSafetyParameterTask*>(old.get()), nullptr);
    EXPECT_EQ(old->getMainTaskType(), 10);
    EXPECT_EQ(old->getSubtaskType(), 5);
    auto five = TaskBeanFactory::createTaskByName("setSafetyParameter5in1");
    ASSERT_NE(dynamic_cast<SetSafetyParameter5in1Task*>(five.get()), nullptr);
    EXPECT_EQ(five->getMainTaskType(), 10);
    EXPECT_EQ(five->getSubtaskType(), 11);

    SetSafetyParameterTask t;
    // Both a `req` without `config` and a missing `req` must throw, rather than leave a default
    // record that could then be downloaded.
    EXPECT_ANY_THROW(t.fromString(R"({"task":"setSafetyParameter","req":{}})"));
    EXPECT_ANY_THROW(t.fromString(R"({"task":"setSafetyParameter"})"));
    // Only what the document's layout must hold; what else it names reads 0.
    EXPECT_ANY_THROW(t.fromString(R"({"task":"setSafetyParameter","id":3,"req":{"config":{"checksum":77}}})"));
    rapidjson::Document config;
    // Starts from the complete layout of a default record, so that the two changes below are the
    // only differences from a document the task accepts.
    FileSystem::getInstance()->getSafety()->toDom(OlderBoard::Record{}, config);
    config["safetyIO"].SetObject();  // present, empty
    config["checksum"].SetInt(77);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> w(text);
    config.Accept(w);
    // The two closing braces end `req` and the request itself; the config text brings its own.
    t.fromString(std::string(R"({"task":"setSafetyParameter","id":3,"req":{"config":)") + text.GetString() + "}}");
    EXPECT_EQ(t.request.checksum, 77);
    EXPECT_EQ(t.request.reduce_mode_input, 0u);
}

// ---- 5-in-1 board ----

using FiveParamControl = ScriptedSafetyControl<v::busdevice::SafetyControl5in1>;
using FiveParamBoard = SafetyParamBoard<FiveInOneBoard, FiveParamControl>;

TEST(SetSafetyParameter5in1TaskTest, ReadBackWithTheBasePoseBecomesThePreparedRecord) {
    // The checksum mismatch is scripted as the upload's answer here, since `alterReadBack` only
    // works on the older parameter object. That one answer gets the checksum text, whereas 0x55
    // gets the general upload text. The trace is not checked in this test, so its defaults do not
    // matter.
    const SafetyParamCase cases[] = {
        {"accepted", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Finished, nullptr, 1},
        {"download refused", 26, kSafetyParamAnswerBase, Task::Error, "Safety parameters download fail, 0x1A", 0, 1,
         {}, false, {StepCycle::kCancel}},
        {"checksum mismatch", kSafetyParamAnswerBase, v::busdevice::SafetyFunctionParams::kCrcCheckInvalid,
         Task::Error, "Safety parameters crc check invalid, 0x13070001", 1},
        {"read-back refused", kSafetyParamAnswerBase, 0x55, Task::Error, "Safety parameters upload fail, 0x55", 1},
        {"acknowledge not finished", kSafetyParamAnswerBase, kSafetyParamAnswerBase, Task::Error, nullptr, 0, 1,
         {StepCycle::kAcknowledge}},
    };
    const std::array<double, 6> basePose{0.1, 0.2, 0.3, 0.0, 0.0, 1.5};
    for (const SafetyParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        FiveParamBoard board(BusControl::kArmCycleTime);
        StepCycle cycle(kFiveInOneBoard, c.failingSteps);
        // The request below names no base pose. The pose is published in the robot model instead,
        // which is where the task has to take it from.
        RobotModel::CoordinateRecord frames;
        frames.baseCoordinate().pose = basePose;
        board.model.coordinate.publish(frames);
        board.control.downAnswer = c.downAnswer;
        board.control.upAnswer = c.upAnswer;
        // -7 is a value no case sets, so a failing run that wrote either setting would show.
        GlobalValue::s_collision_level.store(-7);
        GlobalValue::s_collision_reaction.store(-7);
        drainErrors();
        auto task = std::make_shared<SetSafetyParameter5in1Task>();
        task->request.reduce_mode_input = 7;
        // 2.9 shows that the level is cut and not rounded: the setting must become 2, where
        // rounding would give 3.
        task->request.collision_level_normal = 2.9;
        task->request.collision_action = 3;
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), c.end);
        EXPECT_EQ(board.control.uploads, c.uploads);
        EXPECT_EQ(board.control.last, board.live.get());
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        // For this generation a download ends in the prepared record, so that one is checked for
        // the change and the applied one for staying as it was.
        const auto& prepared = board.live->getSafetyConfigParamsReady();
        const FiveInOneBoard::Record untouched;
        // The applied record waits for the ROM write in every case.
        EXPECT_EQ(board.live->getSafetyConfigParams().reduce_mode_input, untouched.reduce_mode_input);
        EXPECT_EQ(cycle.steps, c.steps);
        const std::vector<RCError> errors = drainErrors();
        if (c.end == Task::Finished) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(prepared.reduce_mode_input, 7);
            // Compared within 1e-6 rather than exactly, one axis at a time; the index is printed
            // when one differs.
            for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(prepared.base_pose[i], basePose[i], 1e-6) << i;
            EXPECT_EQ(task->readBack.reduce_mode_input, 7);
            EXPECT_EQ(GlobalValue::s_collision_level.load(), 2);
            EXPECT_EQ(GlobalValue::s_collision_reaction.load(), 3);
        } else {
            ASSERT_EQ(errors.size(), c.detail != nullptr ? 1u : 0u);
            if (c.detail != nullptr) {
                EXPECT_EQ(errors[0].code, kSetSafetyErrorCode);
                EXPECT_STREQ(errors[0].detail, c.detail);
            }
            // A failed download must leave the prepared record at its defaults and both collision
            // settings at -7, even when the board had already accepted the download, as in the
            // read-back cases.
            EXPECT_EQ(prepared.reduce_mode_input, untouched.reduce_mode_input);
            EXPECT_EQ(GlobalValue::s_collision_level.load(), -7);
            EXPECT_EQ(GlobalValue::s_collision_reaction.load(), -7);
        }
    }
}

// ---- both boards ----

std::string safetyJsonText(const rapidjson::Value& v) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    v.Accept(w);
    // The text belongs to the local buffer; the conversion to std::string copies it before the
    // buffer is gone.
    return out.GetString();
}

// A request replaces every reference entry of the document: an entry that
// names none has an empty one afterwards, whatever the document held.
TEST(SetSafetyParameterTaskTest, RequestsReplaceEveryReferenceEntry) {
    auto fs = FileSystem::getInstance();
    const std::shared_ptr<Safety> old = fs->getSafety();
    const Safety::PlaneConfigs savedPlanes = old->getSafetyPlaneConfig();
    Safety::PlaneConfigs held{};
    // Fills every entry, so that one found empty afterwards must have been cleared by the request.
    for (auto& p : held) p = {"held", 1, 2.0};
    old->setSafetyPlaneConfig(held.data());
    rapidjson::Document config;
    old->toDom(OlderBoard::Record{}, config);  // every plane with the held reference
    config["safetyplane"][1]["config"]["name"].SetString("p1");
    config["safetyplane"][4].RemoveMember("config");
    SetSafetyParameterTask task;
    // Reading the request is enough to replace the entries; the task is not run in this test.
    task.fromString(R"({"task":"setSafetyParameter","req":{"config":)" + safetyJsonText(config) + "}}");
    const Safety::PlaneConfigs planes = old->getSafetyPlaneConfig();
    EXPECT_EQ(planes[0], (Safety::SafetyPlaneConfig{"held", 1, 2.0}));
    // Only the name was changed in the request, so 1 and 2.0 must come through from the held
    // entry.
    EXPECT_EQ(planes[1], (Safety::SafetyPlaneConfig{"p1", 1, 2.0}));
    EXPECT_EQ(planes[4], Safety::SafetyPlaneConfig{});
    old->setSafetyPlaneConfig(savedPlanes.data());

    const std::shared_ptr<Safety5in1> five = fs->getSafety5in1();
    const Safety5in1::ZoneConfigs savedZones = five->getZoneConfig();
    const Safety5in1::OffsetConfigs savedOffsets = five->getTcpOffsetConfig();
    Safety5in1::ZoneConfigs zones{};
    for (auto& z : zones) z = {"held", {1.0, 2.0}};
    // On the 5-in-1 document this setter stores the zones, which `getZoneConfig()` returns; the
    // offsets have a setter of their own.
    five->setSafetyPlaneConfig(zones.data());
    Safety5in1::OffsetConfigs offsets{};
    for (auto& o : offsets) o = {"tool", {}};
    five->setSafetyOffsetConfig(offsets.data());
    rapidjson::Document fiveConfig;
    five->toDom(FiveInOneBoard::Record{}, fiveConfig);
    // Zones and offsets lose their entry at different indexes, 2 and 0, so clearing one list by
    // the other's gaps would be noticed.
    fiveConfig["safety_zone"][2].RemoveMember("config");
    fiveConfig["tcp_offset"][0].RemoveMember("config");
    SetSafetyParameter5in1Task fiveTask;
    fiveTask.fromString(R"({"task":"setSafetyParameter5in1","req":{"config":)" + safetyJsonText(fiveConfig) + "}}");
    EXPECT_EQ(five->getZoneConfig()[0], (Safety5in1::SafetyPlaneConfig{"held", {1.0, 2.0}}));
    EXPECT_EQ(five->getZoneConfig()[2], Safety5in1::SafetyPlaneConfig{});
    EXPECT_EQ(five->getTcpOffsetConfig()[0], Safety5in1::SafetyPlaneConfig{});
    EXPECT_EQ(five->getTcpOffsetConfig()[1], (Safety5in1::SafetyPlaneConfig{"tool", {}}));
    five->setSafetyPlaneConfig(savedZones.data());
    five->setSafetyOffsetConfig(savedOffsets.data());
    drainErrors();
}

// A task of the generation that is not fitted leaves the board, its
// parameter object and the document alone: no cancel, no download.
TEST(SetSafetyParameterTaskTest, TheOtherGenerationsTaskTouchesNothing) {
    struct GenerationCase {
        const char* name;
        int fitted;
        const char* detail;
    };
    // The hex number at the end of the detail follows the fitted controller: 0x1 and 0x2 here, 0x0
    // for the older board further down.
    const GenerationCase cases[] = {
        {"older-board task on a 5-in-1 controller", kFiveInOneBoard, "Safety board generation mismatch, 0x1"},
        {"older-board task on a 5-in-1 ESC controller", kFiveInOneEscBoard, "Safety board generation mismatch, 0x2"},
    };
    for (const GenerationCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Board and parameter object are of the task's own generation; only the controller type
        // differs, so the refusal can come from nothing else.
        OldParamBoard board;
        StepCycle cycle(c.fitted);
        drainErrors();
        GlobalValue::s_progress_type.store(0);
        auto task = std::make_shared<SetSafetyParameterTask>();
        task->request = oldRequest();
        task->run(nullptr);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(board.control.downloads, 0);
        EXPECT_TRUE(cycle.steps.empty());
        EXPECT_EQ(board.live->getSafetyConfigParams().reduce_mode_input, OlderBoard::Record{}.reduce_mode_input);
        // Even a task refused before its first step sets the progress type back to -1.
        EXPECT_EQ(GlobalValue::s_progress_type.load(), -1);
        const std::vector<RCError> errors = drainErrors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, kSetSafetyErrorCode);
        EXPECT_STREQ(errors[0].detail, c.detail);
        EXPECT_EQ(task->getErrorCode(), std::string("Set safety parameters error: ") + c.detail);
    }
    // The opposite direction, outside the loop because board and task are of other types. The
    // cycles of the loop are gone by now, so this one sets the controller type afresh.
    FiveParamBoard board(BusControl::kArmCycleTime);
    StepCycle cycle(kOlderBoard);
    drainErrors();
    auto task = std::make_shared<SetSafetyParameter5in1Task>();
    task->request.reduce_mode_input = 7;
    task->run(nullptr);
    EXPECT_EQ(task->getTaskState(), Task::Error);
    EXPECT_EQ(board.control.downloads, 0);
    EXPECT_TRUE(cycle.steps.empty());
    // The prepared record is the one to look at, because that is where an accepted 5-in-1 download
    // would have put the 7.
    EXPECT_EQ(board.live->getSafetyConfigParamsReady().reduce_mode_input, FiveInOneBoard::Record{}.reduce_mode_input);
    const std::vector<RCError> errors = drainErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_STREQ(errors[0].detail, "Safety board generation mismatch, 0x0");
    EXPECT_EQ(task->getErrorCode(), "Set safety parameters error: Safety board generation mismatch, 0x0");
}

}  // namespace
}  // namespace rc::control::safetytest
