#pragma once
// The track recorder: samples the arm's measured joint positions and its
// tool pose in the active work object while an operator moves the robot,
// and writes the samples as one replay file of the current project,
// <home>/project/<project>/replay/<name>, which the script's replay plays
// back. The file is one compact JSON object on one line:
//   {"replay":[[7 joint values, rad]...],"replay_cart":[[x,y,z (m),rx,ry,rz
//   (rad)]...],"interval":s,"mode":0|1,"tool":"..","wobj":".."}
// with every value that comes from a float written to at most six decimals
// (cut, not rounded), and a line feed.
//
// Modes: 0 samples whenever the joints have moved more than 0.08 rad in sum
// since the last sample (checked every 50 ms, at most 499 samples); 1 samples
// every `interval` seconds (at most 504 samples). Reaching the limit raises
// "Path length exceed limit" (15/16) or "Recording time exceed limit" (15/17)
// and ends the recording normally. A recording always holds its first
// sample and a last one taken when it ends.
//
// Samples come from the status snapshot: the record and the mutex its
// publisher copies it under (setSource). Until a publisher wires its
// snapshot, the source is the arm cycle's live record without a lock: each
// sample then reads its floats while the cycle may be writing them, so one
// sample may mix two 4 ms ticks, which a replay does not notice.
//
// The stop flag (true: idle) is what admits one recording at a time. Every
// admitted recording has its own ticket: a recording that was told to stop
// ends even when a newer one has been admitted meanwhile, and only the
// newest recording sets the flag back to idle when it ends, so a stop
// followed at once by a start never merges two recordings or stops the new
// one.
//
// Ownership: ProjectProgram owns the one recorder through a shared pointer
// that every recording thread also holds. Threading: record() runs on a
// recording thread of its own and holds the recording mutex from its first
// sample until the file is written; admit, stop and isStopped are for any
// thread. Not for real-time paths (it allocates, locks and writes files).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"
#include "rtt/Clock.h"

namespace rc::control {

class DataBlock;

class Path_Recorder {
public:
    enum Mode : std::int32_t {
        kMovementTriggered = 0,
        kTimeTriggered = 1,
    };

    using JointSample = std::array<float, v::common::kRecordJoints>;  // joint 1 first, rad
    using CartSample = std::array<float, v::common::kCartesianAxes>;  // TCP in the work object: m, rad

    // Where samples are read; a null mutex reads without a lock.
    struct Source {
        const DataBlock* block = nullptr;
        std::mutex* mutex = nullptr;
    };
    // Waits `duration` between two passes of the loop, returning early once
    // the recording is told to stop. Replaceable so that a test can drive the
    // snapshot pass by pass instead of waiting in real time.
    using Pause = std::function<void(std::chrono::microseconds duration)>;

    // A movement-triggered pass: the joints must have moved more than this
    // (rad, summed over the seven joints) since the last sample.
    static constexpr double kMoveThreshold = 0.08;
    static constexpr std::chrono::microseconds kMovePass{50000};
    // The loop-sample counter past which a recording ends at its limit.
    static constexpr int kMoveLoopLimit = 495;
    static constexpr int kTimeLoopLimit = 500;
    // Most samples one recording can hold (first, loop samples, last).
    static constexpr std::size_t kMaxSamples = kTimeLoopLimit + 4;
    // The interval a negative one is replaced with, by mode (s).
    static constexpr float kDefaultMoveInterval = 5.0f;
    static constexpr float kDefaultTimeInterval = 0.5f;
    // Longest wait between two timed samples (a day, in microseconds): a
    // larger interval waits this long, so that no interval overflows the clock.
    static constexpr double kMaxPauseMicroseconds = 86400.0e6;
    // Decimal places of every number taken from a float.
    static constexpr int kDecimalPlaces = 6;
    static constexpr const char* kReplayFolder = "replay";

    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kPathLengthError = 16;     // "Path length exceed limit"
    static constexpr std::uint32_t kRecordingTimeError = 17;  // "Recording time exceed limit"

    Path_Recorder();
    Path_Recorder(const Path_Recorder&) = delete;
    Path_Recorder& operator=(const Path_Recorder&) = delete;

    // The status snapshot to sample; {} goes back to the live record.
    void setSource(Source source);
    // Null goes back to the real wait.
    void setPause(Pause pause);

    // Moves idle to recording. Returns the new recording's ticket, or 0 when
    // a recording runs (nothing changes then).
    std::uint64_t admit();
    // Records the recording of `ticket` until it is stopped, a newer one is
    // admitted, or its limit is reached; then writes the replay file of the
    // then current project and, when it is still the newest, sets the stop
    // flag. A name that leads out of the replay folder, or a file that cannot
    // be written, leaves no file and raises nothing (a warning is logged).
    void record(std::uint64_t ticket, const std::string& name, std::int32_t mode, const std::string& tool,
                const std::string& wobj, float interval);
    // The same for the recording admitted last.
    void record(const std::string& name, std::int32_t mode, const std::string& tool, const std::string& wobj,
                float interval);
    // Sets the stop flag; a running recording takes its last sample, writes
    // its file and ends. Changes nothing when no recording runs.
    void stop();
    // True while no recording runs.
    bool isStopped() const { return m_stop.load(); }

    // <home>/project/<current project>/replay/<name>, when the name is
    // relative, has no ".." component and no link on the way leads out of
    // the replay folder (which must exist).
    static bool replayPath(const std::string& name, std::string& path);
    // The replay file's text (with its line feed) for the given samples.
    static std::string toJson(const std::vector<JointSample>& joints, const std::vector<CartSample>& carts,
                              float interval, std::int32_t mode, const std::string& tool, const std::string& wobj);

private:
    bool current(std::uint64_t ticket) const { return !m_stop.load() && m_ticket.load() == ticket; }
    // One sample of the source, under its mutex when it has one.
    void readSample(const Source& source, JointSample& joint, CartSample& cart) const;
    void pause(std::uint64_t ticket, std::chrono::microseconds duration);
    void finish(std::uint64_t ticket);

    std::atomic<bool> m_stop{true};
    std::atomic<std::uint64_t> m_ticket{0};
    // Guards the transitions of the flag and the ticket, the source and the
    // pause.
    mutable std::mutex m_state_mu;
    // Requested on a stop or an admit, so that a recording's pause ends at
    // once; reset by each recording as it begins (the one before it has
    // ended by then).
    RTT::os::StopFlag m_interrupt;
    Source m_source;
    Pause m_pause;
    // Held by a recording from its first sample until its file is written.
    std::mutex m_record_mu;
};

}  // namespace rc::control
