#pragma once
// What the force-control tasks reach above the task layer: the force
// controller's parameter records and its restart together with the motion
// command controller's re-synchronisation. The start-up registers one port
// and never replaces it while the cycles run; the pointer is not owned here.
//
// Nothing registered (no force controller built): the parameter tasks end
// Finished having stored nothing, and "enableForceControl" ends Error with
// "not available" logged once, since no mode can be held.
//
// Threading: set before the cycles start; every call comes from the slow
// cycle (16 ms). An implementation hands records over without blocking the
// arm cycle (the force controller's hand-over slots) and allocates nothing.
#include <array>
#include <atomic>
#include <cstdint>

#include "common/CartesianAxes.h"

namespace rc::control {

// The force controller's parameter set, axes x, y, z, rx, ry, rz of the
// force-control frame; m, rad, m/s, rad/s and the sensor's force units.
struct ForceParameterSet {
    using Axes = std::array<double, v::common::kCartesianAxes>;
    using Codes = std::array<std::int32_t, v::common::kCartesianAxes>;
    Axes tcp_bias{};
    Axes wobj_bias{};
    std::int32_t type = 0;
    Codes direction{};  // 0 not controlled, +1 or -1 controlled with that sign
    Axes ref_ft{};
    Axes mass{};
    Axes damp{};
    Axes stiff{};
    Axes max_vel{};
    Axes min_vel{};  // negative
    Axes ft_deadzone{};
    Codes extra_options{};
    bool extra_flag = false;
};

// Tool and payload rigid bodies (each mass kg, centre of mass x, y, z m,
// inertia 3x3 row by row kg m2: 13 values) and the TCP offset.
struct ForceToolSetting {
    std::array<double, 26> bodies{};
    std::array<double, v::common::kCartesianAxes> tcp_bias{};
};

// The force guard: the watched components and their limits (sign ignored),
// the frames the guard works in.
struct ForceGuardSetting {
    using Axes = std::array<double, v::common::kCartesianAxes>;
    std::array<bool, v::common::kCartesianAxes> direction{};
    Axes limit{};
    Axes tcp_bias{};
    Axes wobj_bias{};
    std::int32_t type = 0;
    std::int32_t force_property = 0;  // 0 the measured wrench; else measured - reference
};

// One condition that ends a force-controlled move; durations in seconds.
struct ForceWaitSetting {
    using Axes = std::array<double, v::common::kCartesianAxes>;
    Axes middle{};
    Axes range{};
    bool absolute = false;
    double duration = 0.0;
    double timeout = 0.0;
    // The boolean program variable set on time-out, 0-terminated; empty for
    // none.
    std::array<char, 128> variable_name{};
};

// The kinds of wait condition, in the controller's numbering.
enum class ForceWaitKind : std::uint32_t { kPosition = 0, kVelocity = 1, kForce = 2 };
inline constexpr std::uint32_t kForceWaitKinds = 3;

class ForceControlPort {
public:
    virtual ~ForceControlPort() = default;
    // Stores a parameter set without making it active.
    virtual void storeParameters(const ForceParameterSet& set) = 0;
    // The set stored last.
    virtual ForceParameterSet storedParameters() const = 0;
    // Makes the stored set active at the arm cycle's next step.
    virtual void activateStoredParameters() = 0;
    // Tool, payload and TCP, active at once.
    virtual void setToolSetting(const ForceToolSetting& setting) = 0;
    // Posts the re-initialisation of the force controller from its stored
    // set: the arm cycle does it at the start of its next tick, folding the
    // correction into the commands, and holds its set-point until
    // restartDone has re-synchronised the motion command controller.
    virtual void restartControl() = 0;
    // Once the arm cycle has taken the restart: the motion command
    // controller re-synchronised with the folded commands and the arm's
    // set-point let go; true, also when another waiter on the same restart
    // has done so already. False (nothing done) while it is still to come.
    virtual bool restartDone() = 0;
    // True once the force controller's pause ramp has brought the
    // correction to rest.
    virtual bool pauseDone() const = 0;
    // The move-correction command (x, y, z, rx, ry, rz), which the force
    // controller follows in move-correction mode; whole at the arm cycle's
    // next step.
    virtual void setMoveCorrectionCommand(const std::array<double, v::common::kCartesianAxes>& command) = 0;
    // The guard's parameters, then the guard on or off; whole at the arm
    // cycle's next step. A port that has no guard ignores them.
    virtual void setGuardParameters(const ForceGuardSetting& /*setting*/) {}
    virtual void setGuardActive(bool /*active*/) {}
    // One wait condition of `kind`; a new logic (one value per kind) starts
    // a new wait. A port that has no wait evaluation ignores them.
    virtual void setWaitCondition(ForceWaitKind /*kind*/, const ForceWaitSetting& /*setting*/) {}
    virtual void setWaitLogic(const std::array<std::uint32_t, kForceWaitKinds>& /*logic*/) {}
};

// A task's wait for the restart it posted, across its runs (never
// blocking): every restart posted is settled by a later look, so the arm's
// set-point is never held for good.
class ForceRestartWait {
public:
    // Posts the restart; true when it is done already.
    bool post(ForceControlPort& port) {
        port.restartControl();
        waiting = true;
        return settle(port);
    }
    // True when no restart is outstanding any more.
    bool settle(ForceControlPort& port) {
        if (waiting && port.restartDone()) waiting = false;
        return !waiting;
    }
    bool outstanding() const { return waiting; }

private:
    bool waiting = false;
};

class ForceControlLinks {
public:
    ForceControlLinks() = delete;

    static void setPort(ForceControlPort* port) { s_port.store(port, std::memory_order_release); }
    static ForceControlPort* port() { return s_port.load(std::memory_order_acquire); }

private:
    static inline std::atomic<ForceControlPort*> s_port{nullptr};
};

}  // namespace rc::control
