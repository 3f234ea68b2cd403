/*
 * Carries one control mode per joint between JSON requests and the adaptive stiffness document.
 * The set task parses a request into its mode array, and its run() copies the arm's entries into
 * the document and saves it. The get task's run() fills its own array from the document, which
 * toString() then writes out, so a reply built before run() shows the array as it stood.
 */
#include "control/task/param/JointMotionControlModeTasks.h"

#include <algorithm>
#include <stdexcept>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/AdaptiveParam.h"
#include "control/filesystem/FileSystem.h"
#include "control/task/RequestJson.h"
#include "control/task/TaskReplyWriter.h"

namespace rc::control {

namespace {

using Modes = JointMotionControlModes::Modes;

// The arm joints the record and the document both hold.
std::size_t armJoints() {
    const int n = GlobalValue::s_joint_count.load();
    // Leaving here keeps a negative count from turning into a huge size_t in the cast below.
    if (n <= 0) return 0;
    return std::min({static_cast<std::size_t>(n), JointMotionControlModes::kModes,
                     static_cast<std::size_t>(AdaptiveStiffnessParam::kJoints)});
}

std::shared_ptr<AdaptiveStiffnessParam> document() {
    const std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    return fs != nullptr ? fs->getAdaptiveStiffnessParam() : nullptr;
}

}  // namespace

std::string SetJointsMotionControlModeTask::getDescribe() {
    std::string text = "SetJointsMotionControlModeTask:mode:{";
    for (std::size_t i = 0; i < mode.size(); ++i) {
        text += std::to_string(static_cast<int>(mode[i]));
        text += i + 1 < mode.size() ? "," : " ";
    }
    return text;
}

void SetJointsMotionControlModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const RequestJson json(text);
    const rapidjson::Document& doc = json.doc();
    if (!json.parsed() || !doc.IsObject())
        throw std::logic_error("setJointsMotionControlMode: request is not a JSON object");
    // Parsing works on copies, so a throw further down leaves the header, mode and fits as they
    // were.
    Modes read = mode;
    bool readFits = true;
    const auto req = doc.FindMember("req");
    if (req != doc.MemberEnd() && req->value.IsObject()) {
        const auto m = req->value.FindMember("mode");
        if (m != req->value.MemberEnd()) {
            if (!m->value.IsArray()) throw std::logic_error("setJointsMotionControlMode: \"mode\" is not a list");
            const auto& list = m->value;
            // An overlong list does not throw: its leading entries are read and run() ends with
            // ParameterMismatch. A shorter list leaves the remaining joints at their present
            // modes.
            readFits = list.Size() <= read.size();
            for (rapidjson::SizeType i = 0; i < list.Size() && i < read.size(); ++i) {
                // Fractions and strings are refused, but a large integer is narrowed: 255 is
                // stored as -1 and 300 as 44.
                if (!list[i].IsInt64()) throw std::logic_error("setJointsMotionControlMode: a mode is not an integer");
                // The record keeps a byte per joint: the low byte, read as signed.
                read[i] = static_cast<std::int8_t>(static_cast<std::uint8_t>(list[i].GetInt64() & 0xFF));
            }
        }
    }
    applyRequestHeader(header);
    mode = read;
    fits = readFits;
}

void SetJointsMotionControlModeTask::run(void*) {
    if (!fits) {  // only reached when a caller skipped the dispatcher's check
        setToEnd(Task::ParameterMismatch);
        return;
    }
    // Without a document nothing is stored, yet the task still ends Finished.
    if (const std::shared_ptr<AdaptiveStiffnessParam> doc = document()) {
        const std::size_t n = armJoints();
        for (std::size_t i = 0; i < n; ++i) doc->joint_position_control_loop[i] = mode[i];
        (void)doc->saveToFile();  // a failed save raises the document's own file error
    }
    setToEnd(Task::Finished);
}

std::string GetJointsMotionControlModeTask::toString() {
    // The reply counts as a success only once run() has ended the task Finished.
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    auto& w = reply.w;
    w.Key("mode");
    w.StartArray();
    const std::size_t n = armJoints();
    for (std::size_t i = 0; i < n; ++i) w.Int(mode[i]);
    w.EndArray();
    return reply.finish();
}

void GetJointsMotionControlModeTask::run(void*) {
    // Without a document the modes keep their earlier values. Entries past the arm's joints are
    // not touched either.
    if (const std::shared_ptr<AdaptiveStiffnessParam> doc = document()) {
        const std::size_t n = armJoints();
        for (std::size_t i = 0; i < n; ++i)
            mode[i] = static_cast<std::int8_t>(static_cast<std::uint8_t>(doc->joint_position_control_loop[i] & 0xFF));
    }
    setToEnd(Task::Finished);
}

}  // namespace rc::control
