#pragma once
// The two force/torque sensors' configuration, main type 13: the end sensor
// between the flange and the tool, the base sensor under the robot base.
// Each task runs once and ends Finished (4) in the pass that runs it; none
// reads a sensor, moves the arm or writes a file (what goes into the project
// settings reaches project_setting.json with their next save).
//
//   "enableEndSensor"          13/4   slow cycle   end sensor on or off and
//                                                  where its readings come from
//   "enableBaseSensor"         13/5   slow cycle   the same for the base sensor
//   "setEndSensorCoordinate"   13/2   files thread the end sensor's mounting pose
//   "setBaseSensorCoordinate"  13/3   files thread the base sensor's mounting pose
//   "setSensorResetTime"       13/17  files thread the end sensor's automatic
//                                                  re-zeroing period (minutes,
//                                                  0 never)
//
// Requests ("req"): "enable" is true only for the literal true; an absent
// "signal_source" or "time" is 0; "sensor_coordinate" must be a list of at
// least six numbers (x, y, z in m, rx, ry, rz in rad, RPY type 0), else the
// request is refused and nothing is stored. No value is range-checked: a
// signal source other than 0, 1, 2 feeds zeros, a negative period re-zeroes
// on every tick the arm cycle allows it.
//
// Where they write: the enable flags (GlobalValue), the mounting poses in the
// robot model's frame record (published whole, so the arm cycle never sees a
// pose half written; a write that finds every slot busy is retried in the
// task's next pass), the period in the robot model, and the sensor records of
// the project settings (under the settings' own lock). Enabling or posing one
// sensor never touches the other's record, flag or pose.
//
// Ownership: created by name, by the document load at start-up and by
// scripts. Threading: run on the thread named above; allocation only in the
// settings' copies (non-real-time threads).
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/filesystem/ProjectSettingRecords.h"
#include "control/task/Task.h"

namespace rc::control {

enum class SensorSide { kEnd, kBase };

template <int Sub, SensorSide Side>
class EnableSensorTaskT : public TaskCopy<EnableSensorTaskT<Sub, Side>, TaskHelp<wireOf(TaskFamily::kForce), Sub>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    bool enable = false;
    std::int32_t signal_source = 0;
};

template <int Sub, SensorSide Side>
class SetSensorCoordinateTaskT
    : public TaskCopy<SetSensorCoordinateTaskT<Sub, Side>, TaskHelp<wireOf(TaskFamily::kForce), Sub>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::array<double, v::common::kCartesianAxes> sensor_coordinate{};  // m, rad
};

using EnableEndSensorTask = EnableSensorTaskT<4, SensorSide::kEnd>;
using EnableBaseSensorTask = EnableSensorTaskT<5, SensorSide::kBase>;
using SetEndSensorCoordinateTask = SetSensorCoordinateTaskT<2, SensorSide::kEnd>;
using SetBaseSensorCoordinateTask = SetSensorCoordinateTaskT<3, SensorSide::kBase>;

class SetSensorResetTime : public TaskCopy<SetSensorResetTime, TaskHelp<wireOf(TaskFamily::kForce), 17>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t time = 0;  // minutes
};

// What the start-up submits after the documents are loaded: for each sensor
// recorded as active, its mounting-pose task with the recorded pose, then
// its enable task with the recorded signal source; the end sensor's pair
// before the base sensor's. An inactive sensor gets nothing (it stays
// disabled with a zero pose).
std::vector<std::shared_ptr<Task>> recordedSensorTasks(const ForceSensorSetting& end, const ForceSensorSetting& base);

extern template class EnableSensorTaskT<4, SensorSide::kEnd>;
extern template class EnableSensorTaskT<5, SensorSide::kBase>;
extern template class SetSensorCoordinateTaskT<2, SensorSide::kEnd>;
extern template class SetSensorCoordinateTaskT<3, SensorSide::kBase>;

}  // namespace rc::control
