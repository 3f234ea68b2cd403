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
#include <memory>
#include <string>

#include "control/task/Task.h"

namespace rc::control {

// A name in the fixed 32-byte field of these tasks: at most 31 bytes.
class FrameName {
public:
    static constexpr std::size_t kCapacity = 32;
    // False (name unchanged) when the text does not fit.
    bool set(const std::string& text);
    const char* c_str() const { return text_.data(); }

private:
    std::array<char, kCapacity> text_{};
};

class SetCoordTcpTask : public TaskHelp<6, 1> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetCoordTcpTask>(*this); }
    void fromString(const std::string& text) override;
    // A negative mass is refused (a NaN passes).
    bool checkValid() override;
    void run(void* context) override;

    FrameName name;
    std::array<double, 3> xyz{};            // m
    std::array<double, 3> rpy{};            // rad, RPY type 0
    double mass = 0.0;                      // kg
    std::array<double, 3> centroid{};       // m
    std::array<double, 6> inertiatensor{};  // Ixx, Ixy, Ixz, Iyy, Iyz, Izz, kg m2
};

class SetCoordUserTask : public TaskHelp<6, 2> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetCoordUserTask>(*this); }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    FrameName name;
    std::array<double, 3> xyz{};  // m
    std::array<double, 3> rpy{};  // rad, RPY type 0
};

// The three tasks that only their builders fill.
template <int M, int S>
class BuiltOnlyTask : public TaskHelp<M, S> {
public:
    void fromString(const std::string&) override {}
};

class SetLoadDataTask : public BuiltOnlyTask<6, 8> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetLoadDataTask>(*this); }
    void run(void* context) override;

    double mass = 0.0;                    // kg
    std::array<double, 3> mass_centre{};  // m, in the tool frame
};

class SetCoordinateTcpOffsetTask : public BuiltOnlyTask<6, 6> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetCoordinateTcpOffsetTask>(*this); }
    // Changes nothing: the tool frame's offset is not switched by a task.
    void run(void* context) override;

    bool active = false;
    std::array<double, 6> coord_offset{};  // m, rad
};

class SetCoordinateUserOffsetTask : public BuiltOnlyTask<6, 7> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetCoordinateUserOffsetTask>(*this); }
    // On: the offset becomes coord_offset; off: all zeros, whatever
    // coord_offset holds. The frame's name and pose stay.
    void run(void* context) override;

    bool active = false;
    std::array<double, 6> coord_offset{};  // m, rad, in the user frame's axes
};

// "setG" (11/2): the live robot model follows a new mounting of the arm,
// pitch ry and yaw rz (radians, each within +-pi). Run by the arm cycle: the
// frame record's gravity and base pose become those of the mounting (as the
// start-up derives them from the work cell's "base" frame), then both force
// sensors are re-zeroed to the wrenches the arm's loads produce under the new
// gravity at the present joint state. Made by the installation task; one
// made by name reads no keys and carries 0 and 0.
class SetGTask : public TaskHelp<11, 2> {
public:
    std::string getDescribe() override;
    std::shared_ptr<Task> copy() override { return std::make_shared<SetGTask>(*this); }
    // Both angles within +-pi (pi itself passes; NaN does not).
    bool checkValid() override;
    void run(void* context) override;

    double ry = 0.0;  // rad, about y
    double rz = 0.0;  // rad, about z
};

}  // namespace rc::control
