/*
 * Applies the set-up of the two force sensors to the running controller and to the project
 * settings, and rebuilds the same set-up as tasks at start-up. One template body per kind of task
 * serves both sensors; its Side argument picks the live flag, the pose field and the settings
 * record. fromString reads the request into locals and stores them once the whole request has been
 * accepted, then run writes the live state and the record and ends the task.
 */
#include "control/task/force/ForceSensorTasks.h"

#include <cstdio>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/task/SetupRequest.h"

namespace rc::control {

namespace {

constexpr const char* describePrefix(SensorSide side, bool enable) {
    if (enable) return side == SensorSide::kEnd ? "EnableEndSensorTask:" : "EnableBaseSensorTask:";
    return side == SensorSide::kEnd ? "SetEndSensorCoordinateTask:" : "SetBaseSensorCoordinateTask:";
}

std::atomic<bool>& enableFlag(SensorSide side) {
    return side == SensorSide::kEnd ? GlobalValue::s_enable_end_sensor : GlobalValue::s_enable_base_sensor;
}

// The project settings' record of one sensor, changed in place under the
// settings' lock; nothing when no project settings exist (a bare test or
// a start-up that failed to load them).
template <class Change>
void changeSensorRecord(SensorSide side, Change&& change) {
    std::shared_ptr<ProjectSetting> settings = FileSystem::getInstance()->getProjectSetting();
    if (!settings) return;
    // The record is fetched whole, changed and put back whole, so that switching a sensor keeps
    // its recorded mounting pose and posing it keeps its recorded on/off state and signal source.
    ForceSensorSetting record = side == SensorSide::kEnd ? settings->getEndSensor() : settings->getBaseSensor();
    change(record);
    if (side == SensorSide::kEnd) settings->setEndSensor(record);
    else settings->setBaseSensor(record);
}

RobotModel* robotModel() { return GlobalValue::s_robot_model.load(std::memory_order_acquire); }

}  // namespace

// ---- "enableEndSensor", "enableBaseSensor" ----

template <int Sub, SensorSide Side>
std::string EnableSensorTaskT<Sub, Side>::getDescribe() {
    char text[96];
    std::snprintf(text, sizeof text, "%senable:%d source:%d", describePrefix(Side, true), enable ? 1 : 0,
                  signal_source);
    return text;
}

template <int Sub, SensorSide Side>
void EnableSensorTaskT<Sub, Side>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    bool readEnable = false;
    std::int32_t readSource = 0;
    // Fills locals, not the members: a refusal leaves this function from inside the reader, and
    // the header and fields then stay as they were.
    readSetupRequest(text, [&](const SetupRequest& req) {
        readEnable = req.flag("enable");
        readSource = req.int32("signal_source");
    });
    this->applyRequestHeader(header);
    enable = readEnable;
    signal_source = readSource;
}

template <int Sub, SensorSide Side>
void EnableSensorTaskT<Sub, Side>::run(void*) {
    if (this->isEnded()) return;
    changeSensorRecord(Side, [&](ForceSensorSetting& record) {
        record.active = enable;
        record.signal_source = signal_source;
    });
    enableFlag(Side).store(enable);
    this->setToEnd(Task::Finished);
}

// ---- "setEndSensorCoordinate", "setBaseSensorCoordinate" ----

template <int Sub, SensorSide Side>
std::string SetSensorCoordinateTaskT<Sub, Side>::getDescribe() {
    const std::array<double, v::common::kCartesianAxes>& c = sensor_coordinate;
    char text[256];
    std::snprintf(text, sizeof text, "%scoordinate:%f,%f,%f,%f,%f,%f ", describePrefix(Side, false), c[0], c[1], c[2],
                  c[3], c[4], c[5]);
    return text;
}

template <int Sub, SensorSide Side>
void SetSensorCoordinateTaskT<Sub, Side>::fromString(const std::string& text) {
    const Task::RequestHeader header = Task::parseRequestHeader(text);
    std::array<double, v::common::kCartesianAxes> read{};
    readSetupRequest(text, [&](const SetupRequest& req) {
        read = req.numbers<v::common::kCartesianAxes>("sensor_coordinate");
    });
    this->applyRequestHeader(header);
    sensor_coordinate = read;
}

template <int Sub, SensorSide Side>
void SetSensorCoordinateTaskT<Sub, Side>::run(void*) {
    if (this->isEnded()) return;
    // Without a model or its frame record the pose goes into the project settings alone, and the
    // task still ends Finished.
    if (RobotModel* model = robotModel(); model != nullptr && model->coordinate) {
        const bool written = model->coordinate.update([&](RobotModel::CoordinateRecord& r) {
            (Side == SensorSide::kEnd ? r.endSensorCoordinate : r.baseSensorCoordinate) = sensor_coordinate;
        });
        // Every slot pinned by a reader: try again in the next pass rather
        // than lose the pose.
        if (!written) return;
    }
    // Reached only once the model has taken the pose, or when there is none to take it, so retried
    // passes do not write the settings again and again.
    changeSensorRecord(Side, [&](ForceSensorSetting& record) { record.install_coord = sensor_coordinate; });
    this->setToEnd(Task::Finished);
}

// The member bodies are visible in this file alone, and the header declares these four as extern.
// A further combination needs its line here as well, or its users do not link.
template class EnableSensorTaskT<4, SensorSide::kEnd>;
template class EnableSensorTaskT<5, SensorSide::kBase>;
template class SetSensorCoordinateTaskT<2, SensorSide::kEnd>;
template class SetSensorCoordinateTaskT<3, SensorSide::kBase>;

// ---- start-up ----

namespace {

template <class Pose, class Enable>
void appendRecorded(std::vector<std::shared_ptr<Task>>& out, const ForceSensorSetting& record) {
    // An inactive record adds nothing, an active one adds its pose and then its enable task. With
    // the end sensor off and the base sensor on, the list holds two tasks, both for the base
    // sensor.
    if (!record.active) return;
    auto pose = std::make_shared<Pose>();
    pose->sensor_coordinate = record.install_coord;
    out.push_back(pose);
    auto enable = std::make_shared<Enable>();
    enable->enable = true;
    enable->signal_source = record.signal_source;
    out.push_back(enable);
}

}  // namespace

std::vector<std::shared_ptr<Task>> recordedSensorTasks(const ForceSensorSetting& end, const ForceSensorSetting& base) {
    std::vector<std::shared_ptr<Task>> out;
    appendRecorded<SetEndSensorCoordinateTask, EnableEndSensorTask>(out, end);
    appendRecorded<SetBaseSensorCoordinateTask, EnableBaseSensorTask>(out, base);
    return out;
}

// ---- "setSensorResetTime" ----

std::string SetSensorResetTime::getDescribe() {
    char text[48];
    std::snprintf(text, sizeof text, "SetSensorResetTime:time:%d", time);
    return text;
}

void SetSensorResetTime::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::int32_t read = 0;
    readSetupRequest(text, [&](const SetupRequest& req) { read = req.int32("time"); });
    applyRequestHeader(header);
    time = read;
}

void SetSensorResetTime::run(void*) {
    if (isEnded()) return;
    // Without a robot model the period is dropped, and the task ends Finished all the same.
    if (RobotModel* model = robotModel()) model->sensor_reset_time = time;
    setToEnd(Task::Finished);
}

}  // namespace rc::control
