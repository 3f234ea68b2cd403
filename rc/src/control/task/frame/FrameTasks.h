#pragma once
// The active tool and user frames, the payload and the user frame's offset
// of the robot model, main type 6. Each task ends in the pass that runs it
// and only ever with Finished (4); nothing is read from or written to a
// document, nothing plans motion.
//
//   "setCoordTcp"             6/1  arm cycle   tool frame, tool body, then the
//                                              tool-load refresh
//   "setCoordUser"            6/2  arm cycle   user frame; the external-axis
//                                              user flag
//   "setCoordinateTcpOffset"  6/6  (no handler: the dispatcher refuses it)
//   "setCoordinateUserOffset" 6/7  slow cycle  user frame offset on or off
//   "setLoadData"             6/8  slow cycle  payload (a point mass), then
//                                              the tool-load refresh
//   "calibrateTcpCoord"       6/3  slow cycle  tool frame from 4 or 6 taught
//                                              poses (answered, not stored)
//   "calibrateUserCoord"      6/4  slow cycle  user frame from 3 points
//   "calcCentreOfCircle"      6/5  slow cycle  centre of a circle by 3 points
//
// The three calculations end Finished with their result in the reply, or
// Error (6) after raising a calibration record; they change no frame. A
// tool or user frame the frame setters would refuse (not finite, or beyond
// the frame bound: points too far apart) ends Error with the calibration's
// record, as points too close together do.
//
// Requests: "setCoordTcp" and "setCoordUser" read the common header and
// "req" ("name" at most 31 bytes, lists with at least the values they need;
// extra values are ignored); anything that breaks that is refused and
// nothing is stored. The other three read nothing at all, not even the
// header: made by name they carry the prototype's values (payload zero,
// offset off), so only the code that builds them directly (scripts, RPC,
// the program run) gives them values.
//
// The frames live in the robot model's frame record, published whole
// (SharedRecord), so a cycle never sees a frame half written; the writes
// copy names into pre-reserved strings and allocate nothing. Should every
// slot of the record be busy, the task writes in its next cycle instead. The arm cycle
// hands the tool frame and the loads to the main chain every tick; the
// refresh works on a chain copy of its own (ToolLoadRefresh.h).
//
// Ownership: created by name, by scripts, the RPC service, the start-up and
// the program run. Threading: run on the cycle thread named above.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"
#include "control/task/UnusableValue.h"

namespace v::rtl {
class TCPCalib4;
class TCPCalib6;
class UserCalibrate;
class CircleCenterCalib;
}  // namespace v::rtl

namespace rc::control {

// A name in the fixed 32-byte field of these tasks: at most 31 bytes.
class FrameName {
public:
    static constexpr std::size_t kCapacity = 32;
    // False (name unchanged) when the text does not fit or holds a zero byte.
    bool set(const std::string& text);
    const char* c_str() const { return text_.data(); }

private:
    std::array<char, kCapacity> text_{};
};

class SetCoordTcpTask : public TaskCopy<SetCoordTcpTask, TaskHelp<wireOf(TaskFamily::kFrame), 1>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // The frame, payload and inertia within the model's bounds
    // (PhysicalBounds.h): the first value they refuse, none when they hold;
    // checkValid raises the record that names it (UnusableValue.h).
    UnusableValue unusable() const;
    bool checkValid() override;
    void run(void* context) override;

    FrameName name;
    std::array<double, v::common::kTranslationAxes> xyz{};  // m
    std::array<double, v::common::kRotationAxes> rpy{};     // rad, RPY type 0
    double mass = 0.0;                                      // kg
    std::array<double, 3> centroid{};                       // m
    std::array<double, 6> inertiatensor{};                  // Ixx, Ixy, Ixz, Iyy, Iyz, Izz, kg m2
};

class SetCoordUserTask : public TaskCopy<SetCoordUserTask, TaskHelp<wireOf(TaskFamily::kFrame), 2>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    // The frame within the model's bounds, as the tool's.
    UnusableValue unusable() const;
    bool checkValid() override;
    void run(void* context) override;

    FrameName name;
    std::array<double, v::common::kTranslationAxes> xyz{};  // m
    std::array<double, v::common::kRotationAxes> rpy{};     // rad, RPY type 0
};

// The three tasks that only their builders fill.
template <int M, int S>
class BuiltOnlyTask : public TaskHelp<M, S> {
public:
    void fromString(const std::string&) override {}
};

class SetLoadDataTask : public TaskCopy<SetLoadDataTask, BuiltOnlyTask<wireOf(TaskFamily::kFrame), 8>> {
public:
    std::string getDescribe() override;
    // The payload within the model's bounds, as the tool's.
    UnusableValue unusable() const;
    bool checkValid() override;
    void run(void* context) override;

    double mass = 0.0;                    // kg
    std::array<double, 3> mass_centre{};  // m, in the tool frame
};

class SetCoordinateTcpOffsetTask
    : public TaskCopy<SetCoordinateTcpOffsetTask, BuiltOnlyTask<wireOf(TaskFamily::kFrame), 6>> {
public:
    std::string getDescribe() override;
    // Changes nothing: the tool frame's offset is not switched by a task.
    void run(void* context) override;

    bool active = false;
    std::array<double, v::common::kCartesianAxes> coord_offset{};  // m, rad
};

class SetCoordinateUserOffsetTask
    : public TaskCopy<SetCoordinateUserOffsetTask, BuiltOnlyTask<wireOf(TaskFamily::kFrame), 7>> {
public:
    std::string getDescribe() override;
    // On: the offset becomes coord_offset; off: all zeros, whatever
    // coord_offset holds. The frame's name and pose stay.
    void run(void* context) override;
    // The offset within the model's frame bounds (off carries zeros), as
    // the tool's.
    UnusableValue unusable() const;
    bool checkValid() override;

    bool active = false;
    std::array<double, v::common::kCartesianAxes> coord_offset{};  // m, rad, in the user frame's axes
};

// Request "req": "data" 6 rows of 6 numbers (x, y, z in m, rx, ry, rz in
// rad, poses of the tool centre point in the base frame with the active
// tool), "type" 4 or 6 (its lowest byte counts), "ori" the six-point
// method's axis convention. Four points: rows 1-4 give the position, the
// angles of row 5 become the orientation as they are. Six points: rows 4-6
// give the orientation. The calibrators are shared by every copy (the slow
// cycle runs one task at a time).
class TcpCoordCalibrationTask : public TaskCopy<TcpCoordCalibrationTask, TaskHelp<wireOf(TaskFamily::kFrame), 3>> {
public:
    TcpCoordCalibrationTask();
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::uint8_t type = 0;
    std::array<std::array<double, v::common::kCartesianAxes>, 6> data{};
    int ori = 0;
    std::array<double, v::common::kCartesianAxes> coordinate{};  // m, rad: tool frame in the flange
    double errorMax = 0.0;               // m
    double errorMin = 0.0;
    double errorAverage = 0.0;

private:
    std::shared_ptr<v::rtl::TCPCalib4> calib4_;
    std::shared_ptr<v::rtl::TCPCalib6> calib6_;
    // Room for the poses handed to the calibrators, reserved once, so that
    // a run on the slow cycle allocates nothing.
    std::shared_ptr<std::vector<std::array<double, v::common::kCartesianAxes>>> poses_;
};

// Request "req": "data" 3 rows of 6 numbers (only x, y, z used), optional
// "name" (the frame being taught) and "ori". A frame named "Wobjbasedon"
// plus the name of a valid, independently installed scheme is answered in
// that scheme's end frame, so that it moves with the axis.
class UserCoordCalibrationTask : public TaskCopy<UserCoordCalibrationTask, TaskHelp<wireOf(TaskFamily::kFrame), 4>> {
public:
    UserCoordCalibrationTask();
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::array<std::array<double, v::common::kCartesianAxes>, 3> data{};
    int ori = 0;
    std::array<double, v::common::kCartesianAxes> coordinate{};
    double errorMax = 0.0;  // always 0 for this method
    double errorMin = 0.0;
    double errorAverage = 0.0;
    std::string name;

private:
    std::shared_ptr<v::rtl::UserCalibrate> calib_;
    std::shared_ptr<std::vector<std::array<double, v::common::kCartesianAxes>>> poses_;  // as above
};

// Request "req": "points" 3 rows of 6 numbers (only x, y, z used). The
// centre is refused only when the points are collinear, whatever the size
// of the circle.
class CalCenterOfCircleTask : public TaskCopy<CalCenterOfCircleTask, TaskHelp<wireOf(TaskFamily::kFrame), 5>> {
public:
    CalCenterOfCircleTask();
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::array<std::array<double, v::common::kCartesianAxes>, 3> points{};
    std::array<double, v::common::kCartesianAxes> centre{};  // x, y, z in m, then three zeros

private:
    std::shared_ptr<v::rtl::CircleCenterCalib> calib_;
};

// "setG" (11/2): the live robot model follows a new mounting of the arm,
// pitch ry and yaw rz (radians, each within +-pi). Run by the arm cycle: the
// frame record's gravity and base pose become those of the mounting (as the
// start-up derives them from the work cell's "base" frame), then both force
// sensors are re-zeroed to the wrenches the arm's loads produce under the new
// gravity at the present joint state. Made by the installation task; one
// made by name reads no keys and carries 0 and 0.
class SetGTask : public TaskCopy<SetGTask, TaskHelp<wireOf(TaskFamily::kParam), 2>> {
public:
    std::string getDescribe() override;
    // Both angles within +-pi (pi itself passes; NaN does not).
    bool checkValid() override;
    void run(void* context) override;

    double ry = 0.0;  // rad, about y
    double rz = 0.0;  // rad, about z
};

}  // namespace rc::control
