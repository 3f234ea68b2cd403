#pragma once
// External-axis scheme: up to three external axes (linear tracks,
// turntables, positioners) moving as one small kinematic chain beside the
// arm.
//
// The parameter record is what the scheme document stores per scheme name.
// The scheme binds the record to the bus's external axes (one axis index per
// slot), counts the slots it accepted, builds the chain of one modified-DH
// segment per accepted axis with its position, velocity and acceleration
// solvers, and each 4 ms tick reads the axes' feedback, computes the chain
// end's pose, velocity and acceleration in the world and passes the slots'
// commanded values to the axes.
//
// Ownership: the scheme does not own its axes (the bus control does, for the
// process); it keeps a copy of the list of pointers. It owns its chains and
// solvers.
//
// Threading, two sides:
// - The configuring side (start-up, setup tasks; one thread at a time):
//   setEAxisSchemeName, clearEAxisIndex, setEAxisIndex, setEAxisSchemeParam,
//   rebuildEAxisChain. Their results are read by the tasks and the move
//   parsers through the name, record, DOF, validity and getEAxis getters,
//   which are not handed over: reconfigure while no move naming the scheme
//   is being parsed. Adding or removing schemes of the GlobalValue lists is
//   not covered by the exchange either (start-up, or with the arm stopped).
//   A change reaches the cycle side as a whole: the chain, solvers and slot
//   table are built on the configuring thread into a spare copy and handed
//   over through a lock-free three-slot exchange, which the cycle side takes
//   at the start of its next operation. The cycle never waits and never
//   frees; the configuring side never waits on the cycle.
// - The cycle side (the arm cycle's thread, the enable tasks run on it):
//   inputUpdate, outputSend, enableScheme, disableScheme, updateActiveState
//   and the per-slot getEAxisPos/Vel/Acc and setEAxisPos/Vel/Acc. They
//   allocate nothing and take no lock.
// - The end pose, velocity and acceleration are written by inputUpdate and
//   read from any thread; a reader retries while a write is under way, the
//   writer never waits.
// - getTargetEAxisEndPose may be called from any thread (tasks, the
//   planner, the 4 ms cycle): it reads its own copy of the accepted rows
//   under a sequence count (a reader retries, the configuring side never
//   waits), writes nothing shared, allocates nothing and takes no lock.
// - plannerChains (the planners' share, on the slow cycle's thread) is a
//   set of its own, built whole with every accepted configuration and never
//   changed after: the planners' solvers keep working values, so they never
//   share the cycle side's. It is handed over as one shared pointer (the
//   library's atomic load and store, a short spin of its own); a set the
//   planners still hold outlives a reconfiguration.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/CartesianAxes.h"

namespace v::busdevice {
class EAxisControl;
}
namespace v::rtl {
struct EAxisSchemeChains;
}

namespace rc::control {

class EAxisScheme {
public:
    // Field names are the keys of the scheme document.
    struct EAxisSchemeParam {
        std::int32_t type = 0;                   // 0 linear axes, 1 rotary axes
        std::array<std::string, 3> axis_name{};  // chain order; empty = free place
        // x, y, z (m), rx, ry, rz (rad), R = Rz Ry Rx
        std::array<double, v::common::kCartesianAxes> base{};
        std::array<std::array<double, 4>, 3> dh{};  // one modified DH row per slot: a, alpha, d, theta (m, rad)
        std::int32_t dof = 0;                    // as stored; the scheme counts its axes itself
        std::int32_t install = 1;                // 1: the robot stands on the chain end
        bool auto_enable = false;                // kept for callers; the scheme does not act on it
    };

    static constexpr int kSlots = 3;
    // Slot index of a free slot.
    static constexpr int kNoAxis = -1;
    // Scheme kinds (the record's `type`, also the axes' own kind).
    static constexpr std::int32_t kLinearScheme = 0;
    static constexpr std::int32_t kRotaryScheme = 1;

    // `axes` is the bus's external-axis list (entries may be null); the
    // cycle time (s) is for the chain's solvers.
    EAxisScheme(std::vector<v::busdevice::EAxisControl*> axes, const double& cycleTime);
    virtual ~EAxisScheme();
    EAxisScheme(const EAxisScheme&) = delete;
    EAxisScheme& operator=(const EAxisScheme&) = delete;

    // ---- configuring side ----

    void setEAxisSchemeName(const std::string& name) { m_name = name; }
    std::string getEAxisSchemeName() const { return m_name; }

    void clearEAxisIndex();
    // -1 when `slot` is not 0, 1 or 2; else stores the index and returns 0.
    int setEAxisIndex(int slot, int index);

    // Checks the slot table against the axes list and accepts the record
    // (copied, chain rebuilt and handed to the cycle, valid set): 0. A
    // refusal raises "External axis config error" with the reason as detail
    // and returns nonzero; it changes nothing: the previous record, chain,
    // validity, axis count and slot table are kept (a fresh scheme stays
    // without axes), so no partly counted chain is ever driven.
    int setEAxisSchemeParam(const EAxisSchemeParam& param);
    // Rebuilds the chain and its solvers from the accepted record and slot
    // table and hands them to the cycle side.
    void rebuildEAxisChain();

    // The planners' chain and solvers of the accepted configuration: valid
    // set and the shares filled once a record was accepted; a scheme that
    // accepted none gives valid false and no shares. Any thread; allocates
    // nothing.
    void plannerChains(v::rtl::EAxisSchemeChains& out) const;

    const EAxisSchemeParam& getEAxisSchemeParam() const { return m_param; }
    const std::int32_t& getEAxisSchemeDof() const { return m_dof; }
    bool getEAxisSchemeActiveState() const { return m_active.load(std::memory_order_relaxed); }
    const bool& getEAxisSchemeValidState() const { return m_valid; }

    // The axis of `slot`; null for a slot below 0 or not below the axis
    // count, or whose index is outside the axes list.
    v::busdevice::EAxisControl* getEAxis(const int& slot) const;

    // The chain end in the world (m, rad) for the axis positions q (m or
    // rad per slot; entries from the axis count on are ignored): 0, or the
    // position solver's error code with `pose` unchanged. The end values of
    // the cycle are not touched. Any thread.
    int getTargetEAxisEndPose(const std::array<double, 3>& q, std::array<double, v::common::kCartesianAxes>& pose);

    // ---- cycle side ----

    // Reads the axes' feedback, recomputes the active flag (while the
    // scheme has axes) and the chain end's pose, velocity and acceleration
    // in the world: 0, or the first nonzero solver code (the position or
    // velocity solver's failure keeps the previous end values).
    int inputUpdate();
    // Passes each slot's commanded position, velocity and acceleration to
    // its axis. Always 0.
    int outputSend();

    // An axis's own feedback (m or rad, per s, per s^2): 0 for a slot not
    // below the axis count or without an axis.
    double getEAxisPos(const unsigned char& slot) const;
    double getEAxisVel(const unsigned char& slot) const;
    double getEAxisAcc(const unsigned char& slot) const;
    // Commanded values of slots 0 to 2 for the next outputSend; other slots
    // are ignored.
    void setEAxisPos(const unsigned char& slot, const double& value);
    void setEAxisVel(const unsigned char& slot, const double& value);
    void setEAxisAcc(const unsigned char& slot, const double& value);

    // Asks every axis of the scheme to power and enable in cyclic position
    // mode, with a fault reset first for an axis in error; repeated each
    // cycle until the scheme is active. Always 0.
    int enableScheme();
    // Asks every axis of the scheme to drop its power and disable. Always 0.
    int disableScheme();
    // The active-flag step of inputUpdate: active when the scheme has at
    // least one axis and every one of them reports enabled (status 2) in
    // cyclic position mode (8); unchanged while the scheme has no axis.
    void updateActiveState();

    // The chain end in the world (m, rad; m/s, rad/s; m/s^2, rad/s^2) as
    // last computed by inputUpdate; any thread.
    std::array<double, v::common::kCartesianAxes> getEAxisSchemeEndPos() const { return readEnd(0); }
    std::array<double, v::common::kCartesianAxes> getEAxisSchemeEndVel() const { return readEnd(1); }
    std::array<double, v::common::kCartesianAxes> getEAxisSchemeEndAcc() const { return readEnd(2); }

    // The chain and its solvers as one unit (defined with the scheme).
    struct Chain;

protected:
    // Stores a new end record for the readers (the cycle side, or a test
    // standing in for it).
    void publishEnd(const std::array<double, v::common::kCartesianAxes>& pos,
                    const std::array<double, v::common::kCartesianAxes>& vel,
                    const std::array<double, v::common::kCartesianAxes>& acc);

private:
    struct Parts;

    // The axis at `index` of the list, or null.
    v::busdevice::EAxisControl* axisAt(int index) const;
    int refuseConfig(const char* detail) const;
    // The refusal text of the slot table under a record of kind `type`, or
    // null with `dof` counted up by the slots that pass.
    const char* countSlots(std::int32_t type, std::int32_t& dof) const;
    // Fills `chain` from the accepted record and slot table.
    void buildChain(Chain& chain) const;
    // The cycle side's chain, after taking a pending hand-over. Each cycle
    // operation takes once and uses that chain throughout: a second take
    // may release the first chain to the configuring side.
    const Chain& takeChain();
    void updateActiveState(const Chain& chain);
    const Chain& cycleChain() const;
    std::array<double, v::common::kCartesianAxes> readEnd(int which) const;

    std::vector<v::busdevice::EAxisControl*> m_axes;
    double m_cycleTime;
    EAxisSchemeParam m_param;
    std::int32_t m_dof = 0;
    std::atomic<bool> m_active{false};
    std::string m_name;
    std::array<int, kSlots> m_index{kNoAxis, kNoAxis, kNoAxis};
    std::array<int, kSlots> m_acceptedIndex{kNoAxis, kNoAxis, kNoAxis};  // the slot table of m_param
    bool m_valid = false;

    // Commanded values per slot (cycle side).
    std::array<double, kSlots> m_commandPos{};
    std::array<double, kSlots> m_commandVel{};
    std::array<double, kSlots> m_commandAcc{};

    // The end record: pose, velocity, acceleration, under a sequence count
    // that is odd while the cycle writes.
    std::array<std::atomic<double>, 3 * v::common::kCartesianAxes> m_end{};
    std::atomic<std::uint32_t> m_endSequence{0};

    std::unique_ptr<Parts> m_parts;

    // The planners' set (plannerChains); null until a record is accepted.
    struct PlannerSet;
    std::shared_ptr<const PlannerSet> m_plannerSet;
};

}  // namespace rc::control
