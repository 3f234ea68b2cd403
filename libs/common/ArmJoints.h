#pragma once
// The number of joints of the arm: the length of every joint vector, joint
// table and per-joint record from the planners up to the channels. External
// axes are counted apart. An int, so that it compares without casts with
// both int and std::size_t indices (a non-negative constant never warns).

namespace v::common {

inline constexpr int kArmJoints = 6;

}  // namespace v::common
