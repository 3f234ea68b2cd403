#pragma once
// What the bus I/O cycle reaches above itself, made of the recipe transports:
// the RS485 and CAN frames of the I/O board and the RS485 frames of the tool
// board go to and come from their transports, and the tool board's frames
// move only while its shared connector is its RS485 port.
//
// The function digital outputs come from the status snapshot, which this
// controller does not build yet: they are all off, as the bus cycle sends
// them when it has no links.
//
// Ownership and threading: made once by the start-up and handed to
// BusCycle::setLinks; the transports are not owned and must outlive it (a
// null transport is a port without traffic). Every call comes from the bus
// cycle's thread: each converts between the cycle's frame buffer and the
// recipe frame in one buffer held here, allocates nothing and takes no lock
// (the transports' push and get are lock-free).
#include "control/cycle/BusCycle.h"
#include "control/channels/remote/recipe/IdTransport.h"
#include "control/channels/remote/recipe/Recipe.h"
#include "control/channels/remote/recipe/Transport.h"

namespace rc::control {

class BusFrameLinks : public BusCycle::Links {
public:
    using FrameBuffer = BusCycle::FrameBuffer;
    // True while the tool board's shared connector serves as its RS485 port
    // (the tool-board operation's reuse-interface selection is 1). Called on
    // the bus cycle's thread: it must not block or allocate.
    using ToolRs485Source = bool (*)();

    BusFrameLinks(FlowTransport* rs485, IdTransport* can, FlowTransport* toolRs485, ToolRs485Source toolRs485Enabled);

    void functionOutputs(bool (&out)[BusCycle::kFunctionChannels]) override;
    void pushRs485(const FrameBuffer& frame) override;
    bool getRs485(FrameBuffer& frame) override;
    void pushCan(const FrameBuffer& frame) override;
    bool getCan(FrameBuffer& frame) override;
    // False without a source.
    bool toolRs485Enabled() override;
    void pushToolRs485(const FrameBuffer& frame) override;
    bool getToolRs485(FrameBuffer& frame) override;

    // The conversions: the frame's bytes within its length (a length
    // outside 0 to 512 is taken as the nearest bound); the bytes of a recipe
    // frame past its length are zero.
    static void toRecipeFrame(const FrameBuffer& from, Recipe::OneBuffer& to);
    static void toBusFrame(const Recipe::OneBuffer& from, FrameBuffer& to);

private:
    void push(Transport* transport, const FrameBuffer& frame);
    bool get(Transport* transport, FrameBuffer& frame);

    FlowTransport* rs485_;
    IdTransport* can_;
    FlowTransport* tool_;
    ToolRs485Source toolEnabled_;
    Recipe::OneBuffer scratch_;  // every hand-over goes through it: no frame on the stack
};

}  // namespace rc::control
