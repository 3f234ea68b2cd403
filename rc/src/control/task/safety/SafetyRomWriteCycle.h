#pragma once
// What the two ROM-write cycle tasks share ("safetyWriteRomRt" 10/4 for the
// older safety board, "safetyWriteRomRt5in1" 10/10 for the 5-in-1 board).
// The slow cycle runs such a task once per cycle until it ends; each run asks
// the first safety-board control once to write the board's non-volatile
// memory (configWriteROM: true once the board reports it written, and at
// once when the board is not in its configuration state). When the board
// has written it, the task puts the configuration into force in the board's
// parameter object, the one the robot model's safety monitors read, each
// generation its own way (applyWritten), hands the object to the board
// control again so that the control's own copy of the applied configuration
// follows, and ends Finished.
//
// The polling, the wait and the time-out are SafetyBoardPoll's.
//
// Error record: 4 "Apply safety parameter error", detail "Operation timeout".
// A bus without a safety-board control, or a robot model without a
// parameter object of the task's generation, ends the task Error at its
// first run, before the board is asked anything, without a record (the
// process log says so once per kind): a ROM written with a configuration
// that the monitors could not take over would leave the two apart.
//
// The task's state command (pause, stop) is not looked at.
//
// Ownership: always owned through std::shared_ptr (registry, copy(), the
// ROM-write file task that builds it). The board control, the robot model
// and the parameter object belong to the start-up.
// Threading: run() on the slow cycle's thread, the only one that touches the
// wait counters. A run that finds the ROM not yet written reads two
// pointers, writes one command byte and adds to the counter: no lock, no
// allocation. The success run copies the record into the parameter object,
// which the 4 ms arm cycle's monitors read in place without a lock, as they
// do while every other writer of that object stores into it (the start-up
// load, the set-parameter download): one tick may read old and new limits
// side by side.
#include <cstdint>

#include "control/task/safety/SafetyBoardPoll.h"

namespace rc::control {

template <class Params, int Sub>
class SafetyRomWriteCycle : public SafetyBoardPoll<Sub> {
public:
    using Record = typename Params::SafetyConfigParam;

    static constexpr std::uint32_t kTimeoutNumber = 4;

    // The configuration that the older board's task puts into force; the
    // 5-in-1 board's task keeps it without using it.
    Record record{};

protected:
    SafetyRomWriteCycle() = default;
    SafetyRomWriteCycle(const SafetyRomWriteCycle& other) : SafetyBoardPoll<Sub>(other), record(other.record) {}

    // The board has written its ROM: the configuration goes into `params`.
    virtual void applyWritten(Params& params) = 0;

    const typename SafetyBoardPoll<Sub>::Texts& texts() const override;
    bool checkBeforeStep(v::busdevice::SafetyControl& control) override;
    bool step(v::busdevice::SafetyControl& control) override;
    void onStepDone(v::busdevice::SafetyControl& control) override;
};

}  // namespace rc::control
