#pragma once
// "syncMoveCalib" (18/2): the pose between the bases of two robots that are
// to move in sync, from the same four points read by each robot's TCP in its
// own base frame. The result T maps the second robot's readings onto the
// first's (a = T b): the pose of the second base in the first, x, y, z in
// metres and rx, ry, rz in radians (R = Rz Ry Rx). The reply carries it as
// "value". Runs once in the file-handler thread.
//
// A request is refused (state 8, six zeros) unless "base_a" and "base_b" are
// lists of at least four points of three numbers each, "base_b" holding at
// least as many points as "base_a". Only the first four points are used.
// Points the calculation cannot solve (too close, on one plane) end Error
// (six zeros) with the record 3/12 "Dual robot calibration error", whose
// reason is also the reply's "error".
//
// Ownership and threading: the calibration object is made with the task and
// shared with its copies; tasks of this type run one at a time in the
// file-handler thread, so it is never used by two calculations at once.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"
#include "control/task/Task.h"

namespace v::rtl {
class DualCalibration;
}

namespace rc::control {

class SyncMoveCalibTask : public TaskCopy<SyncMoveCalibTask, TaskHelp<wireOf(TaskFamily::kSyncMove), 2>> {
public:
    static constexpr std::size_t kMinPoints = 4;
    static constexpr std::size_t kCoordinates = v::common::kTranslationAxes;  // x, y, z
    // Longest point list a request may carry.
    static constexpr std::size_t kMaxPoints = 500;
    static constexpr std::uint32_t kErrorCategory = 3;
    static constexpr std::uint32_t kErrorNumber = 12;

    using Point = std::array<double, kCoordinates>;

    SyncMoveCalibTask();
    SyncMoveCalibTask(const SyncMoveCalibTask& other) = default;

    std::string getDescribe() override { return "SyncMoveCalibTask"; }
    // Reads "base_a" and "base_b"; a request whose lists cannot be used is
    // kept as unusable (checkValid false) rather than thrown out, so that the
    // caller gets the parameter error.
    void fromString(const std::string& text) override;
    bool checkValid() override { return pointsUsable(); }
    std::string toString() override;
    void run(void* context) override;

    bool pointsUsable() const;

    std::vector<Point> base_a;
    std::vector<Point> base_b;
    std::array<double, v::common::kCartesianAxes> result{};
    std::shared_ptr<v::rtl::DualCalibration> calibration;

private:
    bool readable_ = true;
};

}  // namespace rc::control
