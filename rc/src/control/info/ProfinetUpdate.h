#pragma once
// The status publisher's PROFINET step: once per 10 ms cycle it reacts to a
// lost IO connection (pause or stop, as the project says), switches the
// PROFINET interface's promiscuous mode with the connection, and while a PLC
// is connected fills the robot-to-PLC slots 1 to 5 and 10 of the process
// image from the status snapshot and applies the PLC-to-robot slots 6 to 9
// and 11 to the outputs, registers and speed override. The cycle order is
// the code (cycle()); each slot is one member.
//
// Slot contents (offsets inside the slot; multi-byte values big-endian,
// floats IEEE single; a status bit is 1 when its source is non-zero):
//   1  (10 B) digital inputs 1-16, tool inputs 1-2, digital outputs 1-16,
//      tool outputs 1-2, function inputs, function outputs, safety inputs
//      1-7, safety outputs 1-2 with the SRCI command flags in bits 4-7.
//   2  (128 B) joints 1-7 position, TCP pose, TCP force, TCP offset,
//      payload (mass, centre), 3 floats zero.
//   3  (10 B) function register outputs 1-16, bool register outputs 1-64.
//   4  (64 B) word register outputs; 5 (128 B) float register outputs.
//   10 (64 B) global speed, jog speed (percent), TCP speed (mm/s), simulation,
//      last error code, safety checksum, moving; the rest zero.
//   6  (3 B) digital outputs 1-16 and tool outputs 1-2, acted on per edge.
//   7  (10 B) function and bool register inputs; 8, 9 word and float
//      register inputs, written every cycle.
//   11 (64 B) speed override in percent at offset 0.
//
// Threading: the status publisher's thread only. Slots are built and read
// in local buffers; the image's mutex is held by ProfinetImage for the copy
// of one slot. Registers are written element by element (relaxedStore),
// without the snapshot mutex. Tasks are submitted without waiting.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "control/base/EdgeTrigger.h"
#include "control/info/FieldBusCommands.h"
#include "control/info/ProfinetImage.h"
#include "control/task/Task.h"

namespace rc::control {

class ProfinetUpdate {
public:
    static constexpr int kBus = 0;  // field bus 0: PROFINET
    // Project program reactions to a lost connection.
    static constexpr int kReactionPause = fieldbus::kReactionPause;
    static constexpr int kReactionStop = fieldbus::kReactionStop;
    // Interface-mode changes must hold this many cycles.
    static constexpr unsigned kModeConfirmations = 3;

    explicit ProfinetUpdate(ProfinetImage& image = ProfinetImage::s_profinet_data);
    virtual ~ProfinetUpdate() = default;

    // Primes the detectors: a connection that never existed is not lost,
    // and a command bit that is 1 in the first data received acts once.
    void configure();
    // One cycle (InfoReader::doProfinetUpdate).
    void cycle();
    // The PROFINET interface's name: from the hardware settings when they
    // were loaded, else from the system settings; empty when none is set.
    static std::string busInterface();

    void doProfinetSlot1();
    void doProfinetSlot2();
    void doProfinetSlot3();
    void doProfinetSlot4();
    void doProfinetSlot5();
    void doProfinetSlot6();
    void doProfinetSlot7();
    void doProfinetSlot8();
    void doProfinetSlot9();
    void doProfinetSlot10();
    void doProfinetSlot11();

protected:
    // Seams for tests: the task entry (never waits), the promiscuous-mode
    // switch and the connection flag.
    virtual void submit(std::shared_ptr<Task> task, Task::SourceFrom source);
    virtual void setPromiscuous(const std::string& iface, bool on);
    virtual bool connected() const;

private:
    void connectionLoss(bool isConnected);
    void interfaceMode(bool isConnected);

    ProfinetImage& image_;
    EdgeTrigger<bool> lost_;
    EdgeTrigger<bool> mode_;
    fieldbus::OutputCommandBits outputs_;
    fieldbus::SpeedCommand speed_;
};

}  // namespace rc::control
