#pragma once
// The status publisher's EtherNet/IP step: once per 10 ms cycle it reacts to
// a lost scanner connection (pause or stop, as the project says) and, while
// a scanner is connected and the adapter uses its fixed table, fills the
// produced assembly from the status snapshot and applies the consumed one
// to the outputs, registers and speed override. In the adapter's recipe
// mode the assemblies are the recipe's and nothing is exchanged here.
//
// Produced assembly (412 B, offsets from its start):
//   0-9    digital inputs 1-16, tool inputs 1-2, digital outputs 1-16, tool
//          outputs 1-2, function inputs, function outputs, safety inputs
//          1-7, safety outputs 1-2; 10-15 zero
//   16     joints 1-7 position; 44 TCP pose; 68 TCP force; 92 TCP offset;
//          116 payload (mass, centre); 132-143 zero
//   144    function register outputs 1-16, bool register outputs 1-64
//   154    word register outputs 1-32; 218-219 zero; 220 float register
//          outputs 1-32
//   348    global speed, jog speed (percent), TCP speed (mm/s), simulation,
//          last error code; 368-411 zero
// Consumed assembly (276 B):
//   0-2    digital outputs 1-16 and tool outputs 1-2, acted on per edge
//   10-19  function and bool register inputs; 20 word register inputs;
//          84 float register inputs (written every cycle)
//   212    speed override in percent
// Every 16- and 32-bit value is in the configured byte order, read every
// cycle.
//
// Threading: the status publisher's thread only; registers are written
// element by element (relaxedStore), without the snapshot mutex. Tasks are
// submitted without waiting.
#include <memory>

#include "control/base/EdgeTrigger.h"
#include "control/info/EthernetImage.h"
#include "control/info/FieldBusCommands.h"
#include "control/task/Task.h"

namespace rc::control {

class EthernetUpdate {
public:
    static constexpr int kBus = 1;  // field bus 1: EtherNet/IP
    static constexpr int kFixedTable = 0;

    explicit EthernetUpdate(EthernetImage& image = EthernetImage::s_ethernet_data);
    virtual ~EthernetUpdate() = default;

    // Primes the detectors: a connection that never existed is not lost,
    // and a command bit that is 1 in the first data received acts once.
    void configure();
    // One cycle (InfoReader::doEthernetUpdate).
    void cycle();

    void doEthernetSlot1();
    void doEthernetSlot2();

protected:
    // Seams for tests: the task entry (never waits) and the adapter's state.
    virtual void submit(std::shared_ptr<Task> task, Task::SourceFrom source);
    virtual bool connected() const;
    virtual int mode() const;
    virtual bool bigEndian() const;

private:
    EthernetImage& image_;
    EdgeTrigger<bool> lost_;
    fieldbus::OutputCommandBits outputs_;
    fieldbus::SpeedCommand speed_;
};

}  // namespace rc::control
