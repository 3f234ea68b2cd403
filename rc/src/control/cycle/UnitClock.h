#pragma once
// The pacemaker of the real-time side: a component whose 1 ms periodic
// activity ("UNIT_CLOCK") runs one tick of a fixed 4 ms and 16 ms plan:
//
//   tick_4ms 0: process data in ("rt4ms_read"), stamp start_cycle, trigger
//               "RtCycle"; with tick_16ms 0 also trigger "RtCycleSlow";
//   tick_4ms 3: process data out ("rt4ms_write") once the 4 ms run has
//               finished; with tick_16ms 15 also check the 16 ms run.
//
// The 4 ms run writes the output image in place, so an image sent while it
// is still running would carry a mix of two runs (a digital output of this
// run beside the drive set-points of the last one). A run that has not
// finished on tick 3 is logged on "ec_logger" and its outputs wait: they go
// out on the next tick, before the inputs are read, if the run has finished
// by then; otherwise that exchange is dropped and the next run's outputs go
// out on its own tick 3. On the real clock the clock never waits for the
// cycles: triggers are non-blocking sends and completion is polled.
//
// On the simulated clock (RTT::os::Clock simulated: no hardware bound) the
// clock is the process's time: each tick ends by advancing it by 1 ms, and
// a tick waits for its own work
// instead of polling it: tick 3 waits for the 4 ms run before the outputs go
// out, tick 15 for the 16 ms run. A slow machine then slows the simulation;
// it never makes a late tick or a missed-cycle error. The clock waits for
// nothing else (not for the periodic activities, which only follow its
// time). The pacing to wall time by the real-time factor happens once per
// 4 ms cycle, on the way from tick 2 into tick 3: the clock sleeps until wall
// time has caught up with tick 3 while the 4 ms run triggered on tick 0
// computes, so that tick 3 seldom waits for the run; every tick still runs
// with its own work and waits as above.
// The clock attaches itself as the time's driver on its first tick and
// detaches in stopHook.
//
// The exchange operations belong to the bus controller (peer "controller",
// service "EcControl", client-thread operations, so they run inside the
// tick). A missing peer, or one that lacks the service or an operation,
// fails configuration, and an unconfigured clock never ticks.
//
// Threading: updateHook runs only on the clock's activity thread; the tick
// statistics are process-wide and written only there.
#include <cstdint>
#include <memory>
#include <string>

#include "common/CyclePeriods.h"
#include "rtt/TaskContext.h"

namespace spdlog {
class logger;
}

namespace rc::control {

class UnitClock : public RTT::TaskContext {
public:
    static constexpr std::int64_t kTickMicros = 1000;
    static constexpr std::int32_t kTicksPer4ms = 4;
    static constexpr std::int32_t kTicksPer16ms = kTicksPer4ms * v::common::kArmCyclesPerPlanningStep;

    // Tick deviation statistics (us), never reset by the program. The
    // counts are 64-bit: a clock that kept a bucket busy at every 1 ms tick
    // would take 32 bits past their largest value in 25 days.
    struct Statistics {
        std::int32_t begin = 0;  // 1 once the first tick has run
        double max = 0.0;
        std::int64_t jitter_100 = 0;  // 101 .. 199
        std::int64_t jitter_200 = 0;  // 201 .. 299
        std::int64_t jitter_300 = 0;  // 301 .. 399
        std::int64_t jitter_400 = 0;  // 401 .. 499
        std::int64_t jitter_500 = 0;  // above 500
    };

    explicit UnitClock(const std::string& name);
    ~UnitClock() override;

    static Statistics& statistics();

    std::int32_t tick4ms() const { return tick_4ms; }
    std::int32_t tick16ms() const { return tick_16ms; }
    // True when "EcControl" of "controller" is bound.
    bool exchangeBound() const;

protected:
    // Binds "RtCycle", then "EcControl" of "controller", then "RtCycleSlow";
    // stops at the first failure.
    bool configureHook() override;
    void updateHook() override;
    void stopHook() override;

    // One tick whose start is `now_ns` on the process's clock. `wait`: the
    // checks on ticks 3 and 15 wait for the runs instead of polling them.
    void tick(std::int64_t now_ns, bool wait = false);

    // The latest trigger of each cycle; their completion is what the
    // checks on ticks 3 and 15 look at.
    RTT::SendHandle<void()> rt_cycle_handle;
    RTT::SendHandle<void()> rt_cycle_slow_handle;

private:
    bool bind(const std::string& required, const std::string& peer, const std::string& service);
    void recordInterval(std::int64_t now_ns);

    RTT::OperationCaller<void()> rt_cycle{"RtCycle"};
    RTT::OperationCaller<void()> rt_cycle_slow{"RtCycleSlow"};
    RTT::OperationCaller<void()> rt4ms_read{"rt4ms_read"};
    RTT::OperationCaller<void()> rt4ms_write{"rt4ms_write"};
    std::int32_t tick_4ms = 0;
    std::int32_t tick_16ms = 0;
    std::shared_ptr<spdlog::logger> logger;
    std::int64_t tick_time = 0;       // ns
    std::int64_t last_tick_time = 0;  // ns
    bool write_pending = false;       // tick 3 held the outputs back
};

}  // namespace rc::control
