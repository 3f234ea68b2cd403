#pragma once
// The initialisation handshake with the PLC, run once in every server
// step: the PLC's telegram control command (initialise, resume, reset,
// acknowledge an error, report its own error) against the telegram state
// the server reports; a successful initialisation fixes the telegram
// layout and takes the robot interface to INITIALIZED. Also the two resets
// of the server: on the PLC's request or after a Fatal message, and the
// full reset.
//
// Server cycle thread only; no lock of its own (the message memory is
// restored under the log's mutex). Nothing allocates except log calls.
#include <cstdint>

#include "control/channels/srci/AlarmLog.h"
#include "control/channels/srci/CommandRegistration.h"
#include "control/channels/srci/SequencePayload.h"
#include "control/channels/srci/ServerCycleLinks.h"
#include "control/channels/srci/ServerData.h"

namespace srci {

class TelegramHandshake {
public:
    // All must outlive this object.
    TelegramHandshake(ServerData& data, AlarmLog& log, ServerCycleLinks& links, CommandRegistration& registration,
                      SequencePayload& sequence);

    // One handshake step on data.cs, the header of in, this step's client
    // telegram. May zero out (a reset).
    void initRIState(const Telegram& in, Telegram& out);
    // The whole interface afresh: everything the reset on request restores,
    // and the telegram configuration, header images, sequence numbers,
    // position records and ExchangeConfig settings too. No step calls it.
    void reset();

private:
    void handleControlState(const Telegram& in, std::uint8_t control);
    void checkInitialized();
    void offerInitialization();
    void initialize(const Telegram& in);
    bool checkVersionAndLengths();
    void initializeSucceeded(const Telegram& in);
    void chooseStartingSequence(const Telegram& in);
    void fail(std::uint8_t code);
    // repeated: the PLC still holds the RESET it sent in the last step.
    void resetOnRequest(Telegram& out, bool repeated);
    void restoreServerValues();
    void resetRobotSide();

    void debug(const char* text);
    void error(api::MessageType type, std::uint32_t code, std::string_view text);

    ServerData& data_;
    AlarmLog& log_;
    ServerCycleLinks& links_;
    CommandRegistration& registration_;
    SequencePayload& sequence_;
    // The PLC sent RESET in the last step. A PLC holds its control command
    // for many cycles; the reset runs in each, but its lines are written on
    // the first, or they would fill the log at the cycle rate.
    bool resetHeld_ = false;
};

}  // namespace srci
