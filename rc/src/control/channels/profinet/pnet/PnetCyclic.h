#pragma once
// The AR's cyclic exchange on the wire and its low-priority alarm channel.
//
// Input CR (device to controller): periodic() sends one frame per send
// clock x reduction ratio (31.25 us units) at the CR's phase, counted on
// the device's clock (RTT::os::Clock) from the AR's start, with each
// submodule's input data and IOPS as the application set them last and
// the device's IOCS for the output submodules; the cycle counter is the
// cycle's time in 31.25 us units. A periodic() call that comes late, or
// once for several cycles (the simulated clock moves the ticks in bursts),
// sends every cycle due since the last one, each with its own counter, up
// to kMaxInputBurst frames at once; the cycles of a longer stall are left
// out. Intervals below the stack's tick are sent once a tick.
// Output CR (controller to device): a frame of the CR's id, from the
// controller to this device, of the CR's length and with a cycle counter
// that moved on is taken; when its data status says primary and valid its
// submodules' data and IOPS go into the stack's tables (once the
// application is ready, as an IO controller's data do) and the
// controller's IOCS for the inputs are kept. The data hold time (data hold
// factor x interval) runs from the first such frame: no further one within
// it aborts the AR (RTA protocol error, consumer DHT expired). The first one
// is due within the AR's activity time-out (or the data hold time, when
// longer) of the data state (the ApplicationReady confirmed): a controller
// that never sends one is aborted the same way, or it would hold the
// device's only AR, and keep every other controller out, for good. A change
// of the data status reaches new_data_status_ind.
// Alarms (frame id 0xFE01; high-priority frames are dropped): every DATA
// PDU in sequence gets its transport ACK, a repeated one its ACK again; an
// alarm notification reaches alarm_ind, an alarm ack alarm_cnf. The
// application's acknowledgement (pnet_alarm_send_ack) goes out as an
// alarm ack DATA PDU, window size one; its transport ACK calls
// alarm_ack_cnf(0). Unacknowledged, it is sent again after the RTA
// time-out (factor x 100 ms) up to the retry count, then alarm_ack_cnf(-1)
// and the AR is aborted. An ERR PDU from the controller aborts the AR with
// its reason; an abort of the device's own sends the controller an ERR PDU.
// An abort is the stack's Abort request (state_ind Abort, the reason in
// pnet_get_ar_error_codes) and PnetWire::arEnded().
//
// Frames of any other kind, or that do not fit, are dropped without a
// reply. arStarted gives the wire's AR port the filter of the AR's frames
// (its output frame id and alarms, from the controller's MAC to ours),
// arEnded one of none.
//
// Entries: an IO CR's entries are the submodules whose data and IOPS
// travel in its frame at dataOffset; iocsOffset is where the peer's
// consumer status for it lies in the other CR's frame. Entries that do not
// fit their frames are left out at arStarted.
//
// Threads: onFrame on the wire's receive thread, periodic on the thread of
// pnet_handle_periodic (the only one that calls the application's
// callbacks, never under a lock), sendAlarmAck from pnet_alarm_send_ack,
// arStarted/arEnded from any thread. One mutex guards the state; it is
// taken before the stack's mutex, never while the stack's is held.
// Nothing allocates after construction: one preformatted frame per CR.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "control/channels/profinet/pnet/PnetTypes.h"
#include "pnio/Alarm.h"
#include "pnio/ArSetup.h"
#include "pnio/RtFrame.h"

namespace rc::control::pnet {

class PnetWire;

class CyclicExchange {
public:
    explicit CyclicExchange(PnetWire& wire);
    CyclicExchange(const CyclicExchange&) = delete;
    CyclicExchange& operator=(const CyclicExchange&) = delete;

    void onFrame(const std::uint8_t* frame, std::size_t length);
    void arStarted(const v::pnio::ArSetup& ar);
    void arEnded();
    void periodic();
    // The alarm ack for the notification the device received last of that
    // slot, subslot and sequence number; -1 without an AR or with the
    // queue of unsent acks full.
    int sendAlarmAck(const AlarmArgument& alarm, const PnioStatus& status);

    PnetWire& wire() { return wire_; }

    struct Counters {
        std::uint64_t inputFrames = 0;     // sent
        std::uint64_t outputFrames = 0;    // taken (primary and valid)
        std::uint64_t dropped = 0;         // cyclic or alarm frames not taken
        std::uint64_t alarmsReceived = 0;  // DATA PDUs taken
        std::uint64_t acksSent = 0;
        std::uint64_t retransmissions = 0;
        std::uint64_t aborts = 0;          // by the device
    };
    Counters counters() const;
    bool active() const;
    // The controller's IOCS for an input submodule, -1 before any.
    int controllerIocs(std::uint16_t slot, std::uint16_t subslot) const;

private:
    // The most input frames one periodic() call sends: 64 ms at 1 ms, far
    // above the simulated clock's quantum and a loaded machine's lag.
    static constexpr std::int64_t kMaxInputBurst = 64;
    static constexpr int kPendingAlarms = 4;
    static constexpr int kOutgoing = 4;
    static constexpr std::size_t kAlarmFrameRoom = 128;

    // What the periodic thread tells the application, gathered under the
    // lock and called without it.
    struct Indication {
        enum class Kind { Notification, Ack } kind = Kind::Notification;
        AlarmArgument alarm;
        std::uint16_t usi = 0;
        std::uint16_t length = 0;
        std::array<std::uint8_t, v::pnio::kMaxAlarmData> data{};
        PnioStatus status;
    };
    struct Outgoing {
        std::uint16_t length = 0;
        std::array<std::uint8_t, 32> varPart{};
    };

    // Under mutex_.
    void fillInput(std::int64_t cycle);
    void takeOutput(const v::pnio::RtFrameView& f);
    void onAlarm(const v::pnio::AlarmFrameView& f);
    void sendRta(v::pnio::RtaType type, const std::uint8_t* varPart, std::uint16_t length);
    void sendNextData(std::int64_t now);
    bool fromController(const v::pnio::EthernetHeader& e) const;
    void deactivate();

    // Without mutex_: the stack's abort and the wire's end of the AR.
    void abortAr(std::uint8_t code1, std::uint8_t code2);

    PnetWire& wire_;
    mutable std::mutex mutex_;
    bool active_ = false;
    v::pnio::ArSetup ar_;
    v::pnio::MacAddress own_{};
    v::pnio::MacAddress controller_{};
    const v::pnio::IocrSetup* input_ = nullptr;   // into ar_
    const v::pnio::IocrSetup* output_ = nullptr;  // into ar_
    v::pnio::RtFrameBuffer input_frame_;
    std::int64_t start_ = 0;          // ns, the AR's start on the device's clock
    std::int64_t input_interval_ = 0; // ns
    std::int64_t input_phase_ = 0;    // ns after the interval's start
    std::int64_t last_input_cycle_ = -1;
    std::int64_t input_step_ = 0;     // cycle counter units per frame

    std::int64_t hold_time_ = 0;      // ns
    bool output_running_ = false;
    std::int64_t first_frame_wait_ = 0;  // ns; 0: no first frame awaited
    std::int64_t first_frame_due_ = 0;   // ns, from the data state on; 0 before
    std::int64_t last_valid_ = 0;
    bool counter_seen_ = false;
    std::uint16_t last_counter_ = 0;
    bool status_seen_ = false;
    std::uint8_t last_status_ = 0;
    std::uint8_t status_changes_ = 0;
    std::array<std::int16_t, v::pnio::kMaxFrameEntries> controller_iocs_{};

    std::uint16_t send_sequence_ = v::pnio::kRtaNothingSent;
    std::uint16_t received_sequence_ = v::pnio::kRtaNothingReceived;
    bool data_in_flight_ = false;
    std::array<std::uint8_t, kAlarmFrameRoom> in_flight_frame_{};
    std::size_t in_flight_length_ = 0;
    int retries_left_ = 0;
    std::int64_t retry_at_ = 0;
    std::array<Outgoing, kOutgoing> outgoing_{};
    int outgoing_head_ = 0;
    int outgoing_count_ = 0;
    int ack_confirmations_ = 0;  // transport ACKs of our acks, not yet told
    bool ack_failed_ = false;
    // The last notification taken, for its ack's specifier.
    v::pnio::AlarmNotification last_notification_;
    std::array<Indication, kPendingAlarms> pending_{};
    int pending_head_ = 0;
    int pending_count_ = 0;
    // An abort wanted: by the device (code 1 and 2) or by the controller's ERR.
    bool abort_wanted_ = false;
    bool abort_tell_peer_ = false;
    std::uint8_t abort_code1_ = 0;
    std::uint8_t abort_code2_ = 0;
    // A stack abort that did not fit the stack's request queue yet.
    bool stack_abort_pending_ = false;
    std::uint8_t stack_abort_code1_ = 0;
    std::uint8_t stack_abort_code2_ = 0;

    Counters counters_;
    // Indications handed out by periodic(), outside the lock.
    std::array<Indication, kPendingAlarms> handing_{};
};

}  // namespace rc::control::pnet
