#pragma once
// One set-point record of a real-time stream, and the ring the streams come
// through. A client streams one record per 4 ms; the mode of the stream says
// which block counts. The record has a fixed size and no heap memory, so it
// is copied into and out of the ring without allocating.
//
// Ownership and threading: the ring is process-wide and built at process
// start. Producers (the enqueue task, the interface cycle's transport) fill it
// from their own threads with the fresh flag set; the one consumer is the
// real-time control task on the arm cycle's thread, which takes at most one
// record per tick with the ring's lock-free dequeue.
#include <array>
#include <cstdint>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "control/base/mpmc_bounded_queue.h"

namespace rc::control {

struct RealtimeControlData {
    static constexpr std::size_t kJointSlots = v::common::kJointSlots;
    static constexpr std::size_t kCartesianSlots = v::common::kCartesianAxes;

    std::array<double, kJointSlots> joint_pos_cmd{};   // rad
    std::array<double, kJointSlots> joint_vel_cmd{};   // rad/s
    std::array<double, kJointSlots> joint_torq_cmd{};  // N m
    std::array<double, kCartesianSlots> cart_pos_tool_wobj_cmd{};  // m, rad (RPY), tool in the work object
    std::array<double, kCartesianSlots> cart_vel_tool_wobj_cmd{};  // m/s, rad/s
    std::array<double, kCartesianSlots> cart_ft_cmd{};            // N, N m
    // True for a record taken in the current tick (a fresh sample); a record
    // with the flag clear counts as no sample.
    bool status = false;
};

// The streaming ring of the interface cycle.
struct RealtimeControlStream {
    static constexpr std::uint64_t kCapacity = 1024;
    static mpmc_bounded_queue<RealtimeControlData> s_real_data;
};

}  // namespace rc::control
