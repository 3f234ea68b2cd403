#pragma once
// What every arm-cycle tick of the benchmark's runs handed on, written to
// a file (brix_cycle_bench record FILE): two builds' runs compared with
// cmp show whether a change to the cycles' code changed any set-point or
// torque by a single bit.
//
// One record of kBytes per tick, in tick order: the six arm drives' output
// images; the commanded joint motion, torques and offsets; the Cartesian
// command and correction in full; then three 64-bit FNV-1a digests: of
// every field of the live state but the tick's clock time, of the cycle
// output record's poses and joint records, and of the motion controller's
// last set-point. A byte offset from cmp divided by kBytes is the tick.
//
// Used by the benchmark's main thread between its timed calls: nothing of
// it runs inside a measurement.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "busdevice/image/Axis402.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {
class RobotState;
class DataBlock;
class PlanResult;
}  // namespace rc::control

namespace rc::control::bench {

class TickRecord {
public:
    static constexpr std::size_t kDrives = v::common::kArmJoints;
    // Drive images: five 32-bit words each. Joint vectors: nine of six
    // doubles; poses: two of six doubles; three digests.
    static constexpr std::size_t kBytes = kDrives * 5 * 4 + 9 * kDrives * 8 + 2 * v::common::kCartesianAxes * 8 + 3 * 8;
    static_assert(kBytes == 672, "two builds' records compare byte for byte: the layout stays");

    explicit TickRecord(std::FILE* out) : out(out) {}

    // Appends one tick's record; false once a write failed.
    bool add(const v::busdevice::Axis402::pdoOutputs (&drives)[kDrives], const RobotState& state,
             const DataBlock& published, const PlanResult& setPoint);
    std::uint64_t ticks() const { return count; }
    bool ok() const { return !failed; }

private:
    std::FILE* out;
    std::uint64_t count = 0;
    bool failed = false;
};

}  // namespace rc::control::bench
