#pragma once
// The keys of the records inside a joint file, in the order they are written.
// The dynamic calibration document holds the same friction record per joint.
// For the sources of this folder only (it brings rapidjson along).
#include "control/filesystem/JsonUtil.h"
#include "control/filesystem/WorkcellJoint.h"

namespace rc::control::jointkeys {

using Dynamic = WorkcellJoint::JointDynamicCalibration;
using Stiff = WorkcellJoint::StiffParam;
using Temperature = WorkcellJoint::TemperatureModel;
using Reducer = WorkcellJoint::ReducerStiffness;

inline constexpr jsonutil::DoubleField<Dynamic> kDynamicCalibration[] = {
    {"fc", &Dynamic::fc},     {"fv", &Dynamic::fv},     {"fvv", &Dynamic::fvv},
    {"fvvv", &Dynamic::fvvv}, {"tfcp", &Dynamic::tfcp}, {"tfcn", &Dynamic::tfcn},
    {"tfvp", &Dynamic::tfvp}, {"tfvn", &Dynamic::tfvn}, {"th", &Dynamic::th},
};

inline constexpr jsonutil::DoubleField<Stiff> kStiffParam[] = {
    {"kt1", &Stiff::kt1},
    {"kt2", &Stiff::kt2},
    {"kv", &Stiff::kv},
};

inline constexpr jsonutil::DoubleField<Temperature> kTemperatureModel[] = {
    {"a", &Temperature::a},
    {"b", &Temperature::b},
    {"c", &Temperature::c},
    {"d", &Temperature::d},
};

inline constexpr jsonutil::DoubleField<Reducer> kReducerStiffness[] = {
    {"a1", &Reducer::a1}, {"b1", &Reducer::b1}, {"c1", &Reducer::c1}, {"d1", &Reducer::d1}, {"a2", &Reducer::a2},
    {"b2", &Reducer::b2}, {"c2", &Reducer::c2}, {"d2", &Reducer::d2}, {"e", &Reducer::e},
};

}  // namespace rc::control::jointkeys
