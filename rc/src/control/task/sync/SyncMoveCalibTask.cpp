/*
 * Computes the pose between two robot bases from paired point readings and reports it as six
 * numbers. fromString collects the pairs and marks the task unusable when the lists do not fit;
 * pointsUsable then gates run, which copies the points into the solver's types, calls
 * Dual_Calibration and stores the frame. toString writes the result array whatever the outcome, so
 * run clears it before anything can fail.
 */
#include "control/task/sync/SyncMoveCalibTask.h"

#include <rapidjson/document.h>

#include "common/CartesianAxes.h"

#include <cstdio>

#include "control/base/RCError.h"
#include "control/filesystem/Globalization.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskReplyWriter.h"
#include "mbl/Frame.h"
#include "rtl/calibration/DualCalibration.h"

namespace rc::control {

namespace {

constexpr std::size_t kDetailLimit = 255;

// Reads `count` points (0 = as many as the list has) of `coordinates` numbers
// each; false for anything else.
bool readPoints(const rapidjson::Value& req, const char* key, std::size_t count, std::size_t coordinates,
                std::vector<SyncMoveCalibTask::Point>& out) {
    if (!req.HasMember(key) || !req[key].IsArray()) return false;
    const rapidjson::Value& list = req[key];
    // base_b is read with the length of base_a as count: five points in base_a and seven in base_b
    // give five pairs, and the last two are not looked at. kMaxPoints therefore bounds the points
    // read, not the length of base_b.
    const std::size_t n = count == 0 ? list.Size() : count;
    if (n > SyncMoveCalibTask::kMaxPoints || list.Size() < n) return false;
    out.clear();
    for (rapidjson::SizeType i = 0; i < n; ++i) {
        const rapidjson::Value& p = list[i];
        // The width found in the request has to equal kCoordinates as well, because Point has room
        // for just that many.
        if (!p.IsArray() || p.Size() != coordinates || coordinates != SyncMoveCalibTask::kCoordinates) return false;
        SyncMoveCalibTask::Point point{};
        for (rapidjson::SizeType k = 0; k < p.Size(); ++k) {
            if (!p[k].IsNumber()) return false;
            point[k] = p[k].GetDouble();
        }
        out.push_back(point);
    }
    return true;
}

}  // namespace

SyncMoveCalibTask::SyncMoveCalibTask() : calibration(std::make_shared<v::rtl::DualCalibration>()) {}

bool SyncMoveCalibTask::pointsUsable() const {
    // readable_ starts out true, so points put straight into base_a and base_b count without a
    // call to fromString.
    return readable_ && base_a.size() >= kMinPoints && base_b.size() >= base_a.size();
}

void SyncMoveCalibTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    // The iterative reader: nesting of any depth costs no stack.
    const rapidjson::Document& doc = json.doc();
    const bool parsed = json.parsed();
    std::vector<Point> a;
    std::vector<Point> b;
    bool readable = false;
    if (parsed && doc.IsObject() && doc.HasMember("req") && doc["req"].IsObject()) {
        const rapidjson::Value& req = doc["req"];
        // The coordinates per point are those of the first point of "base_a".
        std::size_t coordinates = 0;
        if (req.HasMember("base_a") && req["base_a"].IsArray() && !req["base_a"].Empty() &&
            req["base_a"][0u].IsArray()) {
            coordinates = req["base_a"][0u].Size();
        }
        // The && makes sure a is filled before its size becomes the count for base_b.
        readable = readPoints(req, "base_a", 0, coordinates, a) && readPoints(req, "base_b", a.size(), coordinates, b);
    }
    applyRequestHeader(header);
    readable_ = readable;
    // An unusable request empties both lists, so points of an earlier one cannot be run.
    base_a = readable ? std::move(a) : std::vector<Point>{};
    base_b = readable ? std::move(b) : std::vector<Point>{};
}

void SyncMoveCalibTask::run(void*) {
    result.fill(0.0);
    if (!pointsUsable() || !calibration) {
        setToEnd(ParameterMismatch);
        return;
    }
    v::rtl::DualCalibration::PointList a;
    v::rtl::DualCalibration::PointList b;
    for (std::size_t i = 0; i < base_a.size(); ++i) {
        v::mbl::Vector3 pa;
        v::mbl::Vector3 pb;
        for (int k = 0; k < v::common::kTranslationAxes; ++k) {
            pa[k] = base_a[i][static_cast<std::size_t>(k)];
            pb[k] = base_b[i][static_cast<std::size_t>(k)];
        }
        a.push_back(pa);
        b.push_back(pb);
    }
    v::mbl::Frame frame;
    const int code = calibration->Dual_Calibration(a, b, frame);
    if (code != 0) {
        const std::string title = Globalization::T("Dual robot calibration error");
        char detail[kDetailLimit + 1];
        std::snprintf(detail, sizeof detail, "%s%i", Globalization::T("Calibration calculation fail, code: ").c_str(),
                      code);
        // The record's reason is kept as the task's error code before the end state is set.
        setErrorCode(
            RCError(0, kErrorCategory, kErrorNumber, title.c_str(), detail, RCError::PAUSE, true, false, "", 0, false)
                .reason());
        setToEnd(Error);
        return;
    }
    // Slots 0 to 2 hold the position and 3 to 5 the fixed-axis angles, the same layout that
    // setSyncMoveCalibTask reads as its value.
    for (int k = 0; k < v::common::kTranslationAxes; ++k) result[static_cast<std::size_t>(k)] = frame.position[k];
    frame.rotation.toRPY(result[3], result[4], result[5], v::mbl::XYZ_FIXED);
    setToEnd(Finished);
}

std::string SyncMoveCalibTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    rapidjson::Writer<rapidjson::StringBuffer>& w = reply.w;
    w.Key("value");
    w.StartArray();
    for (double v : result) w.Double(v);
    w.EndArray();
    return reply.finish();
}

}  // namespace rc::control
