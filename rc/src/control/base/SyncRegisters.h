#pragma once
// The register block that the dual-robot sync link carries: the server's
// joint and Cartesian command values and state (server to client) and the
// client's state (client to server). Every register is one storage cell
// reached under two names: the "In" name a receiving side writes and the
// "Out" name a sending side reads, so a server's output register is the
// client's input register of the same group. Each cell holds a 32-bit word
// (a 4-byte float's bit pattern, or an unsigned state value) and a received
// flag that is set whenever a frame delivers the register.
//
// Ownership and threading: one process-wide block (process()); the sync
// tests make their own, one per simulated robot. Cells are single-word
// atomics with one writer each (the 4 ms arm cycle publishes this robot's
// registers, the interface cycle hands over the peer's as its recipe frames
// deliver them); the 4 ms cycles and the slow
// cycle read them without a lock. A reader may see a group that mixes two
// frames. Nothing here allocates.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

class SyncRegisters {
public:
    // First register of each group, in the order the frames carry them.
    enum Index : int {
        kJointPosCmd = 0,         // 7 joint slots, rad
        kJointVelCmd = 7,         // 7 joint slots, rad/s
        kCartPosToolWobj = 14,    // TCP pose in the work object, m and rad
        kCartVelToolWobj = 20,    // TCP velocity in the work object
        kCartPosFlangeBase = 26,  // flange pose in the base frame
        kCartVelFlangeBase = 32,  // flange velocity in the base frame
        kS2CSafetyState = 38,
        kS2CRobotState = 39,
        kS2CSyncMoveState = 40,
        kC2SSafetyState = 41,
        kC2SRobotState = 42,
        kC2SSyncMoveState = 43,
        kCount = 44,
    };
    static constexpr int kJointSlots = v::common::kRecordJoints;
    static constexpr int kPoseValues = v::common::kCartesianAxes;
    // The server's value registers (all groups before the states).
    static constexpr int kValueCount = kS2CSafetyState;
    static constexpr int kStateCount = 3;

    // Recipe type codes of the registers.
    static constexpr int kTypeUnsigned = 4;  // 4-byte unsigned, least significant byte first
    static constexpr int kTypeFloat = 6;     // 4-byte IEEE float

    SyncRegisters() = default;
    SyncRegisters(const SyncRegisters&) = delete;
    SyncRegisters& operator=(const SyncRegisters&) = delete;

    // The block the controller's cycles, tasks and link share.
    static SyncRegisters& process();

    static int type(int index) { return index < kValueCount ? kTypeFloat : kTypeUnsigned; }
    // Register names; null for an index outside 0 to kCount - 1.
    static const char* inName(int index);
    static const char* outName(int index);
    // Index of a register name, -1 when no register has it.
    static int findIn(std::string_view name);
    static int findOut(std::string_view name);

    // Indexes outside 0 to kCount - 1 are ignored by writers and read as 0.
    void setFloat(int index, float value);
    float getFloat(int index) const;
    void setWord(int index, std::uint32_t word);
    std::uint32_t getWord(int index) const;
    // Peer states are compared as unsigned 16-bit numbers.
    std::uint16_t getState(int index) const { return static_cast<std::uint16_t>(getWord(index)); }

    // Written by the interface cycle for each register a frame delivered.
    void deliver(int index, std::uint32_t word);
    bool received(int index) const;
    void clearReceived(int index);
    // Frames delivered into this block since the start: the
    // sync task tells a silent peer from one that keeps repeating itself.
    std::uint32_t deliveredFrames() const { return frames_.load(std::memory_order_acquire); }
    void countDeliveredFrame() { frames_.fetch_add(1, std::memory_order_acq_rel); }

    // This robot's own registers, as the arm cycle publishes them while the
    // sync is active: role 0 writes the three server-to-client states, role 1
    // the three client-to-server states; any other role writes nothing.
    void publishOwnState(int role, std::uint32_t safetyState, std::uint32_t robotState, std::uint32_t step);

    // Every value and flag back to zero (process start).
    void clear();

private:
    static bool inRange(int index) { return index >= 0 && index < kCount; }

    std::array<std::atomic<std::uint32_t>, kCount> words_{};
    std::array<std::atomic<std::uint8_t>, kCount> received_{};
    std::atomic<std::uint32_t> frames_{0};
};

}  // namespace rc::control
