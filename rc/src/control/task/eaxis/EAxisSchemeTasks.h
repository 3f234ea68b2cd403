#pragma once
// The external-axis scheme tasks (files-and-settings thread, run once):
//   "addEAxisScheme" (23/3): a new, empty scheme of that name joins the
//     configured schemes (at most three; names unique);
//   "deleteEAxisScheme" (23/4): the first configured scheme of that name
//     leaves them; the schemes behind it move up one place;
//   "setEAxisSchemeParam" (23/5): the scheme's slots are bound to the bus
//     axes named in `axis_link` (the last match in bus order wins) and the
//     scheme is given the record, which it may refuse;
//   "getEAxisSchemeParam" (23/11): the record the scheme last accepted;
//   "getEAxisSchemeList" (23/10): the configured schemes' names;
//   "eaxisCalib" (23/12): a scheme's base frame and DH rows from taught
//     points, and its axes' zero offsets, into both documents;
//   "calibEAxisPosBias" (23/13): one axis's zero offset, into the live axis
//     and the document.
// Schemes are looked up by name among the configured ones only, byte for
// byte, first match in list order; virtual schemes are never found.
//
// After each change of the configured schemes, in this order: the robot
// state's external-axis entries are refreshed (commanded positions from the
// axes, the carried base of a valid scheme that carries the robot), the
// virtual schemes are rebuilt, both lists are handed to the arm cycle as a
// whole, the motion controller is reconfigured, and the scheme document
// (<home>/project/<project>/eaxis_scheme_config.json) is saved. An added
// scheme enters the document at once with its empty record, so the
// document always names every configured scheme and survives a restart
// unchanged; a refused record changes neither the document nor the robot
// state.
//
// The calibrations refuse, before anything is written: a name that no
// configured scheme (or no bus axis) carries, a linear axis whose screw
// lead is 0 (its offset would be divided by it), a zero offset that would
// not be finite once added, a scheme slot without an axis, and no selected
// topology. The scheme calibration's DH rows come
// from the solver in metres and degrees and are stored in metres and
// radians.
//
// Error records: category 0, number 0 (code 0x00000000), pause, recorded,
// not archived, no pop-up, texts translated.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the RPC
// service). All "eaxisCalib" tasks share the prototype's solver, used only
// on the files-and-settings thread. Threading: fromString on the creator's
// thread, run and toString on the files-and-settings thread.
#include <array>
#include <memory>
#include <string>

#include "common/CartesianAxes.h"
#include "control/model/EAxisScheme.h"
#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace v::rtl {
class EAxisCalibrate;
}

namespace rc::control {

class addEAxisSchemeTask final : public TaskCopy<addEAxisSchemeTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 3>> {
public:
    std::string getDescribe() override { return "addEAxisSchemeTask:value:,name:" + describetext::shown(name); }
    // "req": "name" (text, required).
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class deleteEAxisSchemeTask final
    : public TaskCopy<deleteEAxisSchemeTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 4>> {
public:
    std::string getDescribe() override { return "deleteEAxisSchemeTask:value:,name:" + describetext::shown(name); }
    // "req": "name" (text, required).
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
};

class setEAxisSchemeParamTask final
    : public TaskCopy<setEAxisSchemeParamTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 5>> {
public:
    using EAxisSchemeParam = EAxisScheme::EAxisSchemeParam;

    std::string getDescribe() override;
    // "req": "name" (text, required), "type", "dof" (0 to 3), "axis_link"
    // (list of at least dof texts, required), "dh" (list of at least dof
    // lists of 4 numbers, required), "base" (list of 6 numbers, required),
    // "install", "auto_enable" (optional). Throws std::logic_error and
    // changes nothing for a request that breaks a rule.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    EAxisSchemeParam param{};
};

class getEAxisSchemeParamTask final
    : public TaskCopy<getEAxisSchemeParamTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 11>> {
public:
    using EAxisSchemeParam = EAxisScheme::EAxisSchemeParam;

    std::string getDescribe() override { return "getEAxisSchemeParamTask:value:name:" + describetext::shown(name); }
    // "req": "name" (text, required).
    void fromString(const std::string& text) override;
    // The base reply, then "type", "dof", "axis_link" (the first dof names),
    // "dh" (all three rows), "base", "install", "auto_enable" in "res".
    std::string toString() override;
    void run(void* context) override;

    std::string name;
    EAxisSchemeParam param{};
};

class getEAxisSchemeListTask final
    : public TaskCopy<getEAxisSchemeListTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 10>> {
public:
    std::string getDescribe() override { return "getEAxisSchemeListTask"; }
    // The base reply, then "eaxis_scheme_list" in "res" ([] before a run).
    std::string toString() override;
    void run(void* context) override;

    std::string list;  // the JSON array text
};

class EAxisCalibrationTask final
    : public TaskCopy<EAxisCalibrationTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 12>> {
public:
    static constexpr int kPointRows = 10;
    static constexpr int kAxisRows = 4;
    static constexpr int kNames = 3;

    EAxisCalibrationTask();
    std::string getDescribe() override { return "EAxisCalibrationTask"; }
    // "req": "name" (text, required), "dof", "type", "install" (integers),
    // "eaxis_name" (at most 3 texts), "zero_eaxis_pos" (at most 3 numbers),
    // "calib_pos" (type 0: at most 10 points of 6 numbers; type 1: element
    // 3 a + j, 3 numbers, for each axis a below dof and each of its points
    // j), "eaxis_pos" (at most 4 rows of 3 numbers). A missing list reads as
    // empty; longer or shorter lists than these are refused.
    void fromString(const std::string& text) override;
    // The base reply, then "eaxis_scheme_base" (6 numbers) in "res".
    std::string toString() override;
    void run(void* context) override;

    std::string name;
    int dof = 1;
    std::array<std::string, kNames> eaxis_name{};
    int type = 0;
    int install = 0;
    std::array<double, kPointRows * kPointRows> calib_pos{};  // (r, c) at r + 10 c
    std::array<double, kAxisRows * 3> eaxis_pos{};            // (a, j) at a + 4 j
    std::array<double, kNames> zero_eaxis_pos{};
    std::array<double, v::common::kCartesianAxes> eaxis_scheme_base{};
    std::shared_ptr<v::rtl::EAxisCalibrate> solver;
};

class CalibEAxisPosBiasTask final
    : public TaskCopy<CalibEAxisPosBiasTask, TaskHelp<wireOf(TaskFamily::kExternalAxis), 13>> {
public:
    std::string getDescribe() override { return "CalibEAxisPosBiasTask"; }
    // "req": "name" (text, required), "calib_pos" (number; absent 0).
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string name;
    double calib_pos = 0.0;  // m for a linear axis, rad otherwise
};

}  // namespace rc::control
