// Robot control: power, drives, program and motion control, modes and the
// speed settings (class RobotControlRpc, RobotControlRpc.h), and the two
// speed getters.
#include <cmath>
#include <memory>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusFields.h"
#include "control/channels/rpc/RPCRobotHandler.h"
#include "control/channels/rpc/RobotControlRpc.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveTeachTask.h"
#include "control/task/param/CollisionParamTask.h"
#include "control/task/param/ParamOperations.h"
#include "control/task/param/SpeedJogSettingTasks.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/EnableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/power/PowerOnTask.h"
#include "control/task/system/ShutDownTask.h"

namespace rc::rpc {

using namespace rc::control;

namespace {

// The program run task's registry name: its class belongs to the program
// folder, which comes after this one only through the registry.
constexpr const char* kRunProgramTask = "runProg";
// Tasks created by registry name with their request keys; while a name is
// not registered the call ends as a task no handler takes (7).
constexpr const char* kSwitchModeTask = "switchMode";
constexpr const char* kSwitchSimulationTask = "switchSimulation";

// Fills the sub type position of the filter in abort, which leaves the main type as what selects
// the tasks.
constexpr int kAnyType = 0;

// The limit itself is allowed: switchMode takes 0, 1 and 2 and refuses -1 and 3.
constexpr int32_t kMaxOperationMode = 2;
// Both teach speed limits are allowed values, so 1 and 100 pass while 0 and 101 are refused.
constexpr int32_t kMinTeachSpeed = 1;
constexpr int32_t kMaxTeachSpeed = 100;

// A UI-form request for a task created by name; every text is escaped.
template <class Fill>
std::string request(const char* task, Fill fill) {
    // The writer keeps a reference to the buffer, so the buffer is declared first and outlives it.
    // For runProgram with the name demo the result is
    // {"task":"runProg","req":{"name":"program/demo"}}.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("task");
    w.String(task);
    w.Key("req");
    w.StartObject();
    // The req object is already open here, so fill writes just key and value pairs and must close
    // whatever it opens itself; otherwise the two EndObject calls below close the wrong levels.
    fill(w);
    w.EndObject();
    w.EndObject();
    // The text is copied into the returned string before the buffer is destroyed. A NUL character
    // inside a value was written as an escape, so it does not cut the text short here.
    return buffer.GetString();
}

// A task by registry name, filled from `text`; null when the name is not
// registered or the request does not fit the task.
std::shared_ptr<Task> byName(const char* name, const std::string& text) {
    std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
    if (!task) return nullptr;
    try {
        // A request that does not fit is reported by an exception. It is turned into null here, so
        // callers have one test for both failures and a partly filled task is never submitted.
        task->fromString(text);
    } catch (const std::exception&) {
        return nullptr;
    }
    return task;
}

}  // namespace

// spdlog::get answers null when no logger of that name is registered, so each use tests the
// pointer first. The lookup happens just once: a logger registered after this object is built is
// not picked up.
RobotControlRpc::RobotControlRpc() : logger_(spdlog::get("global_logger")) {}

// The power, drive and motion tasks from here to resume take no arguments from the client; a
// default-made task is the whole request, and block alone decides whether the caller waits.
int32_t RobotControlRpc::powerOn(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<PowerOnTask>(), block);
}
int32_t RobotControlRpc::powerOff(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<PowerOffTask>(), block);
}
int32_t RobotControlRpc::enable(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<EnableTask>(), block);
}
int32_t RobotControlRpc::disable(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<DisableTask>(), block);
}
int32_t RobotControlRpc::shutdown(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<ShutDownTask>(), block);
}
int32_t RobotControlRpc::restart(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<RestartTask>(), block);
}
int32_t RobotControlRpc::stop(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<StopTask>(), block);
}
int32_t RobotControlRpc::pause(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<PauseTask>(), block);
}
int32_t RobotControlRpc::resume(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<ResumeTask>(), block);
}

// The filter reads sub type, main type, source. With no sub type and no source named, it selects
// by the motion main type alone, so moves started from other channels are aborted too.
int32_t RobotControlRpc::abort(const bool block) const {
    auto task = std::make_shared<SomeOneAbortTask>();
    task->filters.push_back(TaskFilter{kAnyType, wireOf(TaskFamily::kMotion), Task::NoSource});
    // Set before the task is submitted, because from then on another thread may be running it.
    task->snapshotPending = true;
    return callAndExtractTaskRet(task, block);
}

// Answers Illegal without submitting anything when the task cannot be made. A path the task itself
// rejects shows up differently: as the end state of a blocking call, or later under the id that
// was returned.
int32_t RobotControlRpc::runProgram(const std::string& name, const bool block) const {
    // The name as the client sent it, behind the program folder; the task
    // resolves and checks the path.
    std::shared_ptr<Task> task = byName(kRunProgramTask, request(kRunProgramTask, [&](auto& w) {
                                            const std::string path = "program/" + name;
                                            w.Key("name");
                                            // The explicit length makes the writer take the whole
                                            // string; the form without a length would stop at the
                                            // first NUL in a client's name.
                                            w.String(path.c_str(), static_cast<rapidjson::SizeType>(path.size()));
                                        }));
    if (!task) return Task::Illegal;
    return callAndExtractTaskRet(task, block);
}

int32_t RobotControlRpc::teachMode(const bool block) const {
    return callAndExtractTaskRet(std::make_shared<MoveTeachTask>(), block);
}

// Finds the running teach move by its kind, not by an id, so the client need not remember what
// teachMode returned. NoSource leaves the source open: a teach move started from another channel
// ends as well, unlike in endRealtimeMode, which names the RPC source.
int32_t RobotControlRpc::endTeachMode(const bool block) const {
    auto task = std::make_shared<SomeOneStopTask>();
    task->filters.push_back(TaskFilter{MoveTeachTask::kKind.sub, MoveTeachTask::kKind.main(), Task::NoSource});
    return callAndExtractTaskRet(task, block);
}

int32_t RobotControlRpc::simulation(const bool sim, const bool block) const {
    std::shared_ptr<Task> task = byName(kSwitchSimulationTask, request(kSwitchSimulationTask, [&](auto& w) {
                                            w.Key("mode");
                                            // The key mode holds a boolean for this task, whereas
                                            // switchMode writes an integer under the same key.
                                            w.Bool(sim);
                                        }));
    if (!task) return Task::Illegal;
    return callAndExtractTaskRet(task, block);
}

// The range is checked before the request is built, so a bad mode is answered with a reason naming
// its value instead of a bare Illegal. The interface has no block argument, hence the fixed true.
int32_t RobotControlRpc::switchMode(const int32_t mode) const {
    if (mode < 0 || mode > kMaxOperationMode)
        return refusedBecause("switch_mode", "mode %d is outside 0 to %d", mode, kMaxOperationMode);
    std::shared_ptr<Task> task = byName(kSwitchModeTask, request(kSwitchModeTask, [&](auto& w) {
                                            w.Key("mode");
                                            w.Int(mode);
                                        }));
    if (!task) return Task::Illegal;
    return callAndExtractTaskRet(task, true);
}

// The range check belongs to the shared operation, which is why no limit appears here; its reason
// is passed on unchanged. The built task may be used only after ok() has been tested.
int32_t RobotControlRpc::speed(const double val) const {
    const Built<ChangeSpeedTask> built = setGlobalSpeed(val, SpeedFraction::kKept);
    if (!built.ok()) return refusedParameters("speed", built.refusal.reason);
    return callAndExtractTaskRet(built.task, true);
}

// The sign has to be checked before the cast to unsigned: -1 would otherwise become 4294967295 and
// look like a very high level.
int32_t RobotControlRpc::collisionDetect(const int32_t value) const {
    if (value < 0) return refusedBecause("collision_detect", "value %d is below 0", value);
    auto task = std::make_shared<SetCollisionParamTask>();
    task->level = static_cast<std::uint32_t>(value);
    task->action = 0;
    // The task carries the auto reset setting along with the level, but the client gives only a
    // level. Filling in the current value hands the setting over as it stands.
    task->auto_reset = GlobalValue::s_collision_auto_reset.load();
    return callAndExtractTaskRet(task, true);
}

int32_t RobotControlRpc::setPendantType(const int32_t type) const {
    auto task = std::make_shared<SetJogTypeTask>();
    // Only the low eight bits are kept and nothing is refused: 257 becomes 1 and -1 becomes 255.
    task->type = static_cast<std::uint8_t>(type & 0xFF);
    return callAndExtractTaskRet(task, true);
}

// Works without a task: the flag is cleared on the calling thread before the answer goes out.
// Before a robot state exists there is no flag to clear, and the answer is Finished all the same.
int32_t RobotControlRpc::collisionDetectionReset() const {
    // The pointer is loaded once into a local, so the null test and the write use the same object.
    if (RobotState* live = GlobalValue::s_robot_state.load()) live->collisionDetected = false;
    if (logger_) logger_->debug("Reset collision detection");
    return Task::Finished;
}

int32_t RobotControlRpc::setTeachPendant(const bool enable) const {
    GlobalValue::s_teach_pendant_enable.store(enable);
    if (logger_) logger_->debug("Set teach pendant:{}", enable);
    return Task::Finished;
}

// The range is checked before the model, so a bad value gets its reason even while no model
// exists. A good value without a model ends as Illegal and is not remembered for later.
int32_t RobotControlRpc::setTeachSpeed(const int32_t v) const {
    if (v < kMinTeachSpeed || v > kMaxTeachSpeed)
        return refusedBecause("set_teach_speed", "v %d is outside %d to %d", v, kMinTeachSpeed, kMaxTeachSpeed);
    RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr) return Task::Illegal;
    // Written straight into the model that teachSpeed reads, so no task has to run before the new
    // value can be read back.
    relaxedStore(model->jogSpeed, static_cast<double>(v));
    if (logger_) logger_->debug("Set jog speed:{}", v);
    return Task::Finished;
}

namespace {
// Drops the fraction, so a setting of 37.9 reads as 37. The 0 given while there is no model looks
// the same as a speed override of 0; setTeachSpeed itself never stores a 0.
int32_t truncatedSetting(control::StatusField f) {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    return model == nullptr ? 0 : static_cast<int32_t>(std::trunc(control::statusSetting(*model, f)));
}
}  // namespace

int32_t RobotControlRpc::teachSpeed() const { return truncatedSetting(control::StatusField::JogSpeedSetting); }
int32_t RobotControlRpc::globalSpeed() const { return truncatedSetting(control::StatusField::GlobalSpeedSetting); }

// ---- the handler's calls ----

int32_t PRCRobotHandler::power_on(const bool block) { return control_.powerOn(block); }
int32_t PRCRobotHandler::power_off(const bool block) { return control_.powerOff(block); }
int32_t PRCRobotHandler::enable(const bool block) { return control_.enable(block); }
int32_t PRCRobotHandler::disable(const bool block) { return control_.disable(block); }
int32_t PRCRobotHandler::shutdown(const bool block) { return control_.shutdown(block); }
int32_t PRCRobotHandler::restart(const bool block) { return control_.restart(block); }
int32_t PRCRobotHandler::stop(const bool block) { return control_.stop(block); }
int32_t PRCRobotHandler::pause(const bool block) { return control_.pause(block); }
int32_t PRCRobotHandler::resume(const bool block) { return control_.resume(block); }
int32_t PRCRobotHandler::abort(const bool block) { return control_.abort(block); }
int32_t PRCRobotHandler::run_program(const std::string& name, const bool block) {
    return control_.runProgram(name, block);
}
int32_t PRCRobotHandler::teach_mode(const bool block) { return control_.teachMode(block); }
int32_t PRCRobotHandler::end_teach_mode(const bool block) { return control_.endTeachMode(block); }
int32_t PRCRobotHandler::simulation(const bool sim, const bool block) { return control_.simulation(sim, block); }
// Without a block argument the connection's thread is held until the task ends; the same goes for
// speed, collision_detect and set_pendant_type below.
int32_t PRCRobotHandler::switch_mode(const int32_t mode) { return control_.switchMode(mode); }
int32_t PRCRobotHandler::speed(const double val) { return control_.speed(val); }
int32_t PRCRobotHandler::collision_detect(const int32_t value) { return control_.collisionDetect(value); }
int32_t PRCRobotHandler::set_pendant_type(const int32_t type) { return control_.setPendantType(type); }
int32_t PRCRobotHandler::collision_detection_reset() { return control_.collisionDetectionReset(); }
int32_t PRCRobotHandler::set_teach_pendant(const bool enable) { return control_.setTeachPendant(enable); }
int32_t PRCRobotHandler::set_teach_speed(const int32_t v) { return control_.setTeachSpeed(v); }

// The two getters return the speed itself, not a task id or end state, so their numbers must not
// be compared with the task codes the other calls answer.
int32_t PRCRobotHandler::get_teach_speed() { return control_.teachSpeed(); }
int32_t PRCRobotHandler::get_global_speed() { return control_.globalSpeed(); }

}  // namespace rc::rpc
