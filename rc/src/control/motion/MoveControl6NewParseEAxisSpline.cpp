// Spline moves of the tool that also drive one external-axis scheme
// (parseMoveSPLineEAxis): at every way-point the first scheme the task names
// takes its axes' targets from that way-point's external-axis record; every
// other scheme holds. A way-point that coincides with the one before is
// dropped with its targets, and every angle is kept within half a turn of the
// one before, so that the tool never turns the long way round.
//
// Refused beyond the path checks: more way-points than the table holds (the
// move would end elsewhere than asked), a named scheme at a list position
// whose targets the six-value records cannot hold, fewer external-axis
// records than way-points, values that are no numbers, and a driven axis's
// target beyond its position limits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "busdevice/control/EAxisControl.h"
#include "control/base/GlobalValue.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/motion/MoveControl6New.h"
#include "control/motion/MoveControl6NewParseSteps.h"
#include "control/task/motion/MoveEAxisTasks.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

using Steps = MoveControl6NewParseSteps;
using v::busdevice::EAxisControl;
using v::mbl::rad2deg;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

constexpr std::uint32_t kCheckpointSplineEAxis = 0xFF000029;

constexpr int kPoseValues = Steps::kPoseValues;
constexpr int kSlots = EAxisScheme::kSlots;
constexpr int kPathPoints = v::tpl::kMaxPathPoints;
// Columns of the way-point table: the start and at most this many more.
constexpr int kMaxWayPoints = kPathPoints - 1;
// An external-axis record holds six values: the slots of schemes 0 and 1.
constexpr int kTargetsPerRecord = static_cast<int>(std::tuple_size<MovePose>::value);
constexpr int kTargetSchemes = kTargetsPerRecord / kSlots;
using v::mbl::kFullTurnDeg;

// `a` (deg) moved by whole turns to within half a turn of `r`, however far
// apart they start.
double unwrapAngle(double a, double r) { return a + kFullTurnDeg * std::round((r - a) / kFullTurnDeg); }

// The way-point and external-axis tables as the parse builds them, copied
// into the package once the path is accepted. One per process: only the
// slow cycle parses.
struct Scratch {
    double rows[v::tpl::kPointValues][kPathPoints];
    double axes[v::tpl::kPointValues][kPathPoints];
};
Scratch s_scratch;

bool named(const MoveData& data, const EAxisScheme& scheme) {
    return !data.eaxis_scheme_name.empty() && scheme.getEAxisSchemeName() == data.eaxis_scheme_name.front();
}

// Targets of retained pose `k` in column `m`: 0; kNoNumber for a target
// that is no number; else the code of the refusal of a driven axis's target
// beyond its position limits.
constexpr int kNoNumber = -1;
int writeTargets(Scratch& s, const MoveData& data, const PlanResult& last, int schemes, std::size_t k, int m) {
    for (int i = 0; i < schemes; ++i) {
        const EAxisScheme* scheme = Steps::validScheme(i);
        if (scheme == nullptr) continue;
        const bool driven = named(data, *scheme);
        for (int j = 0; j < kSlots; ++j) {
            const EAxisControl* axis = scheme->getEAxis(j);
            if (axis == nullptr) continue;
            const int t = kSlots * i + j;
            const double value = driven ? data.eaxis_pos_data[k][static_cast<std::size_t>(t)]
                                        : last.motion.eaxis_states[i].pos(j);
            if (!std::isfinite(value)) return kNoNumber;
            if (driven) {
                if (const int refused = Steps::checkEAxisTarget(*axis, value)) return refused;
            }
            s.axes[t][m] = value;
        }
    }
    return 0;
}

}  // namespace

int MoveControl6New::parseMoveSPLineEAxis(std::shared_ptr<MoveSPLineEAxisTask> task,
                                          v::rtl::trajPlanPackage& package) {
    Steps::checkpoint(kCheckpointSplineEAxis);
    ++package.id;
    const MoveData& data = task->getData();
    Steps::startPath(package, v::tpl::PATH_BSPLINE, 1);
    v::tpl::PathInputParams& path = package.path_params;
    path.rpyType = Steps::kCartesianRpyType;
    path.eaxisMove = true;
    for (int s = 0; s < v::rtl::kPackageSchemes; ++s) {
        package.eaxis_schemes[s].clear();
        package.eaxis_scheme_used[s] = false;
    }

    Scratch& s = s_scratch;
    std::memset(&s, 0, sizeof s);
    const PlanResult& last = out_point;
    for (int c = 0; c < kPoseValues; ++c)
        s.rows[c][0] = last.motion.flange_pos(c) * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
    const int schemes =
        static_cast<int>(std::min<std::size_t>(slowEAxisSchemeLists().configuredCount, v::rtl::kPackageSchemes));
    package.eaxis_scheme_count = schemes;

    bool drives = false;
    for (int i = 0; i < schemes; ++i) {
        const EAxisScheme* scheme = Steps::validScheme(i);
        if (scheme == nullptr) continue;
        if (named(data, *scheme)) {
            // Its targets must fit the six-value records.
            if (i >= kTargetSchemes) return Steps::refuseSpline(Steps::kPathInputError);
            drives = true;
            package.eaxis_scheme_used[i] = true;
            if (!Steps::schemeAxesEnabled(*scheme)) return Steps::refuseEAxisDisabled();
        }
        package.eaxis_schemes[i].name = scheme->getEAxisSchemeName();
        package.eaxis_schemes[i].dof = scheme->getEAxisSchemeDof();
        for (int j = 0; j < kSlots; ++j)
            if (scheme->getEAxis(j) != nullptr) s.axes[kSlots * i + j][0] = last.motion.eaxis_states[i].pos(j);
    }
    const std::size_t n = data.pose_data.size();
    // Every way-point of a driving move needs its targets.
    if (drives && data.eaxis_pos_data.size() < n) return Steps::refuseSpline(Steps::kPathInputError);

    v::mbl::Vector6 start;
    if (!Steps::cartesianFrames(*this, data, start)) return Steps::refuseSpline(Steps::kPathInputError);

    Steps::WayPoint startPose;
    for (int c = 0; c < kPoseValues; ++c) startPose[c] = start(c);
    double prev[kPoseValues];
    std::memcpy(prev, startPose, sizeof prev);
    int used = 1;  // columns filled
    for (std::size_t k = 0; k < n; ++k) {
        double p[kPoseValues];
        if (!Steps::wayPointMmDeg(data.pose_data[k], p, &prev, unwrapAngle))
            return Steps::refuseSpline(Steps::kPathInputError);
        if (Steps::posesCoincide(p, prev)) continue;
        if (used > kMaxWayPoints) return Steps::refuseSpline(Steps::kPathInputError);
        for (int c = 0; c < kPoseValues; ++c) s.rows[c][used] = p[c];
        if (const int written = writeTargets(s, data, last, schemes, k, used)) {
            return written == kNoNumber ? Steps::refuseSpline(Steps::kPathInputError) : written;
        }
        std::memcpy(prev, p, sizeof prev);
        ++used;
    }

    // This kind names no reason with its refusal.
    if (Steps::turnsInPlace(s.rows, used, startPose)) return Steps::refuseSpline(Steps::kPathInputError);
    std::memcpy(path.points, s.rows, sizeof path.points);
    std::memcpy(path.eaxisPoints, s.axes, sizeof path.eaxisPoints);
    path.pointCount = used;

    if (!(data.vel >= Steps::kMinCartSpeed && data.vel <= Steps::kMaxCartSpeed))
        return Steps::refuseSpline("Invalid velocity setting parameter");
    if (!(data.acc >= Steps::kMinCartAcc)) return Steps::refuseSpline("Invalid acceleration setting parameter");
    const RobotMotionPara& para = robot_model->motionPara;
    // The path takes the task's acceleration whatever defined_acc says.
    Steps::cartesianLimits(package, para, data.vel, data.acc, false);
    Steps::setUserDefinedAcc(*this, data.defined_acc);

    // The axes' limits and start states; the names and axis counts of the
    // first pass stay, so that the planner drives the axes the tables hold.
    const double speed = data.eaxis_vel.empty() ? 0.0 : data.eaxis_vel.front();
    for (int i = 0; i < schemes; ++i) {
        const EAxisScheme* scheme = Steps::validScheme(i);
        if (scheme == nullptr) continue;
        const bool driven = named(data, *scheme);
        v::tpl::EAxisSchemeParams& record = package.eaxis_schemes[i];
        const EAxisScheme::EAxisSchemeParam& p = scheme->getEAxisSchemeParam();
        for (int c = 0; c < kCartesianAxes; ++c)
            record.base[c] = p.base[static_cast<std::size_t>(c)] * (c < kTranslationAxes ? v::mbl::m2mm : rad2deg);
        record.type = p.type;
        record.install = p.install;
        record.active = 1;
        const v::rtl::EAxisSchemeState& st = last.motion.eaxis_states[i];
        for (int j = 0; j < kSlots; ++j) {
            double* row = path.row(v::tpl::kFirstEAxisRow + kSlots * i + j);
            const EAxisControl* axis = scheme->getEAxis(j);
            if (axis == nullptr) {
                std::fill(row, row + kPathPoints, 0.0);
                continue;
            }
            const EAxisControl::EAxisParam& ap = axis->getEAxisParam();
            const double unit = ap.type == EAxisControl::kLinear ? v::mbl::m2mm : rad2deg;
            v::tpl::EAxisSchemeAxis& a = record.axes[j];
            a.axisType = ap.type;
            for (int c = 0; c < 4; ++c)
                record.dh[j][c] = p.dh[static_cast<std::size_t>(j)][static_cast<std::size_t>(c)];
            a.positionLimit[0] = ap.position_limit[0];
            a.positionLimit[1] = ap.position_limit[1];
            a.motion.p0 = st.pos(j) * unit;
            a.motion.v0 = st.vel(j) * unit;
            a.motion.a0 = st.acc(j) * unit;
            a.motion.vmax = (driven && speed >= Steps::kMinEAxisSpeed ? speed : ap.ref_velo) * unit;
            a.motion.amax = ap.ref_acc * unit;
            a.motion.jmax = ap.ref_jerk * unit;
            for (int c = 0; c < kPathPoints; ++c) row[c] *= unit;
        }
    }

    if (!(data.rad >= 0.0 && data.rad < Steps::kMaxBlendRadius)) return Steps::refuseBlend(true);
    package.blend_params.blendEnabled = data.rad > 0.0;
    package.blend_params.blendRadius = data.rad * v::mbl::m2mm;

    if (Steps::recoveryHeld(*this)) {
        // Neither the move's operation nor its points' reach the arm cycle.
        Steps::translateOpErrorTexts();
        return 0;
    }
    if (const int refused = Steps::handOverOps(*this, data.op)) return refused;
    std::vector<Op> pointOps = data.point_ops;
    Steps::editOpList(*this, [&pointOps](std::vector<Op>& list) { list.swap(pointOps); });
    return 0;
}

}  // namespace rc::control
