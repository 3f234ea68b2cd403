#include "rtl/blend/TrajMotionVibrationControl.h"

#include <utility>

#include "logrt/NotAvailableYet.h"

namespace v {
namespace rtl {

namespace {

v::logrt::NotAvailableYet g_shapingMissing("Trajectory vibration shaping");

void noteShapingMissing() { g_shapingMissing.report(); }

template <class T, std::size_t N>
void swapArray(T (&a)[N], T (&b)[N]) {
    for (std::size_t i = 0; i < N; ++i) std::swap(a[i], b[i]);
}

// Scheme records follow the record's move rule: the name moves, the fixed
// tables are exchanged, the scalars are taken.
void moveScheme(v::tpl::EAxisSchemeParams& dst, v::tpl::EAxisSchemeParams& src) {
    swapArray(dst.axes, src.axes);
    for (int k = 0; k < v::tpl::kSchemeAxes; ++k) swapArray(dst.dh[k], src.dh[k]);
    swapArray(dst.base, src.base);
    dst.name = std::move(src.name);
    src.name.clear();
    dst.dof = src.dof;
    dst.active = src.active;
    dst.type = src.type;
    dst.install = src.install;
}

// The shaper's class of a path type.
uint32_t shapeClassOf(int32_t pathType) {
    switch (pathType) {
        case 1: case 2: case 5: case 9: case 11: case 12: case 17: return 0;
        case 6: case 7: case 20: case 21: case 31: return 1;
        case 3: case 4: return 2;
        default: return 4;
    }
}

}  // namespace

TrajMotionVibrationControl::PathVector& TrajMotionVibrationControl::PathVector::operator=(
    PathVector&& other) noexcept {
    if (this == &other) return *this;
    path = other.path;
    planner = other.planner;
    pathInput = other.pathInput;
    shapeClass = other.shapeClass;
    segmentKind = other.segmentKind;
    for (int s = 0; s < kSchemeRecords; ++s) moveScheme(schemes[s], other.schemes[s]);
    segmentTime = other.segmentTime;
    swapArray(syncCoef, other.syncCoef);
    leadAxis = other.leadAxis;
    postureOpt = other.postureOpt;
    pathLength = other.pathLength;
    swapArray(startPose, other.startPose);
    swapArray(toolFrame, other.toolFrame);
    swapArray(userFrame, other.userFrame);
    swapArray(baseFrame, other.baseFrame);
    swapArray(pathNormal, other.pathNormal);
    timelineStart = other.timelineStart;
    timelineStart2 = other.timelineStart2;
    dof = other.dof;
    cmdPathLength = other.cmdPathLength;
    cmdTime = other.cmdTime;
    spareA = other.spareA;
    spareB = other.spareB;
    return *this;
}

TrajMotionVibrationControl::TrajMotionVibrationControl(v::kdl::RobotSolver* robotSolver) : solver(robotSolver) {
    pathList.reserve(kPathRecords);
}

void TrajMotionVibrationControl::reset(const v::mbl::Vector10& q, const v::mbl::Vector10& qd,
                                       const v::mbl::Vector10& qdd, const v::mbl::Vector6& /*cartesian*/,
                                       int32_t pathType) {
    pathList.clear();
    lastResult = ShaperResult();
    lastResult.pos = q;
    lastResult.vel = qd;
    lastResult.acc = qdd;
    lastResult.prevPos = q;
    lastResult.pathType = pathType;
    finishState = false;
}

void TrajMotionVibrationControl::setVibrationParams(const v::mbl::Vector2& freq, const v::mbl::Vector2& damp,
                                                    double sample, int32_t type) {
    frequency = freq;
    damping = damp;
    sampleTime = sample;
    shaperType = type;
    // Without the filter nothing is delayed.
    delayTime = 0.0;
    finishDelayTime = 0.0;
}

void TrajMotionVibrationControl::setPathParams(const PathVector& record, const v::tpl::CmdInputParams& /*cmd*/) {
    if (static_cast<int>(pathList.size()) >= kPathRecords) pathList.erase(pathList.begin());
    pathList.push_back(record);
    pathList.back().shapeClass = shapeClassOf(record.pathInput.pathType);
}

void TrajMotionVibrationControl::setCurCmdPathParams(const double& length, const double& time) {
    if (pathList.empty()) return;
    pathList.back().cmdPathLength = length;
    pathList.back().cmdTime = time;
}

TrajMotionVibrationControl::ShaperResult TrajMotionVibrationControl::execute(
    const v::mbl::Vector10& /*pathPos*/, const v::mbl::Vector10& /*joints*/, const v::mbl::Vector10& /*cartesian*/,
    const v::mbl::Vector10& /*eaxis*/, const v::mbl::Vector6& /*userFrame*/, const v::mbl::Vector6& /*baseFrame*/,
    int32_t /*dof*/, double /*u*/) {
    noteShapingMissing();
    lastResult.status = kStatusNoSegment;
    lastResult.passThrough = 1;
    return lastResult;
}

bool TrajMotionVibrationControl::bFinished() const { return true; }

void TrajMotionVibrationControl::setFinishState(bool finished) { finishState = finished; }

}  // namespace rtl
}  // namespace v
