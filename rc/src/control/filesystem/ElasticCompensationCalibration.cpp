#include "control/filesystem/ElasticCompensationCalibration.h"

#include "control/filesystem/FsDetail.h"
#include "control/filesystem/JsonUtil.h"

namespace rc::control {

using namespace jsonutil;

void ElasticCompensationCalibration::toDom(rapidjson::Document& doc) {
    rapidjson::Document& stored = storedDocument();
    doc.CopyFrom(stored, doc.GetAllocator());
}

int ElasticCompensationCalibration::saveToFile(const char*) { return 0; }

void ElasticCompensationCalibration::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    rapidjson::Document& stored = storedDocument();
    stored.CopyFrom(doc, stored.GetAllocator());
    records.clear();
    if (const Value* arr = array(&doc, "elastic_compensation_calibration")) {
        records.reserve(arr->Size());
        for (const Value& e : arr->GetArray()) {
            ElasticCompensationPara p;
            const char* bad = nullptr;
            // The first field that fails is the one named in the error.
            if (!requiredNumbers(member(&e, "delta_dh"), p.delta_dh.data(), 4)) bad = "delta_dh";
            else if (!requiredNumbers(member(&e, "delta_NF"), p.delta_NF.data(), 12)) bad = "delta_NF";
            else if (!requiredNumbers(member(&e, "delta_FL"), p.delta_FL.data(), 8)) bad = "delta_FL";
            if (bad != nullptr) {
                const std::string name = fsdetail::lastOf(getPath());
                fsdetail::throwFileError(2823, "File parse error",
                                         fsdetail::tr("parse ") + name + fsdetail::tr(" file fail") + " (" + bad + ")");
            }
            // Optional, unlike the three arrays: when absent it is zero.
            p.deta_dh_beta = numberOr(member(&e, "deta_dh_beta"), 0.0);
            records.push_back(p);
        }
    }
    check = int32Or(member(&doc, "check"), 0);
}

}  // namespace rc::control
