#pragma once
// The external-axis parameter tasks (files-and-settings thread, run once):
//   "setEAxisParam" (23/0): a new parameter record into the live axis
//     control of that name and into the external-axis configuration
//     document, which is saved to <home>/topology/<topology>/eaxis_config.json;
//   "getEAxisParam" (23/9): the live record of one axis, in the reply;
//   "getEAxisList" (23/8): the names of every external axis on the bus, in
//     bus order, in the reply ("eaxis_list").
// Axes are looked up by name in a copy of the bus control's list of
// external-axis controls, byte for byte (case-sensitive), first match in bus
// order.
//
// "setEAxisParam" never applies the request's "position_bias": the axis keeps
// the bias it has (the document's at start-up, or a calibration's), so a
// stale user-interface form cannot undo a calibration. Its derived velocity is
// the control's own. It changes no scheme and does not reconfigure the
// motion controller.
//
// Error records: category 0, number 0 (code 0x00000000), pause, recorded,
// not archived, no pop-up, texts translated:
//   "Set eaxis parameters error" / "Eaxis index over limit" (no such axis;
//     nothing changes), / "Eaxis config file not exists" (no topology
//     selected: the live control and the document in memory keep the new
//     record, no file is written);
//   "Get eaxis param error" / "Target eaxis name not found";
//   "Get eaxis list error" / "Eaxis list parse error".
// A document save that fails ends the task Error; the save raises its own
// record.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the RPC
// service). Threading: fromString on the creator's thread, run and
// toString on the files-and-settings thread and, once ended, the creator's.
// The live record is replaced as a whole while the arm cycle may read it
// (its limit monitor): one tick may see old and new fields side by side.
#include <memory>
#include <string>

#include "busdevice/control/EAxisControl.h"
#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class setEAxisParamTask final : public TaskCopy<setEAxisParamTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 0>> {
public:
    using EAxisParam = v::busdevice::EAxisControl::EAxisParam;

    std::string getDescribe() override;
    // "req": "name" (text, required), "type", "mode", "ref_velo", "ref_acc",
    // "ref_jerk" (optional: absent keeps 10), "max_velo", "max_acc",
    // "encoder_type", "encoder_resolution", "position_bias", "screw_lead",
    // "invert", "position_limit" (list of at least 2, required). Throws
    // std::logic_error and changes nothing for a request that breaks a rule.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    EAxisParam param{};
};

class getEAxisParamTask final : public TaskCopy<getEAxisParamTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 9>> {
public:
    using EAxisParam = v::busdevice::EAxisControl::EAxisParam;

    std::string getDescribe() override { return "getEAxisParamTask:value:,name:" + describetext::shown(name); }
    // "req": "name" (text, required).
    void fromString(const std::string& text) override;
    // The base reply, then in "res" the record's keys; "position_bias" of a
    // linear axis (type 0) in metres, bias × screw_lead / 2π.
    std::string toString() override;
    void run(void* context) override;

    std::string name;
    EAxisParam param{};
};

class getEAxisListTask final : public TaskCopy<getEAxisListTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 8>> {
public:
    std::string getDescribe() override { return "getEAxisListTask"; }
    // The base reply, then "eaxis_list" in "res" ([] before a successful run).
    std::string toString() override;
    void run(void* context) override;

    std::string list;  // the JSON array text
};

}  // namespace rc::control
