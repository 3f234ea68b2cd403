/*
 * Converts the learnt friction records and stiffness factors to and from JSON, and copies them in
 * and out for the code that learns them. Writing covers only the joints the arm has, while reading
 * takes as many as the file lists, up to the fixed capacity. Joints a file does not mention keep
 * their values. The conversions hold domMutex; the plain copies do not, so their callers must keep
 * them from overlapping with a load.
 */
#include "control/filesystem/AdaptiveParam.h"

#include "control/filesystem/JsonUtil.h"
#include "control/base/GlobalValue.h"

namespace rc::control {

using namespace jsonutil;

namespace {

// Joints written: the arm's joint count, within the documents' capacity.
int writtenJoints(int capacity) {
    // Loaded once, so that the checks and the result use the same value. With a capacity of 10, a
    // count of 7 gives 7, -1 gives 0 and 12 gives 10.
    const int n = GlobalValue::s_joint_count.load();
    return n < 0 ? 0 : (n > capacity ? capacity : n);
}

}  // namespace

AdaptiveFrictionParam::AdaptiveFrictionParam() {
    for (List& l : lists) l.assign(kInitialRecords, Record());
}

void AdaptiveFrictionParam::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    Value joints(rapidjson::kArrayType);
    const int n = writtenJoints(kJoints);
    for (int j = 0; j < n; ++j) {
        Value list(rapidjson::kArrayType);
        list.Reserve(static_cast<rapidjson::SizeType>(lists[j].size()), a);
        for (const Record& r : lists[j]) list.PushBack(doubles(r.data(), 4, a), a);
        joints.PushBack(list, a);
    }
    doc.AddMember("joint_adaptive_fric", joints, a);
}

void AdaptiveFrictionParam::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    const Value* joints = array(&doc, "joint_adaptive_fric");
    // Without the array the lists in memory stay as they are.
    if (joints == nullptr) return;
    const std::size_t n = joints->Size() < kJoints ? joints->Size() : static_cast<std::size_t>(kJoints);
    for (std::size_t j = 0; j < n; ++j) {
        const Value& records = (*joints)[static_cast<rapidjson::SizeType>(j)];
        if (!records.IsArray()) continue;
        // Built aside and moved in whole, so the joint ends up with as many records as the file
        // gives, be it none or more than the initial 30.
        List list;
        list.reserve(records.Size());
        for (const Value& r : records.GetArray()) {
            Record rec;
            // An element that is not an array is still pushed, as a zero record, so the records
            // after it keep their positions.
            if (r.IsArray()) numbersAsFar(&r, rec.data(), 4);
            list.push_back(rec);
        }
        lists[j] = std::move(list);
    }
}

void AdaptiveFrictionParam::recordAdaptiveFricParam(const List* from) {
    if (from == nullptr) return;
    // Copies all kJoints lists whatever the arm's joint count, so the caller's array must be that
    // long.
    for (int j = 0; j < kJoints; ++j) lists[j] = from[j];
}

void AdaptiveFrictionParam::getAdaptiveFricParam(List* to) {
    if (to == nullptr) return;
    for (int j = 0; j < kJoints; ++j) to[j] = lists[j];
}

void AdaptiveStiffnessParam::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    // One count for both arrays, so they cover the same joints even if the global count changes
    // meanwhile.
    const int n = writtenJoints(kJoints);
    Value codes(rapidjson::kArrayType);
    for (int j = 0; j < n; ++j) codes.PushBack(Value().SetInt(joint_position_control_loop[j]), a);
    doc.AddMember("joint_position_control_loop", codes, a);
    doc.AddMember("joint_adaptive_siff", doubles(stiffness.data(), static_cast<std::size_t>(n), a), a);
}

void AdaptiveStiffnessParam::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    if (const Value* codes = array(&doc, "joint_position_control_loop")) {
        const std::size_t n = codes->Size() < kJoints ? codes->Size() : static_cast<std::size_t>(kJoints);
        // Codes are set by position; joints past the end of the file's array keep theirs.
        for (std::size_t j = 0; j < n; ++j)
            int32(&(*codes)[static_cast<rapidjson::SizeType>(j)], joint_position_control_loop[j]);
    }
    numbersAsFar(array(&doc, "joint_adaptive_siff"), stiffness.data(), kJoints);
}

void AdaptiveStiffnessParam::recordAdaptiveStiffnessParam(v::kdl::Vector10 s) { stiffness = s; }

void AdaptiveStiffnessParam::getAdaptiveStiffnessParam(v::kdl::Vector10& s) { s = stiffness; }

}  // namespace rc::control
