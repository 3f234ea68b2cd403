/*
 * Serves requests about single axes and the axis list by reading or writing the live axis controls
 * and, for a write, the configuration document as well. Each request that carries values is parsed
 * into locals and copied into the task's fields last. The run methods look the axis up by name
 * when they start, so a task holds no axis pointer between calls. The reading tasks leave their
 * result in a field that toString later turns into the reply, so run has to come first for the
 * reply to hold live values.
 */
#include "control/task/eaxis/EAxisParamTasks.h"

#include <cstdio>
#include <vector>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/task/DescribeText.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/eaxis/EAxisTaskSupport.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using eaxistask::findAxis;
using eaxistask::raise;

using v::mbl::PIx2;

// Six decimals, so 0.0000004 reads as 0.000000. The buffer holds 63 characters and the terminator;
// snprintf cuts a longer number, such as 1e100 with its 101 digits before the point, instead of
// writing past the end.
std::string fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

}  // namespace

// ---- "setEAxisParam" ----

std::string setEAxisParamTask::getDescribe() {
    // The text shows the record as requested: its position_bias is the request's, which run does
    // not apply, and derivedVelo is left out.
    const EAxisParam& p = param;
    return "setEAxisParamTask:value:name:" + describetext::shown(name) + ",type" + std::to_string(p.type) + ",mode" +
           std::to_string(p.mode) + ",ref_velo" + fixed(p.ref_velo) + ",ref_acc" + fixed(p.ref_acc) + ",ref_jerk" +
           fixed(p.ref_jerk) + ",max_velo" + fixed(p.max_velo) + ",max_acc" + fixed(p.max_acc) + ",encoder_type" +
           std::to_string(p.encoder_type) + ",encoder_resolution" + std::to_string(p.encoder_resolution) +
           ",position_bias" + fixed(p.position_bias) + ",screw_lead" + fixed(p.screw_lead) + ",invert" +
           (p.invert ? "true" : "false") + ",position_limit[0]" + fixed(p.position_limit[0]) + ",position_limit[1]" +
           fixed(p.position_limit[1]);
}

void setEAxisParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    EAxisParam read;  // the prototype's values: "ref_jerk" keeps 10 when absent
    // The callback fills locals because a key that breaks a rule throws midway; the header, name
    // and param change once the last key has been read.
    readSetupRequest(text, [&](const SetupRequest& req) {
        readName = req.text("name");
        read.type = req.int32("type");
        read.mode = req.int32("mode");
        read.ref_velo = req.number("ref_velo");
        read.ref_acc = req.number("ref_acc");
        if (req.find("ref_jerk") != nullptr) read.ref_jerk = req.number("ref_jerk");
        read.max_velo = req.number("max_velo");
        read.max_acc = req.number("max_acc");
        read.derivedVelo = 0.0;
        read.encoder_type = req.int32("encoder_type");
        read.encoder_resolution = req.uint32("encoder_resolution");
        read.position_bias = req.number("position_bias");
        read.screw_lead = req.number("screw_lead");
        read.invert = req.flag("invert");
        const std::array<double, 2> limit = req.numbers<2>("position_limit");
        read.position_limit = {limit[0], limit[1]};
    });
    applyRequestHeader(header);
    name = std::move(readName);
    param = read;
}

void setEAxisParamTask::run(void*) {
    v::busdevice::EAxisControl* axis = findAxis(name);
    if (axis == nullptr) {
        raise(*this, "Set eaxis parameters error", "Eaxis index over limit");
        setToEnd(Error);
        return;
    }
    // A copy is edited so that param keeps the request's own values. With a live bias of 1.2 and a
    // requested one of 0, the axis and the document both receive 1.2.
    EAxisParam apply = param;
    apply.position_bias = axis->getEAxisParam().position_bias;
    apply.derivedVelo = 0.0;
    axis->setEAxisParam(apply);
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::shared_ptr<EAxisConfig> config = fs->getEAxisConfig();
    config->modifyEAxisParam(name, apply);
    const std::string topology = fs->getSystemSetting()->getTopology();
    if (topology.empty()) {
        raise(*this, "Set eaxis parameters error", "Eaxis config file not exists");
        setToEnd(Error);
        return;
    }
    const std::string path = fs->getParentPath() + "/topology/" + topology + "/eaxis_config.json";
    // saveToFile answers 0 for success. On another value the task ends Error although the axis
    // already has the new record.
    setToEnd(config->saveToFile(path.c_str()) == 0 ? Finished : Error);
}

// ---- "getEAxisParam" ----

void getEAxisParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    readSetupRequest(text, [&](const SetupRequest& req) { readName = req.text("name"); });
    applyRequestHeader(header);
    name = std::move(readName);
}

void getEAxisParamTask::run(void*) {
    v::busdevice::EAxisControl* axis = findAxis(name);
    if (axis == nullptr) {
        raise(*this, "Get eaxis param error", "Target eaxis name not found");
        setToEnd(Error);
        return;
    }
    // Taken as a copy, so toString needs no axis and shows the record as it stood in this run.
    param = axis->getEAxisParam();
    setToEnd(Finished);
}

std::string getEAxisParamTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    auto& w = reply.w;
    // The keys below are written whatever the task's state; until run has found the axis they
    // carry the values param was built with.
    const EAxisParam& p = param;
    w.Key("type");
    w.Int(p.type);
    w.Key("mode");
    w.Int(p.mode);
    w.Key("ref_velo");
    w.Double(p.ref_velo);
    w.Key("ref_acc");
    w.Double(p.ref_acc);
    w.Key("ref_jerk");
    w.Double(p.ref_jerk);
    w.Key("max_velo");
    w.Double(p.max_velo);
    w.Key("max_acc");
    w.Double(p.max_acc);
    w.Key("encoder_type");
    w.Double(static_cast<double>(p.encoder_type));
    w.Key("encoder_resolution");
    w.Uint(p.encoder_resolution);
    w.Key("position_bias");
    // The inverse of the conversion a calibration makes: with a lead of 0.01, a linear axis's bias
    // of 3.1416 goes out as 0.005. The lead is a factor here, so a lead of 0 gives 0 and no
    // division by zero.
    w.Double(p.type == v::busdevice::EAxisControl::kLinear ? p.position_bias * p.screw_lead / PIx2
                                                           : p.position_bias);
    w.Key("screw_lead");
    w.Double(p.screw_lead);
    w.Key("invert");
    w.Bool(p.invert);
    w.Key("position_limit");
    w.StartArray();
    w.Double(p.position_limit[0]);
    w.Double(p.position_limit[1]);
    w.EndArray();
    return reply.finish();
}

// ---- "getEAxisList" ----

void getEAxisListTask::run(void*) {
    // Null entries of the bus list are left out, so a name's place in the reply can be lower than
    // its axis's index on the bus.
    std::vector<std::string> names;
    for (v::busdevice::EAxisControl* axis : eaxistask::busAxes())
        if (axis != nullptr) names.push_back(axis->getName());
    eaxistask::answerNames(*this, names, list);
}

std::string getEAxisListTask::toString() { return eaxistask::namesReply(*this, "eaxis_list", list); }

}  // namespace rc::control
