#include "control/motion/CoordinateControl6.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "control/base/GlobalValue.h"
#include "control/base/LanguageTable.h"
#include "control/base/RCError.h"
#include "control/filesystem/RobotEventManagement.h"
#include "control/model/DataBlock.h"
#include "control/model/JointMotionBreach.h"
#include "control/model/JointRange.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/motion/JointOffsets.h"
#include "control/motion/TriggerOutput.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "mbl/Frame.h"
#include "mbl/PoseArray.h"
#include "rtl/planner/PlanResult.h"
#include "tpl/path/ArcNew.h"
#include "tpl/path/PathInputParams.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "common/CyclePeriods.h"

namespace rc::control {

namespace {

using v::mbl::Frame;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::mbl::arrayOf;
using v::mbl::frameOf;
using v::mbl::poseOf;
using v::mbl::product;
using v::mbl::toMmDeg;
using v::mbl::toMRad;
using v::mbl::vectorOf;
using Pose = CoordinateControl::Pose;

using v::mbl::m2mm;
using v::common::kArmJoints;
using v::common::kCartesianAxes;
constexpr std::size_t kErrorTextSize = 64;
// Below both, the delay counts as none: the arm cycle's own length, a
// rounding of the distance.
constexpr double kNoDelayTime = v::common::kArmCycle * 1000.0;  // ms
constexpr double kNoDelayDistance = 0.00004;  // mm
constexpr double kDistanceSlack = 0.0001;     // mm
constexpr int kControllerTypeA = 1;
constexpr int kControllerTypeB = 2;
constexpr std::int32_t kFirstConfigurableIo = 9;

constexpr const char* kConveyorTitle = "Conveyor task error";
constexpr const char* kCircleDetail = "Circle conveyor calculation error";
constexpr const char* kCalibrationDetail = "Invalid encoder calibration points";
constexpr const char* kKinematicsTitle = "Coordinate control kinematics calculation error";
constexpr const char* kOverLimitDetail = "Conveyor track over distance limit";
constexpr const char* kLinkedIoDetail = "Target IO is linked to config IO";
constexpr const char* kSpeedDetail = "Conveyor speed is not a number the arm can follow";
constexpr const char* kScaleDetail = "Encoder travel per count is not a number the arm can follow";
constexpr const char* kPoseDetail = "Conveyor frame or point is not a finite pose";
constexpr const char* kWindowDetail = "Conveyor ramp, limit or delay is not a finite number";
constexpr const char* kTypeDetail = "Conveyor type is neither a line (1) nor a circle (2)";
constexpr const char* kScaleSignDetail = "Encoder travel per count is not above 0";
constexpr const char* kDistanceDetail = "Conveyor ramp, limit or delay distance is below 0";
constexpr const char* kTrackingMover = "Conveyor tracking";

// Far past any belt: without a tool speed limit in the model (none loaded
// yet) a belt is still never followed faster.
constexpr double kBeltSpeedMax = 10000.0;  // mm/s

const char* translated(const char* text) {
    const std::string& t = LanguageTable::find(text);
    return t.empty() ? text : t.c_str();
}

// One stage of the smoothing: the oldest sample out, `sample` in at the
// end, the mean of the newest `window` samples.
double movingAverage(std::array<double, CoordinateControl::kMaxWindow>& stage, std::uint32_t window, double sample) {
    std::memmove(stage.data(), stage.data() + 1, (stage.size() - 1) * sizeof(double));
    stage.back() = sample;
    double sum = 0.0;
    for (std::size_t k = stage.size() - window; k < stage.size(); ++k) sum += stage[k];
    return sum / window;
}

// The way (rad) the category-1 stop's ramp (motion/Stop1Interface) takes to
// bring a joint at `speed` (> 0) and `acc` towards a bound to rest,
// decelerating at most at `decel` with its jerk at most `jerk`: with both,
// the acceleration first brought to 0, then v sqrt(v / J) below v = A^2 / J
// (the deceleration never reaches A) and v^2 / 2A + v A / 2J above; with
// only A, v^2 / 2A (the speed of sqrt(2 A d)); nothing when A is not
// configured (the model's 0).
double stoppingWay(double speed, double acc, double decel, double jerk) {
    if (!(decel > 0.0)) return 0.0;
    if (!(jerk > 0.0)) return speed * speed / (2.0 * decel);
    double way = 0.0;
    if (acc > 0.0) {
        const double t = acc / jerk;
        way = speed * t + acc * t * t / 2.0 - jerk * t * t * t / 6.0;
        speed += acc * acc / (2.0 * jerk);
    }
    if (speed <= decel * decel / jerk) return way + speed * std::sqrt(speed / jerk);
    return way + speed * speed / (2.0 * decel) + speed * decel / (2.0 * jerk);
}

RCError raiseRecord(std::uint32_t category, std::uint32_t number, const char* title, const char* detail,
                    RCError::RcEvent reaction, bool archive, bool popup) {
    return RCError(0, category, number, translated(title), translated(detail), reaction, true, archive, "", 0, popup);
}

int raise(std::uint32_t category, std::uint32_t number, const char* title, const char* detail,
          RCError::RcEvent reaction, bool archive, bool popup) {
    return static_cast<int>(raiseRecord(category, number, title, detail, reaction, archive, popup).code);
}

}  // namespace

CoordinateControl6::CoordinateControl6(RobotModel* model, RobotState* state, const double& cycle)
    : CoordinateControl(model, state, cycle),
      arcPath(std::make_unique<v::tpl::ArcNew>()),
      arcCandidate(std::make_unique<v::tpl::ArcNew>()),
      arcInput(std::make_unique<v::tpl::PathInputParams>()) {
    if (robotModel != nullptr && robotModel->chain != nullptr)
        solver = std::make_unique<v::kdl::Solver6>(*robotModel->chain, cycleTime);
}

CoordinateControl6::~CoordinateControl6() = default;

// Half the ramp time in samples: a short ramp time smooths less, down to
// the speed passed through, rather than jumping to the longest window.
std::uint32_t CoordinateControl6::windowOf(double rampTime) const {
    if (!(rampTime > 0.0)) return 1;
    const double n = std::floor(rampTime * 0.5 / 1000.0 / cycleTime);
    return static_cast<std::uint32_t>(std::clamp(n, 1.0, static_cast<double>(kMaxWindow)));
}

double CoordinateControl6::circleRadius() const { return radius; }

// The refusal of the block: raised once per refused start, where its reason
// may allocate.
int CoordinateControl6::refuseBlock(const char* detail) {
    const RCError error =
        raiseRecord(kErrorCategory, kConfigErrorNumber, kConveyorTitle, detail, RCError::STOP, false, false);
    refusal = error.reason();
    return static_cast<int>(error.code);
}

int CoordinateControl6::refuseNoCircle() { return refuseBlock(kCircleDetail); }

int CoordinateControl6::refuseUnfollowable(double speedTravel, double countTravel) {
    const double fastest = beltSpeedMax(robotModel);
    if (config.usingEncoder) {
        if (!followableScale(config.encoderRevolution, countTravel, cycleTime, fastest))
            return refuseBlock(kScaleDetail);
    } else if (!followableSpeed(config.convSpeed, speedTravel, fastest)) {
        return refuseBlock(kSpeedDetail);
    }
    return 0;
}

int CoordinateControl6::prepareCircle(double& circle) {
    v::tpl::PathInputParams& in = *arcInput;
    in.clear();
    const Pose* points[3] = {&config.convDirection1, &config.convDirection2, &config.convDirection3};
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < kCartesianAxes; ++c) in.points[c][k] = (*points[k])[static_cast<std::size_t>(c)];
    in.pathType = v::tpl::PATH_FULL_CIRCLE;
    in.pointsType = 1;
    in.rpyType = 2;
    in.pointCount = 3;
    arcCandidate->setPathInputParams(in);
    if (arcCandidate->calParams() != 0) return refuseNoCircle();
    arcCandidate->getResult();
    circle = arcCandidate->m_result->radius;
    return 0;
}

int CoordinateControl6::init() {
    refusal.clear();
    // Every refusal before anything changes: a refused start leaves the
    // phase, and what the wait condition reads, where the last tracking
    // left them.
    double sign = 1.0;
    double circle = 0.0;  // mm, the new circle's radius
    if (config.enabled == 1) {
        if (const int r = refuseNotFinite(); r != 0) return r;
        if (config.convType == kCircle) {
            const int r = prepareCircle(circle);
            if (r != 0) return r;
        }
        // mm of belt travel per mm/s or deg/s of the conveyor's own speed.
        const double travelPerUnit = config.convType == kCircle ? circle * v::mbl::deg2rad : 1.0;
        if (const int r = refuseUnfollowable(travelPerUnit, travelPerUnit); r != 0) return r;
        if (config.usingEncoder) {
            if (config.encoderRecord1 > config.encoderRecord2) sign = -1.0;
            else if (config.encoderRecord1 == config.encoderRecord2) return refuseBlock(kCalibrationDetail);
        }
        if (const char* why = meaningless(config)) return refuseBlock(why);
        // Taken: the circle worked out becomes the one tracked.
        if (config.convType == kCircle) {
            std::swap(arcPath, arcCandidate);
            radius = circle;
        }
    }
    enabledAtInit.store(config.enabled, std::memory_order_relaxed);
    if (startTracking(sign)) targetSpeed = measuredSpeed();
    // The robot state and the last offsets are left to the arm cycle, which
    // the start asks for the fold (see CoordinateControl).
    return 0;
}

int CoordinateControl6::configure(const ConveyorConfigParam& block) {
    const ConveyorConfigParam was = config;
    config = block;
    const int r = init();
    if (r != 0) config = was;
    return r;
}

bool CoordinateControl6::startTracking(double sign) {
    elapsedTime = 0.0;
    conveyorFrame = config.convBase;
    if (config.enabled != 1) return false;
    trackState.store(kWaitTrigger, std::memory_order_relaxed);
    rampUpWindow = windowOf(config.rampUpTime);
    rampDownWindow = windowOf(config.rampDownTime);
    rampUpCount = 0;
    rampDownCount = 0;
    conveyorTravel = 0.0;
    trackedTravel = 0.0;
    overLimit = false;
    directionSign = sign;
    speedStage1.fill(0.0);
    speedStage2.fill(0.0);
    trackSpeed = 0.0;
    return true;
}

int CoordinateControl6::refuseNotFinite() {
    refusal.clear();
    if (!finitePose(config.convBase) || !finitePose(config.convDirection1) || !finitePose(config.convDirection2) ||
        !finitePose(config.convDirection3))
        return refuseBlock(kPoseDetail);
    if (!std::isfinite(config.rampUpTime) || !std::isfinite(config.rampDownTime) ||
        !std::isfinite(config.limitDistance) || !std::isfinite(config.waitDelayTime) ||
        !std::isfinite(config.waitDelayDistance))
        return refuseBlock(kWindowDetail);
    return 0;
}

double CoordinateControl6::beltSpeedMax(const RobotModel* model) {
    if (model == nullptr || !(model->tcpSpeedLimit > 0.0)) return kBeltSpeedMax;
    const double tool = std::max(model->tcpSpeedLimit - model->tcpSpeedTolerance, model->tcpSpeedTolerance);
    return std::min(kBeltSpeedMax, tool * m2mm);
}

bool CoordinateControl6::followableSpeed(double speed, double travelPerUnit, double fastest) {
    return std::fabs(speed) * travelPerUnit <= fastest;  // false for NaN
}

bool CoordinateControl6::followableScale(double perCount, double travelPerUnit, double cycleTime, double fastest) {
    return std::isfinite(perCount) && std::fabs(perCount) * travelPerUnit / cycleTime <= fastest;
}

bool CoordinateControl6::meaningfulType(std::int32_t type) { return type == kLine || type == kCircle; }

bool CoordinateControl6::meaningfulScale(double perCount) { return !(perCount <= 0.0); }

bool CoordinateControl6::meaningfulDistance(double distance) { return !(distance < 0.0); }

const char* CoordinateControl6::meaningless(const ConveyorConfigParam& c) {
    if (!meaningfulType(c.convType)) return kTypeDetail;
    if (c.usingEncoder && !meaningfulScale(c.encoderRevolution)) return kScaleSignDetail;
    // The ramp times are the task's track distance; the delay's time below
    // 0 is no delay, as one of 0 is.
    for (const double d : {c.rampUpTime, c.rampDownTime, c.limitDistance, c.waitDelayDistance})
        if (!meaningfulDistance(d)) return kDistanceDetail;
    return nullptr;
}

bool CoordinateControl6::finitePose(const Pose& p) {
    return std::all_of(p.begin(), p.end(), [](double v) { return std::isfinite(v); });
}

int CoordinateControl6::refuseBeyondJoints(const std::array<double, kArmJoints>& q) {
    const RobotState& s = *robotState;
    if (robotModel == nullptr) return 0;
    const RobotModel& m = *robotModel;
    // The joint's whole motion, the planner's with the offset's.
    JointMotionBreach::Joints vel{}, acc{};
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        const double offsetVel = (q[j] - s.commandPosition[j] - lastJointOffset[j]) / cycleTime;
        vel[j] = s.commandVelocity[j] + offsetVel;
        acc[j] = s.commandAcceleration[j] + (offsetVel - lastJointOffsetVelocity[j]) / cycleTime;
    }
    // The range narrowed to the limits in force: reduced limits narrower
    // than the joint file end tracking on them, before the safety monitor
    // would stop the arm beyond them.
    const JointRange range = JointRange::narrowedToLimitsInForce(m);
    const JointMotionBreach b = JointMotionBreach::of(m, range, q, vel, acc);
    switch (b.kind) {
        case JointMotionBreach::Kind::kRange:
            return jointLimitRecord(range, static_cast<int>(b.joint), b.value);
        case JointMotionBreach::Kind::kSpeed:
        case JointMotionBreach::Kind::kAcceleration:
            return raiseJointLimit(b);
        case JointMotionBreach::Kind::kNone:
            break;
    }
    // Towards a bound, the step is taken only while the joint can still
    // stop before it: a refusal next cycle coasts it one cycle on at this
    // rate, and the stop's ramp then needs its stopping way. The way left
    // after the coast must be more than that.
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        if (vel[j] == 0.0) continue;
        const double towards = vel[j] > 0.0 ? 1.0 : -1.0;
        const double bound = vel[j] > 0.0 ? range.high[j] : range.low[j];
        const double way = std::fabs(bound - q[j]) - std::fabs(vel[j]) * cycleTime;
        const double stopping =
            stoppingWay(std::fabs(vel[j]), towards * acc[j], m.jointAccLimit[j], m.jointJerkLimit[j]);
        if (!(way > 0.0 && stopping < way)) {
            const double reached = q[j] + towards * (std::fabs(vel[j]) * cycleTime + stopping);
            return jointLimitRecord(range, static_cast<int>(j), reached);
        }
    }
    return 0;
}

int CoordinateControl6::raiseJointLimit(const JointMotionBreach& breach) {
    char detail[kErrorTextSize * 2];
    breach.describe(kTrackingMover, detail, sizeof detail);
    return raise(kErrorCategory, kTrackErrorNumber, kConveyorTitle, detail, RCError::STOP, true, true);
}

void CoordinateControl6::coastOffsets() {
    RobotState& s = *robotState;
    for (std::size_t j = 0; j < kArmJoints; ++j) {
        lastJointOffset[j] += lastJointOffsetVelocity[j] * cycleTime;
        s.offsetPosition[j] = lastJointOffset[j];
        s.offsetVelocity[j] = lastJointOffsetVelocity[j];
        s.offsetAcceleration[j] = 0.0;
    }
}

void CoordinateControl6::forgetLastOffsets() {
    lastJointOffset.fill(0.0);
    lastJointOffsetVelocity.fill(0.0);
}

int CoordinateControl6::reset() {
    if (!robotState) return 0;
    RobotState& s = *robotState;
    // The rates go with the positions: a stop's ramp may start from the
    // commands after the end's fold, and must find the motion the drives had.
    for (std::size_t j = 0; j < kJoints; ++j) {
        s.commandPosition[j] += s.offsetPosition[j];
        s.commandVelocity[j] += s.offsetVelocity[j];
        s.commandAcceleration[j] += s.offsetAcceleration[j];
    }
    // Without a Cartesian correction the commanded pose is left as it is
    // (not re-read through a frame, which could rewrite its angles).
    if (s.cartOffsetPose != Pose{})
        s.cartCommandPose = poseOf(product(frameOf(s.cartCommandPose), frameOf(s.cartOffsetPose)));
    s.offsetPosition.fill(0.0);
    s.offsetVelocity.fill(0.0);
    s.offsetAcceleration.fill(0.0);
    s.cartOffsetPose.fill(0.0);
    s.cartOffsetVelocity.fill(0.0);
    s.cartOffsetAcceleration.fill(0.0);
    forgetLastOffsets();
    return 0;
}

void CoordinateControl6::foldIntoSetPoint(const RobotState& s, PlanResult& point) {
    v::rtl::TrajPlanResult& m = point.motion;
    for (std::size_t j = 0; j < kJoints; ++j) m.joint_pos[static_cast<int>(j)] += s.offsetPosition[j];
    if (s.cartOffsetPose == Pose{}) return;
    Pose flange;
    for (int c = 0; c < kCartesianAxes; ++c) flange[static_cast<std::size_t>(c)] = m.flange_pos[c];
    const Pose folded = poseOf(product(frameOf(flange), frameOf(s.cartOffsetPose)));
    for (int c = 0; c < kCartesianAxes; ++c) m.flange_pos[c] = folded[static_cast<std::size_t>(c)];
}

bool CoordinateControl6::holdsOffsets(const RobotState& s) {
    return s.offsetPosition != decltype(s.offsetPosition){} || s.cartOffsetPose != Pose{};
}

int CoordinateControl6::execute() { return config.enabled == 1 ? conveyorExecute() : 0; }

bool CoordinateControl6::checkWaitCondition() {
    const std::int32_t phase = getTrackState();
    return enabledAtInit.load(std::memory_order_relaxed) != 1 || phase == kStopped || phase == kEnded;
}

double CoordinateControl6::measuredSpeed() const {
    if (!config.usingEncoder) return config.convSpeed;
    // Taken on the 32-bit counter, so a tick across its wrap is still the
    // counts of that tick.
    const std::int32_t delta =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(encoderCount.load(std::memory_order_relaxed)) -
                                  static_cast<std::uint32_t>(encoderCountLast.load(std::memory_order_relaxed)));
    return directionSign * delta * config.encoderRevolution / cycleTime;
}

int CoordinateControl6::conveyorExecute() {
    if (!robotState || !solver) return 0;
    if (getTrackState() > kWaitTrigger) measureConveyor();
    return stepState();
}

void CoordinateControl6::measureConveyor() {
    const double v = measuredSpeed();
    switch (config.convType) {
        case kLine:
            conveyorSpeed = v;
            conveyorTravel += v * cycleTime;
            break;
        case kCircle:
            conveyorSpeed = v;
            conveyorTravel += v * radius * v::mbl::deg2rad * cycleTime;
            break;
        default:
            conveyorSpeed = 0.0;
            conveyorTravel = 0.0;
            overLimit = false;
            break;
    }
    elapsedTime += cycleTime;
}

int CoordinateControl6::stepState() {
    switch (getTrackState()) {
        case kWaitTrigger: return waitForTrigger();
        case kWaitDelay: return waitForDelay();
        case kStarting:
        case kTracking: return rampUpAndTrack();
        case kStopping: return rampDown();
        case kStopped: return stopped();
        default: return freeze();
    }
}

int CoordinateControl6::waitForTrigger() {
    const std::uint8_t channel = config.digitalInputChannel;
    const DataBlock& data = GlobalValue::s_data_robot;
    const bool fired = !conveyorInputNamed(channel) ||
                       (channel < data.digitalInputs.size() && data.digitalInputs[channel] != 0);
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (fired) {
        trackState.store(kWaitDelay, std::memory_order_relaxed);
    } else if (command == kPause || command == kStop) {
        trackState.store(kStopped, std::memory_order_relaxed);
    }
    return freeze();
}

// The delay has two kinds, a time and a distance; each holds the start
// only when it is set. A time delay alone passes once its time has gone by,
// even when the belt has crept backwards meanwhile (a distance it was never
// asked to wait for); a distance delay counts the travel since the trigger.
int CoordinateControl6::waitForDelay() {
    const bool timeSet = !(config.waitDelayTime < kNoDelayTime);
    const bool distanceSet = !(config.waitDelayDistance < kNoDelayDistance);
    const bool timePassed = !timeSet || elapsedTime * 1000.0 > config.waitDelayTime;
    const bool distancePassed = !distanceSet || conveyorTravel > config.waitDelayDistance - kDistanceSlack;
    if (timePassed && distancePassed) {
        trackState.store(kStarting, std::memory_order_relaxed);
        return compose();
    }
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (command == kPause || command == kStop) trackState.store(kStopped, std::memory_order_relaxed);
    return freeze();
}

int CoordinateControl6::rampUpAndTrack() {
    targetSpeed = config.usingEncoder ? conveyorSpeed : config.convSpeed;
    smoothSpeed(rampUpWindow);
    advanceFrame();
    phaseAfterRampUp(trackedTravel, config.limitDistance);
    return compose();
}

void CoordinateControl6::phaseAfterRampUp(double travelled, double limit) {
    const std::uint32_t before = rampUpCount++;
    std::int32_t next = before > 2 * rampUpWindow ? kTracking : kStarting;
    const std::int32_t command = stateCommand.load(std::memory_order_relaxed);
    if (command == kPause || command == kStop) {
        next = kStopping;
    } else if (travelled > limit) {
        overLimit = true;
        next = next == kTracking ? kStopping : kTracking;
    }
    trackState.store(next, std::memory_order_relaxed);
}

int CoordinateControl6::rampDown() {
    targetSpeed = 0.0;
    smoothSpeed(rampDownWindow);
    advanceFrame();
    if (rampDownCount <= 2 * rampDownWindow) {
        ++rampDownCount;
        return compose();
    }
    ++rampDownCount;
    trackState.store(kStopped, std::memory_order_relaxed);
    return freeze();
}

int CoordinateControl6::stopped() {
    int r = 0;
    if (overLimit) {
        r = limitActionOnce();
        overLimit = false;
    }
    if (stateCommand.load(std::memory_order_relaxed) == kStop) trackState.store(kEnded, std::memory_order_relaxed);
    const int f = freeze();
    return r != 0 ? r : f;
}

void CoordinateControl6::smoothSpeed(std::uint32_t window) {
    const std::uint32_t n = std::clamp<std::uint32_t>(window, 1, static_cast<std::uint32_t>(kMaxWindow));
    // The sign enters each stage's mean, so the two factors cancel: the
    // measured speed carries the direction.
    trackSpeed = directionSign * movingAverage(speedStage1, n, targetSpeed);
    trackSpeed = directionSign * movingAverage(speedStage2, n, trackSpeed);
}

void CoordinateControl6::advanceFrame() {
    const double s = trackSpeed * cycleTime;
    if (config.convType == kLine) {
        trackedTravel += s;
        const Frame step(Vector3{s / m2mm, 0.0, 0.0});
        conveyorFrame = arrayOf(toMmDeg(poseOf(product(frameOf(toMRad(vectorOf(conveyorFrame))), step))));
    } else if (config.convType == kCircle) {
        // The speed is deg/s of the turntable.
        moveAlongCircle(radius * trackSpeed * cycleTime * v::mbl::deg2rad, s * v::mbl::deg2rad);
    }
}

void CoordinateControl6::moveAlongCircle(double arc, double turn) {
    const Vector3 pOld = arcPath->pathPoint(trackedTravel);
    trackedTravel += arc;
    const Vector3 pNew = arcPath->pathPoint(trackedTravel);
    const Frame frame = frameOf(toMRad(vectorOf(conveyorFrame)));
    const Frame fOld(frame.rotation, pOld / m2mm);
    const Frame fNew(frame.rotation, pNew / m2mm);
    Frame increment = product(fOld.Inverse(), fNew);
    if (config.rotateWithConveyor) increment = product(increment, frameOf(Pose{0.0, 0.0, 0.0, 0.0, 0.0, turn}));
    conveyorFrame = arrayOf(toMmDeg(poseOf(product(frame, increment))));
}

int CoordinateControl6::compose() {
    RobotState& s = *robotState;
    const Vector6 tool{0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const Vector6 base = toMmDeg(s.baseFrame);
    solver->setToolAndUserFrame(tool, vectorOf(config.convBase), base);
    Vector6 p = toMmDeg(s.cartCommandPose), v = toMmDeg(s.cartCommandVelocity), a = toMmDeg(s.cartCommandAcceleration);
    solver->flangeBaseToUserToolFrame_Euler(p, v, a);
    solver->setToolAndUserFrame(tool, vectorOf(conveyorFrame), base);
    solver->userToolToFlangeBaseFrame_Euler(p, v, a);
    const Pose tracked = toMRad(p);
    const Pose trackedVel = toMRad(v);
    const Pose trackedAcc = toMRad(a);

    Vector6 seed, q;
    for (std::size_t j = 0; j < kArmJoints; ++j)
        seed[static_cast<int>(j)] = (s.commandPosition[j] + s.offsetPosition[j]) * v::mbl::rad2deg;
    const int code = solver->ik(seed, p, true, q, false);
    if (code != 0) {
        char detail[kErrorTextSize];
        std::snprintf(detail, sizeof detail, "0x%X", static_cast<unsigned>(code));
        coastOffsets();
        return raise(kErrorCategory, kTrackErrorNumber, kKinematicsTitle, detail, RCError::STOP, true, true);
    }
    // A pose the joints cannot reach within their range, speed and
    // acceleration ends tracking: the joints go on at the rate they had for
    // this cycle and the stop ramp brings them down from there, so the
    // set-points never step.
    std::array<double, kArmJoints> solved{};
    for (std::size_t j = 0; j < kArmJoints; ++j) solved[j] = q[static_cast<int>(j)] * v::mbl::deg2rad;
    if (const int refused = refuseBeyondJoints(solved); refused != 0) {
        coastOffsets();
        return refused;
    }

    s.cartOffsetPose = poseOf(product(frameOf(s.cartCommandPose).Inverse(), frameOf(tracked)));
    for (std::size_t k = 0; k < kCartesianAxes; ++k) {
        s.cartOffsetVelocity[k] = trackedVel[k] - s.cartCommandVelocity[k];
        s.cartOffsetAcceleration[k] = trackedAcc[k] - s.cartCommandAcceleration[k];
    }
    writeJointOffsets(s, q, kArmJoints, cycleTime, lastJointOffset, lastJointOffsetVelocity);
    return 0;
}

int CoordinateControl6::freeze() {
    pauseCoordinateControl();
    lastJointOffsetVelocity.fill(0.0);
    return 0;
}

int CoordinateControl6::limitActionOnce() {
    switch (config.limitAction) {
        case kLimitError:
            raise(kErrorCategory, kTrackErrorNumber, kConveyorTitle, kOverLimitDetail, RCError::NONE, false, false);
            return 0;
        case kLimitErrorPause:
            raise(kErrorCategory, kTrackErrorNumber, kConveyorTitle, kOverLimitDetail, RCError::PAUSE, false, false);
            return 0;
        case kLimitIoOrEvent:
            if (config.limitTrigEvent[0] != '\0') {
                RobotEventManagement::getInstance()->pushCustomEvent(config.limitTrigEvent.data());
                return 0;
            }
            return writeLimitOutput();
        default: return 0;
    }
}

int CoordinateControl6::writeLimitOutput() {
    const std::int32_t io = config.limitTrigIo;
    const int controller = GlobalValue::s_controller_type.load(std::memory_order_relaxed);
    if ((controller == kControllerTypeA || controller == kControllerTypeB) && io >= kFirstConfigurableIo) {
        const std::size_t k = static_cast<std::size_t>(io - kFirstConfigurableIo);
        if (k < GlobalValue::s_io_out_config.size() && GlobalValue::s_io_out_config[k] != 0) {
            config.limitTrigIo = 0;
            config.limitTrigIoValue = 0.0;
            config.limitTrigEvent.fill('\0');
            return raise(kIoErrorCategory, kIoErrorNumber, kConveyorTitle, kLinkedIoDetail, RCError::PAUSE, false,
                         true);
        }
    }
    // The limit action has no tool outputs: 401 and above write nothing.
    if (io > 0) TriggerOutput::write(static_cast<std::uint32_t>(io), config.limitTrigIoValue, false);
    return 0;
}

}  // namespace rc::control
