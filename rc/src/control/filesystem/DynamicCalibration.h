#pragma once
// Friction coefficients found by a dynamic calibration of the arm, one set per
// joint, in the optional config/DynamicCalibration.json. Read only: the robot
// structure reader copies entry i over the friction model of joint i+1.
#include <vector>

#include "control/filesystem/SerializeInterface.h"
#include "control/filesystem/WorkcellJoint.h"

namespace rc::control {

class DynamicCalibration : public SerializeInterface {
public:
    DynamicCalibration() = default;

    // Writes nothing: the controller never produces this file.
    void toDom(rapidjson::Document& doc) override;
    // One entry per element of "joints_dynamic_calibration", in file order;
    // the list is replaced, so a second read does not pile up stale entries.
    void fromDom(rapidjson::Document& doc) override;

    void setLinkDynamicCalibration(std::vector<WorkcellJoint::JointDynamicCalibration> list);

    std::vector<WorkcellJoint::JointDynamicCalibration> joints;
};

}  // namespace rc::control
