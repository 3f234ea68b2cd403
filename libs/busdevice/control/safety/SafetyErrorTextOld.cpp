/*
 * Decodes a packed error word into an id and into one of two wordings, cyclic or mailbox. Both
 * text functions take the same path: Text empties the caller's buffer, a prefix is written from
 * the stop category or safety state, and a switch on the word's kind appends the rest. When the
 * switch returns false, the prefix is wiped too and the text ends up empty. The mailbox wording
 * mixes two sources, with the kind from the mailbox word and the details from the cyclic word.
 * Nothing is kept between calls.
 */
#include "busdevice/control/safety/SafetyErrorTextOld.h"

#include <algorithm>
#include <cstring>

#include "busdevice/control/safety/SafetyErrorMsgMap.h"

namespace v::busdevice {

namespace {

using E = SafetyErrorTextOld;

// Builds a text in the caller's buffer without allocating.
class Text {
public:
    // The buffer is borrowed, not owned, and must hold SafetyErrorMsgMap::kTextSize characters,
    // the limit up to which the operators write.
    explicit Text(char* buffer) : t_(buffer) { t_[0] = '\0'; }
    Text& operator<<(const char* part) {
        // len_ never passes kTextSize - 1, so the subtraction cannot wrap. A part that does not
        // fit is cut, and later parts then add nothing.
        const std::size_t n = std::min(std::strlen(part), SafetyErrorMsgMap::kTextSize - 1 - len_);
        std::memcpy(t_ + len_, part, n);
        len_ += n;
        t_[len_] = '\0';
        return *this;
    }
    Text& operator<<(int value) {
        char digits[12];
        int n = 0;
        // Negating in unsigned arithmetic also works for the smallest int, whose positive value
        // does not fit in an int: -2147483648 becomes 2147483648.
        unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        // Digits come out last first, 205 as 5, 0, 2, and the loop further down turns them round.
        // The test stands at the end so that 0 still yields one digit.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        char out[13];
        int k = 0;
        if (value < 0) out[k++] = '-';
        while (n > 0) out[k++] = digits[--n];
        out[k] = '\0';
        return *this << static_cast<const char*>(out);
    }
    void clear() {
        len_ = 0;
        t_[0] = '\0';
    }

private:
    char* t_;
    std::size_t len_ = 0;
};

constexpr int kJointNumberBits = 6;  // bits 0-5 carry the joint or point number
constexpr int kDualMcuBit = 7;
// Sub-kinds index both limit tables as m - 1, so this range and the eight rows of each table must
// change together.
constexpr int kFirstSubKind = 1;
constexpr int kLastSubKind = 8;

bool bit(std::uint32_t w, int k) { return ((w >> k) & 1u) != 0; }
unsigned lowByte(std::uint32_t w) { return w & 0xFFu; }

// 1 + the highest set bit among bits 0-5, 0 when none.
int jointNumber(std::uint32_t w) {
    // Scans downwards, so the highest bit wins, unlike in tcpSuffix(): 0x05 gives 3. The callers
    // print the result as it is, so no set bit shows as number 0.
    for (int k = kJointNumberBits - 1; k >= 0; --k)
        if (bit(w, k)) return k + 1;
    return 0;
}

// "-Tcp 1" to "-Tcp 3" by the lowest set bit among bits 0-2, else nothing.
const char* tcpSuffix(std::uint32_t w) {
    static constexpr const char* kTcp[] = {"-Tcp 1", "-Tcp 2", "-Tcp 3"};
    for (int k = 0; k < 3; ++k)
        if (bit(w, k)) return kTcp[k];
    return "";
}

// Limit violations of the cyclic text, by sub-kind 1 to 8.
enum class Tail { kJoint, kTcp, kElbow };
// For Tail::kJoint the text ends in "Joint " because cyclicPart() puts the number right behind it;
// the other tails bring their own leading dash.
struct CyclicLimit {
    const char* text;
    Tail tail;
};
constexpr CyclicLimit kCyclicLimits[] = {
    {"Position limit violation-Joint ", Tail::kJoint},
    {"Velocity limit violation-Joint ", Tail::kJoint},
    {"Joint torque limit violation-Joint ", Tail::kJoint},
    {"Tcp speed limit violation", Tail::kTcp},
    {"Tcp safety zone limit violation", Tail::kTcp},
    {"Elbow speed limit violation", Tail::kElbow},
    {"Elbow safety zone limit violation", Tail::kElbow},
    {"Tcp manual speed limit violation", Tail::kTcp},
};

// Limit violations of the mailbox text, by sub-kind 1 to 8: a lead, the joint
// or point number when `numbered`, and a tail; one row for agreeing
// processors and one for a dual-processor disagreement (bit 7).
struct MailboxLimit {
    const char* lead;
    // When false, `lead` holds the whole message and `tail` is empty.
    bool numbered;
    const char* tail;
};
// The first index is the sub-kind minus 1, the second is bit 7 of the details. Sub-kind 2 with bit
// 7 clear and only bit 2 set among bits 0-5 picks row 1, column 0 and reads "Joint 3 velocity
// limitation violation".
constexpr MailboxLimit kMailboxLimits[][2] = {
    {{"Joint ", true, " position limitation violation"}, {"Joint ", true, " position dual MCU check error"}},
    {{"Joint ", true, " velocity limitation violation"}, {"Joint ", true, " velocity dual MCU check error"}},
    {{"Joint ", true, " torque limitation violation"}, {"Joint ", true, " torque dual MCU check error"}},
    {{"TCP ", true, " velocity limitation violation"}, {"TCP ", true, " velocity dual MCU check error"}},
    {{"TCP ", true, " safety plane limitation violation"}, {"TCP ", true, " safety plane dual MCU check error"}},
    {{"Elbow velocity limitatiom violation", false, ""}, {"Elbow velocity dual MCU check error", false, ""}},
    {{"Elbow ", true, " safety plane limitation violation"},
     {"Elbow ", true, " safety plane dual MCU check error"}},
    {{"TCP ", true, " speed over 250mm/s in manual mode"}, {"TCP speed dual MCU check error", false, ""}},
};

// Has to be asked before either limit table is indexed; sub-kind 0 would otherwise give index -1.
bool knownSubKind(int m) { return m >= kFirstSubKind && m <= kLastSubKind; }

// Other categories get no prefix, and the message then starts with the part for its kind.
const char* cyclicPrefix(int category) {
    switch (category) {
        case E::kStop0: return "Stop0 triggered - ";
        case E::kStop1: return "Stop1 triggered - ";
        case E::kProtectiveStop: return "Protective stop triggered - ";
        default: return "";
    }
}

// Takes the separately supplied safety state, not a field of the error word. The wording differs
// from cyclicPrefix(): kProtectiveStop reads as "Stop 2" here.
const char* mailboxPrefix(int state) {
    switch (state) {
        case E::kStop0: return "Stop 0 triggered - ";
        case E::kStop1: return "Stop 1 triggered - ";
        case E::kProtectiveStop: return "Stop 2 triggered - ";
        default: return "";
    }
}

// The cyclic part of kind n with details d; false when the whole text is empty.
bool cyclicPart(int n, std::uint32_t d, Text& t) {
    // A result of true does not promise that a detail was found: kinds whose bits match nothing
    // still return true and leave the prefix, with any lead text, standing.
    switch (n) {
        case E::kCommunicationLost: t << "EatherCAT lost communication"; return true;
        case E::kMcuFault:
            t << "MCU fault: ";
            if (bit(d, 0)) t << "Stack overflow";
            return true;
        case E::kEmergencyStop:
            t << "Emergency stop";
            // Bit 0 suppresses the addition even if other bits are set: 0x03 gives the plain text,
            // 0x02 adds "teach".
            if (!bit(d, 0)) {
                if (bit(d, 1)) t << " teach";
                else if (bit(d, 2)) t << " user";
            }
            return true;
        case E::kProtectiveInput:
            if (bit(d, 0)) t << "Reserved protective stop input";
            else if (bit(d, 1) || bit(d, 2)) t << "Configurable protective stop input";
            return true;
        case E::kLimitViolation: {
            const int m = E::subKind(d);
            if (!knownSubKind(m)) return false;
            const CyclicLimit& l = kCyclicLimits[m - kFirstSubKind];
            t << l.text;
            if (l.tail == Tail::kJoint) t << jointNumber(d);
            else if (l.tail == Tail::kTcp) t << tcpSuffix(d);
            else t << "-Elbow";
            return true;
        }
        case E::kStopFailure:
            // The low byte is compared as a number here, not tested bit by bit, so 3 adds neither
            // text.
            if (lowByte(d) == 1) t << "SS1 deceleration fault";
            else if (lowByte(d) == 2) t << "SS2 deceleration fault";
            return true;
        case E::kLoadDetection:
            if (bit(d, 0)) t << "Load detection channel1";
            else if (bit(d, 1)) t << "Load detection channel2";
            return true;
        case E::kVoltage:
            if (bit(d, 0)) t << "ADC vcc 24V overvoltage";
            else if (bit(d, 1)) t << "ADC vcc 24V undervoltage";
            return true;
        case E::kBoardDiagnostics: {
            static constexpr const char* kTexts[] = {"Over temperature", "Hardware version crc fault",
                                                     "Config parameters eeprom read back error",
                                                     "Hardware version recipe fault"};
            const unsigned b = lowByte(d);
            // Codes start at 1, so 2 picks index 1, the hardware version crc text; 0 and anything
            // above 4 add nothing.
            if (b >= 1 && b <= 4) t << kTexts[b - 1];
            return true;
        }
        case E::kPowerOnFailure: t << "Power on failure"; return true;
        case E::kCutOff: t << "Cut off"; return true;
        case E::kOutputMonitoring: t << "Safety output dynamic pulse edge error"; return true;
        case E::kWatchdogAndInit: {
            static constexpr const char* kTexts[] = {"External watchdog timeout", "Init fault", "Master slave fault",
                                                     "Hardwre version init fault", "Flash crc init fault"};
            const unsigned b = lowByte(d);
            if (b >= 1 && b <= 5) t << kTexts[b - 1];
            return true;
        }
        default: return false;  // 0, 14, 15: no text
    }
}

// The mailbox part of kind n with details d (from the cyclic word); false
// when the whole text is empty.
bool mailboxPart(int n, std::uint32_t d, Text& t) {
    // kModeConflict and kPowerLimit have texts only in this wording; cyclicPart() returns false
    // for them.
    switch (n) {
        case E::kCommunicationLost: t << "EatherCAT lost communication"; return true;
        case E::kMcuFault:
            t << "MCU fault: ";
            if (bit(d, 0)) t << "Stack overflow";
            return true;
        case E::kEmergencyStop:
            t << "Emergency stop: ";
            // Bit 0 comes before bit 1, and any other non-zero low byte counts as channel 3: 0x03
            // gives channel 1, while 0x04 and 0x80 give channel 3. Only a zero low byte is
            // reported as unknown.
            if (bit(d, 0)) t << "Channel 1";
            else if (bit(d, 1)) t << "Channel 2";
            else if (lowByte(d) != 0) t << "Channel 3";
            else t << "Unknown channel";
            return true;
        case E::kProtectiveInput:
            t << "Source in IO: ";
            if (bit(d, 0)) t << "Protective channel";
            else if (bit(d, 1)) t << "Config channel 1";
            else if (lowByte(d) != 0) t << "COnfig channel 2";
            else t << "Unknown source in channel";
            return true;
        case E::kLimitViolation: {
            const int m = E::subKind(d);
            if (!knownSubKind(m)) return false;
            // The sub-kind and bit 7 both come from the cyclic word, although the mailbox word's
            // kind chose this case.
            const MailboxLimit& l = kMailboxLimits[m - kFirstSubKind][bit(d, kDualMcuBit) ? 1 : 0];
            t << l.lead;
            if (l.numbered) t << jointNumber(d);
            t << l.tail;
            return true;
        }
        case E::kStopFailure: t << "Stop failure"; return true;
        case E::kLoadDetection:
            t << "Load detection: ";
            if (bit(d, 0)) t << "Channel 1";
            else if (bit(d, 1)) t << "Channel 2";
            else t << "Unkown source channel";
            return true;
        case E::kVoltage: {
            static constexpr const char* kTexts[] = {"24V over-voltage", "24V under-voltage", "5V over-voltage",
                                                     "5V under-voltage", "24V over&under-voltage"};
            t << "Voltage abnormal: ";
            // The first match ends the scan, so 0x06 reports only bit 1, the 24V under-voltage.
            // Bits 5 to 7 on their own end in the unknown type.
            for (int k = 0; k < 5; ++k)
                if (bit(d, k)) {
                    t << kTexts[k];
                    return true;
                }
            t << "Unkown voltage abnormal type";
            return true;
        }
        case E::kBoardDiagnostics:
            t << "PCB diagnostics fault: ";
            if (bit(d, 0)) t << "Over temperature";
            else if (bit(d, 1)) t << "Hardware version verification fault";
            return true;
        case E::kPowerOnFailure: t << "Power on failure"; return true;
        case E::kCutOff: t << "Power off command"; return true;
        case E::kOutputMonitoring:
            t << "IO output monitoring: ";
            for (int k = 0; k < 4; ++k)
                if (bit(d, k)) {
                    // The sum is an int and so goes through the number overload: 0x04 prints
                    // "Channel 3".
                    t << "Channel " << (k + 1);
                    return true;
                }
            t << "Unknown source channel";
            return true;
        case E::kWatchdogAndInit: t << "Dual MCU status conflict"; return true;
        case E::kModeConflict: t << "Operation/3 Position Enable Mode Status Conflict"; return true;
        case E::kPowerLimit:
            t << (bit(d, kDualMcuBit) ? "Power dual MCU check error" : "Power Limitation Violation");
            return true;
        default: return false;  // kind 0
    }
}

}  // namespace

std::uint32_t SafetyErrorTextOld::errorId(std::uint32_t w) {
    const int n = kind(w);
    std::uint32_t code = static_cast<std::uint32_t>(n);
    // Limit violations are spread over one code for each sub-kind: sub-kind 3 gives
    // kLimitViolationCode + 2 before the base is added. An unknown sub-kind falls back to 0.
    if (n == kLimitViolation) {
        const int m = subKind(w);
        code = knownSubKind(m) ? kLimitViolationCode + static_cast<std::uint32_t>(m - kFirstSubKind) : 0u;
    }
    // Keeps 0 as the value for no id; adding the base to it would make it look like a real one.
    return code != 0 ? kErrorIdBase + code : 0u;
}

void SafetyErrorTextOld::cyclicText(std::uint32_t w, char* text) {
    Text t(text);
    t << cyclicPrefix(stopCategory(w));
    // The prefix is already in the buffer by now, since Text can only add at the end, so clear()
    // has to take it back when the kind has no text.
    if (!cyclicPart(kind(w), w, t)) t.clear();
}

void SafetyErrorTextOld::mailboxText(std::uint32_t w, std::uint32_t cyclicWord, int safetyState, char* text) {
    Text t(text);
    t << mailboxPrefix(safetyState);
    if (!mailboxPart(kind(w), cyclicWord, t)) t.clear();
}

int SafetyErrorTextOld::readByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t cyclicWord,
                                      std::uint32_t& id, char* text) {
    std::uint32_t w = 0;
    const int rc = upload(kErrorObjectIndex, kErrorWordSubIndex, w);
    // Only this first transfer decides the return code, and `id` and `text` are still untouched
    // when it fails.
    if (rc != 0) return rc;
    std::uint32_t state = 0;
    // A failed state read is not reported: the message is still produced, with whatever prefix
    // mailboxPrefix() gives for state 0. The reset discards anything the failed transfer may have
    // stored.
    if (upload(kErrorObjectIndex, kSafetyStateSubIndex, state) != 0) state = 0;
    id = errorId(w);
    mailboxText(w, cyclicWord, static_cast<int>(state), text);
    return 0;
}

}  // namespace v::busdevice
