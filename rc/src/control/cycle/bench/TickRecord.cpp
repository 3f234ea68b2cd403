/*
 * Packs one tick's outputs into a 672-byte buffer and appends it to a stream the caller opened and
 * has to close. TickRecord::add writes the drive words, joint vectors and two poses in full, then
 * reduces the state, the published block and the set-point to one 64-bit hash each through Digest.
 * Both the byte layout and the order in which fields enter a hash are part of the format: change
 * either and records from two builds differ though the motion does not. The first failure is
 * latched, and later ticks are dropped.
 */
#include "TickRecord.h"

#include <array>
#include <cstring>

#include "control/model/DataBlock.h"
#include "control/model/RobotState.h"
#include "rtl/planner/PlanResult.h"

namespace rc::control::bench {
namespace {

// 64-bit FNV-1a over the bytes of values fed one by one (never over a
// record with padding, whose bytes are not the values').
class Digest {
public:
    // Hashes the object's bytes as they lie in memory, so 0.0 and -0.0 give different digests
    // although they compare equal. Arrays and column vectors go to the more specialised overloads
    // below, which end here once per element.
    template <class T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            // FNV-1a takes the xor before the multiply; swapping the two gives another hash. The
            // product wraps modulo 2^64, which is defined for unsigned types.
            hash ^= b;
            hash *= kPrime;
        }
    }
    // No length or separator is fed, so the same elements split differently over two neighbouring
    // arrays would hash alike. The sizes are fixed by the types, so this cannot happen between
    // runs of one layout.
    template <class T, std::size_t N>
    void add(const std::array<T, N>& values) {
        for (const T& v : values) add(v);
    }
    // Reads the elements by index, so only the N values are hashed and nothing else the matrix
    // object may hold.
    template <int N>
    void add(const v::mbl::Matrix<N, 1>& values) {
        for (int k = 0; k < N; ++k) add(values[k]);
    }
    template <class T, std::size_t N>
    void add(const T (&values)[N]) {
        for (const T& v : values) add(v);
    }
    std::uint64_t value() const { return hash; }

private:
    static constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    // A digest that was fed nothing returns this start value, not 0.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
};

std::uint64_t stateDigest(const RobotState& s) {
    Digest d;
    // Everything but cycleTime, the clock at the tick's start.
    d.add(s.axisStatus);
    // The pointers in one braced list must all have the same type or the loop does not compile, so
    // a field of another type needs its own list or its own add().
    for (const auto* v : {&s.jointPosition, &s.jointVelocity, &s.jointAcceleration, &s.jointTorque, &s.jointCurrent})
        d.add(*v);
    d.add(s.motionMode);
    for (const auto* v : {&s.auxPosition, &s.auxVelocity, &s.auxAcceleration, &s.auxTorque, &s.commandPosition,
                          &s.commandVelocity, &s.commandAcceleration, &s.commandTorque, &s.offsetPosition,
                          &s.offsetVelocity, &s.offsetAcceleration, &s.offsetTorque, &s.feedForwardPosition,
                          &s.feedForwardVelocity, &s.feedForwardAcceleration, &s.feedForwardTorque})
        d.add(*v);
    d.add(s.motionModeCommand);
    for (const auto* v : {&s.jointModelPower, &s.jointPower, &s.jointTemperature, &s.peakVoltage, &s.valleyVoltage,
                          &s.jointVoltage})
        d.add(*v);
    for (const auto* v :
         {&s.flangePose, &s.flangeVelocity, &s.flangeAcceleration, &s.endForceSensorValue, &s.tcpForce,
          &s.moveCorrectionCommand, &s.refFlangeForce, &s.baseForceSensorValue, &s.baseForce, &s.refBaseForce,
          &s.cartCommandPose, &s.cartCommandVelocity, &s.cartCommandAcceleration, &s.cartForceCommand,
          &s.cartForceAux, &s.cartOffsetPose, &s.cartOffsetVelocity, &s.cartOffsetAcceleration, &s.cartVectorD,
          &s.elbowPose, &s.elbowVelocity, &s.elbowAcceleration, &s.elbowForce, &s.baseFrame, &s.baseFrameCombined,
          &s.eaxisBasePose, &s.eaxisBasePoseQuery})
        d.add(*v);
    for (const auto* v : {&s.eaxisCommandPosition, &s.eaxisCommandVelocity, &s.eaxisCommandAcceleration,
                          &s.eaxisPosition, &s.eaxisVelocity, &s.eaxisAcceleration, &s.virtualEaxisCommandPosition,
                          &s.virtualEaxisCommandVelocity, &s.virtualEaxisCommandAcceleration,
                          &s.virtualEaxisPosition, &s.virtualEaxisVelocity, &s.virtualEaxisAcceleration})
        d.add(*v);
    d.add(s.modelPowerSum);
    d.add(s.actualPowerSum);
    d.add(s.powerSpare);
    for (const auto* v : {&s.dynamicTorque, &s.gravityTorque, &s.jointTorqueSpare, &s.extraTorque,
                          &s.torqueBandUpper, &s.torqueBandLower, &s.observedTorque, &s.observedEncoderDiff})
        d.add(*v);
    d.add(s.robotControlMode);
    d.add(s.collisionDetected);
    d.add(s.collisionAxis);
    d.add(s.jointLimitExceeded);
    d.add(s.vibrationControlFinished);
    d.add(s.interferenceZoneFlag);
    d.add(s.interferenceZoneInput);
    return d.value();
}

// Takes the fields one at a time, as stateDigest does; a field missing here can change between
// builds without the record showing it.
std::uint64_t publishedDigest(const DataBlock& b) {
    Digest d;
    d.add(b.robotState);
    d.add(b.safetyState);
    d.add(b.globalSpeed);
    for (const FloatPose* p :
         {&b.toolOffset, &b.wobjOffset, &b.activeWobjOffset, &b.flangeCommandPoseWorld,
          &b.flangeCommandVelocityWorld, &b.flangeCommandAccelerationWorld, &b.tcpCommandPose,
          &b.tcpCommandVelocity, &b.tcpCommandAcceleration, &b.cartForceCommand, &b.tcpCommandPoseUser,
          &b.tcpCommandVelocityUser, &b.tcpCommandAccelerationUser, &b.flangePose, &b.flangeVelocity,
          &b.flangeAcceleration, &b.flangePoseUser, &b.flangeVelocityUser, &b.flangeAccelerationUser,
          &b.flangePoseWorld, &b.flangeVelocityWorld, &b.flangeAccelerationWorld, &b.tcpPose, &b.tcpVelocity,
          &b.tcpAcceleration, &b.tcpPoseUser, &b.tcpVelocityUser, &b.tcpAccelerationUser, &b.tcpPoseWorld,
          &b.tcpVelocityWorld, &b.tcpAccelerationWorld, &b.tcpForce, &b.tcpPoseTool, &b.endForceRaw,
          &b.endForceBase, &b.endForceTool})
        d.add(*p);
    d.add(b.toolLoad);
    d.add(b.activeLoad);
    // Each joint's members are fed singly, because hashing a whole JointStatus would take in any
    // padding between them.
    for (const JointStatus& j : b.joints) {
        d.add(j.servoStatus);
        d.add(j.motionMode);
        // The list holds copies, and each goes in as a float: 13 values, 52 bytes per joint with
        // 4-byte floats.
        for (float f : {j.commandPosition, j.commandVelocity, j.commandAcceleration, j.commandTorque, j.position,
                        j.velocity, j.acceleration, j.torque, j.temperature, j.torqueRaw, j.voltage, j.peakVoltage,
                        j.valleyVoltage})
            d.add(f);
    }
    d.add(b.collisionDetected);
    d.add(b.endForceSensorConnected);
    d.add(b.forceControlActive);
    d.add(b.moving);
    d.add(b.cartSpeedValue);
    return d.value();
}

// Hashes the motion part first and then the plan's progress, so a change in execution state or
// remaining time alters the digest even where the joint set-point is the same.
std::uint64_t setPointDigest(const PlanResult& p) {
    Digest d;
    const v::rtl::TrajPlanResult& m = p.motion;
    d.add(m.joint_pos);
    d.add(m.joint_vel);
    d.add(m.joint_acc);
    for (const v::mbl::Vector6* v : {&m.flange_pos, &m.flange_vel, &m.flange_acc, &m.cart_aux, &m.tcp_pos,
                                     &m.tcp_vel, &m.tcp_acc, &m.tool_frame, &m.wobj_frame, &m.base_frame})
        d.add(*v);
    d.add(m.ik_aux);
    for (const v::rtl::EAxisSchemeState& e : m.eaxis_states) {
        d.add(e.axis_type);
        d.add(e.pos);
        d.add(e.vel);
        d.add(e.acc);
    }
    d.add(m.motion_mode);
    d.add(p.exec_state);
    d.add(p.blend_stage);
    d.add(p.passed_length);
    d.add(p.passed_time);
    d.add(p.remain_length);
    d.add(p.remain_time);
    d.add(p.blend_cancel);
    d.add(p.weave_times);
    d.add(p.interp_point_index);
    d.add(p.task_state_command);
    return d.value();
}

}  // namespace

// Offsets in a record: drive words 0 to 119, joint vectors 120 to 551, poses 552 to 647, then the
// state, published and set-point digests at 648, 656 and 664. A first difference at offset 1330 is
// 1 * 672 + 658: tick 1, published digest.
bool TickRecord::add(const v::busdevice::Axis402::pdoOutputs (&drives)[kDrives], const RobotState& state,
                     const DataBlock& published, const PlanResult& setPoint) {
    // After a failed write the file may end in a partial record; appending more would shift every
    // later tick off its multiple of kBytes.
    if (failed) return false;
    unsigned char record[kBytes];
    std::size_t at = 0;
    // Copies to a running offset, so no padding gets in. The argument's type sets the width: a
    // float where a double is expected would move all that follows by 4 bytes. The buffer is
    // exactly kBytes long, so a new field here needs kBytes raised with it.
    auto put = [&](const auto& value) {
        std::memcpy(record + at, &value, sizeof value);
        at += sizeof value;
    };
    // The casts fix each word at 4 bytes whatever the image's own field types are. Drive index 2's
    // target torque thus lies at 2 * 20 + 8 = 48.
    for (const v::busdevice::Axis402::pdoOutputs& o : drives) {
        put(static_cast<std::int32_t>(o.targetPos));
        put(static_cast<std::int32_t>(o.targetVel));
        put(static_cast<std::int32_t>(o.targetTorq));
        put(static_cast<std::int32_t>(o.targetMode));
        put(static_cast<std::int32_t>(o.controlWord));
    }
    for (const JointVector* v : {&state.commandPosition, &state.commandVelocity, &state.commandAcceleration,
                                 &state.commandTorque, &state.feedForwardTorque, &state.offsetPosition,
                                 &state.offsetTorque, &state.dynamicTorque, &state.gravityTorque})
        for (std::size_t j = 0; j < kDrives; ++j) put((*v)[j]);
    for (const PoseVector* v : {&state.cartCommandPose, &state.cartOffsetPose})
        for (double x : *v) put(x);
    // The vectors above are hashed here again. If only this digest differs, the change is in a
    // state field that is not written in full.
    put(stateDigest(state));
    put(publishedDigest(published));
    put(setPointDigest(setPoint));
    // A record of the wrong length is not written and counts as a failure. With an element size of
    // 1, fwrite returns bytes, so a partial write shows as well.
    if (at != kBytes || std::fwrite(record, 1, kBytes, out) != kBytes) failed = true;
    // The tick whose write failed is still counted; those after it return before this line.
    ++count;
    return !failed;
}

}  // namespace rc::control::bench
