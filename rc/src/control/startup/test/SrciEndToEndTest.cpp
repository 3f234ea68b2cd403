// The SRCI server end to end: the controller runs with pnsim1 as its PROFINET
// interface, a simulated IO controller connects as a PLC does and speaks
// SRCI through the telegram slots (it writes slot 13, reads slot 12). The
// server steps on the status publisher's cycle: the handshake initialises
// the interface with the telegram layout the PLC asks for, a malformed
// initialisation is refused with its telegram state and leaves the server
// ready for the next one, and a lifesign that stops changing ends in the
// lifesign time-out.
//
// Over the same link the PLC moves the arm: after the configuration
// exchange and the enable request (both kept running in parallel), a
// MoveAxesAbsolute and a MoveLinearAbsolute in the primary sequence reach
// their targets, checked on the joints and on the flange pose of the arm's
// own chain; a GroupJog, which the server takes from the primary into the
// secondary sequence and back, turns joint 1 by its step; every response
// comes back under its command's id; when the PLC then falls silent during a move, the lifesign time-out takes the arm
// out of enabled and it stops short of the target. A jog the PLC reverses
// and lets go of (disarmed, or the PLC gone from the bus) before the arm
// stands never starts in the reversed direction, and a move the PLC left
// waiting for the enable when it reset the interface never starts, not even
// under a new command that reuses its id. A blended move that a newer
// command aborts (execMode 1) ends ABORTED, never DONE on an arm the abort
// stopped short. Once connected and
// enabled again, it reads the soft limits (the arm's configured joint
// range), has a write of them refused, and writes and reads back the
// reference dynamics. The arm runs in the automatic operation mode, the
// one a PLC runs sequences in. Moves the robot refuses come back with their
// code and, in the message memory the PLC reads, the refusal's reason; so
// do tool and load writes with values no arm can hold, which change nothing.
// A PLC sending command after command the server refuses writes their
// error lines into the process log only within a peer's budget, and one
// that reads again and again with the debug messages asked for writes the
// trace of its reads only within another.
//
// Once it is up, the controller runs at wall pace (real-time factor 1,
// PeerPace): the PLC's lifesign, like a real PLC's, follows the server's
// answers from another thread, and at full speed the simulated time between
// two of its writes would have no bound. Its start-up, before the PLC
// exists, runs at factor 0. Expected values come from the telegram definitions
// (states, echo bytes, the lifesign time-out before any configuration
// exchange), never from the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndSupport.h"
#include "SuiteRunTest.h"
#include "ProfinetPeer.h"
#include "control/base/GlobalValue.h"
#include "control/base/PeerLogBudget.h"
#include "control/channels/profinet/ProfinetSlave.h"
#include "control/channels/profinet/pnet/OsLayer.h"
#include "control/channels/profinet/pnet/SimIoController.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Workcell.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskRefusal.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using pnet::SimIoController;

constexpr auto kReadyLimit = std::chrono::seconds(50);
constexpr auto kSlotLimit = std::chrono::milliseconds(3000);
constexpr std::size_t kSlotBytes = 256;

// Telegram states the server reports in byte 3 of its answer.
constexpr std::uint8_t kNotInitialized = 0;
constexpr std::uint8_t kInvalidTelegramLength = 163;
constexpr std::uint8_t kLifesignTimeout = 165;
constexpr std::uint8_t kReadyForResume = 253;
constexpr std::uint8_t kReadyForInit = 254;
constexpr std::uint8_t kInitialized = 255;
// Telegram control commands of the PLC.
constexpr std::uint8_t kControlNone = 0;
constexpr std::uint8_t kControlInitialize = 1;
constexpr std::uint8_t kControlResume = 2;
constexpr std::uint8_t kControlReset = 3;
constexpr std::uint8_t kControlAckError = 4;

constexpr std::uint8_t kVersion = 0x20;  // SRCI 2.0
constexpr std::int64_t kLifesignTimeoutMs = 500;  // before any configuration exchange

void prepareHome(const std::string& home) { ASSERT_TRUE(useProfinetInterface(home)); }

// The sequence area of both telegrams: the PLC's at byte 18, the server's
// at byte 10, each a counter, a payload length and fragments (command id,
// 0, action, payload pointer, length, data; multi-byte fields big-endian).
constexpr std::size_t kClientSequence = 18;
constexpr std::size_t kServerSequence = 10;
constexpr std::uint8_t kFragmentLast = 0x01;
constexpr std::uint8_t kFragmentNew = 0x02;
constexpr std::uint8_t kFragmentFirst = 0x04;
// Command states a response reports in the low nibble of its byte 0.
constexpr std::uint8_t kStateActive = 4;
constexpr std::uint8_t kStateDone = 10;
constexpr std::uint8_t kStateError = 15;
constexpr std::uint8_t kExecParallel = 2;
constexpr std::uint8_t kExecPrimary = 0;
// ReadMessages: the level that passes Error (28) and Fatal messages, and
// where the text starts in the response (after the header, the message's
// number, enable, the two counts, the time, its type, severity and code).
constexpr std::uint16_t kReadMessages = 9001;
constexpr std::uint8_t kErrorLevel = 28;
constexpr std::size_t kMessageText = 20;
// Response codes of a move the robot refuses.
constexpr std::uint16_t kMotionError = 0x6C02;
constexpr std::uint16_t kTargetNotReachable = 0x6C03;
constexpr int kRobotPoweredOff = 4;
// EnableRobot's error when the arm went out of enabled without a request.
constexpr std::uint16_t kDisabledOnItsOwn = 0x8C04;

void putU16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
void putF32(std::vector<std::uint8_t>& b, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(bits >> shift));
}
std::vector<std::uint8_t> cmdHeader(std::uint16_t type, std::uint8_t execMode) {
    std::vector<std::uint8_t> b;
    putU16(b, type);
    b.push_back(execMode);
    b.push_back(0);  // priority 0, sequence 0
    return b;
}
// A whole command in one fragment.
std::vector<std::uint8_t> newCommand(std::uint16_t id, const std::vector<std::uint8_t>& cmd) {
    std::vector<std::uint8_t> f;
    putU16(f, id);
    f.push_back(0);
    f.push_back(kFragmentNew | kFragmentFirst | kFragmentLast);
    putU16(f, 0);
    putU16(f, static_cast<std::uint16_t>(cmd.size()));
    f.insert(f.end(), cmd.begin(), cmd.end());
    return f;
}

// New data for a command that is already registered: the same id, the
// whole command again in one fragment, without NEW.
std::vector<std::uint8_t> updateCommand(std::uint16_t id, const std::vector<std::uint8_t>& cmd) {
    std::vector<std::uint8_t> f = newCommand(id, cmd);
    f[3] = kFragmentFirst | kFragmentLast;
    return f;
}
// GroupJog in the primary sequence (the server moves it to the secondary
// one itself): tool 0 in frame 0, joint jog (mode 2), the rotation step in
// degrees, the speed in hundredths of a percent and the 24 direction bits
// from bit 0 of byte 20.
constexpr std::uint8_t kJogJoint = 2;
constexpr std::uint32_t kJogJoint1Positive = 1u << 0;
std::vector<std::uint8_t> groupJog(bool enable, float rotationStepDeg, std::uint16_t speed, std::uint32_t directions) {
    std::vector<std::uint8_t> b = cmdHeader(2100, kExecPrimary);
    b.push_back(enable ? 0x01 : 0x00);
    b.push_back(0);  // reserved
    b.push_back(0);  // tool
    b.push_back(0);  // frame
    b.push_back(kJogJoint);
    b.push_back(0);  // reserved
    putF32(b, 0.0f);
    putF32(b, rotationStepDeg);
    putU16(b, speed);
    for (int shift = 0; shift < 24; shift += 8) b.push_back(static_cast<std::uint8_t>(directions >> shift));
    return b;
}

float getF32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits = (bits << 8) | (at + i < b.size() ? b[at + i] : 0u);
    float v = 0.0f;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}
// ExchangeConfig kept running (enable), log level Info unless asked
// otherwise, a 2 s lifesign time-out, no look-ahead wait, no
// synchronisation.
constexpr std::uint8_t kInfoLevel = 5;
constexpr std::uint8_t kDebugLevel = 4;
std::vector<std::uint8_t> exchangeConfig(std::uint8_t logLevel = kInfoLevel) {
    std::vector<std::uint8_t> b = cmdHeader(9000, kExecParallel);
    b.push_back(logLevel);
    b.push_back(0x02);  // enable
    putU16(b, 0);       // delay time
    putU16(b, 0);       // commands to wait for
    putU16(b, 2000);    // lifesign time-out, ms
    putU16(b, 0);       // sync delay
    b.insert(b.end(), {0, 0, 0, 0, 0, 0});
    return b;
}
std::vector<std::uint8_t> enableRobot() {
    std::vector<std::uint8_t> b = cmdHeader(1000, kExecParallel);
    b.insert(b.end(), {0x01, 0x00, 0x00});  // enable, no step mode, no continue
    return b;
}
// GroupReset: the messages the PLC has acknowledged are removed.
std::vector<std::uint8_t> groupReset() { return cmdHeader(1001, kExecParallel); }
// ReadFrameData of frame `frameNo`, beside the sequences.
std::vector<std::uint8_t> readFrameData(std::uint8_t frameNo) {
    std::vector<std::uint8_t> b = cmdHeader(5102, kExecParallel);
    b.push_back(frameNo);
    return b;
}
// ReadMessages at Error level, acknowledging message `acknowledge` (0
// none); kept running (enable), it answers every new data, else once.
std::vector<std::uint8_t> readMessages(std::uint8_t acknowledge, bool enable) {
    std::vector<std::uint8_t> b = cmdHeader(kReadMessages, kExecParallel);
    b.insert(b.end(), {acknowledge, static_cast<std::uint8_t>(enable ? 0x01 : 0x00), kErrorLevel});
    return b;
}
// The message a ReadMessages response reports (its number at byte 4; 0
// none, and trailing zeros are not sent).
std::uint8_t reportedMessage(const std::vector<std::uint8_t>& data) { return data.size() > 4 ? data[4] : 0; }
// Dynamics in hundredths of a percent; deceleration and jerk 0xFFFF (the
// defaults), as no motion mode of this robot takes them.
void putDynamics(std::vector<std::uint8_t>& b, std::uint16_t vel, std::uint16_t accel) {
    putU16(b, vel);
    putU16(b, accel);
    putU16(b, 0xFFFF);
    putU16(b, 0xFFFF);
}
// Tool 0, the six joints in degrees, no time; without a blend radius (mm)
// no blending.
std::vector<std::uint8_t> moveAxesAbsolute(const std::array<float, 6>& deg, std::uint8_t execMode = kExecPrimary,
                                           float blendRadiusMm = 0.0f) {
    constexpr std::uint8_t kBlendingWithRadius = 12;
    std::vector<std::uint8_t> b = cmdHeader(2101, execMode);
    b.insert(b.end(), 6, 0);  // trigger header
    putDynamics(b, 3000, 5000);
    b.push_back(0);  // tool
    b.push_back(blendRadiusMm > 0.0f ? kBlendingWithRadius : 0);  // blending mode
    putF32(b, blendRadiusMm);
    putF32(b, 0.0f);
    for (float q : deg) putF32(b, q);
    putF32(b, 0.0f);           // external axis 1
    b.insert(b.end(), 4, 0);   // manipulation, reserved, time
    b.insert(b.end(), 20, 0);  // external axes 2 to 6
    return b;
}
// Tool 0 in frame 0, no blending, orientation mode 1, turn mode 2, the
// configuration nibble 1 for each joint (the one a linear move of this
// robot takes); position in mm and degrees.
std::vector<std::uint8_t> moveLinearAbsolute(const std::array<float, 6>& pose) {
    std::vector<std::uint8_t> b = cmdHeader(2103, kExecPrimary);
    b.insert(b.end(), 6, 0);
    putDynamics(b, 400, 5000);
    b.push_back(0);  // tool
    b.push_back(0);  // frame
    b.push_back(0);  // blending mode
    b.push_back(1);  // orientation mode
    putF32(b, 0.0f);
    putF32(b, 0.0f);
    for (float v : pose) putF32(b, v);
    b.insert(b.end(), 6, 0);  // config bits, reserved, turn number
    putF32(b, 0.0f);          // e1
    b.push_back(0);           // manipulation
    b.push_back(2);           // turn mode
    b.push_back(0x11);        // shoulder and elbow nibbles
    b.push_back(0x01);        // wrist nibble
    b.insert(b.end(), 4, 0);  // reserved, time
    b.insert(b.end(), 20, 0);
    return b;
}

int submitInternal(const char* name, const std::string& request = std::string()) {
    std::shared_ptr<Task> task = taskByName(name, request);
    return task ? submitAndWait(task, Task::Internal, std::chrono::seconds(20)) : -1;
}

// The PLC's side of the telegram: the 18-byte client header (big-endian
// fields), a consistency byte equal to the lifesign at index length - 1.
struct PlcTelegram {
    std::uint8_t lifesign = 0;
    std::uint16_t lengthCS = kSlotBytes;
    std::uint16_t lengthSC = kSlotBytes;
    std::uint8_t control = kControlNone;
    std::uint16_t counter = 0;               // sequence counter
    std::vector<std::uint8_t> fragments;     // sequence payload

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> t(kSlotBytes, 0);
        t[0] = kVersion;
        t[1] = lifesign & 0x0F;
        t[2] = static_cast<std::uint8_t>(lengthCS >> 8);
        t[3] = static_cast<std::uint8_t>(lengthCS);
        t[4] = static_cast<std::uint8_t>(lengthSC >> 8);
        t[5] = static_cast<std::uint8_t>(lengthSC);
        t[6] = control;
        t[12] = 0x32;  // PLC date: day 0x32C8
        t[13] = 0xC8;
        t[kClientSequence] = static_cast<std::uint8_t>(counter >> 8);
        t[kClientSequence + 1] = static_cast<std::uint8_t>(counter);
        t[kClientSequence + 2] = static_cast<std::uint8_t>(fragments.size() >> 8);
        t[kClientSequence + 3] = static_cast<std::uint8_t>(fragments.size());
        std::copy(fragments.begin(), fragments.end(), t.begin() + kClientSequence + 4);
        if (lengthCS >= 1 && lengthCS <= kSlotBytes) t[lengthCS - 1u] = lifesign & 0x0F;
        return t;
    }
};

class SrciEndToEndTest : public SuiteRunTest<SrciEndToEndTest> {
protected:
    // The SRCI lines of the process log, for a failure's message.
    static std::string srciLogLines() {
        std::istringstream in(ProcessLog::text(run_->home().path()));
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.find("SRCI") != std::string::npos || line.find("Disconnected") != std::string::npos)
                out += line + "\n";
        }
        return out;
    }
    // How often the SRCI lines of the process log hold `text`.
    static std::size_t srciLogCount(const std::string& text) {
        const std::string log = srciLogLines();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // The sum of the counts of the lines `channel`'s budget has left out,
    // as the log holds them ("<channel>: <n> lines left out ...").
    static std::uint64_t leftOutCounted(const std::string& channel) {
        std::uint64_t leftOut = 0;
        std::istringstream in(srciLogLines());
        const std::string counted = channel + ": ";
        for (std::string line; std::getline(in, line);) {
            const std::size_t at = line.find(counted);
            if (at != std::string::npos) leftOut += std::strtoull(line.c_str() + at + counted.size(), nullptr, 10);
        }
        return leftOut;
    }
    static void SetUpTestSuite() {
        pnet::os_use_network(&interface_);
        startRun("brix-srci", prepareHome, kReadyLimit);
        // Every case speaks with the PLC, which works in wall time.
        atWallPace();
        plc_ = new SimIoController(kStackInterface);
    }
    static void TearDownTestSuite() {
        delete plc_;
        plc_ = nullptr;
        stopRun();
        pnet::os_use_network(nullptr);
        ProfinetSlave::is_connected = false;
    }
    static bool plcConnected() {
        return plcExchanging(*plc_, kSlotLimit);
    }
    bool write() { return plc_->setOutput(13, 1, plc.bytes()); }
    std::vector<std::uint8_t> answer() const {
        std::vector<std::uint8_t> a;
        if (!plc_->input(12, 1, a) || a.size() != kSlotBytes) a.assign(kSlotBytes, 0);
        return a;
    }
    std::uint8_t telState() const { return answer()[3]; }
    bool waitTelState(std::uint8_t state) {
        return waitUntil([&] { return telState() == state; }, kSlotLimit);
    }
    // The server echoes the lifesign in the high nibble of byte 1 once it
    // has stepped on the telegram. It steps only after the command the
    // telegram carries, and a command that writes a document (the reference
    // dynamics into info.json) steps at the disk's pace: the answer waits
    // allow kDiskWallLimit of wall time besides the slot's simulated limit.
    bool waitEcho() {
        return waitUntilBoth([&] { return (answer()[1] >> 4) == (plc.lifesign & 0x0F); }, kSlotLimit,
                             kDiskWallLimit);
    }
    // The next lifesign, written once the server has answered the last.
    bool advanceLifesign() {
        if (!waitEcho()) return false;
        plc.lifesign = static_cast<std::uint8_t>((plc.lifesign + 1) & 0x0F);
        return write();
    }

    // One sequence exchange: the next lifesign and counter with these
    // fragments, then the server's answer to exactly that counter. The
    // responses it carries (whole, at pointer 0) are added by command id.
    struct Response {
        std::uint16_t id = 0;
        std::vector<std::uint8_t> data;
        std::uint8_t state() const { return data.empty() ? 0 : data[0] & 0x0F; }
        std::uint16_t code() const { return data.size() < 4 ? 0 : static_cast<std::uint16_t>((data[2] << 8) | data[3]); }
    };
    bool exchange(const std::vector<std::uint8_t>& fragments = {}) {
        if (!waitEcho()) return false;
        plc.lifesign = static_cast<std::uint8_t>((plc.lifesign + 1) & 0x0F);
        plc.counter = static_cast<std::uint16_t>(plc.counter + 1);
        plc.fragments = fragments;
        if (!write()) return false;
        std::vector<std::uint8_t> a;
        // Sequence data is answered only by an initialised interface: one
        // that reports anything else has dropped the exchange, and waiting
        // for its answer would only take the whole wall allowance.
        bool dropped = false;
        const bool answered = waitUntilBoth(
            [&] {
                a = answer();
                const std::uint16_t echoed = static_cast<std::uint16_t>((a[kServerSequence] << 8) | a[kServerSequence + 1]);
                dropped = a[3] != kInitialized;
                return dropped || ((a[1] >> 4) == plc.lifesign && echoed == plc.counter);
            },
            kSlotLimit, kDiskWallLimit);
        if (!answered || dropped) return false;
        const std::size_t length = static_cast<std::size_t>((a[kServerSequence + 2] << 8) | a[kServerSequence + 3]);
        const std::size_t end = std::min(kSlotBytes - 1, kServerSequence + 4 + length);
        for (std::size_t p = kServerSequence + 4; p + 8 <= end;) {
            const std::uint16_t id = static_cast<std::uint16_t>((a[p] << 8) | a[p + 1]);
            const std::uint16_t pointer = static_cast<std::uint16_t>((a[p + 4] << 8) | a[p + 5]);
            const std::size_t n = static_cast<std::size_t>((a[p + 6] << 8) | a[p + 7]);
            if (p + 8 + n > end) break;
            if (pointer == 0) responses.push_back({id, {a.begin() + p + 8, a.begin() + p + 8 + n}});
            p += 8 + n;
        }
        return true;
    }
    // Exchanges until pred holds (checked after each) or both the limit
    // and the disk's wall allowance have passed.
    template <class Pred>
    bool exchangeUntil(Pred pred, std::chrono::milliseconds limit) {
        bool held = false;
        (void)waitUntilBoth(
            [&] {
                if (!exchange()) return true;
                held = pred();
                return held;
            },
            limit, kDiskWallLimit);
        return held;
    }
    // The arm's set-points once at rest (commandAtRest), with the PLC's
    // lifesign kept going meanwhile from a thread of its own, as a PLC's
    // cyclic task keeps it whatever its program waits for: on a loaded
    // machine the wait can outlast the exchanged 2 s lifesign time-out, and
    // the link would end under a PLC that never fell silent.
    Joints restWithLifesign(Recorder& recorder, std::chrono::milliseconds settle) {
        std::atomic<bool> rested{false};
        std::thread lifesign([&] {
            while (!rested.load() && advanceLifesign()) {
            }
        });
        const Joints at = commandAtRest(recorder, settle);
        rested = true;
        lifesign.join();
        return at;
    }
    // The newest response of a command, or an empty one.
    Response last(std::uint16_t id) const {
        for (auto it = responses.rbegin(); it != responses.rend(); ++it) {
            if (it->id == id) return *it;
        }
        return {};
    }
    // From whatever the last test left: the error acknowledged, then
    // initialised (or resumed, when the server was initialised before).
    bool initialised() {
        plc.control = kControlAckError;
        if (!write()) return false;
        if (!waitUntil([&] { return telState() == kReadyForInit || telState() == kReadyForResume; }, kSlotLimit))
            return false;
        plc.control = telState() == kReadyForInit ? kControlInitialize : kControlResume;
        if (!write() || !waitTelState(kInitialized)) return false;
        plc.control = kControlNone;
        return write() && waitEcho();
    }

    // A PLC that starts afresh, whatever an earlier exchange left: the
    // reset, then the initialisation. The interface may still be
    // initialised, or it may have timed out, when more than the lifesign
    // time-out passed since the last exchange (between two cases on a
    // loaded machine): there a resume would keep the server's command table
    // and an interrupted move of an earlier case would hold every new move
    // back. After the reset the table starts empty (so do the responses
    // here), and the robot side takes an enabled arm to power-off, which
    // ends before the PLC asks to enable it again. Out of remote control
    // that power-off is refused and the arm stays enabled: `powersOff`
    // false restarts without waiting for it.
    bool restarted(bool powersOff = true) {
        responses.clear();
        const bool wasEnabled = powersOff && GlobalValue::s_state_robot.load() == kRobotEnabled;
        // With a lifesign the server does not echo yet (this PLC may not
        // have written before): its echo tells the server has stepped on
        // the reset.
        plc.control = kControlReset;
        plc.lifesign = static_cast<std::uint8_t>(((answer()[1] >> 4) + 1) & 0x0F);
        if (!write() || !waitEcho()) return false;
        if (wasEnabled &&
            !waitUntil([] { return GlobalValue::s_state_robot.load() == kRobotPoweredOff; }, std::chrono::seconds(20)))
            return false;
        return initialised();
    }
    // What a PLC's start-up does before it enables, as the robot does not
    // enable while its message memory keeps an error (the lost link or the
    // refused move of an earlier case, which share this controller): one
    // running ReadMessages (readId) walks the messages at Error level and
    // above, each acknowledged by the data after the response reporting
    // it, and GroupReset (resetId) removes the acknowledged ones.
    bool messagesCleared(std::uint16_t readId, std::uint16_t resetId) {
        std::uint8_t acknowledge = 0;
        if (!exchange(newCommand(readId, readMessages(acknowledge, true)))) return false;
        // More reads than the memory holds messages end a walk that would
        // never end.
        constexpr int kReads = 64;
        for (int k = 0; k < kReads; ++k) {
            const bool answered = exchangeUntil(
                [&] {
                    const Response r = last(readId);
                    if (r.state() == kStateError) return true;
                    // Before the first answer any report is new; after an
                    // acknowledge, the one acknowledged is never reported.
                    return r.state() == kStateActive && (k == 0 || reportedMessage(r.data) != acknowledge);
                },
                kSlotLimit);
            if (!answered) return false;
            if (last(readId).state() == kStateError) {
                ADD_FAILURE() << "ReadMessages refused with code 0x" << std::hex << last(readId).code();
                return false;
            }
            acknowledge = reportedMessage(last(readId).data);
            if (acknowledge == 0) break;
            if (!exchange(updateCommand(readId, readMessages(acknowledge, true)))) return false;
        }
        if (acknowledge != 0) return false;
        const auto ended = [&](std::uint16_t id) {
            const auto st = last(id).state();
            return st == kStateDone || st == kStateError;
        };
        return exchange(updateCommand(readId, readMessages(0, false))) &&
               exchangeUntil([&] { return ended(readId); }, kSlotLimit) &&
               exchange(newCommand(resetId, groupReset())) &&
               exchangeUntil([&] { return ended(resetId); }, kSlotLimit) && last(resetId).state() == kStateDone;
    }
    // The trace lines (the server's info and debug messages) left out of
    // the log so far, every one of them counted: the PLC exchanges for
    // `settle`, then a frame read under `readId` writes its trace, and the
    // count of what was left out before it is written ahead of it. A case
    // that counts trace lines takes this before and after: while it stays
    // the same, the lines it counted are all there. Before, the settling
    // refills the trace's whole burst (kTraceRefill), so that none of a
    // short stretch's lines is left out; after, it outlasts the gap the
    // budget keeps between two counts (kTraceCountGap), so that the count
    // of what the stretch left out is written. Needs the configuration
    // exchanged.
    static constexpr RTT::os::Nanos kTraceRefill =
        static_cast<RTT::os::Nanos>(PeerLogBudget::kBurstLines / PeerLogBudget::kLinesPerSecond + 1) *
        RTT::os::kNanosPerSecond;
    static constexpr RTT::os::Nanos kTraceCountGap = RTT::os::kNanosPerSecond + RTT::os::kNanosPerSecond / 5;
    std::uint64_t traceLeftOut(std::uint16_t readId, RTT::os::Nanos settle) {
        const RTT::os::Nanos from = RTT::os::Clock::now();
        EXPECT_TRUE(exchangeUntil([&] { return RTT::os::Clock::now() - from > settle; }, std::chrono::seconds(20)));
        const std::string read = "Update CMD (type: ReadFrameData (5102), cmdID: " + std::to_string(readId) + ")";
        const std::size_t reads = srciLogCount(read);
        EXPECT_TRUE(exchange(newCommand(readId, readFrameData(0))));
        EXPECT_TRUE(exchangeUntil([&] { return srciLogCount(read) > reads && last(readId).state() == kStateDone; },
                                  kSlotLimit))
            << srciLogLines();
        return leftOutCounted("SRCI trace");
    }
    // The connection set up for moves: the configuration exchanged, the
    // messages cleared (under the two ids below configId) and the robot
    // enabled, under these two command ids.
    bool configuredAndEnabled(std::uint16_t configId, std::uint16_t enableId) {
        if (!exchange(newCommand(configId, exchangeConfig())) ||
            !exchangeUntil([&] { return last(configId).state() != 0; }, kSlotLimit) ||
            last(configId).state() != kStateActive)
            return false;
        if (!messagesCleared(static_cast<std::uint16_t>(configId - 2), static_cast<std::uint16_t>(configId - 1)))
            return false;
        const auto enabled = [&] {
            const Response r = last(enableId);
            return r.data.size() >= 5 && r.data[4] == 1 && GlobalValue::s_state_robot.load() == kRobotEnabled;
        };
        return exchange(newCommand(enableId, enableRobot())) &&
               exchangeUntil([&] { return enabled() || last(enableId).state() == kStateError; },
                             std::chrono::seconds(40)) &&
               enabled();
    }
    // The PLC in command of the arm: remote control, the automatic mode,
    // the interface restarted, the configuration exchanged and the robot
    // enabled (command ids 31 and 32).
    void takeCommand(Recorder& recorder) {
        ASSERT_TRUE(plcConnected()) << describe(drainErrors());
        ASSERT_TRUE(waitPublishing(recorder));
        ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"),
                  Task::Finished);
        ASSERT_EQ(submitInternal("switchMode", R"({"task":"switchMode","req":{"mode":1}})"), Task::Finished);
        ASSERT_TRUE(restarted()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
        ASSERT_TRUE(configuredAndEnabled(31, 32))
            << "robot state " << GlobalValue::s_state_robot.load() << "\n" << describe(drainErrors()) << srciLogLines();
    }
    // MoveAxesAbsolute from `start` with joint 3 at 180 degrees: at the robot
    // side's joint reach (3.1415926 rad), refused by the move operation's
    // check with its code.
    void moveOutOfReach(std::uint16_t id, const Joints& start) {
        std::array<float, 6> deg{};
        for (std::size_t j = 0; j < kJoints; ++j) deg[j] = static_cast<float>(start[j] / v::mbl::deg2rad);
        deg[2] = 180.0f;
        ASSERT_TRUE(exchange(newCommand(id, moveAxesAbsolute(deg))));
        ASSERT_TRUE(exchangeUntil([&] { return last(id).code() != 0; }, std::chrono::seconds(10)))
            << "state " << int(last(id).state()) << "\n" << describe(drainErrors());
        EXPECT_EQ(last(id).code(), kTargetNotReachable);
    }
    // The texts of the message memory at Error level and above, as the PLC
    // walks it with ReadMessages (one command id each, from firstId, at most
    // `reads` of them): each read reports the last unacknowledged message
    // and acknowledges the one the read before reported.
    std::vector<std::string> errorMessages(std::uint16_t firstId, int reads) {
        std::vector<std::string> texts;
        std::uint8_t acknowledge = 0;
        for (int k = 0; k < reads; ++k) {
            const auto id = static_cast<std::uint16_t>(firstId + k);
            if (!exchange(newCommand(id, readMessages(acknowledge, false))) ||
                !exchangeUntil([&] { const auto st = last(id).state(); return st == kStateDone || st == kStateError; },
                               kSlotLimit))
                break;
            const std::vector<std::uint8_t>& data = last(id).data;
            // msgID at byte 4, the text (zero-filled, trailing zeros not
            // sent) from byte 20.
            if (data.size() <= kMessageText || reportedMessage(data) == 0) {
                if (last(id).state() == kStateError)
                    ADD_FAILURE() << "ReadMessages refused with code 0x" << std::hex << last(id).code();
                break;
            }
            acknowledge = reportedMessage(data);
            const auto text = data.begin() + static_cast<std::ptrdiff_t>(kMessageText);
            texts.emplace_back(text, std::find(text, data.end(), std::uint8_t{0}));
        }
        return texts;
    }
    static std::string listed(const std::vector<std::string>& texts) {
        std::string out;
        for (const std::string& t : texts) out += "\n  " + t;
        return out;
    }

    static StandInBusInterface interface_;
    static SimIoController* plc_;
    PlcTelegram plc;
    std::vector<Response> responses;
};

StandInBusInterface SrciEndToEndTest::interface_;
SimIoController* SrciEndToEndTest::plc_ = nullptr;

TEST_F(SrciEndToEndTest, HandshakeRefusalAndLifesignSupervisionOverTheTelegramSlots) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() > 3; }, kSlotLimit))
        << "robot state " << GlobalValue::s_state_robot.load();

    // Not initialised, the server offers initialisation.
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitUntil([&] { return answer()[0] == kVersion && telState() == kReadyForInit; }, kSlotLimit))
        << "byte 0 " << int(answer()[0]) << ", telegram state " << int(telState());

    // A client telegram shorter than 31 bytes is refused with its state;
    // the interface stays uninitialised and, the error acknowledged, ready
    // for the next initialisation.
    plc.lengthCS = 20;
    plc.control = kControlInitialize;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kInvalidTelegramLength)) << "telegram state " << int(telState());
    plc.lengthCS = kSlotBytes;
    plc.control = kControlAckError;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitUntil([&] { return telState() == kNotInitialized || telState() == kReadyForInit; }, kSlotLimit));
    plc.control = kControlNone;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kReadyForInit)) << "telegram state " << int(telState());

    // The initialisation: the server takes the PLC's layout (256 bytes each
    // way), reports INITIALIZED, echoes the version and the lifesign, sends
    // closes its telegram with the consistency byte at index 255. (The
    // status and override bytes are the command side's.)
    plc.control = kControlInitialize;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitTelState(kInitialized)) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
    plc.control = kControlNone;
    ASSERT_TRUE(write());
    ASSERT_TRUE(waitEcho());
    std::vector<std::uint8_t> a = answer();
    EXPECT_EQ(a[0], kVersion);
    EXPECT_EQ(a[3], kInitialized);
    EXPECT_EQ(a[kSlotBytes - 1], a[1]) << "consistency byte";

    // A changing lifesign keeps the interface initialised. The time before
    // the last change is written is no later than the server's sight of it.
    auto frozen = Clock::now();
    for (int k = 0; k < 40; ++k) {
        frozen = Clock::now();
        ASSERT_TRUE(advanceLifesign()) << "step " << k << ", telegram state " << int(telState());
        ASSERT_EQ(telState(), kInitialized) << "step " << k;
    }
    // The controller is in its manual operation mode (the simulated safety
    // board's first): status bits 1.2 to 1.4 report SRCI's manual mode 5.
    EXPECT_EQ((answer()[5] >> 2) & 0x07, 5);

    // Frozen, it times out after more than 500 ms of the controller's time
    // since its last change and the interface falls back to uninitialised.
    ASSERT_TRUE(waitEcho());
    ASSERT_TRUE(waitTelState(kLifesignTimeout)) << "telegram state " << int(telState());
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - frozen).count(),
              kLifesignTimeoutMs);
    // The error stays until the PLC acknowledges it; then the server, once
    // initialised before, offers to resume.
    ASSERT_TRUE(advanceLifesign());
    EXPECT_EQ(telState(), kLifesignTimeout);
    plc.control = kControlAckError;
    ASSERT_TRUE(advanceLifesign());
    EXPECT_TRUE(waitTelState(kReadyForResume)) << "telegram state " << int(telState());
}

TEST_F(SrciEndToEndTest, SrciOverProfinetMovesTheArm) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_TRUE(model != nullptr && model->chain != nullptr);
    const v::kdl::Chain chain(*model->chain);
    Recorder recorder;
    ASSERT_TRUE(waitPublishing(recorder));
    // The controller takes moves from the SRCI source in remote control.
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);
    // The PLC runs its sequences in the automatic operation mode only.
    ASSERT_EQ(submitInternal("switchMode", R"({"task":"switchMode","req":{"mode":1}})"), Task::Finished);
    ASSERT_TRUE(initialised()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());

    constexpr std::uint16_t kConfigId = 1, kEnableId = 2, kAxesId = 3, kLinearId = 4, kReadId = 7, kResetId = 8;
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    const bool exchanged = exchangeUntil([&] { return last(kConfigId).state() != 0; }, kSlotLimit);
    ASSERT_TRUE(exchanged) << describe(drainErrors());
    ASSERT_EQ(last(kConfigId).state(), kStateActive) << "code 0x" << std::hex << last(kConfigId).code();
    ASSERT_TRUE(messagesCleared(kReadId, kResetId)) << srciLogLines();
    ASSERT_TRUE(exchange(newCommand(kEnableId, enableRobot())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kEnableId).state() != 0; }, kSlotLimit));
    ASSERT_TRUE(exchangeUntil(
        [&] {
            const Response r = last(kEnableId);
            return r.data.size() >= 5 && r.data[4] == 1 && GlobalValue::s_state_robot.load() == 6;
        },
        std::chrono::seconds(10)))
        << "enable state " << int(last(kEnableId).state()) << " code 0x" << std::hex << last(kEnableId).code()
        << std::dec << ", robot state " << GlobalValue::s_state_robot.load() << "\n" << describe(drainErrors());
    EXPECT_EQ(last(kEnableId).state(), kStateActive) << "EnableRobot stays running while enabled";

    // MoveAxesAbsolute: every joint 10 degrees on. The target crosses as
    // single floats in degrees; that is what the arm must reach.
    const Joints start = restWithLifesign(recorder, std::chrono::seconds(2));
    std::array<float, 6> deg{};
    Joints jointTarget{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        deg[j] = static_cast<float>(start[j] / v::mbl::deg2rad + 10.0);
        jointTarget[j] = static_cast<double>(deg[j]) * v::mbl::deg2rad;
    }
    ASSERT_TRUE(exchange(newCommand(kAxesId, moveAxesAbsolute(deg))));
    ASSERT_TRUE(exchangeUntil([&] { const auto s = last(kAxesId).state(); return s == kStateDone || s == kStateError; },
                              std::chrono::seconds(60)))
        << "state " << int(last(kAxesId).state()) << "\n" << describe(drainErrors());
    ASSERT_EQ(last(kAxesId).state(), kStateDone) << "code 0x" << std::hex << last(kAxesId).code();
    EXPECT_EQ(last(kAxesId).code(), 0);
    EXPECT_LE(last(kAxesId).data.size(), 10u) << "header, 4 zero bytes, progress; trailing zeros are not sent";
    const Joints afterAxes = restWithLifesign(recorder, std::chrono::seconds(5));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(afterAxes[j], jointTarget[j], 1e-6) << "joint " << j + 1;

    // MoveLinearAbsolute: the flange 30 mm sideways and 40 mm down,
    // orientation kept, in the base (tool 0, frame 0).
    const Pose from = flangePose(chain, afterAxes);
    std::array<float, 6> pose{};
    for (std::size_t i = 0; i < 3; ++i) pose[i] = static_cast<float>(from[i] * 1000.0);
    for (std::size_t i = 3; i < 6; ++i) pose[i] = static_cast<float>(from[i] / v::mbl::deg2rad);
    pose[1] = static_cast<float>(from[1] * 1000.0 + 30.0);
    pose[2] = static_cast<float>(from[2] * 1000.0 - 40.0);
    ASSERT_TRUE(exchange(newCommand(kLinearId, moveLinearAbsolute(pose))));
    ASSERT_TRUE(exchangeUntil([&] { const auto s = last(kLinearId).state(); return s == kStateDone || s == kStateError; },
                              std::chrono::seconds(60)))
        << "state " << int(last(kLinearId).state()) << "\n" << describe(drainErrors());
    ASSERT_EQ(last(kLinearId).state(), kStateDone) << "code 0x" << std::hex << last(kLinearId).code();
    EXPECT_LE(last(kLinearId).data.size(), 14u) << "header, 4 zero bytes, progress, remaining time";
    EXPECT_EQ(last(kLinearId).code(), 0);
    const Pose reached = flangePose(chain, restWithLifesign(recorder, std::chrono::seconds(5)));
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], pose[i] / 1000.0, 1e-5) << "axis " << i;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_NEAR(reached[i], pose[i] * v::mbl::deg2rad, 1e-5) << "angle " << i;

    // GroupJog, sent in the primary sequence once its moves are done: the server
    // takes it to the secondary sequence, where it runs (ACTIVE, busy for as
    // long as the PLC keeps it enabled). A joint jog of joint 1 with a 5
    // degree step turns joint 1 by the step alone and reports the distance
    // reached (response bit 1), jogging enabled (bit 0) and, once the arm
    // stands, not active (bit 2 clear). New data with enable clear disarms
    // it and ends it DONE.
    constexpr std::uint16_t kJogId = 6;
    const auto finished = [&](std::uint16_t id) {
        const auto st = last(id).state();
        return st == kStateDone || st == kStateError;
    };
    constexpr float kJogStepDeg = 5.0f;
    const Joints beforeJog = restWithLifesign(recorder, std::chrono::seconds(5));
    ASSERT_TRUE(exchange(newCommand(kJogId, groupJog(true, kJogStepDeg, 5000, kJogJoint1Positive))));
    ASSERT_TRUE(exchangeUntil([&] { return last(kJogId).state() == kStateActive || finished(kJogId); },
                          std::chrono::seconds(5)))
        << "GroupJog state " << int(last(kJogId).state()) << "\n" << describe(drainErrors());
    ASSERT_EQ(last(kJogId).state(), kStateActive) << "code 0x" << std::hex << last(kJogId).code();
    ASSERT_TRUE(exchangeUntil(
        [&] {
            const Response r = last(kJogId);
            return r.data.size() >= 5 && (r.data[4] & 0x02) != 0 && (r.data[4] & 0x04) == 0;
        },
        std::chrono::seconds(30)))
        << "GroupJog state " << int(last(kJogId).state()) << " flags 0x" << std::hex
        << int(last(kJogId).data.size() >= 5 ? last(kJogId).data[4] : 0) << "\n" << describe(drainErrors());
    EXPECT_EQ(last(kJogId).state(), kStateActive);
    EXPECT_EQ(last(kJogId).data[4] & 0x01, 0x01) << "jogging enabled as commanded";
    // Status bit 0.3: the secondary sequence is the current one; bits 1.2 to
    // 1.4: the automatic operation mode 4.
    EXPECT_EQ(answer()[4] & 0x08, 0x08);
    EXPECT_EQ((answer()[5] >> 2) & 0x07, 4);
    const Joints afterJog = restWithLifesign(recorder, std::chrono::seconds(5));
    EXPECT_NEAR(afterJog[0] - beforeJog[0], kJogStepDeg * v::mbl::deg2rad, 1e-6);
    for (std::size_t j = 1; j < kJoints; ++j) EXPECT_NEAR(afterJog[j], beforeJog[j], 1e-6) << "joint " << j + 1;

    ASSERT_TRUE(exchange(updateCommand(kJogId, groupJog(false, kJogStepDeg, 5000, 0))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kJogId); }, std::chrono::seconds(5)))
        << "GroupJog state " << int(last(kJogId).state()) << "\n" << describe(drainErrors());
    EXPECT_EQ(last(kJogId).state(), kStateDone) << "code 0x" << std::hex << last(kJogId).code();
    // Trailing zero bytes are not sent: a short response has its flags clear.
    const std::vector<std::uint8_t>& ended = last(kJogId).data;
    EXPECT_TRUE(ended.size() < 5 || (ended[4] & 0x01) == 0) << "jogging disabled";

    // Every response the PLC saw came under the id of a command it sent.
    for (const Response& r : responses) {
        EXPECT_TRUE(r.id == kConfigId || r.id == kEnableId || r.id == kAxesId || r.id == kLinearId || r.id == kJogId ||
                    r.id == kReadId || r.id == kResetId)
            << r.id;
    }

    // A PLC that falls silent in the middle of a move: the lifesign stops
    // changing, the exchanged 2 s time-out passes, the interface leaves its
    // initialised state and the robot side takes the arm out of enabled,
    // so it comes to rest short of the target.
    constexpr std::uint16_t kBackId = 5;
    const Joints beforeBack = restWithLifesign(recorder, std::chrono::seconds(5));
    std::array<float, 6> back{};
    Joints backTarget{};
    for (std::size_t j = 0; j < kJoints; ++j) {
        back[j] = static_cast<float>(beforeBack[j] / v::mbl::deg2rad - 30.0);
        backTarget[j] = static_cast<double>(back[j]) * v::mbl::deg2rad;
    }
    ASSERT_TRUE(exchange(newCommand(kBackId, moveAxesAbsolute(back))));
    ASSERT_TRUE(exchangeUntil([&] { return jointDistance(recorder.last().command, beforeBack) > 2.0 * v::mbl::deg2rad; },
                              std::chrono::seconds(20)))
        << "the move back did not start: state " << int(last(kBackId).state()) << "\n" << describe(drainErrors());
    EXPECT_EQ(answer()[4] & 0x08, 0) << "the primary sequence is the current one again";
    ASSERT_TRUE(waitUntil([&] { return telState() == kLifesignTimeout; }, std::chrono::seconds(10)))
        << "telegram state " << int(telState());
    EXPECT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; }, std::chrono::seconds(10)))
        << "robot state " << GlobalValue::s_state_robot.load();
    const Joints stopped = commandAtRest(recorder, std::chrono::seconds(5));
    EXPECT_GT(jointDistance(stopped, backTarget), 2.0 * v::mbl::deg2rad) << "the arm went on to the target of a silent PLC";
}

// The PLC reads the soft limits (the arm's own joint range), has a write of
// them refused and writes and reads back the reference dynamics.
TEST_F(SrciEndToEndTest, SrciAnswersTheArmsSoftLimitsAndDynamics) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    const RobotModel* model = GlobalValue::s_robot_model.load();
    ASSERT_TRUE(model != nullptr);
    Recorder recorder;
    ASSERT_TRUE(waitPublishing(recorder));
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);
    // The PLC runs its sequences in the automatic operation mode only.
    ASSERT_EQ(submitInternal("switchMode", R"({"task":"switchMode","req":{"mode":1}})"), Task::Finished);
    ASSERT_TRUE(initialised()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());

    constexpr std::uint16_t kConfigId = 21, kEnableId = 22, kLimitsId = 23, kWriteLimitsId = 24, kDynamicsId = 25,
                            kReadDynamicsId = 26, kReadId = 19, kResetId = 20;
    const auto finished = [&](std::uint16_t id) {
        const auto st = last(id).state();
        return st == kStateDone || st == kStateError;
    };
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() != 0; }, kSlotLimit)) << describe(drainErrors());
    ASSERT_EQ(last(kConfigId).state(), kStateActive) << "code 0x" << std::hex << last(kConfigId).code();
    ASSERT_TRUE(messagesCleared(kReadId, kResetId)) << srciLogLines();
    ASSERT_TRUE(exchange(newCommand(kEnableId, enableRobot())));
    ASSERT_TRUE(exchangeUntil(
        [&] {
            const Response r = last(kEnableId);
            return r.data.size() >= 5 && r.data[4] == 1 && GlobalValue::s_state_robot.load() == kRobotEnabled;
        },
        std::chrono::seconds(40)))
        << "enable state " << int(last(kEnableId).state()) << " code 0x" << std::hex << last(kEnableId).code()
        << std::dec << ", robot state " << GlobalValue::s_state_robot.load() << "\n" << describe(drainErrors())
        << srciLogLines();

    // ReadRobotSWLimits: lower limits from byte 10, upper from byte 38, in
    // degrees as single floats.
    ASSERT_TRUE(exchange(newCommand(kLimitsId, cmdHeader(5106, kExecParallel))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kLimitsId); }, kSlotLimit));
    ASSERT_EQ(last(kLimitsId).state(), kStateDone) << "code 0x" << std::hex << last(kLimitsId).code();
    const std::vector<std::uint8_t> limits = last(kLimitsId).data;
    for (std::size_t j = 0; j < kJoints; ++j) {
        EXPECT_NEAR(getF32(limits, 10 + 4 * j), model->jointPosMin[j] / v::mbl::deg2rad, 1e-3) << "lower " << j + 1;
        EXPECT_NEAR(getF32(limits, 38 + 4 * j), model->jointPosMax[j] / v::mbl::deg2rad, 1e-3) << "upper " << j + 1;
    }

    // WriteSWLimits of a valid range: the arm's limits are not writable.
    std::vector<std::uint8_t> write = cmdHeader(5204, kExecParallel);
    write.insert(write.end(), 6, 0);  // timestamp
    for (int k = 0; k < 7; ++k) putF32(write, k < 6 ? -100.0f : 0.0f);
    for (int k = 0; k < 7; ++k) putF32(write, k < 6 ? 100.0f : 0.0f);
    write.insert(write.end(), 41, 0);  // extended limits, no reset
    ASSERT_EQ(write.size(), 107u);
    ASSERT_TRUE(exchange(newCommand(kWriteLimitsId, write)));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kWriteLimitsId); }, kSlotLimit));
    EXPECT_EQ(last(kWriteLimitsId).state(), kStateError);
    EXPECT_EQ(last(kWriteLimitsId).code(), 0x8F11);

    // WriteReferenceDynamics 1000 mm/s and 2000 mm/s^2, deceleration and
    // jerk not given, then read back.
    std::vector<std::uint8_t> dynamics = cmdHeader(5203, kExecParallel);
    dynamics.insert(dynamics.end(), 6, 0);
    for (float v : {1000.0f, 2000.0f, -1.0f, -1.0f}) putF32(dynamics, v);
    ASSERT_TRUE(exchange(newCommand(kDynamicsId, dynamics)));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kDynamicsId); }, kSlotLimit));
    ASSERT_EQ(last(kDynamicsId).state(), kStateDone) << "code 0x" << std::hex << last(kDynamicsId).code();
    EXPECT_EQ(getF32(last(kDynamicsId).data, 4), 1000.0f);
    EXPECT_EQ(getF32(last(kDynamicsId).data, 8), 2000.0f);
    ASSERT_TRUE(exchange(newCommand(kReadDynamicsId, cmdHeader(5105, kExecParallel))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kReadDynamicsId); }, kSlotLimit));
    ASSERT_EQ(last(kReadDynamicsId).state(), kStateDone);
    EXPECT_EQ(getF32(last(kReadDynamicsId).data, 10), 1000.0f);
    EXPECT_EQ(getF32(last(kReadDynamicsId).data, 14), 2000.0f);
}

// A hostile or broken PLC writes a tool and a load no arm can hold (a NaN
// offset, an infinite one, a NaN mass): each write is refused with its
// field's code and the reason in the message memory, and neither the
// server's tables nor the controller's tool change. A well-formed write
// from the same link is taken afterwards.
TEST_F(SrciEndToEndTest, ToolAndLoadWritesNoArmCanHoldAreRefused) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    Recorder recorder;
    ASSERT_TRUE(waitPublishing(recorder));
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);
    ASSERT_EQ(submitInternal("switchMode", R"({"task":"switchMode","req":{"mode":1}})"), Task::Finished);
    // A reset first: the table starts empty, whatever the last case left running.
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
    ASSERT_TRUE(exchange(newCommand(1, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(1).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    const auto finished = [&](std::uint16_t id) {
        const auto st = last(id).state();
        return st == kStateDone || st == kStateError;
    };
    constexpr std::uint8_t kTool = 3;
    // WriteToolData: timestamp, x y z rx ry rz (mm, deg), id, load, external
    // TCP, reserved, tool number.
    const auto toolWrite = [&](const std::array<float, 6>& pose) {
        std::vector<std::uint8_t> b = cmdHeader(5205, kExecParallel);
        b.insert(b.end(), 6, 0);
        for (float v : pose) putF32(b, v);
        b.insert(b.end(), {1, kTool, 0, 0, kTool});
        return b;
    };
    // WriteLoadData: timestamp, centre x y z (mm), rx ry rz, mass, ix iy iz,
    // load number.
    const auto loadWrite = [&](float mass) {
        std::vector<std::uint8_t> b = cmdHeader(5201, kExecParallel);
        b.insert(b.end(), 6, 0);
        for (float v : {0.0f, 0.0f, 50.0f, 0.0f, 0.0f, 0.0f, mass, 0.0f, 0.0f, 0.0f}) putF32(b, v);
        b.push_back(kTool);
        return b;
    };
    const auto workcellTool = [] {
        const auto fs = FileSystem::getInstance();
        const auto cell = fs ? fs->getWorkcell() : nullptr;
        return cell ? cell->findCoordTcp("srci_tool_3") : nullptr;
    };
    const float nan = std::nanf("");
    const struct {
        const char* name;
        std::vector<std::uint8_t> command;
        std::uint16_t code;
        const char* reason;
    } refused[] = {
        {"a NaN tool x", toolWrite({nan, 0, 100, 0, 0, 0}), 0x8D35,
         "[WriteToolData] Tool data must be finite, each offset within 10 m"},
        {"an infinite tool rz", toolWrite({0, 0, 100, 0, 0, INFINITY}), 0x8D35,
         "[WriteToolData] Tool data must be finite, each offset within 10 m"},
        {"a tool z 20 m out", toolWrite({0, 0, 20000.0f, 0, 0, 0}), 0x8D35,
         "[WriteToolData] Tool data must be finite, each offset within 10 m"},
        {"a NaN mass", loadWrite(nan), 0x8D49,
         "[WriteLoadData] Load data must be finite: mass 0 to 10 times the rated payload, centre of mass within 10 "
         "m, inertia not negative"},
    };
    std::uint16_t id = 2;  // command ids run from 1 to 50
    for (const auto& c : refused) {
        ASSERT_TRUE(exchange(newCommand(id, c.command))) << c.name;
        ASSERT_TRUE(exchangeUntil([&] { return finished(id); }, kSlotLimit)) << c.name;
        EXPECT_EQ(last(id).state(), kStateError) << c.name;
        EXPECT_EQ(last(id).code(), c.code) << c.name << ": 0x" << std::hex << last(id).code();
        const std::vector<std::string> texts = errorMessages(static_cast<std::uint16_t>(id + 1), 4);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.reason), texts.end()) << c.name << listed(texts);
        id = static_cast<std::uint16_t>(id + 5);
    }
    // Nothing reached the server's table (ReadToolData: x from byte 10) or
    // the controller's tool.
    std::vector<std::uint8_t> read = cmdHeader(5107, kExecParallel);
    read.push_back(kTool);
    ASSERT_TRUE(exchange(newCommand(id, read)));
    ASSERT_TRUE(exchangeUntil([&] { return finished(id); }, kSlotLimit));
    ASSERT_EQ(last(id).state(), kStateDone) << "code 0x" << std::hex << last(id).code();
    for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(std::isfinite(getF32(last(id).data, 10 + 4 * k))) << k;
    if (const auto tool = workcellTool()) {
        for (double v : tool->xyz) EXPECT_TRUE(std::isfinite(v));
        for (double v : tool->rpy) EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(tool->mass));
    }
    // The same link's well-formed write is taken.
    ++id;
    ASSERT_TRUE(exchange(newCommand(id, toolWrite({0, 0, 100.0f, 0, 0, 0}))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(id); }, kSlotLimit));
    EXPECT_EQ(last(id).state(), kStateDone) << "code 0x" << std::hex << last(id).code();
    EXPECT_TRUE(waitUntil([&] { const auto tool = workcellTool(); return tool && std::fabs(tool->xyz[2] - 0.1) < 1e-9; },
                          std::chrono::seconds(5)));
}

// A move the robot refuses tells the PLC why: its response carries the
// code, and the message memory the PLC reads (ReadMessages) the text with
// the refusal's reason, for a target the robot side refuses and for a move
// and a jog the controller refuses at submission. The arm stays where it
// is. An enable the controller refuses leaves its reason in the server's
// record of the power state's error.
TEST_F(SrciEndToEndTest, RefusedMovesTellThePlcTheirReason) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(takeCommand(recorder));
    const Joints start = commandAtRest(recorder, std::chrono::seconds(5));

    constexpr std::uint16_t kUnreachableId = 33;
    ASSERT_NO_FATAL_FAILURE(moveOutOfReach(kUnreachableId, start));
    std::array<float, 6> deg{};
    std::vector<std::string> texts = errorMessages(34, 6);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[MoveAxesAbsolute] [cmdID:33] Target position not reachable: Parameter mismatch"),
              texts.end())
        << listed(texts);

    // Out of remote control the controller refuses the SRCI link's move.
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
    ASSERT_TRUE(configuredAndEnabled(41, 42)) << describe(drainErrors()) << srciLogLines();
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":0}})"), Task::Finished);
    constexpr std::uint16_t kRefusedId = 43;
    constexpr std::uint16_t kTraceReadId = 20;
    const std::uint64_t traceCut = traceLeftOut(kTraceReadId, kTraceRefill);
    for (std::size_t j = 0; j < kJoints; ++j) deg[j] = static_cast<float>(start[j] / v::mbl::deg2rad + 5.0);
    ASSERT_TRUE(exchange(newCommand(kRefusedId, moveAxesAbsolute(deg))));
    ASSERT_TRUE(exchangeUntil([&] { return last(kRefusedId).code() != 0; }, std::chrono::seconds(10)))
        << "state " << int(last(kRefusedId).state()) << "\n" << describe(drainErrors());
    EXPECT_EQ(last(kRefusedId).code(), kMotionError);
    texts = errorMessages(44, 6);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[MoveAxesAbsolute] [cmdID:43] Error during motion: Control mode is not SRCI: the SRCI link "
                        "may not command the robot"),
              texts.end())
        << listed(texts);
    // Its error asks the arm's disable, which the robot side refuses out of
    // remote control as well, and reports the arm enabled again: asked
    // once, not again every cycle (the power state would go to disabling
    // and back each cycle, with a few log lines each time).
    const std::string asked = "RaPowerState: POWER_DISABLING via transaction: RA_POWER_ERROR";
    ASSERT_TRUE(exchangeUntil([&] { return srciLogCount(asked) > 0; }, std::chrono::seconds(10))) << srciLogLines();
    const std::size_t askedBefore = srciLogCount(asked);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && advanceLifesign()) {
    }
    EXPECT_EQ(srciLogCount(asked), askedBefore);
    EXPECT_EQ(traceLeftOut(kTraceReadId, kTraceCountGap), traceCut)
        << "trace lines left out: the requests counted are not all";
    // A motion command that fails stays buffered in the server's table
    // (its code reported), and its error in the message memory disables the
    // arm until the PLC resets the messages. The PLC clears its table first,
    // as it must before it hands a refused command's robot back to the link.
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());

    // So is its jog: GroupJog reads the motion error with the reason. (Back
    // in remote control first: in the local one the restart's power-off is
    // refused as well.)
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
    ASSERT_TRUE(configuredAndEnabled(31, 32)) << describe(drainErrors()) << srciLogLines();
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":0}})"), Task::Finished);
    constexpr std::uint16_t kJogId = 33;
    ASSERT_TRUE(exchange(newCommand(kJogId, groupJog(true, 5.0f, 5000, kJogJoint1Positive))));
    ASSERT_TRUE(exchangeUntil([&] { return last(kJogId).code() != 0; }, std::chrono::seconds(10)))
        << "state " << int(last(kJogId).state()) << "\n" << describe(drainErrors());
    EXPECT_EQ(last(kJogId).code(), kMotionError);
    texts = errorMessages(34, 6);
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "[GroupJog] [cmdID:33] Error during motion: Control mode is not SRCI: the SRCI link may not "
                        "command the robot"),
              texts.end())
        << listed(texts);
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);

    // The restarts' power cycles take the command from the measured joints,
    // a little behind the last set-point: far inside the refused targets.
    const Joints after = commandAtRest(recorder, std::chrono::seconds(2));
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(after[j], start[j], 1e-3) << "joint " << j + 1;

    // And so is its enable of the arm the restart powered off: EnableRobot
    // ends in its error 0x8C04 (the arm disabled on its own), and the
    // server's record of the power state's error carries the reason. The
    // message memory keeps no server-internal messages, so that record is
    // the process log's.
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":0}})"), Task::Finished);
    ASSERT_TRUE(exchange(newCommand(31, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(31).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    ASSERT_TRUE(messagesCleared(29, 30)) << srciLogLines();
    constexpr std::uint16_t kEnableId = 32;
    ASSERT_TRUE(exchange(newCommand(kEnableId, enableRobot())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kEnableId).state() == kStateError; }, std::chrono::seconds(20)))
        << "state " << int(last(kEnableId).state()) << "\n" << srciLogLines();
    EXPECT_EQ(last(kEnableId).code(), kDisabledOnItsOwn);
    EXPECT_NE(GlobalValue::s_state_robot.load(), kRobotEnabled);
    const std::string powerError = "CheckFirmwarePowerState: Firmware power state is Error. Control mode is not "
                                   "SRCI: the SRCI link may not command the robot";
    EXPECT_TRUE(waitUntil([&] { return srciLogLines().find(powerError) != std::string::npos; },
                          std::chrono::seconds(5)))
        << srciLogLines();
    ASSERT_EQ(submitInternal("switchControlMode", R"({"task":"switchControlMode","req":{"mode":1}})"), Task::Finished);
}

// A move the robot side refuses goes back to BUFFERED in the server's
// table, and its error in the message memory disables the arm: the refused
// move is not handed to the planner again every cycle (with the arm still
// enabled the idle sequence would take it up at once, without end, a few
// log lines and a stop request each time), and the arm stays where it was.
TEST_F(SrciEndToEndTest, ARefusedMoveDisablesTheArmInsteadOfBeingPlannedAgainEveryCycle) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(takeCommand(recorder));
    const Joints start = commandAtRest(recorder, std::chrono::seconds(5));

    constexpr std::uint16_t kUnreachableId = 33;
    constexpr std::uint16_t kTraceReadId = 20;
    const std::uint64_t traceCut = traceLeftOut(kTraceReadId, kTraceRefill);
    ASSERT_NO_FATAL_FAILURE(moveOutOfReach(kUnreachableId, start));
    // The arm leaves enabled (the status bit of the RA power, byte 4 bit 7,
    // clears and the robot side powers off), and from then on the move is
    // planned no more: the count of its hand-overs to the planner in the
    // process log stays as it is while the PLC goes on exchanging. Planned
    // every cycle, it would pass a few hand-overs within a second.
    const std::string planned = "Calling server task to add Move CMD (type: MoveAxesAbsolute (2101), cmdID: 33)";
    const auto plannings = [&] { return srciLogCount(planned); };
    constexpr std::size_t kFew = 10;
    const auto disabled = [&] {
        return (answer()[4] & 0x80) == 0 && GlobalValue::s_state_robot.load() != kRobotEnabled;
    };
    EXPECT_TRUE(exchangeUntil([&] { return disabled() || plannings() > kFew; }, std::chrono::seconds(20)));
    const std::size_t before = plannings();
    EXPECT_GE(before, 1u);
    EXPECT_LE(before, kFew);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until && advanceLifesign()) {
    }
    EXPECT_EQ(plannings(), before);
    EXPECT_TRUE(disabled());
    EXPECT_EQ(traceLeftOut(kTraceReadId, kTraceCountGap), traceCut)
        << "trace lines left out: the hand-overs counted are not all";
    const Joints after = commandAtRest(recorder, std::chrono::seconds(2));
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(after[j], start[j], 1e-3) << "joint " << j + 1;
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
}

// A PLC that jogs joint 1 continuously and reverses it: the robot side
// stops the arm and holds the reversed jog until the arm stands. Before it
// stands, the PLC lets go of the jog: it disarms it, or it vanishes from
// the bus (its connection aborted), which powers the arm off. The reversed
// jog is then never started: not once the arm stands, nor when the PLC,
// connected again, starts afresh and enables the arm.
TEST_F(SrciEndToEndTest, AReversedJogThePlcLetGoOfBeforeTheArmStoodNeverStarts) {
    struct LetGo {
        const char* name;
        bool vanishes;  // leaves the bus instead of disarming the jog
    };
    const LetGo cases[] = {{"the PLC disarms the jog", false}, {"the PLC vanishes from the bus", true}};
    constexpr std::uint16_t kJogId = 45;
    constexpr std::uint32_t kJogJoint1Negative = 1u << 6;
    constexpr std::size_t kWatchTicks = 500;  // 2 s of the 4 ms arm cycle
    for (const LetGo& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        ASSERT_NO_FATAL_FAILURE(takeCommand(recorder));
        const Joints start = restWithLifesign(recorder, std::chrono::seconds(2));
        ASSERT_TRUE(exchange(newCommand(kJogId, groupJog(true, 0.0f, 5000, kJogJoint1Positive))));
        ASSERT_TRUE(exchangeUntil([&] { return recorder.last().command[0] - start[0] > 2.0 * v::mbl::deg2rad; },
                                  std::chrono::seconds(20)))
            << "GroupJog state " << int(last(kJogId).state()) << "\n" << describe(drainErrors());
        ASSERT_TRUE(exchange(updateCommand(kJogId, groupJog(true, 0.0f, 5000, kJogJoint1Negative))));
        if (c.vanishes) {
            ASSERT_TRUE(plc_->abort(0xCF, 0x05));
            ASSERT_TRUE(waitUntil([] { return GlobalValue::s_state_robot.load() != kRobotEnabled; },
                                  std::chrono::seconds(10)));
            ASSERT_TRUE(plcConnected()) << describe(drainErrors());
            ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
            ASSERT_TRUE(configuredAndEnabled(31, 32)) << describe(drainErrors()) << srciLogLines();
        } else {
            ASSERT_TRUE(exchange(updateCommand(kJogId, groupJog(false, 0.0f, 5000, 0))));
        }
        // Joint 1 runs on while the arm stops the positive jog, then stands
        // where it came to rest; a reversed jog started after all would
        // turn it back.
        const std::size_t from = recorder.size();
        std::atomic<bool> watched{false};
        std::thread lifesign([&] {
            while (!watched.load() && advanceLifesign()) {
            }
        });
        waitUntil([&] { return recorder.size() >= from + kWatchTicks; }, std::chrono::seconds(30));
        watched = true;
        lifesign.join();
        double highest = -1e9;
        for (const auto& sample : recorder.since(from)) highest = std::max(highest, sample.command[0]);
        const Joints now = commandAtRest(recorder, std::chrono::seconds(5));
        EXPECT_NEAR(now[0], highest, 1e-6) << "the arm jogged back for a PLC that had let go of the jog";
        if (!c.vanishes) {
            EXPECT_TRUE(exchangeUntil([&] { return last(kJogId).state() == kStateDone; }, std::chrono::seconds(5)))
                << "GroupJog state " << int(last(kJogId).state());
        }
    }
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
}

// A move the PLC sent while the arm was off waits at the robot side for
// the enable; the PLC then resets the interface, which forgets its command
// table. That move belongs to no command any more: once the PLC has
// enabled the arm again, a new move under the same command id goes to its
// own target, never to the forgotten one, and a move under another id is
// not held behind it.
TEST_F(SrciEndToEndTest, AMoveQueuedBeforeThePlcResetNeverStartsUnderItsReusedId) {
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(takeCommand(recorder));
    const Joints start = restWithLifesign(recorder, std::chrono::seconds(3));
    const auto target = [&](double joint1Deg) {
        std::array<float, 6> deg{};
        for (std::size_t j = 0; j < kJoints; ++j)
            deg[j] = static_cast<float>(start[j] / v::mbl::deg2rad + (j == 0 ? joint1Deg : 0.0));
        return deg;
    };
    const std::array<float, 6> forgotten = target(15.0);
    const std::array<float, 6> reused = target(-15.0);
    const std::array<float, 6> back = target(0.0);
    constexpr std::uint16_t kMoveId = 12, kOtherId = 13;
    const auto finished = [&](std::uint16_t id) {
        const auto st = last(id).state();
        return st == kStateDone || st == kStateError;
    };

    // The restart powers the arm off; configured but not enabled, the move
    // is handed to the robot side and waits there.
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
    ASSERT_TRUE(exchange(newCommand(31, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(31).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    constexpr std::uint16_t kTraceReadId = 20;
    const std::uint64_t traceCut = traceLeftOut(kTraceReadId, kTraceRefill);
    ASSERT_TRUE(exchange(newCommand(kMoveId, moveAxesAbsolute(forgotten))));
    const std::string planned = "Calling server task to add Move CMD (type: MoveAxesAbsolute (2101), cmdID: 12)";
    ASSERT_TRUE(exchangeUntil([&] { return srciLogCount(planned) == 1 && last(kMoveId).state() != 0; }, kSlotLimit))
        << srciLogLines();
    EXPECT_EQ(traceLeftOut(kTraceReadId, kTraceCountGap), traceCut)
        << "trace lines left out: the hand-overs counted are not all";
    ASSERT_NE(GlobalValue::s_state_robot.load(), kRobotEnabled);

    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    ASSERT_TRUE(configuredAndEnabled(31, 32)) << describe(drainErrors()) << srciLogLines();
    const std::size_t from = recorder.size();
    ASSERT_TRUE(exchange(newCommand(kMoveId, moveAxesAbsolute(reused))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kMoveId); }, std::chrono::seconds(40)))
        << "state " << int(last(kMoveId).state()) << "\n" << srciLogLines();
    EXPECT_EQ(last(kMoveId).state(), kStateDone) << "code 0x" << std::hex << last(kMoveId).code();
    const Joints atReused = restWithLifesign(recorder, std::chrono::seconds(3));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(atReused[j], static_cast<double>(reused[j]) * v::mbl::deg2rad, 1e-6) << "joint " << j + 1;
    // Joint 1 only went down, never towards the forgotten target above.
    double highest = -1e9;
    for (const Sample& s : recorder.since(from)) highest = std::max(highest, s.command[0]);
    EXPECT_LE(highest, start[0] + 1e-3);

    ASSERT_TRUE(exchange(newCommand(kOtherId, moveAxesAbsolute(back))));
    ASSERT_TRUE(exchangeUntil([&] { return finished(kOtherId); }, std::chrono::seconds(40)))
        << "state " << int(last(kOtherId).state()) << "\n" << srciLogLines();
    EXPECT_EQ(last(kOtherId).state(), kStateDone) << "code 0x" << std::hex << last(kOtherId).code();
    const Joints atBack = restWithLifesign(recorder, std::chrono::seconds(3));
    for (std::size_t j = 0; j < kJoints; ++j)
        EXPECT_NEAR(atBack[j], static_cast<double>(back[j]) * v::mbl::deg2rad, 1e-6) << "joint " << j + 1;
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
}

// Two blended moves, and a third the PLC sends with execMode 1 (abort the
// older ones) while the arm runs the second towards its blend window. The
// second move ends ABORTED, or DONE when its end came before the abort,
// never DONE with the abort's info on an arm the abort stopped short of
// its target. The third runs to its target. The abort meets the second
// move at a few points on its way: just before, at and past the opening
// of its blend window (where it reads Done until the abort has acted).
TEST_F(SrciEndToEndTest, ABlendedMoveAbortedByANewerCommandEndsAsTheArmShows) {
    constexpr std::uint8_t kExecAbortOlder = 1;
    constexpr std::uint8_t kStateAborted = 14;
    constexpr std::uint16_t kAbortedByNewer = 0x6C06;
    constexpr float kBlendMm = 10.0f;
    const double abortAtDeg[] = {15.9, 16.0, 16.1, 16.2};  // joint 1 on its way from 10 to 20 degrees
    Recorder recorder;
    ASSERT_NO_FATAL_FAILURE(takeCommand(recorder));
    const auto ended = [&](std::uint16_t id) {
        const auto st = last(id).state();
        return st == kStateDone || st == kStateError || st == kStateAborted;
    };
    for (std::size_t k = 0; k < std::size(abortAtDeg); ++k) {
        SCOPED_TRACE("abort at joint 1 +" + std::to_string(abortAtDeg[k]) + " degrees");
        responses.clear();
        const Joints start = restWithLifesign(recorder, std::chrono::seconds(3));
        const auto target = [&](double joint1Deg) {
            std::array<float, 6> deg{};
            for (std::size_t j = 0; j < kJoints; ++j)
                deg[j] = static_cast<float>(start[j] / v::mbl::deg2rad + (j == 0 ? joint1Deg : 0.0));
            return deg;
        };
        const std::array<float, 6> second = target(20.0), home = target(0.0);
        const auto first = static_cast<std::uint16_t>(1 + 3 * k);
        const auto secondId = static_cast<std::uint16_t>(first + 1), newer = static_cast<std::uint16_t>(first + 2);
        const std::size_t from = recorder.size();
        ASSERT_TRUE(exchange(newCommand(first, moveAxesAbsolute(target(10.0), kExecPrimary, kBlendMm))));
        ASSERT_TRUE(exchange(newCommand(secondId, moveAxesAbsolute(second, kExecPrimary, kBlendMm))));
        ASSERT_TRUE(exchangeUntil(
            [&] { return recorder.last().command[0] - start[0] > abortAtDeg[k] * v::mbl::deg2rad; },
            std::chrono::seconds(20)))
            << "state " << int(last(secondId).state()) << "\n" << srciLogLines();
        ASSERT_TRUE(exchange(newCommand(newer, moveAxesAbsolute(home, kExecAbortOlder))));
        ASSERT_TRUE(exchangeUntil([&] { return ended(first) && ended(secondId) && ended(newer); },
                                  std::chrono::seconds(40)))
            << "states " << int(last(first).state()) << " " << int(last(secondId).state()) << " "
            << int(last(newer).state()) << "\n" << srciLogLines();
        double highest = -1e9;
        for (const Sample& s : recorder.since(from)) highest = std::max(highest, s.command[0]);
        const Response r = last(secondId);
        EXPECT_TRUE(r.state() == kStateAborted || r.state() == kStateDone) << int(r.state());
        if (r.state() == kStateDone && r.code() == kAbortedByNewer) {
            EXPECT_NEAR(highest, static_cast<double>(second[0]) * v::mbl::deg2rad, 1e-6)
                << "reported done after its abort, the arm stopped short of its target";
        }
        EXPECT_EQ(last(newer).state(), kStateDone) << "code 0x" << std::hex << last(newer).code();
        const Joints atHome = restWithLifesign(recorder, std::chrono::seconds(3));
        for (std::size_t j = 0; j < kJoints; ++j)
            EXPECT_NEAR(atHome[j], static_cast<double>(home[j]) * v::mbl::deg2rad, 1e-6) << "joint " << j + 1;
    }
    ASSERT_TRUE(restarted()) << "telegram state " << int(telState());
}

// A PLC that sends command after command of a type no robot has, each
// refused with an error line of the server's, writes those lines into the
// process log only within the budget of a channel that writes a peer's
// text: the rest are counted in a line of the controller's own, and the
// server still serves the PLC.
TEST_F(SrciEndToEndTest, RefusedCommandsFloodNotTheProcessLog) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    // The configuration exchange sets the log level the server forwards
    // its messages at; it stays running under its id.
    constexpr std::uint16_t kConfigId = 50;
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit))
        << srciLogLines();
    constexpr std::uint16_t kNoSuchType = 0x7E7E;
    constexpr int kExchanges = 100;
    constexpr int kPerExchange = 10;
    const auto refusedLines = [](std::uint16_t type) {
        return srciLogCount("CMD type is not implemented: " + std::to_string(type));
    };
    const std::size_t before = refusedLines(kNoSuchType);
    const RTT::os::Nanos start = RTT::os::Clock::now();
    for (int k = 0; k < kExchanges; ++k) {
        // Four blocks of ten ids in turn: a block's entries have sent their
        // responses and are free again when it comes round.
        std::vector<std::uint8_t> fragments;
        for (int i = 0; i < kPerExchange; ++i) {
            const auto id = static_cast<std::uint16_t>(1 + (k % 4) * kPerExchange + i);
            const std::vector<std::uint8_t> f = newCommand(id, cmdHeader(kNoSuchType, kExecParallel));
            fragments.insert(fragments.end(), f.begin(), f.end());
        }
        ASSERT_TRUE(exchange(fragments)) << "exchange " << k << "\n" << srciLogLines();
    }
    const double seconds = static_cast<double>(RTT::os::Clock::now() - start) / RTT::os::kNanosPerSecond;
    // A second on, the budget has room again: one more refusal's line comes
    // after the count of what was left out, and once it is there every
    // line before it is too (the logger keeps their order).
    const RTT::os::Nanos flooded = RTT::os::Clock::now();
    ASSERT_TRUE(exchangeUntil([&] { return RTT::os::Clock::now() - flooded > RTT::os::kNanosPerSecond; },
                              std::chrono::seconds(10)));
    constexpr std::uint16_t kLastType = kNoSuchType + 1;
    ASSERT_TRUE(exchange(newCommand(1, cmdHeader(kLastType, kExecParallel))));
    ASSERT_TRUE(waitUntil([&] { return refusedLines(kLastType) == 1; }, kSlotLimit)) << srciLogLines();

    const std::size_t written = refusedLines(kNoSuchType) - before;
    const auto budget = static_cast<std::size_t>(PeerLogBudget::kBurstLines + PeerLogBudget::kLinesPerSecond * seconds);
    EXPECT_LE(written, budget + 1) << kExchanges * kPerExchange << " refusals in " << seconds << " s";
    const std::uint64_t leftOut = leftOutCounted("SRCI messages");
    EXPECT_GE(leftOut + written, static_cast<std::uint64_t>(kExchanges * kPerExchange))
        << "what is left out is counted";
    std::printf("SRCI refusals: %d in %.2f s of the controller's time, %zu lines written, %llu counted as left out\n",
                kExchanges * kPerExchange, seconds, written, static_cast<unsigned long long>(leftOut));

    // The server still serves: a GroupReset is done.
    constexpr std::uint16_t kResetId = 2;
    ASSERT_TRUE(exchange(newCommand(kResetId, groupReset())));
    EXPECT_TRUE(exchangeUntil([&] { return last(kResetId).state() == kStateDone; }, std::chrono::seconds(10)))
        << "state " << int(last(kResetId).state()) << "\n" << srciLogLines();
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
}

// A PLC that initialises the interface and drops its connection, over and
// over, raises "Disconnected with the PLC" (177/1) with every loss: each is
// raised, and the first after a quiet spell is logged at once, yet together
// they keep to their share of the operator's error list and of
// get_last_error's, so a record the arm raised before the drops is still
// read there, and the controller still serves the PLC.
TEST_F(SrciEndToEndTest, APlcDroppingItsLinkOverAndOverPushesNoEarlierRecordOut) {
    constexpr std::uint32_t kLinkLost = (177u << 16) + 1;
    // A record of the arm's own (no reaction, so the drops meet the same arm).
    constexpr std::uint32_t kArmCategory = 5;
    constexpr std::uint32_t kArmNumber = 77;
    constexpr std::uint32_t kArmRecord = (kArmCategory << 16) + kArmNumber;
    // More drops than a history has places.
    constexpr int kDrops = static_cast<int>(RCError::kHistoryLimit) + 4;
    const auto held = [](const std::list<RCError>& history, std::uint32_t code) {
        return static_cast<std::size_t>(
            std::count_if(history.begin(), history.end(), [code](const RCError& e) { return e.code == code; }));
    };
    const auto lossLines = [] {
        const std::string log = ProcessLog::text(run_->home().path());
        std::size_t n = 0;
        for (std::size_t at = log.find("Disconnected with the PLC"); at != std::string::npos;
             at = log.find("Disconnected with the PLC", at + 1))
            ++n;
        return n;
    };

    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    (void)drainErrors();
    RCError(0, kArmCategory, kArmNumber, "Joint 3 collision", "", RCError::NONE, true, false, "", 0, false);
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(RCError::s_mutex);
            return held(RCError::s_error_queue, kArmRecord) == 1 && held(RCError::s_error_queue_rpc, kArmRecord) == 1;
        },
        kSlotLimit));

    // A quiet second, the lifesign kept going: the restart above may itself
    // have ended the link of an earlier case.
    const RTT::os::Nanos quiet = RTT::os::Clock::now();
    ASSERT_TRUE(exchangeUntil([&] { return RTT::os::Clock::now() - quiet > TaskRefusal::kLogPeriodNs; },
                              std::chrono::seconds(10)));
    const std::size_t linesBefore = lossLines();
    std::size_t raised = 0;
    const RTT::os::Nanos start = RTT::os::Clock::now();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int k = 0; k < kDrops; ++k) {
        SCOPED_TRACE("drop " + std::to_string(k + 1));
        ASSERT_TRUE(plc_->abort(0xCF, 0x05));
        ASSERT_TRUE(waitUntil([] { return !ProfinetSlave::is_connected.load(); }, kSlotLimit));
        const std::vector<RCError> taken = drainErrorsUntil(
            [&](const std::vector<RCError>& t) {
                return std::any_of(t.begin(), t.end(), [&](const RCError& e) { return e.code == kLinkLost; });
            },
            kSlotLimit);
        raised += static_cast<std::size_t>(
            std::count_if(taken.begin(), taken.end(), [&](const RCError& e) { return e.code == kLinkLost; }));
        if (k == 0) {
            ASSERT_EQ(raised, 1u) << "the first loss raises its record\n" << describe(taken);
            EXPECT_TRUE(waitUntil([&] { return lossLines() == linesBefore + 1; }, kSlotLimit))
                << "the first loss is logged at once\n" << srciLogLines();
        }
        // Initialised again without a reset, which would empty the
        // operator's list for the PLC.
        ASSERT_TRUE(plcConnected()) << describe(drainErrors());
        ASSERT_TRUE(initialised()) << "telegram state " << int(telState());
    }
    const double seconds = static_cast<double>(RTT::os::Clock::now() - start) / RTT::os::kNanosPerSecond;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // Each drop ends the link, and so may the acknowledge that follows it
    // (the interface leaves its initialised state until the resume).
    EXPECT_GE(raised, static_cast<std::size_t>(kDrops)) << "every loss is raised";
    ASSERT_TRUE(StatusPublication::awaitCurrent());
    {
        std::lock_guard<std::mutex> lock(RCError::s_mutex);
        for (const std::list<RCError>* history : {&RCError::s_error_queue, &RCError::s_error_queue_rpc}) {
            EXPECT_EQ(held(*history, kArmRecord), 1u) << "the arm's record was pushed out";
            EXPECT_GE(held(*history, kLinkLost), 1u) << "the newest loss is listed";
            EXPECT_LE(held(*history, kLinkLost), TaskRefusal::kHistorySlots);
        }
    }
    std::printf("PLC link drops: %d in %.2f s of the controller's time (%.1f s wall), %zu loss records, %.1f a "
                "second; %zu loss lines logged\n",
                kDrops, seconds, wall, raised, static_cast<double>(raised) / seconds, lossLines() - linesBefore);

    // The controller still serves the PLC: a GroupReset is done.
    constexpr std::uint16_t kResetId = 2;
    ASSERT_TRUE(exchange(newCommand(kResetId, groupReset())));
    EXPECT_TRUE(exchangeUntil([&] { return last(kResetId).state() == kStateDone; }, std::chrono::seconds(10)))
        << "state " << int(last(kResetId).state()) << "\n" << srciLogLines();
}

// A station on the telegram slots sends a command under an id the register
// has no entry for: the server writes why it leaves the exchange, resets
// and offers a new initialisation in the telegram state, and a PLC that
// initialises again is served as before.
TEST_F(SrciEndToEndTest, ACommandIdOutOfRangeResetsTheServerAndThePlcStartsAgain) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    // The configuration sets the level that lets the server's messages out.
    constexpr std::uint16_t kConfigId = 2, kReadId = 3;
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    const std::string reason = "CMD ID 51 out of range [1..50] -> FATAL_RI_INVALID_CMD_ID";
    const std::size_t reasons = srciLogCount(reason);
    (void)exchange(newCommand(51, readFrameData(0)));
    ASSERT_TRUE(waitTelState(kReadyForInit)) << "telegram state " << int(telState());
    EXPECT_TRUE(waitUntil([&] { return srciLogCount(reason) > reasons; }, kSlotLimit)) << srciLogLines();
    EXPECT_FALSE(exchange(newCommand(1, readFrameData(0)))) << "a reset interface answers no sequence data";
    ASSERT_TRUE(initialised()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
    responses.clear();
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    ASSERT_TRUE(exchange(newCommand(kReadId, readFrameData(0))));
    EXPECT_TRUE(exchangeUntil([&] { return last(kReadId).state() == kStateDone; }, kSlotLimit)) << srciLogLines();
}

// A PLC holds RESET over many cycles, as a PLC's program holds a request
// until it sees the answer: the server resets in each, and writes that it
// did once, not once a cycle.
TEST_F(SrciEndToEndTest, AResetThePlcHoldsIsWrittenOnce) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    constexpr std::uint16_t kConfigId = 2, kReadId = 3;
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    const std::string reset = "The servers state has been reset on client request.";
    const std::size_t before = srciLogCount(reset);
    plc.control = kControlReset;
    for (int k = 0; k < 20; ++k) ASSERT_TRUE(advanceLifesign()) << "step " << k;
    EXPECT_EQ(telState(), kReadyForInit);
    ASSERT_TRUE(initialised()) << "telegram state " << int(telState()) << "\n" << describe(drainErrors());
    // A frame read after it: once its line is there, every line of the
    // reset before it is too (the log keeps their order).
    responses.clear();
    const std::string read = "Update CMD (type: ReadFrameData (5102), cmdID: " + std::to_string(kReadId) + ")";
    const std::size_t reads = srciLogCount(read);
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig())));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit)) << srciLogLines();
    ASSERT_TRUE(exchange(newCommand(kReadId, readFrameData(0))));
    ASSERT_TRUE(exchangeUntil([&] { return srciLogCount(read) > reads && last(kReadId).state() == kStateDone; },
                              kSlotLimit))
        << srciLogLines();
    EXPECT_EQ(srciLogCount(reset), before + 1) << srciLogLines();
}

// A PLC that asks for the server's debug messages and then reads a frame
// again and again, as fast as the telegram carries the reads, has the
// server write a trace of each read (its command data and its response
// data, at the least): the trace enters the process log only within the
// budget of a channel that writes a peer's text, the rest counted in a
// line of the controller's own, and the server still answers every read.
// (Last of the cases: the budget the flood empties refills within seconds,
// and the cases that count trace lines before it find it full.)
TEST_F(SrciEndToEndTest, ATracedReadFloodNotTheProcessLog) {
    ASSERT_TRUE(plcConnected()) << describe(drainErrors());
    ASSERT_TRUE(restarted(false)) << "telegram state " << int(telState());
    constexpr std::uint16_t kConfigId = 50;
    ASSERT_TRUE(exchange(newCommand(kConfigId, exchangeConfig(kDebugLevel))));
    ASSERT_TRUE(exchangeUntil([&] { return last(kConfigId).state() == kStateActive; }, kSlotLimit))
        << srciLogLines();
    const auto traceLines = [] { return srciLogCount("[SRCI debug]") + srciLogCount("[SRCI info]"); };
    // Four reads an exchange, their responses (some 40 bytes each) within
    // one answer; four blocks of ids in turn, free again when they come
    // round.
    constexpr int kExchanges = 250;
    constexpr int kPerExchange = 4;
    constexpr int kBlocks = 4;
    const std::size_t before = traceLines();
    const std::uint64_t leftOutBefore = leftOutCounted("SRCI trace");
    const std::size_t logBefore = ProcessLog::text(run_->home().path()).size();
    const RTT::os::Nanos start = RTT::os::Clock::now();
    std::size_t answered = 0;
    for (int k = 0; k < kExchanges; ++k) {
        std::vector<std::uint8_t> fragments;
        for (int i = 0; i < kPerExchange; ++i) {
            const auto id = static_cast<std::uint16_t>(1 + (k % kBlocks) * kPerExchange + i);
            const std::vector<std::uint8_t> f = newCommand(id, readFrameData(0));
            fragments.insert(fragments.end(), f.begin(), f.end());
        }
        const std::size_t responses0 = responses.size();
        ASSERT_TRUE(exchange(fragments)) << "exchange " << k << "\n" << srciLogLines();
        for (std::size_t n = responses0; n < responses.size(); ++n) answered += responses[n].state() == kStateDone;
    }
    const double seconds = static_cast<double>(RTT::os::Clock::now() - start) / RTT::os::kNanosPerSecond;
    // A second on, the budget has room again: one more read's trace comes
    // after the count of what was left out, and once it is there every
    // line before it is too (the logger keeps their order).
    const RTT::os::Nanos flooded = RTT::os::Clock::now();
    ASSERT_TRUE(exchangeUntil([&] { return RTT::os::Clock::now() - flooded > RTT::os::kNanosPerSecond; },
                              std::chrono::seconds(10)));
    constexpr std::uint8_t kLastFrame = 7;
    // The number stands on a line of the command data's own.
    const auto lastReads = [] {
        const std::string log = ProcessLog::text(run_->home().path());
        const std::string text = "  frameNo: " + std::to_string(kLastFrame) + "\n";
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    const std::size_t lastBefore = lastReads();
    constexpr std::uint16_t kLastId = 20;
    ASSERT_TRUE(exchange(newCommand(kLastId, readFrameData(kLastFrame))));
    ASSERT_TRUE(exchangeUntil([&] { return lastReads() > lastBefore; }, kSlotLimit)) << srciLogLines();
    EXPECT_EQ(last(kLastId).state(), kStateDone);

    constexpr int kReads = kExchanges * kPerExchange;
    EXPECT_GE(answered, static_cast<std::size_t>(kReads) * 9 / 10) << "the reads are answered";
    const std::size_t written = traceLines() - before;
    // The lines written from the flood's start to the last read's: a full
    // burst and the rate over that time at most.
    const double untilLast = static_cast<double>(RTT::os::Clock::now() - start) / RTT::os::kNanosPerSecond;
    const auto budget = static_cast<std::size_t>(PeerLogBudget::kBurstLines +
                                                 PeerLogBudget::kLinesPerSecond * untilLast);
    EXPECT_LE(written, budget + 1) << kReads << " reads in " << seconds << " s, " << untilLast << " s in all";
    const std::uint64_t leftOut = leftOutCounted("SRCI trace") - leftOutBefore;
    // Each read traces its command data and its response data.
    EXPECT_GE(leftOut + written, 2u * answered) << "what is left out is counted";
    std::printf("SRCI traced reads: %d in %.2f s of the controller's time, %zu answered, %zu trace lines written, "
                "%llu counted as left out, %zu bytes of process log\n",
                kReads, seconds, answered, written, static_cast<unsigned long long>(leftOut),
                ProcessLog::text(run_->home().path()).size() - logBefore);
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
