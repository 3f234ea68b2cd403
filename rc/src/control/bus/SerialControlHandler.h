#pragma once
// The two serial lines of the control box: the power board's (supply rails,
// temperatures, faults, switching the box off) and the teach pendant's jog
// keys. The handler also carries out the shutdown and restart tasks, which
// end in the power board's power-off or restart command.
//
// Ownership: the start-up creates one handler, keeps it for the life of the
// process and registers it with the task dispatcher; nothing else calls its
// methods. It owns both port descriptors, both receive buffers and the
// frames on its resend list.
//
// Threading: three threads of normal priority, started at the end of the
// constructor and joined by the destructor: the task thread (shutdown and
// restart sequences; it sleeps until a task is queued), the power thread
// (one pass of about 300 ms: read, handle at most one frame, watch the link,
// resend) and the pendant thread (one pass of about 100 ms). The resend list is guarded by one mutex; the
// flags shared between threads are atomics; the power record belongs to the
// power thread, which publishes it to SerialLinkValues::s_power_control.
// Nothing here runs in a real-time cycle.
//
// Frames on the power line: FF AA AA FF, command code, payload length n,
// n payload bytes, CRC-16/XMODEM (low byte first) over everything before it,
// EE 55 55 EE. Incoming frames are only acted on when length, CRC and
// trailer all check: a corrupted frame must never switch the box off.
#include <termios.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/base/EdgeTrigger.h"
#include "control/model/PowerSpyValue.h"
#include "control/task/BaseHandler.h"
#include "control/task/Task.h"
#include "rtt/Clock.h"

namespace spdlog {
class logger;
}

namespace rc::control {

// One command sent to the power board and not yet acknowledged.
struct CommandTimes {
    std::unique_ptr<std::uint8_t[]> frame;  // the whole frame as sent
    std::int32_t times = 0;                 // resend passes seen; 0 when queued
};

class SerialControlHandler : public BaseHandler {
public:
    // Error codes (category 0xA3 unless noted), as (category << 16) | number.
    enum ErrorCode : std::uint32_t {
        kErrPortAttributesRead = 0x00A30001,   // reading a port's attributes failed
        kErrPortAttributesSet = 0x00A30002,    // applying them failed
        kErrPowerPortOpen = 0x00A30101,        // the power port cannot be opened
        kErrPowerSend = 0x00A30102,            // a command frame could not be written
        kErrPowerNoAnswer = 0x00A30103,        // no state frames, or a command never acknowledged
        kErrPrecharge = 0x00A30104,            // precharge resistor overheated
        kErrBoardTemperature = 0x00A30105,     // power board too hot
        kErrOvercurrent48V = 0x00A30106,       // 48 V overcurrent
        kErrRestartSend = 0x00A30106,          // the restart frame could not be written
        kErrDetection = 0x00A30107,            // power supply detection failure
        kErrFaultMode = 0x00A30108,            // board in fault mode
        kErrPendantPortOpen = 0x00A30201,      // the pendant port cannot be opened
        kErrJogNotEnabled = 0x00A30202,        // jog key while the robot is not enabled
        kErrHaltFailed = 0x00000006,           // the halt command could not be run (category 0)
    };

    // Command codes of the power line.
    enum Command : std::uint8_t {
        kCmdState = 0x01,
        kCmdControl = 0x02,
        kCmdRemoteOff = 0x03,
        kCmdPowerOff = 0x04,
        kCmdRestart = 0x05,
        kCmdNetCartRestart = 0x06,
        kCmdReadEsc = 0x0C,
        kCmdReadLan = 0x0D,
        kCmdWriteEsc = 0x0E,
        kCmdWriteLan = 0x0F,
        kCmdVersion = 0x10,
    };

    static constexpr std::uint32_t kFrameHeader = 0xFFAAAAFFu;   // sent little-endian
    static constexpr std::uint32_t kFrameTrailer = 0xEE5555EEu;  // sent little-endian
    static constexpr std::uint64_t kFrameOverhead = 12;           // bytes besides the payload
    static constexpr std::size_t kBufferSize = 256;               // each receive buffer
    static constexpr std::size_t kMaxPayload = kBufferSize - kFrameOverhead;
    static constexpr std::size_t kStatePayload = 20;   // shortest state frame payload
    static constexpr std::size_t kPendantFrame = 6;    // bytes of a key frame

    // Pass lengths and waits of the threads; the tests shorten them.
    struct Timing {
        std::chrono::milliseconds power_pass{300};
        std::chrono::milliseconds pendant_pass{100};
        std::chrono::milliseconds pendant_disabled_pass{10};
        std::chrono::milliseconds task_poll{20};             // after a task, before the next
        std::chrono::milliseconds task_idle_wait{10000};     // longest sleep with no task queued
        std::chrono::milliseconds version_query_delay{100};  // after the net-cart restart
        std::chrono::milliseconds settle_wait{1000};         // after pause, disable and power-off
        std::chrono::milliseconds ack_wait{500};              // between looks for the board's answer
        std::chrono::microseconds resync_pause{10};           // after each dropped byte
    };

    // What the handler does outside its two lines. Empty members take the
    // controller's own action.
    struct Actions {
        // Submits a task with device -1 and index -1 (RobotService::call).
        std::function<int(std::shared_ptr<Task>, Task::SourceFrom)> submit;
        // Flushes the file systems (sync).
        std::function<void()> flush;
        // Halts the PC; returns a negative status when the halt command
        // could not be run (MachineOps, which only logs in simulation).
        std::function<int()> halt;
    };

    struct Options {
        Timing timing;
        Actions actions;
        // False: no thread is started and the owner drives the passes (tests).
        bool start_threads = true;
    };

    // An empty path leaves that line closed without an error (simulation).
    SerialControlHandler(const std::string& power_port, const std::string& pendant_port);
    SerialControlHandler(const std::string& power_port, const std::string& pendant_port, Options options);
    ~SerialControlHandler() override;

    // Raw 8N1 at the given speed, applied at once. 0, or -1 when the
    // attributes cannot be read or applied (an error is raised only when
    // real hardware is in use).
    static int serialSetup(int fd, termios& options, speed_t speed);

    // CRC-16/XMODEM: polynomial 0x1021, start 0, MSB first, no final XOR.
    static std::uint16_t calculateCRC(const std::uint8_t* bytes, std::size_t length);

    // A complete frame of payload_length + 12 bytes; length_byte goes into
    // byte 5. The caller owns the frame.
    static std::unique_ptr<std::uint8_t[]> generateCommand(std::uint8_t code, std::uint8_t length_byte,
                                                           const std::uint8_t* payload, std::size_t payload_length,
                                                           std::size_t& frame_length);
    // The 14-byte command 0x02 frame: switch byte (flags at bits 6, 5, 4, 3,
    // 2 and 0, bit 1 always set), then 0x00.
    static std::unique_ptr<std::uint8_t[]> powerSupplyControlMsg(std::size_t& frame_length, bool b6, bool b5, bool b4,
                                                                 bool b3, bool b2, bool b0);

    // Commands to the power board. Each writes its frame in one write and,
    // where acknowledged, queues it for resending; a failed write raises
    // kErrPowerSend (kErrRestartSend for the restart) and queues
    // nothing.
    int powerSupplyRemoteOff();  // 0, or -1 after a failed write
    void powerSupplyOff();
    void powerSupplyRestart();
    void powerSupplyControl(bool b6, bool b5, bool b4, bool b3, bool b2, bool b0);
    void powerSupplyNetCartRestart();
    void powerSupplyVersion();
    // Register commands: the payload (at most 244 bytes) as given; the
    // length byte carries the payload length.
    void readESCRegister(const std::uint8_t* payload, std::size_t length);
    void writeESCRegister(const std::uint8_t* payload, std::size_t length);
    void readLANRegister(const std::uint8_t* payload, std::size_t length);
    void writeLANRegister(const std::uint8_t* payload, std::size_t length);

    // One resend pass over the resend list.
    void resendcontrolMsg();
    // Removes the entries a checked received frame acknowledges; null does nothing.
    void receivedFeedbackMsg(const std::uint8_t* frame);

    // Decodes one checked state frame into the power record; null does nothing.
    void analypowerSupplystate(const std::uint8_t* frame);
    void getPowerSupplyMsg(PowerSpyValue& out) const { out = power_record; }
    // Back to the construction values (all 0, fan and power on).
    void clearBoardData() { power_record = PowerSpyValue{}; }

    // The board's version bytes from its last version reply (0 until one).
    std::array<std::int32_t, 3> boardVersion() const {
        return {board_version[0].load(), board_version[1].load(), board_version[2].load()};
    }

protected:
    // One pass of each line, without the pause; the threads loop over them
    // and tests drive them by hand (Options::start_threads false).
    bool openPowerLink();   // false: no port, the link stays down
    void powerPass();
    bool openPendantLink();  // false: no port, the reader ends
    // False when the pendant is disabled (the shorter pause follows).
    bool pendantPass();
    // Runs one shutdown or restart task to its end.
    void runTask(const std::shared_ptr<Task>& task);

    // Teach-pendant tasks (source 7).
    void teachPdJogTask(int direction, int axis);
    void teachPdStopTask();

    std::size_t resendCount() const;
    std::uint64_t droppedPowerFrames() const { return dropped_power_frames; }
    bool linkFaultReported() const { return link_fault_reported.load(); }
    bool shutdownAcknowledged() const { return shutdown_ack.load(); }
    int noDataCount() const { return no_data_count; }

private:
    void runThread();
    void powerControlThread();
    void teachReadThread();

    // Sleeps on the process clock (the controller's own sequence: the
    // task poll, the settling after a pause, disable or power-off, the looks
    // for the board's answer), so that on simulated time the sequence keeps
    // pace with the arm it powers off; returns early (false) once the
    // handler stops.
    bool pause(std::chrono::microseconds duration);
    int submit(std::shared_ptr<Task> task, Task::SourceFrom source);
    void flushFileSystems();

    // One frame written in one call; true when all of it went out.
    bool writeFrame(const std::uint8_t* frame, std::size_t length);
    // Builds, writes and (when queued) keeps one command; false after a failed write.
    bool sendCommand(std::uint8_t code, const std::uint8_t* payload, std::size_t length, bool queue,
                     const char* send_log, std::uint32_t fail_code, const char* fail_detail);

    // Power receive buffer.
    void readPower();
    void dropPower(std::size_t count);
    // Drops what cannot start a good frame; the length of a complete checked
    // frame at the front, or 0 while none is complete yet.
    std::size_t nextPowerFrame();
    std::size_t laterCompleteFrame() const;
    void handlePowerFrame(const std::uint8_t* frame);
    void watchLink();
    void watchCommunication();

    // Pendant receive buffer.
    void dropPendant(std::size_t count);
    bool pendantFrameAt(std::size_t pos) const;
    void handlePendantFrame();
    void pendantHoldTiming();

    void safetyStop1();
    void logDebug(const std::string& text);
    void logInfo(const std::string& text);

    std::shared_ptr<Task> current_task;  // only the task thread touches it
    std::atomic<int> power_fd{-1};
    std::atomic<bool> link_fault_reported{false};
    std::int64_t power_fill = 0;
    PowerSpyValue power_record;
    std::vector<CommandTimes> resend_list;
    mutable std::mutex resend_mutex;
    std::atomic<bool> shutdown_ack{false};
    bool release_handled = false;
    int pendant_fill = 0;
    std::atomic<int> pendant_fd{-1};
    std::unique_ptr<std::uint8_t[]> pendant_buffer;
    std::unique_ptr<std::uint8_t[]> power_buffer;
    std::atomic<std::int32_t> board_version[3] = {{0}, {0}, {0}};
    std::atomic<bool> stop{false};
    RTT::os::StopFlag stop_flag;  // wakes pause() at the stop
    std::thread task_thread;
    std::thread power_thread;
    std::thread pendant_thread;
    std::shared_ptr<spdlog::logger> logger;
    std::string teach_pendant_port;
    std::string power_port;
    Timing timing;
    Actions actions;

    // Power link state (power thread only).
    int no_data_count = 0;
    std::uint64_t dropped_power_frames = 0;
    EdgeTrigger<bool> link_lost_trigger;
    EdgeTrigger<bool> comm_error_trigger;

    // State decoding (power thread only).
    bool precharge = false;
    float min_48v_tracker = 100.0f;
    float max_48v_tracker = 0.0f;
    float power_max_48v_tracker = 0.0f;
    EdgeTrigger<bool> precharge_trigger;
    EdgeTrigger<int> temperature_trigger;
    EdgeTrigger<int> overcurrent48_trigger;
    EdgeTrigger<int> overcurrent24_trigger;
    EdgeTrigger<int> voltage48_trigger;
    EdgeTrigger<bool> fault_mode_trigger;
    static constexpr std::size_t kDetectionTriggerCount = 14;
    std::array<EdgeTrigger<bool>, kDetectionTriggerCount> detection_triggers;
    EdgeTrigger<int> detection2_trigger;
    EdgeTrigger<int> detection4_trigger;

    // Pendant reader state (pendant thread only).
    bool hold = false;
    int hold_count = 0;
    int duration = 0;
};

}  // namespace rc::control
