/*
 * Converts the list of link corrections to JSON and back, and lets other threads replace or copy
 * it. Reading, writing, replacing and copying the list all take the lock from domMutex(), so a
 * copy taken through linkKinematicCalibration() never shows a half-read list.
 */
#include "control/filesystem/KinematicCalibration.h"

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

using namespace jsonutil;

void KinematicCalibration::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    Allocator& a = doc.GetAllocator();
    Value list(rapidjson::kArrayType);
    list.Reserve(static_cast<rapidjson::SizeType>(links.size()), a);
    for (const auto& l : links) {
        Value e(rapidjson::kObjectType);
        e.AddMember("delta_dh", doubles(l.delta_dh.data(), 4, a), a);
        addDouble(e, "delta_dh_beta", l.delta_dh_beta, a);
        addDouble(e, "pos_bias", l.pos_bias, a);
        list.PushBack(e, a);
    }
    doc.AddMember("links_kinematic_calibration", list, a);
    // The held `check` is not consulted: a file read with 3 keeps 3 in memory and is written back
    // with 0.
    addInt(doc, "check", 0, a);
}

void KinematicCalibration::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    // The stored document and `links` change before the entries are checked. If the third entry is
    // bad, the first two stay in `links`, and `check` keeps its earlier value.
    rapidjson::Document& stored = storedDocument();
    stored.CopyFrom(doc, stored.GetAllocator());
    // Cleared ahead of the lookup, so a document without the array leaves an empty list, not the
    // previous one.
    links.clear();
    if (const Value* arr = array(&doc, "links_kinematic_calibration")) {
        links.reserve(arr->Size());
        for (const Value& e : arr->GetArray()) {
            LinkKinematicCalibration l;
            if (!requiredNumbers(member(&e, "delta_dh"), l.delta_dh.data(), 4)) {
                const std::string name = fsdetail::lastOf(getPath());
                fsdetail::throwFileError(2823, "File parse error",
                                         fsdetail::tr("parse ") + name + fsdetail::tr(" file fail") + " (delta_dh)");
            }
            // Unlike "delta_dh", these two are optional and count as a zero correction.
            l.delta_dh_beta = numberOr(member(&e, "delta_dh_beta"), 0.0);
            l.pos_bias = numberOr(member(&e, "pos_bias"), 0.0);
            links.push_back(l);
        }
    }
    check = int32Or(member(&doc, "check"), 0);
}

void KinematicCalibration::setLinkKinematicCalibration(std::vector<LinkKinematicCalibration> list) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    links = std::move(list);
}

std::vector<KinematicCalibration::LinkKinematicCalibration> KinematicCalibration::linkKinematicCalibration() const {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    return links;
}

}  // namespace rc::control
