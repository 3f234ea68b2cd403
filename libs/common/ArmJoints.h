#pragma once
// The number of joints of the arm: the length of every joint vector, joint
// table and per-joint record from the planners up to the channels. External
// axes are counted apart. An int, so that it compares without casts with
// both int and std::size_t indices (a non-negative constant never warns).
// The sizes below are ints for the same reason.

namespace v::common {

inline constexpr int kArmJoints = 6;

// The slots of a joint vector (a 10-vector of the maths library, the
// kinematics' widest chain, the per-joint tables of the robot model): the
// arm's joints first, the slots beyond them zero.
inline constexpr int kJointSlots = 10;
static_assert(kArmJoints <= kJointSlots, "the arm's joints fill the first slots of a joint vector");

// The planners' motion axes are two joint vectors laid end to end: the arm
// side in the first, the external axes from the second on.
inline constexpr int kFirstExternalAxis = kJointSlots;

// The joints of a per-joint record of the status snapshot, the safety board,
// the channels and the requests: the arm's joints and a seventh slot, which
// stays zero on a six-axis arm.
inline constexpr int kRecordJoints = 7;
static_assert(kArmJoints < kRecordJoints && kRecordJoints <= kJointSlots,
              "a per-joint record holds the arm and fits a joint vector");

}  // namespace v::common
