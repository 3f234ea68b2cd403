#pragma once
// What the online friction and stiffness identifiers have learnt, kept across
// restarts in the model's configuration folder:
// AdaptiveFrictionParam.json and AdaptiveStiffnessParam.json. Both documents
// serialise toDom and fromDom on their own lock; the record and get
// operations take none (their one caller saves right after recording).
#include <array>
#include <cstdint>
#include <vector>

#include "common/ArmJoints.h"
#include "control/filesystem/SerializeInterface.h"
#include "kdl/KdlTypes.h"

namespace rc::control {

class AdaptiveFrictionParam : public SerializeInterface {
public:
    static constexpr int kJoints = v::common::kJointSlots;
    static constexpr std::size_t kInitialRecords = 30;
    // One friction record: bin key, first factor, second factor, value.
    using Record = v::kdl::Vector4;
    using List = std::vector<Record>;

    // Every joint starts with 30 zero records.
    AdaptiveFrictionParam();

    // "joint_adaptive_fric" for the first GlobalValue::s_joint_count joints.
    void toDom(rapidjson::Document& doc) override;
    // Replaces the list of every joint the file lists (at most 10); a record
    // item that is missing or not a number reads 0, an element that is not
    // an array leaves that joint's list alone.
    void fromDom(rapidjson::Document& doc) override;

    // `lists` points to the first of 10 lists.
    void recordAdaptiveFricParam(const List* lists);
    void getAdaptiveFricParam(List* lists);

    List lists[kJoints];
};

class AdaptiveStiffnessParam : public SerializeInterface {
public:
    static constexpr int kJoints = v::common::kJointSlots;

    AdaptiveStiffnessParam() = default;

    // "joint_position_control_loop" and "joint_adaptive_siff" for the first
    // GlobalValue::s_joint_count joints.
    void toDom(rapidjson::Document& doc) override;
    // Sets the codes and factors the file lists (at most 10 each); values of
    // the wrong kind keep the slot's value.
    void fromDom(rapidjson::Document& doc) override;

    void recordAdaptiveStiffnessParam(v::kdl::Vector10 stiffness);
    void getAdaptiveStiffnessParam(v::kdl::Vector10& stiffness);

    // Position-control-loop selection per joint; 0 (the drive's configured
    // loop) until a file or a control-mode task sets another.
    std::array<std::int32_t, kJoints> joint_position_control_loop{};
    v::kdl::Vector10 stiffness;  // scale factor per joint, 0 until recorded or read
};

}  // namespace rc::control
