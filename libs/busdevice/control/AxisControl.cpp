/*
 * Exchanges parameters, version and monitoring values with an axis's servo drive over mailbox
 * transfers, and works out error texts and a packed torque band word. A sequence keeps its
 * position in a state member, so the caller repeats the call with run true until done is set, then
 * calls with run false to return it to idle before the next use. Parameter sequences are built
 * from the same single-parameter download and upload, whose two state members they share. They
 * therefore have to run one after another, because arming one resets the transfer another has in
 * progress. Without a bound drive the sequences skip the mailbox and report completion.
 */
#include "busdevice/control/AxisControl.h"

#include <cmath>
#include <cstring>

#include "busdevice/control/DriveMath.h"
#include "busdevice/control/SdoTransfer.h"
#include "busdevice/control/VersionWord.h"

namespace v {
namespace busdevice {

namespace {

// Command words of the drive's mailbox protocol, sent exactly so.
constexpr std::uint32_t kCmdWriteParam = 0x02016301;
constexpr std::uint32_t kCmdReadParam = 0x02046301;
constexpr std::uint32_t kCmdReadParamLength = 0x00020000;
constexpr std::uint32_t kCmdReadParamGo = 0x07046300;
constexpr std::uint32_t kCmdReadVersion = 0x01046300;

// A written parameter word carries its sign above the 16-bit magnitude.
constexpr std::uint32_t kWriteNegativeFlag = 0x10000;
// Same bit as the negative flag, but used in the id word that ends a write: id 5 goes out as
// 0x10005.
constexpr std::uint32_t kWriteIdFlag = 0x10000;
// Replies carry the sign in bit 20, whereas written words carry it in bit 16, so the two flags are
// not interchangeable.
constexpr std::uint32_t kReplyNegativeFlag = 0x100000;
constexpr std::uint32_t kReplyMagnitudeMask = 0xFFFF;
// A read request names the parameter as (id + 100) * 256, so id 7 becomes 107 * 256 = 0x6B00.
constexpr std::int32_t kReadIdOffset = 100;
constexpr std::uint32_t kReadIdShift = 256;
// Values below this (the single-precision 1e-8, so zero included) are
// written with the negative flag.
constexpr double kWriteSignThreshold = static_cast<double>(1e-8f);

constexpr double kBrakeWordEngaged = 1.0;
// Zero lies below the sign threshold, so this value reaches the drive as 0x10000 and not as an
// empty word.
constexpr double kBrakeWordMode1 = 0.0;
// The largest magnitude that still leaves the flag bit clear; it is sent as 0xFFFF.
constexpr double kBrakeWordReleased = 65535.0;

constexpr double kTorqueBandOff = 1e-4;  // N m
constexpr unsigned kTorqueBandWindow = 7;

// Indexed by error bit number plus one, so the order of the entries is fixed. Entry 0 stays empty
// because it stands for no drive error.
const char* const kServoErrorTexts[33] = {
    "",
    "Under voltage soft",
    "Over voltage soft",
    "Over current soft",
    "Over speed",
    "IGBT temperature sensor error",
    "Hardware error",
    "Position error over",
    "IGBT over temperature",
    "Self test fault",
    "No motion command",
    "Current u sensor error",
    "ABS data invalid",
    "Voltage sensor error",
    "ABS lost connect",
    "Current sample module error",
    "Saturation",
    "Hardware version error",
    "Servo program stucked",
    "Motor over heat",
    "Current sum non-zero",
    "DSP over temperature",
    "Encoder hall cross check",
    "ABS CRC error",
    "Phase reverse",
    "ABS data warning",
    "INC error",
    "Hall-less low",
    "Current v sensor error",
    "Current w sensor error",
    "Hallless double check error",
    "INC no Z",
    "Brake over current",
};

const char* const kFollowingErrorText = "Position error exceed NC limitation";
const char* const kIllegalTransitionText = "Drive state transition illegal";
const char* const kRefusedCommandText = "Drive command refused";

// The text of an error that is the controller's own, not the drive's.
const char* controllerErrorText(std::uint8_t errId) {
    // Reached only when the drive's error word yields no text number; an id without a text of its
    // own gives an empty string, never null.
    switch (errId) {
        case NCAxis::kErrIdFollowingError: return kFollowingErrorText;
        case NCAxis::kErrIdIllegalTransition: return kIllegalTransitionText;
        case NCAxis::kErrIdRefusedCommand: return kRefusedCommandText;
        default: return "";
    }
}

}  // namespace

AxisControl::AxisControl(Axis402* drive, double const& cycleTime)
    : NCAxis(drive, cycleTime), m_lowerBandFilter(cycleTime), m_upperBandFilter(cycleTime) {}

// ---------------------------------------------------------------- records

void AxisControl::setServoParamList(std::vector<ServoParam> const& list) { m_servoList = list; }
void AxisControl::setServoKeyParams(ServoKeyParam const& key) { m_keyParams = key; }
AxisControl::ServoKeyParam AxisControl::getServoKeyParams() const { return m_keyParams; }

// Bounds the index to the table, so an out-of-range number gives an empty text.
const char* AxisControl::servoErrorText(int n) { return n >= 1 && n <= 32 ? kServoErrorTexts[n] : ""; }

// Turns a value into fixed point with qfmt fraction bits and puts the sign above it. With qfmt 6,
// 1.5 becomes 96 (0x60) and -1.5 becomes 0x10060. The range is not checked here: a magnitude of
// 0x10000 or more would run into the flag bit, which is what paramValueFits tests for.
std::uint32_t AxisControl::paramValueWord(double value, int qfmt) {
    const std::uint32_t m = static_cast<std::uint32_t>(drivemath::truncInt32(std::fabs(value) * std::ldexp(1.0, qfmt)));
    return value < kWriteSignThreshold ? m + kWriteNegativeFlag : m;
}

// True when the scaled magnitude stays below 0x10000; with qfmt 6 that means values under 1024 in
// magnitude. The finite test turns away infinities and NaN.
bool AxisControl::paramValueFits(double value, int qfmt) {
    const double magnitude = std::fabs(value) * std::ldexp(1.0, qfmt);
    return std::isfinite(magnitude) && magnitude < static_cast<double>(kWriteNegativeFlag);
}

// Inverse of the scaling for writes, but with the reply's own sign bit: 0x100060 at qfmt 6 gives
// -(96 / 64) = -1.5. Bits other than the low 16 and the sign are ignored.
double AxisControl::paramReplyValue(std::uint32_t reply, int qfmt) {
    const double v = static_cast<double>(reply & kReplyMagnitudeMask) / std::ldexp(1.0, qfmt);
    return (reply & kReplyNegativeFlag) != 0 ? -v : v;
}

// ---------------------------------------------------------------- process-data readings

double AxisControl::driveCurrent() const { return m_pdoInputs.actualTorq; }
// The input word packs two readings: voltage in the low byte, temperature in the byte above. For
// example, 0x2D30 holds 48 and 45.
double AxisControl::driveVoltage() const { return static_cast<double>(m_pdoInputs.digitalInputs & 0xFFu); }

// Returns the modelled temperature, not the raw byte, and stores both. getTemperatureBySdo writes
// the same two members, so the latest caller of either determines them.
double AxisControl::driveTemperature() {
    m_measuredTemperature = static_cast<double>((m_pdoInputs.digitalInputs >> 8) & 0xFFu);
    m_modelTemperature = modelTemperatureOf(m_measuredTemperature);
    return m_modelTemperature;
}

// ---------------------------------------------------------------- step helpers

void AxisControl::resetSdo() {
    // Both directions are reset, since a sequence may have been stopped during either a write or a
    // read. The result and the dummy value are of no interest here.
    int sdoDone = 0;
    std::uint32_t unused = 0;
    m_drive->coeSdoDownload(SdoTransfer::kStepReset, 0, 0, &unused, sdoDone);
    m_drive->coeSdoUpload(SdoTransfer::kStepReset, 0, 0, &unused, sdoDone);
}

// Lets an axis without a drive pass through a sequence: done follows run, so a waiting caller
// moves on at once and still sees done drop when it lets go of run.
bool AxisControl::skipUnbound(bool run, bool& done) {
    if (hasBoundDrive()) return false;
    done = run;
    return true;
}

// Handles the run-false call for the sequences. Besides going idle it runs the given reset, so
// that a transfer abandoned halfway does not carry over into the next start.
bool AxisControl::stopped(int& state, bool run, bool& done, void (AxisControl::*reset)()) {
    if (run) return false;
    state = kSeqIdle;
    (this->*reset)();
    done = false;
    return true;
}

// Leaves the state as it is, so the error repeats on later calls until run goes false and the
// sequence is set back to idle.
int AxisControl::badStep(bool& done) {
    done = false;
    return static_cast<int>(kBadStep);
}

// Uses up one call without starting a transfer: the mailbox is reset first, and the first real
// step follows on the next call.
void AxisControl::arm(int& state, bool& done) {
    resetSdo();
    done = false;
    state = kSeq10;
}

// For sequences made of parameter transfers: the shared download and upload states must be idle
// too, or the first nested transfer would resume in the middle of an older one.
void AxisControl::armNested(int& state, bool& done) {
    arm(state, done);
    resetSingleParam();
}

// Advances one mailbox write and moves the sequence on only once it has finished. While it is
// pending or has returned an error, the state stays put and the next call comes back to the same
// step.
int AxisControl::sdoWrite(int& state, int next, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    bool finished = false;
    const int r = SdoTransfer::downloadStep(*m_drive, index, subIndex, value, finished);
    if (finished) state = next;
    return r;
}

int AxisControl::sdoRead(int& state, int next, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    bool finished = false;
    const int r = SdoTransfer::uploadStep(*m_drive, index, subIndex, value, finished);
    if (finished) state = next;
    return r;
}

// Runs a whole parameter write as one step of an outer sequence. An error is passed up with
// finished still false.
int AxisControl::nestedDownload(bool& finished, int id, int qfmt, double value) {
    bool done = false;
    finished = false;
    const int r = paramDownloadStep(true, id, qfmt, value, done);
    if (r != 0) return r;
    if (done) {
        // Puts the shared download state back to idle; otherwise the next nested write would find
        // it done and report success without sending anything. This call also clears done, hence
        // the separate finished flag.
        paramDownloadStep(false, id, qfmt, value, done);
        finished = true;
    }
    return 0;
}

int AxisControl::nestedUpload(bool& finished, int id, int qfmt, double& value) {
    bool done = false;
    finished = false;
    const int r = paramUploadStep(true, id, qfmt, value, done);
    if (r != 0) return r;
    if (done) {
        // Rearms the shared upload for the next read. The run-false path returns before value is
        // touched, so the result just read is kept.
        paramUploadStep(false, id, qfmt, value, done);
        finished = true;
    }
    return 0;
}

int AxisControl::nestedDownload(int& state, int next, int id, int qfmt, double value) {
    bool finished = false;
    const int r = nestedDownload(finished, id, qfmt, value);
    if (finished) state = next;
    return r;
}

int AxisControl::nestedUpload(int& state, int next, int id, int qfmt, double& value) {
    bool finished = false;
    const int r = nestedUpload(finished, id, qfmt, value);
    if (finished) state = next;
    return r;
}

// The zero arguments are never sent: with run false both steps only go idle and reset the mailbox.
void AxisControl::resetSingleParam() {
    bool unusedDone = false;
    double unused = 0.0;
    paramDownloadStep(false, 0, 0, unused, unusedDone);
    paramUploadStep(false, 0, 0, unused, unusedDone);
}

// Writes one parameter and, when asked to apply, follows it with a write of 1 to kParamApply
// before reporting done.
int AxisControl::paramWriteSequence(int& state, bool run, int id, int qfmt, double value, bool& done,
                                    AfterWrite after) {
    if (skipUnbound(run, done)) return 0;
    if (stopped(state, run, done, &AxisControl::resetSingleParam)) return 0;
    const bool apply = after == AfterWrite::kApply;
    switch (state) {
        case kSeqIdle: armNested(state, done); return 0;
        case kSeq10: return nestedDownload(state, apply ? kSeq20 : kSeqDone, id, qfmt, value);
        case kSeq20:
            // This step belongs to the apply variant only; being here without it counts as a bad
            // state.
            if (!apply) break;
            return nestedDownload(state, kSeqDone, kParamApply, 0, 1.0);
        case kSeqDone: done = true; return 0;
        default: break;
    }
    return badStep(done);
}

// Writes a plain object directly, without the command, value and id words of the parameter
// protocol, so it needs only the mailbox reset and not the nested states.
int AxisControl::sdoWriteSequence(int& state, bool run, std::uint16_t index, std::uint8_t subIndex,
                                  std::uint32_t value, bool& done) {
    if (skipUnbound(run, done)) return 0;
    if (stopped(state, run, done, &AxisControl::resetSdo)) return 0;
    switch (state) {
        case kSeqIdle: arm(state, done); return 0;
        case kSeq10: return sdoWrite(state, kSeqDone, index, subIndex, value);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

// ---------------------------------------------------------------- single parameters

int AxisControl::paramDownloadStep(bool run, int id, int qfmt, double value, bool& done) {
    // A parameter write is three words to the same object, in fixed order: command, value, id.
    // Writing -1.5 with qfmt 6 to id 5 sends 0x02016301, 0x10060, 0x10005. The binding of the
    // drive is not checked here; callers do that first.
    int& st = m_stDownload;
    if (stopped(st, run, done, &AxisControl::resetSdo)) return 0;
    switch (st) {
        case kSeqIdle: arm(st, done); return 0;
        case kSeq10: return sdoWrite(st, kSeq20, kCommandIndex, 0, kCmdWriteParam);
        case kSeq20: return sdoWrite(st, kSeq30, kCommandIndex, 0, paramValueWord(value, qfmt));
        case kSeq30: return sdoWrite(st, kSeqDone, kCommandIndex, 0, static_cast<std::uint32_t>(id) + kWriteIdFlag);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

// A parameter read sends four words and then fetches three replies, of which the first holds the
// value. The caller's value stays unchanged until that first reply has arrived.
int AxisControl::paramUploadStep(bool run, int id, int qfmt, double& value, bool& done) {
    int& st = m_stUpload;
    if (stopped(st, run, done, &AxisControl::resetSdo)) return 0;
    std::uint32_t reply = 0;
    switch (st) {
        case kSeqIdle: arm(st, done); return 0;
        case kSeq10: return sdoWrite(st, kSeq20, kCommandIndex, 0, kCmdReadParam);
        case kSeq20:
            return sdoWrite(st, kSeq30, kCommandIndex, 0,
                            static_cast<std::uint32_t>(id + kReadIdOffset) * kReadIdShift);
        case kSeq30: return sdoWrite(st, kSeq40, kCommandIndex, 0, kCmdReadParamLength);
        case kSeq40: return sdoWrite(st, kSeq50, kCommandIndex, 0, kCmdReadParamGo);
        case kSeq50: {
            const int r = sdoRead(st, kSeq60, kReplyIndex, 0, reply);
            // The reply is valid only on the call that completes the read, which shows as the
            // state having moved on; before that it is still the initial 0.
            if (r == 0 && st == kSeq60) value = paramReplyValue(reply, qfmt);
            return r;
        }
        // The drive answers with two more words that carry nothing we use.
        case kSeq60: return sdoRead(st, kSeq70, kReplyIndex, 0, reply);
        // Done waits for this last reply as well, so that no unread answer is left for the next
        // request.
        case kSeq70: return sdoRead(st, kSeqDone, kReplyIndex, 0, reply);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

int AxisControl::servoSingleParamDownload(bool run, int const& id, int const& qfmt, double value, bool& done) {
    if (skipUnbound(run, done)) return 0;
    return paramDownloadStep(run, id, qfmt, value, done);
}

// Unlike the bare upload step, this also gives value a defined 0 when no drive is bound.
int AxisControl::servoSingleParamUpload(bool run, int const& id, int const& qfmt, double& value, bool& done) {
    if (skipUnbound(run, done)) {
        value = 0.0;
        return 0;
    }
    return paramUploadStep(run, id, qfmt, value, done);
}

// ---------------------------------------------------------------- sequences

int AxisControl::servoParamListDownload(bool run, bool& done) {
    // With no drive or an empty list there is nothing to send, and done is set whatever run says.
    if (!hasBoundDrive() || m_servoList.empty()) {
        done = true;
        return 0;
    }
    int& st = m_stList;
    // Stopping and starting share the cleanup: the index returns to the first entry and the nested
    // transfers go idle, so a restarted download begins from the top of the list.
    if (!run || st == kSeqIdle) {
        m_listIndex = 0;
        resetSingleParam();
        done = false;
        if (!run) {
            st = kSeqIdle;
            return 0;
        }
        st = kSeq10;
        return 0;
    }
    switch (st) {
        case kSeq10: {
            // The list can be replaced between calls by setServoParamList, so the index is checked
            // again before each access.
            if (m_listIndex < 0 || static_cast<std::size_t>(m_listIndex) >= m_servoList.size()) {
                return badStep(done);
            }
            const ServoParam& p = m_servoList[static_cast<std::size_t>(m_listIndex)];
            // An id of -1 marks an entry to be passed over. With the list {id 5, id -1}, the first
            // entry is written, the second only advances the index to 2, and the apply step
            // follows.
            if (p.id == -1) {
                st = kSeq20;
                return 0;
            }
            return nestedDownload(st, kSeq20, p.id, p.qfmt, static_cast<double>(p.value));
        }
        case kSeq20:
            ++m_listIndex;
            st = static_cast<std::size_t>(m_listIndex) < m_servoList.size() ? kSeq10 : kSeq30;
            return 0;
        // The apply write comes once, after the whole list, and not after each parameter.
        case kSeq30: return nestedDownload(st, kSeqDone, kParamApply, 0, 1.0);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

int AxisControl::getServoVersion(bool run, unsigned char* version, bool& done) {
    if (skipUnbound(run, done)) {
        if (version != nullptr) version[0] = version[1] = version[2] = 0;
        return 0;
    }
    int& st = m_stVersion;
    if (stopped(st, run, done, &AxisControl::resetSdo)) return 0;
    switch (st) {
        case kSeqIdle: arm(st, done); return 0;
        case kSeq10: return sdoWrite(st, kSeq20, kCommandIndex, 0, kCmdReadVersion);
        case kSeq20: {
            std::uint32_t r = 0;
            const int res = sdoRead(st, kSeqDone, kReplyIndex, 0, r);
            // Unpacks the word only on the call that completes the read; r is local and holds no
            // reply on earlier calls.
            if (res == 0 && st == kSeqDone) {
                m_version[0] = VersionWord::majorOf(r);
                m_version[1] = VersionWord::minorOf(r);
                m_version[2] = VersionWord::patchOf(r);
            }
            return res;
        }
        case kSeqDone:
            // Copied on every call in the done state, from the stored version. The caller's buffer
            // must have room for all of m_version; null is allowed if only completion matters.
            if (version != nullptr) std::memcpy(version, m_version.data(), m_version.size());
            done = true;
            return 0;
        default: return badStep(done);
    }
}

// Collects the monitoring values by writing a code to the selector parameter and then reading the
// value parameter, code after code. A final value comes from a parameter of its own and goes into
// the last slot.
int AxisControl::getServoMonitoringCode(bool run, double* values, bool& done) {
    if (skipUnbound(run, done)) {
        if (values != nullptr)
            for (std::size_t i = 0; i < kMonitoringValueCount; ++i) values[i] = 0.0;
        return 0;
    }
    int& st = m_stMonitoring;
    if (!run || st == kSeqIdle) {
        m_monitoringIndex = 0;
        resetSingleParam();
        done = false;
        st = run ? kSeq10 : kSeqIdle;
        return 0;
    }
    switch (st) {
        case kSeq10:
            if (m_monitoringIndex < 0 || static_cast<std::size_t>(m_monitoringIndex) >= kMonitoringCodeCount) {
                return badStep(done);
            }
            // The selector must be written before the read in the next step, because all codes are
            // read back through the same value parameter.
            return nestedDownload(st, kSeq20, kParamMonitorSelect, 0,
                                  m_monitoringCodes[static_cast<std::size_t>(m_monitoringIndex)]);
        case kSeq20: {
            bool finished = false;
            const int r = nestedUpload(finished, kParamMonitorValue, 0,
                                       m_monitoringValues[static_cast<std::size_t>(m_monitoringIndex)]);
            // The next state depends on the index, so the overload with a finished flag is used:
            // the index may move only after the value has been stored in its slot.
            if (!finished) return r;
            ++m_monitoringIndex;
            st = static_cast<std::size_t>(m_monitoringIndex) < kMonitoringCodeCount ? kSeq10 : kSeq30;
            return 0;
        }
        case kSeq30: {
            const int r = nestedUpload(st, kSeqDone, kParamMonitorLast, kSixFractionBits,
                                       m_monitoringValues[kMonitoringValueCount - 1]);
            // The caller's array is filled only when the whole set is complete, one call before
            // done is reported; until then it keeps its old contents.
            if (r == 0 && st == kSeqDone && values != nullptr)
                std::memcpy(values, m_monitoringValues.data(), sizeof(double) * kMonitoringValueCount);
            return r;
        }
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

int AxisControl::setBrakeMode(bool run, BrakeMode mode, bool& done) {
    // A mode other than the two tested falls to the engaged word.
    const double word = mode == kBrakeMode1 ? kBrakeWordMode1 : mode == kBrakeReleased ? kBrakeWordReleased
                                                                                      : kBrakeWordEngaged;
    return paramWriteSequence(m_stBrake, run, kParamBrake, 0, word, done);
}

int AxisControl::currentLoopControl(bool run, CurrentLoopMode mode, bool& done) {
    if (skipUnbound(run, done)) return 0;
    int& st = m_stCurrentLoop;
    if (!run) {
        st = kSeqIdle;
        resetSdo();
        return 0;
    }
    switch (st) {
        case kSeqIdle: arm(st, done); return 0;
        // The object takes the opposite of what the mode's name suggests: kCurrentLoopMode0 writes
        // 1, anything else writes 0.
        case kSeq10: return sdoWrite(st, kSeqDone, kCurrentLoopIndex, 0, mode == kCurrentLoopMode0 ? 1u : 0u);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

// Selects one monitoring quantity and reads it back. It uses the same selector and value
// parameters as getServoMonitoringCode, so the two must not overlap. The state is passed in,
// giving each quantity its own sequence position.
int AxisControl::selectorRead(int& st, bool run, int selector, double& v, bool& done) {
    if (skipUnbound(run, done)) {
        v = 0.0;
        return 0;
    }
    if (stopped(st, run, done, &AxisControl::resetSingleParam)) return 0;
    switch (st) {
        case kSeqIdle: armNested(st, done); return 0;
        case kSeq10: return nestedDownload(st, kSeq20, kParamMonitorSelect, 0, selector);
        case kSeq20: return nestedUpload(st, kSeqDone, kParamMonitorValue, 0, v);
        case kSeqDone: done = true; return 0;
        default: return badStep(done);
    }
}

int AxisControl::getPeakVoltageBySdo(bool run, double& v, bool& done) {
    return selectorRead(m_stPeakVoltage, run, kSelectPeakVoltage, v, done);
}

int AxisControl::getValleyVoltageBySdo(bool run, double& v, bool& done) {
    return selectorRead(m_stValleyVoltage, run, kSelectValleyVoltage, v, done);
}

// Has no state of its own: it runs directly on the shared upload state, so it must be stopped with
// run false before another parameter read begins.
int AxisControl::getCurrentVoltageBySdo(bool run, double& v, bool& done) {
    return servoSingleParamUpload(run, kParamBusVoltage, kSixFractionBits, v, done);
}

int AxisControl::getTemperatureBySdo(bool run, double& t, bool& done) {
    const int r = servoSingleParamUpload(run, kParamTemperature, kSixFractionBits, m_measuredTemperature, done);
    // Recomputed on every call, so while the read is still pending t follows from the last
    // measured temperature, which may have come from the process data.
    m_modelTemperature = modelTemperatureOf(m_measuredTemperature);
    t = m_modelTemperature;
    return r;
}

// ---------------------------------------------------------------- error text

void AxisControl::getServoErrMsg(char* text) {
    // Only the highest set bit is reported. An error code of 0x18 has bits 3 and 4 set, giving n =
    // 5 and "IGBT temperature sensor error"; the controller's own error is considered only when n
    // is 0.
    const int n = drivemath::highestBit(m_errorCode) + 1;
    const char* msg = n == 0 ? controllerErrorText(m_errId) : servoErrorText(n);
    // strncpy does not terminate a text that fills the space, so the last byte is set by hand. The
    // caller's buffer must be able to hold kErrTextSize bytes.
    std::strncpy(m_errText, msg, kErrTextSize - 1);
    m_errText[kErrTextSize - 1] = '\0';
    if (text != nullptr) std::strcpy(text, m_errText);
}

// ---------------------------------------------------------------- torque band

bool AxisControl::torqueBandWord(double lower, double upper, std::uint32_t& word) {
    // Returns true only when word has been set and is meant to be sent; in simulation the band
    // members are still updated but the result is false.
    if (!hasBoundDrive()) return false;
    // Both limits near zero mean the band is switched off, which is sent as a zero word and
    // bypasses the filters.
    if (std::fabs(lower) < kTorqueBandOff && std::fabs(upper) < kTorqueBandOff) {
        m_lowerBand = m_upperBand = 0.0;
        word = 0;
        return !m_simulation;
    }
    const double a = m_motor.inertia * m_command.acceleration;
    const double f = friction(m_command.velocity, m_auxiliaryEncoder.flucCoe);
    // Converts torque to per mille of rated current through gear ratio and torque constant.
    // Friction is added after this scaling, so it has to be in per mille already.
    const double toPerMille = drivemath::kPerMille / m_joint.ratio / m_motor.kt / m_motor.ratedCurrent;
    const double lo = drivemath::truncInt16((lower + a) * toPerMille + f);
    const double hi = drivemath::truncInt16((upper + a) * toPerMille + f);
    // The lower limit takes the minimum and the upper limit the maximum over the window, so brief
    // changes widen the band instead of narrowing it.
    m_lowerBandFilter.minValueFilter(kTorqueBandWindow, lo, m_lowerBand);
    m_upperBandFilter.maxValueFilter(kTorqueBandWindow, hi, m_upperBand);
    // The motor's maximum current in the same per-mille scale: 30 A at a rated 10 A gives 3000.
    // Each limit is clamped only on its outer side.
    const double limit = m_motor.maxCurrent / m_motor.ratedCurrent * drivemath::kPerMille;
    if (m_lowerBand < -limit) m_lowerBand = -limit;
    if (m_upperBand > limit) m_upperBand = limit;
    if (m_simulation) return false;
    const auto low16 = [](double x) { return static_cast<std::uint32_t>(drivemath::truncInt32(x)) & 0xFFFFu; };
    // Upper limit in the high half, lower in the low half, both as 16-bit two's complement. An
    // inverted motor needs the limits negated and swapped, since negation reverses their order:
    // -200 to 300 is 0x012CFF38 normally and becomes -300 to 200, 0x00C8FED4, when inverted.
    word = m_motor.invert ? (low16(-m_lowerBand) << 16) | low16(-m_upperBand)
                          : (low16(m_upperBand) << 16) | low16(m_lowerBand);
    return true;
}

}  // namespace busdevice
}  // namespace v
