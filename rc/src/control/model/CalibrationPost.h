#pragma once
// The writer side of the calibration hand-over for everything that changes
// the robot model's calibration (RPC calibration setters, the joint
// calibration tasks): one mutex that serialises the writers, and the post
// that copies the model's current values into a whole hand-over record.
//
// Threading: any non-real-time thread, holding writerMutex() across its
// change of the model's calibration fields and the post. Allocates nothing
// beyond what CalibrationHandover::post does (nothing).
#include <cstddef>
#include <initializer_list>
#include <mutex>

#include "control/model/CalibrationHandover.h"
#include "control/model/RobotModel.h"

namespace rc::control {

class CalibrationPost {
public:
    CalibrationPost() = delete;

    // Which parts of the model a post hands to the arm cycle.
    enum class Part {
        Chain,       // DH and twist tables: nominal plus the deltas in force
        Encoders,    // the joints' primary encoder records
        Joints,      // the joints' parameter records
        Friction,    // the friction identifier's start values
        Compensate,  // the chain's elastic compensation switch
    };

    // The arm links the chain is built from: model rows 1 to 6.
    static constexpr std::size_t kArmLinks = RobotModel::kDhRows - 1;

    static std::mutex& writerMutex();
    // GlobalValue::s_joint_count bounded to 0 .. RobotModel::kMaxJoints.
    static std::size_t jointCount();
    // Posts the model's values for `joints` joints; each part named bumps
    // its revision. The chain tables take the elastic deltas while elastic
    // compensation is switched on and the model holds that calibration,
    // else the kinematic calibration's.
    static void post(const RobotModel& m, std::size_t joints, std::initializer_list<Part> parts);
};

}  // namespace rc::control
