#pragma once
// The command register: one entry per command ID 1 to 50 (index 0 unused),
// in place, no allocation. The transport reassembles commands into
// cmdReceived and cuts responses out of rspSending; the command side owns
// the rest. Touched by the server cycle thread only.
#include <array>
#include <cstdint>

#include "control/channels/srci/api/SrciTypes.h"

namespace srci {

struct TargetPositionUnion {
    bool isJoint = true;
    api::JointPosition joint;
    api::CartesianPosition cartesian;
};

namespace SRCITypes::ACR {

constexpr std::uint16_t kMaxCmdId = 50;
constexpr std::size_t kMessageBytes = 220;

// Entry states.
enum CmdState : std::uint8_t {
    EMPTY = 0,
    CREATED = 1,
    BUFFERED = 2,
    IN_PLANNER = 3,
    ACTIVE = 4,
    INTERRUPTED = 5,
    ABORT_REQUEST = 6,
    DONE = 10,
    ABORTED = 14,
    ERROR = 15,
};

// Buffer states, per use of the buffer.
enum BufferState : std::uint16_t {
    BUFFER_IDLE = 0,
    RSP_READY = 1,          // rspNew registered, rspSending ready to send
    RSP_SENDING = 10,
    RSP_SENT = 11,
    CMD_RECEIVING = 20,
    CMD_COMPLETE = 21,
    BUFFER_TAKEN = 100,     // cmdReceived decoded, rspNew moved to rspSending
};

struct MessageBuffer {
    std::uint64_t orderNum = 0;
    std::uint16_t state = BUFFER_IDLE;
    // cmdReceived: end of the last copied fragment; rspSending: bytes sent.
    std::uint16_t position = 0;
    std::uint16_t length = 0;  // response buffers: valid data bytes
    std::array<std::uint8_t, kMessageBytes> data{};
};

struct ACREntries {
    struct Cmd {
        std::uint16_t type = 0;
        std::uint8_t execMode = 0;  // 4 bits
        std::uint8_t prio = 0;      // 4 bits
        std::uint8_t parSeq = 0;
    };

    std::uint8_t state = EMPTY;
    Cmd cmd;
    std::array<std::uint8_t, 6> triggerHeader{};
    std::uint16_t errorCode = 0;
    std::uint32_t warningCode = 0;
    std::uint32_t infoCode = 0;
    MessageBuffer cmdReceived;
    MessageBuffer cmdActive;
    MessageBuffer rspSending;
    MessageBuffer rspNew;
    bool actionStarted = false;
    // A move's planning: the tool and frame it was planned with and its
    // target, recorded once on the first call that passes the checks; the
    // motion warning logged once; the robot side's last auxiliary value.
    std::uint8_t plannedFrameNo = 0;
    std::uint8_t plannedToolNo = 0;
    std::uint8_t targetPlanned = 0;
    TargetPositionUnion target;
    std::uint8_t warningReported = 0;
    double auxValue = 0.0;

    // Everything zero, the target a joint target of zeros.
    void reset() { *this = ACREntries{}; }

    // The 4-byte header every response payload starts with.
    struct Rsp {
        std::uint8_t state = 0;   // reported command state, 4 bits
        std::uint8_t parSeq = 0;  // 4 bits
        std::uint8_t alarmMessageSeverity = 0;
        std::uint16_t alarmMessageCode = 0;
    };

    struct Trigger {
        // The 6 bytes after the command header of trigger-capable commands.
        struct CmdHeader {
            std::array<std::int8_t, 4> emitterID{};
            std::uint8_t listenerID = 0;
            std::uint8_t reserved = 0;
        };
    };
};

using Register = std::array<ACREntries, kMaxCmdId + 1>;

}  // namespace SRCITypes::ACR
}  // namespace srci
