#include "control/filesystem/DynamicCalibration.h"

#include "control/filesystem/JsonUtil.h"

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
            c.fc = numberOr(member(d, "fc"), 0.0);
            c.fv = numberOr(member(d, "fv"), 0.0);
            c.fvv = numberOr(member(d, "fvv"), 0.0);
            c.fvvv = numberOr(member(d, "fvvv"), 0.0);
            c.tfcp = numberOr(member(d, "tfcp"), 0.0);
            c.tfcn = numberOr(member(d, "tfcn"), 0.0);
            c.tfvp = numberOr(member(d, "tfvp"), 0.0);
            c.tfvn = numberOr(member(d, "tfvn"), 0.0);
            c.th = numberOr(member(d, "th"), 0.0);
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
