#pragma once
// The telegram layer's state of the one SRCI server: what the handshake,
// the server cycle and the command side share within one server step. It
// lives in place (the command register alone is about 60 kB: keep the
// owner on the heap) and is touched by the server cycle thread only.
#include <array>
#include <chrono>
#include <cstdint>

#include "control/channels/srci/CommandRegister.h"
#include "control/channels/srci/CyclicTelegram.h"
#include "control/channels/srci/PositionBlocks.h"
#include "control/channels/srci/TelegramLayout.h"

namespace srci {

// Set by the ExchangeConfig command; syncStatus is kept up to date by the
// command side as the synchronised data change.
struct SyncSettings {
    std::uint16_t lifesignTimeout = 500;  // ms
    std::uint16_t syncLossTime = 0;       // ms
    std::uint8_t syncConfigured = 0;      // non-zero: the requested synchronisation can be served
    std::uint8_t syncRequestMask = 0;     // bits 0-6
    std::uint8_t syncStatus = 0;          // bits 0-6
};

// Filled by the command side every step, sent by the cycle in the next.
struct CyclicPositions {
    SRCITypes::ReadCartesianPositionCyclic cartesian;
    SRCITypes::ShortJointPosition shortJoint;
    SRCITypes::ExtendedCartesianPosition extendedCartesian;
    SRCITypes::ExtendedJointPosition extendedJoint;
    std::array<std::uint8_t, 2> selector{};  // the PLC's two selection bytes
};

// The PLC's lifesign and sequence supervision, on the steady clock.
struct LinkSupervision {
    std::uint8_t lastLifesign = 0;
    bool lifesignWatchActive = false;
    std::chrono::steady_clock::time_point lifesignFrozenSince{};
    std::chrono::steady_clock::time_point lastSequenceDataTime{};
};

struct ServerData {
    SRCITypes::ACR::Register acr{};
    ClientHeader cs;  // this step's client header
    ServerHeader sc;  // telState, and the status and override bytes of the command side
    SRCITypes::CalculatedConfig calculatedConfig;
    SyncSettings sync;
    CyclicPositions positions;
    LinkSupervision link;
    double speedOverride = 0.0;  // percent
    std::uint8_t lastFastStopCounter = 0;
    std::uint8_t pendingFastStops = 0;  // the command side serves and decrements them
    std::uint32_t inconsistentFrameCount = 0;
    std::uint16_t activeSequence = 0;  // the sequence area read next
    std::array<std::uint32_t, 2> lastSequenceNumber{};
    std::array<std::uint16_t, 2> initialTelegramNumbers{};  // client's, then server's
    bool wasInitialized = false;  // decides between READY_FOR_INIT and READY_FOR_RESUME
};

}  // namespace srci
