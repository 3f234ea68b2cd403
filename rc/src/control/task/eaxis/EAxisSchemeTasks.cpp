/*
 * Edits, reports and calibrates the configured external-axis schemes. The tasks that add, delete
 * or set a scheme change the shared scheme list and then go through one common tail, which
 * refreshes the robot state, hands the new lists to the cycle, re-seeds the motion controller and
 * saves the scheme document, in that order. The reading tasks copy from the list into a field for
 * toString. The calibration tasks check everything that can be refused first, then compute, then
 * write bias values or scheme geometry. Requests are parsed into locals throughout, so one that is
 * refused leaves its task unchanged.
 */
#include "control/task/eaxis/EAxisSchemeTasks.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "busdevice/control/BusControl.h"
#include "busdevice/control/EAxisControl.h"
#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/VirtualEAxisSchemes.h"
#include "control/task/DescribeText.h"
#include "control/task/SetupRequest.h"
#include "control/task/TaskReplyWriter.h"
#include "control/task/eaxis/EAxisTaskSupport.h"
#include "control/task/power/PowerTaskLinks.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "rtl/calibration/EAxisCalibrate.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using v::mbl::frameOf;
using v::mbl::poseOf;
using v::mbl::product;
using v::busdevice::EAxisControl;
using eaxistask::busAxes;
using eaxistask::findAxis;
using eaxistask::raise;
using SchemeList = std::vector<std::shared_ptr<EAxisScheme>>;
using v::common::kCartesianAxes;
using Pose = std::array<double, kCartesianAxes>;

using v::mbl::PI;
using v::mbl::PIx2;
using v::mbl::deg2rad;
// The limit also bounds the robot state's rows: each scheme takes kSlots consecutive entries, so
// scheme 2, slot 1 is entry 7.
constexpr std::size_t kMaxConfiguredSchemes = 3;
constexpr int kSlots = EAxisScheme::kSlots;
constexpr std::int32_t kSerialInstall = 1;

// The place of the first configured scheme called `name`, or -1.
int findScheme(const std::string& name) {
    // Null entries are skipped and the first equal name wins. The place returned holds until the
    // list is next changed, since erasing a scheme moves the later ones down.
    const SchemeList& list = GlobalValue::s_eaxis_scheme_vec;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->getEAxisSchemeName() == name) return static_cast<int>(i);
    return -1;
}

// The robot's base frame (combined pose); zero without a robot model.
Pose robotBase() {
    // The pointer is loaded once and tested, and the frames are used only when the read yields
    // some, so a caller gets a zero pose instead of a failure while the model is not there.
    if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
        if (const auto frames = model->coordinate.read()) return frames->baseCoordinate().getCombineBias();
    }
    return Pose{};
}

// ---- the robot-state refresh after a change ----

enum class Refresh { Add, Set, Delete };

// F(P1) F(P0)^-1 F(B): the base moved by the chain end's displacement from
// the chain at zero.
bool carriedBase(EAxisScheme& scheme, const std::array<double, 3>& q, Pose& out) {
    // With the chain at zero P1 equals P0 and the base comes out unmoved. Without rotation the
    // offsets simply add up: P0 at x = 1, P1 at x = 1.5 and a base at x = 0.2 give 1.5 - 1 + 0.2 =
    // 0.7. When either end pose cannot be had, out is left untouched and the caller keeps the base
    // it has.
    Pose p0{}, p1{};
    if (scheme.getTargetEAxisEndPose({0.0, 0.0, 0.0}, p0) != 0) return false;
    if (scheme.getTargetEAxisEndPose(q, p1) != 0) return false;
    out = poseOf(product(product(frameOf(p1), frameOf(p0).Inverse()), frameOf(robotBase())));
    return true;
}

// Where the axis of a slot stands (0 for a slot without one), read from the
// axis itself: the scheme's own feedback getters belong to the cycle.
double axisPosition(const EAxisScheme& scheme, int slot) {
    EAxisControl* axis = scheme.getEAxis(slot);
    return axis == nullptr ? 0.0 : axis->getPosition();
}

// Brings the robot state's entries into line with the list as it now stands. Add and Set go
// through the slots in use and derive the carried base from them; Add also zeroes velocity and
// acceleration, which Set leaves alone. Delete rereads all three slots of each remaining scheme
// and builds the base anew. Without a robot state nothing is done.
void refreshRobotState(Refresh kind) {
    RobotState* state = GlobalValue::s_robot_state.load(std::memory_order_acquire);
    if (state == nullptr) return;
    const SchemeList& list = GlobalValue::s_eaxis_scheme_vec;
    v::mbl::Frame deleteBase;
    bool anySerial = false;
    for (std::size_t i = 0; i < list.size() && i < kMaxConfiguredSchemes; ++i) {
        EAxisScheme* scheme = list[i].get();
        if (scheme == nullptr) continue;
        // The row follows from the scheme's place, not from its name. After scheme 0 of two is
        // deleted, the other moves from entries 3 to 5 into entries 0 to 2.
        const std::size_t row = static_cast<std::size_t>(kSlots) * i;
        if (kind == Refresh::Delete) {
            // All three slots are written here, whatever the dof, because the row may still hold
            // values of the scheme that stood in this place before; a slot without an axis gets 0.
            for (int j = 0; j < kSlots; ++j)
                state->eaxisCommandPosition[row + static_cast<std::size_t>(j)] = axisPosition(*scheme, j);
            if (scheme->getEAxisSchemeParam().install == kSerialInstall) {
                // End poses are multiplied in list order. Frame products do not commute, so
                // changing the order of the schemes changes the resulting base.
                deleteBase = product(deleteBase, frameOf(scheme->getEAxisSchemeEndPos()));
                anySerial = true;
            }
            continue;
        }
        std::array<double, 3> q{};
        // The cap keeps both q, which has three entries, and the row from being overrun should a
        // scheme report a larger dof.
        const int dof = std::min(scheme->getEAxisSchemeDof(), kSlots);
        for (int j = 0; j < dof; ++j) {
            const std::size_t e = row + static_cast<std::size_t>(j);
            state->eaxisCommandPosition[e] = axisPosition(*scheme, j);
            if (kind == Refresh::Add) {
                state->eaxisCommandVelocity[e] = 0.0;
                state->eaxisCommandAcceleration[e] = 0.0;
            }
            q[static_cast<std::size_t>(j)] = state->eaxisCommandPosition[e];
        }
        Pose base{};
        // A scheme that is not valid or does not carry the robot leaves the base alone, and so
        // does one whose end pose fails. Where several schemes qualify, the last in the list sets
        // the base, since each one overwrites it.
        if (scheme->getEAxisSchemeValidState() && scheme->getEAxisSchemeParam().install == kSerialInstall &&
            carriedBase(*scheme, q, base)) {
            state->eaxisBasePose = base;
            state->eaxisBasePoseQuery = base;
        }
    }
    // With no robot-carrying scheme left the base returns to the zero pose; otherwise the
    // displacement of the deleted scheme would stay in it.
    if (kind == Refresh::Delete) state->eaxisBasePose = anySerial ? poseOf(deleteBase) : Pose{};
}

void configMoveControl() {
    // Without power controllers there is nothing to re-seed and the step is passed over.
    if (PowerControllers* controllers = PowerTaskLinks::controllers()) controllers->configMoveControl();
}

void saveSchemeDocument() {
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // The path is built from the current project at each save, so a project "cell" puts the
    // document in <parent>/project/cell/eaxis_scheme_config.json. The save's result is not handed
    // on: a caller ends Finished on the strength of the change in memory.
    const std::string path =
        fs->getParentPath() + "/project/" + fs->getSystemSetting()->getProject() + "/eaxis_scheme_config.json";
    (void)fs->getEAxisSchemeConfig()->saveToFile(path.c_str());
}

// The steps every change of the configured schemes ends with; the document
// change itself is the caller's, between the controller and the save.
template <class ChangeDocument>
void afterSchemeChange(Refresh kind, ChangeDocument changeDocument) {
    // Must run after the list has been changed, since the refresh and the rebuild both read the
    // list itself. The state comes first so that its positions already match the new layout when
    // the cycle takes the lists. The callback runs before this function returns, so callers may
    // capture their locals by reference.
    refreshRobotState(kind);
    rebuildVirtualEAxisSchemeList();  // hands both lists to the cycle
    // The motion controller is re-seeded in the new layout once the cycle
    // holds the places whose axis changed (without a running cycle nothing
    // is driven, and it is re-seeded at once).
    (void)awaitEAxisSchemeTake(publishedEAxisSchemeRevision());
    configMoveControl();
    changeDocument(*FileSystem::getInstance()->getEAxisSchemeConfig());
    saveSchemeDocument();
}

// The "name" of a request that carries nothing else.
std::string requestName(const std::string& text) {
    std::string name;
    // The callers run this before applyRequestHeader, so a request without a name throws while the
    // task is still as it was.
    readSetupRequest(text, [&](const SetupRequest& req) { name = req.text("name"); });
    return name;
}

// The same six-decimal form as the parameter tasks use: 1.5 gives 1.500000, and text beyond 63
// characters is cut.
std::string fixed(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", v);
    return text;
}

// A list key of a request: must be present and a list.
const rapidjson::Value& requiredList(const SetupRequest& req, const char* key) {
    const rapidjson::Value* v = req.find(key);
    // refuse has to leave by throwing: the line after it dereferences v, which is null for an
    // absent key.
    if (v == nullptr || !v->IsArray()) SetupRequest::refuse(key, "is missing or not a list");
    return *v;
}

// A list key that reads as empty when absent.
const rapidjson::Value* optionalList(const SetupRequest& req, const char* key) {
    // Absence and a wrong type are told apart: a missing key gives null, which the callers take as
    // an empty list, while a present value of another type is refused.
    const rapidjson::Value* v = req.find(key);
    if (v == nullptr) return nullptr;
    if (!v->IsArray()) SetupRequest::refuse(key, "is not a list");
    return v;
}

double numberAt(const rapidjson::Value& list, rapidjson::SizeType i, const char* key) {
    // The size test comes first because rapidjson does not permit indexing past the end of an
    // array. Integers pass as well, since IsNumber covers them and GetDouble converts them. The
    // finite test keeps infinities out of the geometry computed from these values.
    if (i >= list.Size()) SetupRequest::refuse(key, "holds too few values");
    const rapidjson::Value& e = list[i];
    if (!e.IsNumber()) SetupRequest::refuse(key, "holds a value that is not a number");
    const double value = e.GetDouble();
    if (!std::isfinite(value)) SetupRequest::refuse(key, "holds a value that is not finite");
    return value;
}

const rapidjson::Value& listAt(const rapidjson::Value& list, rapidjson::SizeType i, const char* key) {
    if (i >= list.Size()) SetupRequest::refuse(key, "holds too few lists");
    if (!list[i].IsArray()) SetupRequest::refuse(key, "holds a value that is not a list");
    return list[i];
}

void refuseLonger(const rapidjson::Value* list, rapidjson::SizeType most, const char* key) {
    // A null list passes, in keeping with optionalList. Callers use this before copying into fixed
    // arrays, where the number of entries in the request would otherwise set how far the copy
    // writes.
    if (list != nullptr && list->Size() > most) SetupRequest::refuse(key, "holds more values than it has room for");
}

}  // namespace

// ---- "addEAxisScheme" ----

void addEAxisSchemeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName = requestName(text);
    applyRequestHeader(header);
    name = std::move(readName);
}

void addEAxisSchemeTask::run(void*) {
    SchemeList& list = GlobalValue::s_eaxis_scheme_vec;
    // The limit is tested before the name, so with three schemes configured a repeated name is
    // reported as a number over the limit, not as a duplicate.
    if (list.size() >= kMaxConfiguredSchemes) {
        raise(*this, "Add eaxis scheme error", "Eaxis scheme number over limit");
        setToEnd(Error);
        return;
    }
    if (findScheme(name) >= 0) {
        raise(*this, "Add eaxis scheme error", "Eaxis scheme already exists");
        setToEnd(Error);
        return;
    }
    auto scheme = std::make_shared<EAxisScheme>(busAxes(), kSchemeCycleTime);
    scheme->setEAxisSchemeName(name);
    // The record is copied before the scheme is moved into the list, because the local pointer is
    // empty after the move. The document thus receives the same starting values that the listed
    // scheme has.
    const EAxisScheme::EAxisSchemeParam empty = scheme->getEAxisSchemeParam();
    list.push_back(std::move(scheme));
    afterSchemeChange(Refresh::Add,
                      [&](EAxisSchemeConfig& document) { document.modifyEAxisSchemeParam(name, empty); });
    setToEnd(Finished);
}

// ---- "deleteEAxisScheme" ----

void deleteEAxisSchemeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName = requestName(text);
    applyRequestHeader(header);
    name = std::move(readName);
}

void deleteEAxisSchemeTask::run(void*) {
    SchemeList& list = GlobalValue::s_eaxis_scheme_vec;
    if (list.empty()) {
        raise(*this, "Delete eaxis scheme error", "No eaxis scheme exists");
        setToEnd(Error);
        return;
    }
    // The name is resolved to a place first because the refresh after the erase works by place.
    // The document entry, in contrast, is removed by name and does not depend on the shift.
    const int place = findScheme(name);
    if (place < 0) {
        raise(*this, "Delete eaxis scheme error", "Target eaxis scheme not fount");
        setToEnd(Error);
        return;
    }
    // The removed scheme lives on in the cycle's view until the cycle has
    // taken the next one; it is released here, later, never by the cycle.
    list.erase(list.begin() + place);
    afterSchemeChange(Refresh::Delete, [&](EAxisSchemeConfig& document) { document.deleteEAxisSchemeParam(name); });
    setToEnd(Finished);
}

// ---- "setEAxisSchemeParam" ----

std::string setEAxisSchemeParamTask::getDescribe() {
    const EAxisSchemeParam& p = param;
    std::string text = "setEAxisSchemeParamTask:value:,name:" + describetext::shown(name) +
                       ",type:" + std::to_string(p.type) + ",axis_name:{" + describetext::shown(p.axis_name[0]) + "," +
                       describetext::shown(p.axis_name[1]) + "," + describetext::shown(p.axis_name[2]) + "}" +
                       ",base:{";
    for (std::size_t i = 0; i < p.base.size(); ++i) text += (i ? "," : "") + fixed(p.base[i]);
    text += "},dh:{";
    for (std::size_t r = 0; r < p.dh.size(); ++r) {
        text += r ? ",{" : "{";
        for (std::size_t c = 0; c < p.dh[r].size(); ++c) text += (c ? "," : "") + fixed(p.dh[r][c]);
        text += "}";
    }
    // A negative dof is shown as 0; cast directly, -1 would read as 4294967295.
    text += "},dof:" + std::to_string(static_cast<unsigned>(std::max(0, p.dof))) +
            ",install:" + std::to_string(p.install) + ",auto_enable:" + (p.auto_enable ? "1" : "0");
    return text;
}

void setEAxisSchemeParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    EAxisSchemeParam read;  // the prototype's: install 1, auto_enable false
    readSetupRequest(text, [&](const SetupRequest& req) {
        readName = req.text("name");
        read.type = req.int32("type");
        read.dof = req.int32("dof");
        // This has to precede the cast to an unsigned size below, where -1 would become 4294967295
        // and the loops would run past the three slots.
        if (read.dof < 0 || read.dof > kSlots) SetupRequest::refuse("dof", "is not 0 to 3");
        const auto dof = static_cast<rapidjson::SizeType>(read.dof);
        const rapidjson::Value& links = requiredList(req, "axis_link");
        // Only the first dof names and rows are required and read. With dof 2, a third name is
        // ignored and slot 2 keeps its initial value, while a list of one name is refused.
        for (rapidjson::SizeType k = 0; k < dof; ++k) {
            if (k >= links.Size()) SetupRequest::refuse("axis_link", "holds too few names");
            if (!links[k].IsString()) SetupRequest::refuse("axis_link", "holds a value that is not a text");
            // Assigning with the length keeps a name whole even if it contains a zero character.
            read.axis_name[k].assign(links[k].GetString(), links[k].GetStringLength());
        }
        const rapidjson::Value& dh = requiredList(req, "dh");
        for (rapidjson::SizeType k = 0; k < dof; ++k) {
            const rapidjson::Value& row = listAt(dh, k, "dh");
            for (rapidjson::SizeType c = 0; c < 4; ++c) read.dh[k][c] = numberAt(row, c, "dh");
        }
        const rapidjson::Value& base = requiredList(req, "base");
        // Six values are needed whatever the dof; values after the sixth are ignored.
        for (rapidjson::SizeType i = 0; i < kCartesianAxes; ++i) read.base[i] = numberAt(base, i, "base");
        read.install = req.int32("install");
        if (req.find("auto_enable") != nullptr) read.auto_enable = req.flag("auto_enable");
    });
    applyRequestHeader(header);
    name = std::move(readName);
    param = read;
}

void setEAxisSchemeParamTask::run(void*) {
    SchemeList& list = GlobalValue::s_eaxis_scheme_vec;
    if (list.empty()) {
        raise(*this, "Set eaxis scheme parameters error", "No eaxis scheme exists");
        setToEnd(Error);
        return;
    }
    const int place = findScheme(name);
    if (place < 0) {
        raise(*this, "Set eaxis scheme parameters error", "Target eaxis scheme not found");
        setToEnd(Error);
        return;
    }
    // A new scheme takes the listed one's place, so that no listed scheme is
    // ever rewritten: the arm cycle, the slow cycle and the status pages read
    // the listed schemes' records through their views while this thread
    // works. What the cycle keeps in a scheme (the active flag, the commands)
    // it rebuilds from the axes at its first tick with the new view, and a
    // place whose axis changes is held at the axis's position until the
    // set-points follow the new layout.
    auto fresh = std::make_shared<EAxisScheme>(busAxes(), kSchemeCycleTime);
    fresh->setEAxisSchemeName(name);
    // The index passed to setEAxisIndex counts in bus order with null entries included, the same
    // order as the list given to the constructor, so this list must not be filtered or sorted.
    const std::vector<EAxisControl*> axes = busAxes();
    // The slots are bound to their axes before the parameters are set, so the scheme already has
    // its axes when it judges the record. A name that matches no axis leaves its slot unbound.
    for (int k = 0; k < std::min(param.dof, kSlots); ++k) {
        for (std::size_t i = 0; i < axes.size(); ++i) {
            if (axes[i] != nullptr && axes[i]->getName() == param.axis_name[static_cast<std::size_t>(k)])
                (void)fresh->setEAxisIndex(k, static_cast<int>(i));
        }
    }
    // Refused (the scheme raised its reason): the listed scheme stays as it
    // was, and so do the robot state's rows.
    if (fresh->setEAxisSchemeParam(param) != 0) {
        setToEnd(Error);
        return;
    }
    // The one it replaces lives on in the views until the cycles have taken
    // the next ones; it is released here, later, never by a cycle.
    list[static_cast<std::size_t>(place)] = std::move(fresh);
    afterSchemeChange(Refresh::Set,
                      [&](EAxisSchemeConfig& document) { document.modifyEAxisSchemeParam(name, param); });
    setToEnd(Finished);
}

// ---- "getEAxisSchemeParam" ----

void getEAxisSchemeParamTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName = requestName(text);
    applyRequestHeader(header);
    name = std::move(readName);
}

void getEAxisSchemeParamTask::run(void*) {
    // An empty list needs no test of its own, since the lookup then answers -1 and gives the same
    // record as an unknown name.
    const int place = findScheme(name);
    if (place < 0) {
        raise(*this, "Get eaxis scheme parameters error", "Target eaxis scheme not found");
        setToEnd(Error);
        return;
    }
    // A copy of the record, so the reply stays valid if the scheme is later replaced or deleted.
    param = GlobalValue::s_eaxis_scheme_vec[static_cast<std::size_t>(place)]->getEAxisSchemeParam();
    setToEnd(Finished);
}

std::string getEAxisSchemeParamTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    auto& w = reply.w;
    const EAxisSchemeParam& p = param;
    w.Key("type");
    w.Int(p.type);
    w.Key("dof");
    w.Uint(static_cast<unsigned>(std::max(0, p.dof)));
    w.Key("axis_link");
    w.StartArray();
    // The names stop at dof, but the dh rows below are all written. A scheme with dof 1 therefore
    // answers one name beside the full set of rows, and a reader has to take dof to know which
    // rows count.
    for (int k = 0; k < std::min(std::max(0, p.dof), kSlots); ++k) {
        const std::string& n = p.axis_name[static_cast<std::size_t>(k)];
        w.String(n.c_str(), static_cast<rapidjson::SizeType>(n.size()));
    }
    w.EndArray();
    w.Key("dh");
    w.StartArray();
    for (const auto& row : p.dh) {
        w.StartArray();
        for (double v : row) w.Double(v);
        w.EndArray();
    }
    w.EndArray();
    w.Key("base");
    w.StartArray();
    for (double v : p.base) w.Double(v);
    w.EndArray();
    w.Key("install");
    w.Int(p.install);
    w.Key("auto_enable");
    w.Bool(p.auto_enable);
    return reply.finish();
}

// ---- "getEAxisSchemeList" ----

void getEAxisSchemeListTask::run(void*) {
    std::vector<std::string> names;
    for (const std::shared_ptr<EAxisScheme>& scheme : GlobalValue::s_eaxis_scheme_vec)
        if (scheme) names.push_back(scheme->getEAxisSchemeName());
    eaxistask::answerNames(*this, names, list);
}

std::string getEAxisSchemeListTask::toString() {
    return eaxistask::namesReply(*this, "eaxis_scheme_list", list);
}

// ---- "eaxisCalib" ----

namespace {

constexpr int kLinearPointValues = 6;
constexpr int kPositionerPointValues = 3;
constexpr int kAxisPositionValues = 3;

// Points a positioner's axis has: three when it moves the work, two when
// it carries the robot.
int positionerPoints(int install) { return install == 0 ? 3 : install == kSerialInstall ? 2 : 0; }

// Maps the solver's error code to a text for the record. A code without a text gives null, and the
// calibration then ends Error without raising a record here.
const char* solverDetail(int code) {
    switch (code) {
        case v::rtl::EAxisCalibrate::EAXIS_CALIB_DOF: return "The dof of the eaxis exceeds the limit";
        case v::rtl::EAxisCalibrate::EAXIS_CALIB_SHORT_MOVE:
            return "The end movement distance of the robot is less than 100 mm";
        case v::rtl::EAxisCalibrate::EAXIS_CALIB_SMALL_TURN:
            return "The rotation angle of the positioner is less than 30 degrees";
        case v::rtl::EAxisCalibrate::EAXIS_CALIB_FAILED: return "An error occurred during the calculation process";
        default: return nullptr;
    }
}

// The offset of a zero offset in the axis's bias unit: a linear axis's
// distance as its screw's angle. False for a linear axis without a lead.
bool biasOffset(const EAxisControl::EAxisParam& p, double offset, double& out) {
    // With a lead of 0.01, a linear offset of 0.005 becomes 0.005 * 2π / 0.01 = 3.1416. For other
    // types the offset is already in the bias unit and passes as it is. The lead is the divisor,
    // so zero and non-finite leads are turned away first, and out then keeps the caller's value.
    if (p.type != EAxisControl::kLinear) {
        out = offset;
        return true;
    }
    if (p.screw_lead == 0.0 || !std::isfinite(p.screw_lead)) return false;
    out = offset * PIx2 / p.screw_lead;
    return true;
}

constexpr char kCalibError[] = "EAxis scheme calibration error";
constexpr char kSetParamError[] = "Set eaxis parameters error";
constexpr char kNoTopology[] = "Eaxis config file not exists";
constexpr char kNoScrewLead[] = "Eaxis screw lead is zero";
constexpr char kBiasNotFinite[] = "Eaxis position bias not finite";

// The zero offset a calibration leaves in force: one that is not finite
// would put the axis at no position at all, and the document's save would
// refuse it while the reply said success.
bool biasFinite(double bias, double offset) { return std::isfinite(bias + offset); }

}  // namespace

EAxisCalibrationTask::EAxisCalibrationTask() : solver(std::make_shared<v::rtl::EAxisCalibrate>()) {}

// Reads the calibration points into flat tables stored column by column, the layout run unpacks
// again. The four lists are optional, and an absent one leaves its table zero or its names empty.
// How calib_pos is read depends on type and install, so those are read before it; for a type that
// is neither linear nor rotary the list is not looked at.
void EAxisCalibrationTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    // Filled whole before any field of the task changes.
    struct {
        std::string name;
        int dof = 0, type = 0, install = 0;
        std::array<std::string, kNames> eaxis_name{};
        std::array<double, kPointRows * kPointRows> calib_pos{};
        std::array<double, kAxisRows * 3> eaxis_pos{};
        std::array<double, kNames> zero_eaxis_pos{};
    } read;
    readSetupRequest(text, [&](const SetupRequest& req) {
        read.name = req.text("name");
        read.dof = req.int32("dof");
        read.type = req.int32("type");
        read.install = req.int32("install");
        if (const rapidjson::Value* names = optionalList(req, "eaxis_name")) {
            refuseLonger(names, kNames, "eaxis_name");
            for (rapidjson::SizeType i = 0; i < names->Size(); ++i) {
                if (!(*names)[i].IsString()) SetupRequest::refuse("eaxis_name", "holds a value that is not a text");
                read.eaxis_name[i].assign((*names)[i].GetString(), (*names)[i].GetStringLength());
            }
        }
        if (const rapidjson::Value* zeros = optionalList(req, "zero_eaxis_pos")) {
            refuseLonger(zeros, kNames, "zero_eaxis_pos");
            for (rapidjson::SizeType i = 0; i < zeros->Size(); ++i)
                read.zero_eaxis_pos[i] = numberAt(*zeros, i, "zero_eaxis_pos");
        }
        if (const rapidjson::Value* points = optionalList(req, "calib_pos")) {
            if (read.type == EAxisScheme::kLinearScheme) {
                refuseLonger(points, kPointRows, "calib_pos");
                for (rapidjson::SizeType r = 0; r < points->Size(); ++r) {
                    const rapidjson::Value& point = listAt(*points, r, "calib_pos");
                    for (rapidjson::SizeType c = 0; c < kLinearPointValues; ++c)
                        read.calib_pos[r + kPointRows * c] = numberAt(point, c, "calib_pos");
                }
            } else if (read.type == EAxisScheme::kRotaryScheme) {
                // An install that is neither 0 nor 1 gives 0 points per axis; the loop below then
                // does not run and the table stays zero.
                const int perAxis = positionerPoints(read.install);
                // Divided, not multiplied: a peer's dof of 2e9 would overflow.
                if (read.dof < 0 || (perAxis > 0 && read.dof > kPointRows * kPointRows / 3 / perAxis))
                    SetupRequest::refuse("dof", "has no room in the point table");
                for (int a = 0; a < read.dof && perAxis > 0; ++a) {
                    // The earlier test bounds the total only. The table is flat, so an axis number
                    // equal to kPointRows would not fall outside it but land in row 0 of the next
                    // column and overwrite another axis's value.
                    if (a >= kPointRows) SetupRequest::refuse("dof", "has no room in the point table");
                    // The request keeps three places per axis even when only two points are read:
                    // axis 1 starts at list entry 3, and with install 1 entries 3 and 4 are used.
                    // In the table an axis has one row and each point three columns, so axis 1,
                    // point 1, value 2 goes to row 1, column 3 * 1 + 2 = 5.
                    for (int j = 0; j < perAxis; ++j) {
                        const rapidjson::Value& point =
                            listAt(*points, static_cast<rapidjson::SizeType>(3 * a + j), "calib_pos");
                        for (rapidjson::SizeType c = 0; c < kPositionerPointValues; ++c)
                            read.calib_pos[static_cast<std::size_t>(a + kPointRows * (3 * j + static_cast<int>(c)))] =
                                numberAt(point, c, "calib_pos");
                    }
                }
            }
        }
        if (const rapidjson::Value* rows = optionalList(req, "eaxis_pos")) {
            refuseLonger(rows, kAxisRows, "eaxis_pos");
            // Each row present needs three values, also for a scheme with fewer axes. They are
            // stored by column: value 2 of row 1 goes to 1 + 2 * kAxisRows.
            for (rapidjson::SizeType a = 0; a < rows->Size(); ++a) {
                const rapidjson::Value& row = listAt(*rows, a, "eaxis_pos");
                for (rapidjson::SizeType j = 0; j < kAxisPositionValues; ++j)
                    read.eaxis_pos[a + kAxisRows * j] = numberAt(row, j, "eaxis_pos");
            }
        }
    });
    applyRequestHeader(header);
    name = std::move(read.name);
    dof = read.dof;
    eaxis_name = read.eaxis_name;
    type = read.type;
    install = read.install;
    calib_pos = read.calib_pos;
    eaxis_pos = read.eaxis_pos;
    zero_eaxis_pos = read.zero_eaxis_pos;
}

std::string EAxisCalibrationTask::toString() {
    TaskReplyWriter reply(*this, getTaskState() == Finished);
    reply.w.Key("eaxis_scheme_base");
    reply.w.StartArray();
    for (double v : eaxis_scheme_base) reply.w.Double(v);
    reply.w.EndArray();
    return reply.finish();
}

// Solves for the scheme's base and dh rows from the points in the request and writes them, with
// the zero offsets, into the two documents. The live axis records and the listed schemes are not
// changed here. The checks, the solver and the writes follow one another strictly, so a run that
// ends Error has written neither document.
void EAxisCalibrationTask::run(void*) {
    // Every scheme of that name, and every axis of theirs, is checked before
    // anything is written: a refusal leaves both documents as they were.
    std::vector<EAxisScheme*> schemes;
    for (const std::shared_ptr<EAxisScheme>& s : GlobalValue::s_eaxis_scheme_vec)
        if (s && s->getEAxisSchemeName() == name) schemes.push_back(s.get());
    if (schemes.empty()) {
        raise(*this, kCalibError, "Target eaxis scheme not found");
        setToEnd(Error);
        return;
    }
    for (EAxisScheme* s : schemes) {
        // The loop goes by the scheme's own dof. The write loop further down relies on it: there
        // the axes are used without a null test and the result of biasOffset is dropped, because
        // each slot has passed here.
        for (int j = 0; j < s->getEAxisSchemeDof(); ++j) {
            const EAxisControl* axis = s->getEAxis(j);
            double offset = 0.0;
            if (axis == nullptr) {
                raise(*this, kCalibError, "Target external axis not exist");
                setToEnd(Error);
                return;
            }
            // The lead comes from the live axis record, while the bias the offset is added to
            // comes from the document. The index is capped because the dof is not limited to
            // kSlots in this loop.
            if (!biasOffset(axis->getEAxisParam(), zero_eaxis_pos[static_cast<std::size_t>(std::min(j, kNames - 1))],
                            offset)) {
                raise(*this, kCalibError, kNoScrewLead);
                setToEnd(Error);
                return;
            }
            // Read without adding an entry: a refusal leaves the document as it was.
            const std::shared_ptr<EAxisConfig> axes = FileSystem::getInstance()->getEAxisConfig();
            const double bias =
                axes->findEAxis(axis->getName()) ? axes->getEAxisParam(axis->getName()).position_bias : 0.0;
            if (!biasFinite(bias, offset)) {
                raise(*this, kCalibError, kBiasNotFinite);
                setToEnd(Error);
                return;
            }
        }
    }
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    // Asked before solving, since the axis document's path needs the topology's name and the
    // writes must not begin without it.
    const std::string topology = fs->getSystemSetting()->getTopology();
    if (topology.empty()) {
        setErrorCode(RCError(0, 0, 0, kSetParamError, kNoTopology, RCError::PAUSE, true, false, "", 0, false).reason());
        setToEnd(Error);
        return;
    }

    v::rtl::EAxisCalibrate& cal = *solver;
    // The solver object is kept by the task, so it is initialised at the start of each run and a
    // second run does not build on the first one's data.
    cal.init();
    // The solver gets the inverse of the robot's base pose: a base at x = 0.2 without rotation is
    // passed as x = -0.2. Without a robot model the base is zero and so is its inverse.
    const Pose reference = poseOf(frameOf(robotBase()).Inverse());
    v::mbl::Vector6 referenceVector;
    for (int i = 0; i < kCartesianAxes; ++i) referenceVector[i] = reference[static_cast<std::size_t>(i)];
    // Unpacks the flat arrays with the index fromString used, row + rows * column. The two must
    // change together, or rows and columns would be swapped without an error.
    v::rtl::EAxisCalibrate::AxisPositionTable positions;
    for (int a = 0; a < kAxisRows; ++a)
        for (int j = 0; j < 3; ++j) positions(a, j) = eaxis_pos[static_cast<std::size_t>(a + kAxisRows * j)];
    v::rtl::EAxisCalibrate::PointTable points;
    for (int r = 0; r < kPointRows; ++r)
        for (int c = 0; c < kPointRows; ++c) points(r, c) = calib_pos[static_cast<std::size_t>(r + kPointRows * c)];
    const int status = cal.execute(dof, static_cast<v::tpl::EAxisSchemeInstall>(install),
                                   static_cast<v::tpl::EAxisSchemeType>(type), referenceVector, positions, points);
    // Success is judged by execute's return value, and the text by getError. A failure without a
    // text still ends the task here, before a document is touched.
    if (status != 0) {
        if (const char* detail = solverDetail(cal.getError())) raise(*this, kCalibError, detail);
        setToEnd(Error);
        return;
    }
    v::mbl::Frame base;
    v::rtl::EAxisCalibrate::DhRows rows;
    cal.getDHResult(base, rows);
    const Pose basePose = poseOf(base);

    std::shared_ptr<EAxisConfig> axisDocument = fs->getEAxisConfig();
    std::shared_ptr<EAxisSchemeConfig> schemeDocument = fs->getEAxisSchemeConfig();
    const std::string axisPath = fs->getParentPath() + "/topology/" + topology + "/eaxis_config.json";
    for (EAxisScheme* s : schemes) {
        const int schemeDof = std::min(s->getEAxisSchemeDof(), kSlots);
        for (int j = 0; j < schemeDof; ++j) {
            const EAxisControl* axis = s->getEAxis(j);
            // The offset is added to the bias in the document, not put in its place. With a bias
            // of 1.0, a zero offset of 0.005 and a lead of 0.01, the new bias is 1.0 + 3.1416 =
            // 4.1416.
            EAxisControl::EAxisParam entry = axisDocument->getEAxisParam(axis->getName());
            double offset = 0.0;
            (void)biasOffset(axis->getEAxisParam(), zero_eaxis_pos[static_cast<std::size_t>(j)], offset);
            entry.position_bias += offset;
            axisDocument->modifyEAxisParam(axis->getName(), entry);
            (void)axisDocument->saveToFile(axisPath.c_str());
        }
        // Starts from the stored record, so type, install, names and the rows beyond this scheme's
        // dof are kept; the base and the rows in use are replaced.
        EAxisScheme::EAxisSchemeParam entry = schemeDocument->getEAxisSchemeParam(name);
        entry.base = basePose;
        // The solver's rows are in metres and degrees.
        for (int j = 0; j < schemeDof; ++j) {
            const v::rtl::EAxisCalibrate::DhRow& row = rows[static_cast<std::size_t>(j)];
            // Elements 1 and 3 are the angles, so a solver value of 90 is stored as 1.5708;
            // elements 0 and 2 are lengths and are copied.
            entry.dh[static_cast<std::size_t>(j)] = {row[0], row[1] * deg2rad, row[2], row[3] * deg2rad};
        }
        schemeDocument->modifyEAxisSchemeParam(name, entry);
        saveSchemeDocument();
    }
    // Set last, so the reply's base is the new one only after the document changes have been made.
    eaxis_scheme_base = basePose;
    setToEnd(Finished);
}

// ---- "calibEAxisPosBias" ----

void CalibEAxisPosBiasTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    std::string readName;
    double readPos = 0.0;
    readSetupRequest(text, [&](const SetupRequest& req) {
        readName = req.text("name");
        readPos = req.number("calib_pos");
        // Finite here does not mean finite later: scaling by 2π and a small lead can still
        // overflow, which run catches before it writes.
        if (!std::isfinite(readPos)) SetupRequest::refuse("calib_pos", "is not finite");
    });
    applyRequestHeader(header);
    name = std::move(readName);
    calib_pos = readPos;
}

// Shifts one axis's bias by calib_pos and, unlike the scheme calibration, puts the result into the
// live axis as well as the document. The shift adds to the bias in force: for a rotary axis with
// bias 0.1 a calib_pos of 0.2 gives 0.3, and running the same request again gives 0.5. All
// refusals come before the first write.
void CalibEAxisPosBiasTask::run(void*) {
    EAxisControl* axis = findAxis(name);
    if (axis == nullptr) {
        raise(*this, kSetParamError, "Eaxis index over limit");
        setToEnd(Error);
        return;
    }
    std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
    std::shared_ptr<EAxisConfig> document = fs->getEAxisConfig();
    // The stored record is preferred, and the live one stands in when the document has no entry.
    // The whole record p is written back to both, so after this the live axis also takes the
    // document's other parameters, not just its bias.
    EAxisControl::EAxisParam p = document->findEAxis(name) ? document->getEAxisParam(name) : axis->getEAxisParam();
    double offset = 0.0;
    if (!biasOffset(p, calib_pos, offset)) {
        raise(*this, kSetParamError, kNoScrewLead);
        setToEnd(Error);
        return;
    }
    const std::string topology = fs->getSystemSetting()->getTopology();
    if (topology.empty()) {
        setErrorCode(RCError(0, 0, 0, kSetParamError, kNoTopology, RCError::PAUSE, true, false, "", 0, false).reason());
        setToEnd(Error);
        return;
    }
    // Catches an offset that overflowed in the conversion as well as a sum that does, while the
    // axis and the document still hold the old bias.
    if (!biasFinite(p.position_bias, offset)) {
        raise(*this, kSetParamError, kBiasNotFinite);
        setToEnd(Error);
        return;
    }
    p.position_bias += offset;
    axis->setEAxisParam(p);
    document->modifyEAxisParam(name, p);
    (void)document->saveToFile((fs->getParentPath() + "/topology/" + topology + "/eaxis_config.json").c_str());
    setToEnd(Finished);
}

}  // namespace rc::control
