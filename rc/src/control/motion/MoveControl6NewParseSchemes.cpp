// The external-axis part every move package carries, and the frames of a
// Cartesian move that names its own tool and work object.
//
// Shared by the parsers: schemeRecords (schemes held where they are; jog,
// Cartesian replay and work-object moves), onlineSchemeRecords (jog moves),
// schemeTargets / singleSchemeTarget (moves that drive named schemes),
// schemeWobj (the work object carried by a scheme) and cartesianFrames (tool,
// work object, base and the start pose in the move's frames). The error
// report, the blend-radius check and the hand-over of trigger operations are
// refuse / refuseBlend / handOverOps.
//
// Each axis's table is written whole: the columns in use hold positions and
// the rest is zero, so that no earlier move's values survive a converted
// table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "kdl/RobotSolver.h"
#include "mbl/Constants.h"
#include "mbl/Frame.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::busdevice::EAxisControl;
using v::mbl::rad2deg;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr std::uint32_t kEAxisNotEnabledNumber = Steps::kEAxisMoveError;
constexpr char kEAxisMessage[] = "Eaxis move error";
constexpr char kEAxisNotEnabled[] = "Eaxis is not enabled";
constexpr char kEAxisBeyondLimit[] = "Eaxis target over position limit";
// Work objects named so are the world or the robot base: the task's frame is
// taken as it is and the robot model keeps its user frame.
constexpr char kWorldFrame[] = "world";
constexpr char kBaseFrame[] = "base";
// A work object carried by scheme S is named this followed by S's name.
constexpr char kSchemeWobjPrefix[] = "Wobjbasedon";
constexpr std::size_t kUserCoordinate = 0;
// Schemes whose chain end carries work objects (not the robot).
constexpr std::int32_t kInstallApart = 0;
constexpr int kSlots = EAxisScheme::kSlots;
constexpr int kPathPoints = v::tpl::kMaxPathPoints;

// mm for a linear axis, degrees for every other kind.
double unitOf(std::int32_t axisType) { return axisType == EAxisControl::kLinear ? v::mbl::m2mm : rad2deg; }

int packagedSchemes() {
    return static_cast<int>(std::min<std::size_t>(slowEAxisSchemeLists().configuredCount, v::rtl::kPackageSchemes));
}

double* axisRow(v::rtl::trajPlanPackage& package, int s, int k) {
    return package.path_params.row(v::tpl::kFirstEAxisRow + kSlots * s + k);
}

void clearSchemes(v::rtl::trajPlanPackage& package) {
    package.eaxis_scheme_count = packagedSchemes();
    for (int s = 0; s < v::rtl::kPackageSchemes; ++s) {
        package.eaxis_schemes[s].clear();
        package.eaxis_scheme_used[s] = false;
    }
}

// Base, type and install of a scheme's record.
void mounting(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme) {
    const EAxisScheme::EAxisSchemeParam& p = scheme.getEAxisSchemeParam();
    for (int c = 0; c < kCartesianAxes; ++c)
        record.base[c] = p.base[static_cast<std::size_t>(c)] * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    record.type = p.type;
    record.install = p.install;
}

void header(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme) {
    record.name = scheme.getEAxisSchemeName();
    record.dof = scheme.getEAxisSchemeDof();
    mounting(record, scheme);
    record.active = 1;
}

// Type and DH row of a present axis.
void axisKind(v::tpl::EAxisSchemeParams& record, const EAxisScheme& scheme, int k, const EAxisControl& axis) {
    record.axes[k].axisType = axis.getEAxisParam().type;
    for (int c = 0; c < 4; ++c) record.dh[k][c] = scheme.getEAxisSchemeParam().dh[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
}

// `value` in columns 0 to columns - 1, zero beyond.
void fillRow(double* row, int columns, double value) {
    const int n = std::clamp(columns, 0, kPathPoints);
    std::fill(row, row + n, value);
    std::fill(row + n, row + kPathPoints, 0.0);
}

void scaleRow(double* row, double unit) {
    for (int c = 0; c < kPathPoints; ++c) row[c] *= unit;
}

void referenceLimits(v::tpl::SingleMotionInput& m, const EAxisControl::EAxisParam& p, double vmax, double unit) {
    m.vmax = vmax * unit;
    m.amax = p.ref_acc * unit;
    m.jmax = p.ref_jerk * unit;
}

// Start state, position limits and limits of a driven (or drivable) axis.
void drivenAxis(v::tpl::EAxisSchemeAxis& a, const v::rtl::EAxisSchemeState& st, int k,
                const EAxisControl::EAxisParam& p, double vmax) {
    const double unit = unitOf(p.type);
    a.motion.p0 = st.pos(k) * unit;
    a.motion.v0 = st.vel(k) * unit;
    a.motion.a0 = st.acc(k) * unit;
    referenceLimits(a.motion, p, vmax, unit);
    a.positionLimit[0] = p.position_limit[0];
    a.positionLimit[1] = p.position_limit[1];
}

bool enabled(const EAxisControl& axis) { return axis.getAxisStatus() == EAxisControl::Enabled; }

// Slot k of scheme s: an absent axis's row is zeroed and nullptr returned; a
// present axis gets its type and DH row, and its row `position` (m or rad)
// in columns 0 to `columns` - 1.
const EAxisControl* slotRow(v::rtl::trajPlanPackage& package, v::tpl::EAxisSchemeParams& record,
                            const EAxisScheme& scheme, int s, int k, int columns, double position, double*& row) {
    row = axisRow(package, s, k);
    const EAxisControl* axis = scheme.getEAxis(k);
    if (axis == nullptr) {
        fillRow(row, 0, 0.0);
        return nullptr;
    }
    axisKind(record, scheme, k, *axis);
    fillRow(row, columns, position);
    return axis;
}

// First entry of the task's list that names the scheme, or -1.
int listed(const MoveData& data, const EAxisScheme& scheme) {
    const std::string name = scheme.getEAxisSchemeName();
    const auto it = std::find(data.eaxis_scheme_name.begin(), data.eaxis_scheme_name.end(), name);
    return it == data.eaxis_scheme_name.end() ? -1 : static_cast<int>(it - data.eaxis_scheme_name.begin());
}

double namedSpeed(double speed, const EAxisControl::EAxisParam& p) {
    return speed >= Steps::kMinEAxisSpeed ? speed : p.ref_velo;
}

v::mbl::Vector6 mmDeg(const std::array<double, kCartesianAxes>& pose) {
    v::mbl::Vector6 out;
    for (int c = 0; c < kCartesianAxes; ++c)
        out(c) = pose[static_cast<std::size_t>(c)] * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    return out;
}

v::mbl::Frame frameOf(const std::array<double, kCartesianAxes>& pose) {
    v::mbl::Vector6 v;
    for (int c = 0; c < kCartesianAxes; ++c) v(c) = pose[static_cast<std::size_t>(c)];
    return v::mbl::Frame::fromCartVector(v, v::mbl::XYZ_FIXED);
}

}  // namespace

const EAxisScheme* MoveControl6NewParseSteps::validScheme(int s) {
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    if (s < 0 || static_cast<std::size_t>(s) >= view.configuredCount) return nullptr;
    const EAxisScheme* scheme = view.configured[static_cast<std::size_t>(s)];
    return scheme != nullptr && scheme->getEAxisSchemeValidState() ? scheme : nullptr;
}

bool MoveControl6NewParseSteps::schemeAxesEnabled(const EAxisScheme& scheme) {
    for (int k = 0; k < kSlots; ++k) {
        const EAxisControl* axis = scheme.getEAxis(k);
        if (axis != nullptr && !enabled(*axis)) return false;
    }
    return true;
}

int MoveControl6NewParseSteps::refuseEAxisDisabled() {
    return refuse(kEAxisNotEnabledNumber, kEAxisMessage, kEAxisNotEnabled, true);
}

int MoveControl6NewParseSteps::checkEAxisTarget(const EAxisControl& axis, double target) {
    const std::array<double, 2>& limit = axis.getEAxisParam().position_limit;
    const double lower = std::min(limit[0], limit[1]);
    const double upper = std::max(limit[0], limit[1]);
    // Written so that a target that is no number fails too.
    if (target >= lower && target <= upper) return 0;
    return refuseJoined(kEAxisNotEnabledNumber, kEAxisMessage, kEAxisBeyondLimit, axis.getName().c_str(), true);
}

void MoveControl6NewParseSteps::schemeRecords(v::rtl::trajPlanPackage& package, const PlanResult& last, int columns,
                                              bool limits) {
    clearSchemes(package);
    for (int s = 0; s < package.eaxis_scheme_count; ++s) {
        const EAxisScheme* scheme = validScheme(s);
        if (scheme == nullptr) continue;
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[s];
        header(record, *scheme);
        for (int k = 0; k < kSlots; ++k) {
            const double position = last.motion.eaxis_states[s].pos(k);
            double* row = nullptr;
            const EAxisControl* axis = slotRow(package, record, *scheme, s, k, columns, position, row);
            if (axis == nullptr) continue;
            const EAxisControl::EAxisParam& p = axis->getEAxisParam();
            const double unit = unitOf(p.type);
            scaleRow(row, unit);
            record.axes[k].motion.p0 = position * unit;
            if (limits) referenceLimits(record.axes[k].motion, p, p.ref_velo, unit);
        }
    }
}

void MoveControl6NewParseSteps::onlineSchemeRecords(v::rtl::trajPlanPackage& package, const PlanResult& last) {
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    const int count = static_cast<int>(std::min<std::size_t>(view.virtualCount, v::rtl::kPackageOnlineSchemes));
    package.online_eaxis_scheme_count = count;
    for (int v = 0; v < v::rtl::kPackageOnlineSchemes; ++v) package.online_eaxis_schemes[v].clear();
    for (int v = 0; v < count; ++v) {
        const EAxisScheme* scheme = view.virtuals[static_cast<std::size_t>(v)];
        if (scheme == nullptr) continue;
        v::tpl::EAxisSchemeParams& record = package.online_eaxis_schemes[v];
        mounting(record, *scheme);
        const int dof = std::min(scheme->getEAxisSchemeDof(), kSlots);
        for (int k = 0; k < dof; ++k) {
            const EAxisControl* axis = scheme->getEAxis(k);
            if (axis == nullptr) continue;
            ++record.dof;
            axisKind(record, *scheme, k, *axis);
            record.axes[k].motion.p0 = last.motion.virtual_eaxis_states[v].pos(k) * unitOf(axis->getEAxisParam().type);
        }
    }
}

bool MoveControl6NewParseSteps::schemeListsComplete(const MoveData& data) {
    const std::size_t names = data.eaxis_scheme_name.size();
    return data.eaxis_pos.size() >= names && data.eaxis_vel.size() >= names;
}

int MoveControl6NewParseSteps::refuseEAxisTargets() {
    return refuseTarget(true);
}

int MoveControl6NewParseSteps::schemeTargets(v::rtl::trajPlanPackage& package, const PlanResult& last,
                                             const MoveData& data, int columns, int target) {
    if (!schemeListsComplete(data)) return refuseEAxisTargets();
    clearSchemes(package);
    for (int s = 0; s < package.eaxis_scheme_count; ++s) {
        const EAxisScheme* scheme = validScheme(s);
        if (scheme == nullptr) continue;
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[s];
        header(record, *scheme);
        const int j = listed(data, *scheme);
        const v::rtl::EAxisSchemeState& st = last.motion.eaxis_states[s];
        for (int k = 0; k < kSlots; ++k) {
            double* row = nullptr;
            const EAxisControl* axis = slotRow(package, record, *scheme, s, k, columns, st.pos(k), row);
            if (axis == nullptr) continue;
            const EAxisControl::EAxisParam& p = axis->getEAxisParam();
            double vmax = p.ref_velo;
            if (j >= 0) {
                if (!enabled(*axis)) return refuseEAxisDisabled();
                const auto jj = static_cast<std::size_t>(j);
                package.eaxis_scheme_used[s] = true;
                const double to = data.eaxis_pos[jj][static_cast<std::size_t>(k)];
                // A target that is no number would reach the planner.
                if (!std::isfinite(to)) return refuseEAxisTargets();
                if (const int refused = checkEAxisTarget(*axis, to)) return refused;
                if (target >= 0 && target < kPathPoints) row[target] = to;
                vmax = namedSpeed(data.eaxis_vel[jj], p);
            }
            drivenAxis(record.axes[k], st, k, p, vmax);
            scaleRow(row, unitOf(p.type));
        }
    }
    return 0;
}

int MoveControl6NewParseSteps::singleSchemeTarget(v::rtl::trajPlanPackage& package, const PlanResult& last,
                                                  const PlanResult& current, const MoveData& data) {
    constexpr int kTargetColumn = 1;
    if (data.eaxis_scheme_name.empty() || !schemeListsComplete(data)) return refuseEAxisTargets();
    clearSchemes(package);
    const std::string& named = data.eaxis_scheme_name.front();
    for (int s = 0; s < package.eaxis_scheme_count; ++s) {
        const EAxisScheme* scheme = validScheme(s);
        if (scheme == nullptr) continue;
        const bool isNamed = scheme->getEAxisSchemeName() == named;
        if (isNamed) {
            package.eaxis_scheme_used[s] = true;
            if (!schemeAxesEnabled(*scheme)) return refuseEAxisDisabled();
        }
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[s];
        header(record, *scheme);
        const v::rtl::EAxisSchemeState& st = last.motion.eaxis_states[s];
        for (int k = 0; k < kSlots; ++k) {
            double* row = nullptr;
            const EAxisControl* axis = slotRow(package, record, *scheme, s, k, kTargetColumn + 1, st.pos(k), row);
            if (axis == nullptr) continue;
            const EAxisControl::EAxisParam& p = axis->getEAxisParam();
            double vmax = p.ref_velo;
            if (isNamed) {
                const bool moved = axis->getName() == data.single_eaxis_name;
                const double to = moved ? data.eaxis_pos.front()[0] : current.motion.eaxis_states[s].pos(k);
                if (!std::isfinite(to)) return refuseEAxisTargets();
                if (moved) {
                    if (const int refused = checkEAxisTarget(*axis, to)) return refused;
                }
                row[kTargetColumn] = to;
                vmax = namedSpeed(data.eaxis_vel.front(), p);
            }
            drivenAxis(record.axes[k], st, k, p, vmax);
            scaleRow(row, unitOf(p.type));
        }
    }
    return 0;
}

void MoveControl6NewParseSteps::schemeWobj(const MoveData& data, std::array<double, kCartesianAxes>& wobj) {
    if (data.use_wobj) GlobalValue::s_isEaxisUser = false;
    bool carried = GlobalValue::s_isEaxisUser;
    const EAxisSchemeView& view = slowEAxisSchemeLists();
    for (std::size_t s = 0; s < view.configuredCount; ++s) {
        const EAxisScheme* scheme = view.configured[s];
        if (scheme == nullptr || !scheme->getEAxisSchemeValidState()) continue;
        const bool apart = scheme->getEAxisSchemeParam().install == kInstallApart;
        if (!carried && apart)
            carried = std::string(kSchemeWobjPrefix) + scheme->getEAxisSchemeName() == data.wobj.name;
        if (apart && carried) {
            const v::mbl::Frame w(frameOf(scheme->getEAxisSchemeEndPos()).homogeneous * frameOf(wobj).homogeneous);
            const v::mbl::Vector6 v = w.toCartVector(v::mbl::XYZ_FIXED);
            for (int c = 0; c < kCartesianAxes; ++c) wobj[static_cast<std::size_t>(c)] = v(c);
        }
    }
    GlobalValue::s_isEaxisUser = carried;
}

void MoveControl6NewParseSteps::adoptMoveFrames(RobotModel& model, const MoveData& data,
                                                std::array<double, kCartesianAxes>& tool,
                                                std::array<double, kCartesianAxes>& wobj) {
    const bool fixedWobj = std::strcmp(data.wobj.name, kWorldFrame) == 0 || std::strcmp(data.wobj.name, kBaseFrame) == 0;
    const bool changeUser = !fixedWobj && data.use_wobj;
    // The frames of the record this move published, else of the current one.
    auto framesOf = [&](const RobotModel::CoordinateRecord& record) {
        tool = record.tool.coordinate.getCombineBias();
        wobj = fixedWobj ? data.wobj.bias : record.coordinates[kUserCoordinate].getCombineBias();
    };
    bool published = false;
    if (model.coordinate && (data.use_tcp || changeUser)) {
        // The record is handed over whole: readers on other threads see the
        // old frames or the new ones, never a mix.
        published = model.coordinate.update([&](RobotModel::CoordinateRecord& fresh) {
            if (data.use_tcp) {
                v::rtl::RobotTool& t = fresh.tool;
                t.coordinate.name = data.tcp.name;
                t.coordinate.pose = data.tcp.bias;
                t.payload = v::kdl::RigidBodyDyParam{};
                t.payload.mass = data.tcp.mass;
                for (int i = 0; i < 3; ++i) t.payload.cog(i) = data.tcp.centroid[static_cast<std::size_t>(i)];
            }
            if (changeUser) {
                v::rtl::Coordinate& u = fresh.coordinates[kUserCoordinate];
                u.name = data.wobj.name;
                u.pose = data.wobj.bias;
            }
            framesOf(fresh);
        });
    }
    if (published) return;
    if (const RobotModel::CoordinateRecords::Reader current = model.coordinate.read()) {
        framesOf(*current);
        // Not published (every slot busy): the move still runs in its own
        // frames, with the active frames' biases as a published record has.
        if (data.use_tcp) tool = current->tool.coordinate.getCombineBiasAt(data.tcp.bias);
        if (changeUser) wobj = current->coordinates[kUserCoordinate].getCombineBiasAt(data.wobj.bias);
    } else {
        tool = std::array<double, kCartesianAxes>{};
        wobj = fixedWobj ? data.wobj.bias : std::array<double, kCartesianAxes>{};
    }
}

bool MoveControl6NewParseSteps::cartesianFrames(MoveControl6New& control, const MoveData& data,
                                                v::mbl::Vector6& tcp) {
    std::array<double, kCartesianAxes> tool{};
    std::array<double, kCartesianAxes> wobj{};
    adoptMoveFrames(*control.robot_model, data, tool, wobj);
    schemeWobj(data, wobj);
    const std::array<double, kCartesianAxes> base =
        control.robot_state != nullptr ? control.robot_state->baseFrame : std::array<double, kCartesianAxes>{};
    if (control.solver == nullptr) return false;
    for (int c = 0; c < kCartesianAxes; ++c)
        tcp(c) = control.out_point.motion.flange_pos(c) * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    control.solver->setToolAndUserFrame(mmDeg(tool), mmDeg(wobj), mmDeg(base));
    control.solver->flangeBaseToUserToolFrame_Euler(tcp);
    return true;
}

}  // namespace rc::control
