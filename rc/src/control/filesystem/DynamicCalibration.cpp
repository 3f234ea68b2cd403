/*
 * Reads the per-joint coefficients of a dynamic calibration into a new list, which takes the place
 * of joints only once it is complete. The setter replaces the same list under the document lock.
 */
#include "control/filesystem/DynamicCalibration.h"

#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/WorkcellJointKeys.h"

namespace rc::control {

using namespace jsonutil;

void DynamicCalibration::toDom(rapidjson::Document&) {}

void DynamicCalibration::fromDom(rapidjson::Document& doc) {
    std::vector<WorkcellJoint::JointDynamicCalibration> list;
    if (const Value* arr = array(&doc, "joints_dynamic_calibration")) {
        list.reserve(arr->Size());
        for (const Value& e : arr->GetArray()) {
            const Value* d = object(&e, "dynamic_calibration");
            WorkcellJoint::JointDynamicCalibration c;
            readDoubles(d, c, jointkeys::kDynamicCalibration);
            // Pushed for every element, whatever it holds: entry i belongs to joint i+1, so
            // skipping one would shift all later joints.
            list.push_back(c);
        }
    }
    joints = std::move(list);
}

void DynamicCalibration::setLinkDynamicCalibration(std::vector<WorkcellJoint::JointDynamicCalibration> list) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    joints = std::move(list);
}

}  // namespace rc::control
