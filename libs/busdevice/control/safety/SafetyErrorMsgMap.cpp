/*
 * Turns a board's 32-bit error word into readable text in two stages. At set-up, build() copies
 * the rows of one constant message table that belong to the given generation into a map keyed by
 * main type and action. Later, format() splits the word with SafetyErrorWord, finds the group,
 * picks a cause text and adds a suffix from suffixOf(), writing through append(), which keeps the
 * text inside the caller's buffer. readByMailbox() fetches a word first and then takes the same
 * path. build() has to run before the other two, since an unbuilt table gives only empty texts.
 */
#include "busdevice/control/safety/SafetyErrorMsgMap.h"

#include <algorithm>
#include <cstring>

#include "busdevice/control/safety/SafetyErrorWord.h"

namespace v::busdevice {

namespace {

// Bit flags rather than plain numbers, so that one row can serve both generations and build() can
// select rows with a single AND. A cause whose wording differs has two rows with one flag each:
// (2, 0, 6) is the SRAM text under kFiveInOne and the flash ECC text under kReduce.
enum Generations : unsigned {
    kFiveInOne = 1u,
    kReduce = 2u,
    kBoth = kFiveInOne | kReduce,
};

// One row of kMessages. The first two fields form the group key, `cause` is a bit position within
// the group and not a mask, and `text` points to a literal that build() copies into a std::string.
struct Entry {
    int mainType;
    int action;
    int cause;
    unsigned generations;
    const char* text;
};

// The boards' messages, in (main type, action, cause bit) order.
constexpr Entry kMessages[] = {
    {0, 0, 0, kBoth, "Stop0 triggered - Safety communication loss"},
    {0, 0, 1, kBoth, "Stop0 triggered - Process data interrupt sequence error"},
    {0, 0, 2, kBoth, "Stop0 triggered - Evoke slave pdi timeout"},
    {0, 0, 3, kBoth, "Stop0 triggered - Safety communication time expectation error"},
    {0, 0, 4, kBoth, "Stop0 triggered - Safety communication sequence number error"},
    {0, 0, 5, kBoth, "Stop0 triggered - Safety communication crc error"},
    {0, 0, 6, kBoth, "Stop0 triggered - Safety communication comparee error"},
    {0, 0, 7, kBoth, "Stop0 triggered - Ehtercat spi fault"},
    {0, 0, 8, kBoth, "Stop0 triggered - Safety communication spi sequence number error"},
    {0, 0, 9, kBoth, "Stop0 triggered - Safety communication spi crc error"},
    {0, 0, 10, kBoth, "Stop0 triggered - Safety communication spi hard layer error"},
    {0, 0, 11, kBoth, "Stop0 triggered - Safety communication source id error"},
    {0, 0, 12, kBoth, "Stop0 triggered - Safety communication sci crc error"},
    {0, 0, 13, kBoth, "Stop0 triggered - Safety communication sci sn error"},
    {0, 6, 0, kBoth, "Control command error"},
    {0, 6, 1, kBoth, "Config command error"},
    {0, 6, 2, kBoth, "Safety communication loss alarm"},
    {0, 6, 3, kBoth, "Safety communication time expectation alarm"},
    {0, 6, 4, kBoth, "Safety communication sequence number alarm"},
    {0, 6, 5, kBoth, "Safety communication crc alarm"},
    {0, 6, 6, kBoth, "Safety communication compare alarm"},
    {0, 6, 7, kBoth, "Safety communication source id alarm"},
    {0, 6, 8, kBoth, "Safety communication sci crc alarm"},
    {0, 6, 9, kBoth, "Safety communication sci sn alarm"},
    {1, 0, 0, kBoth, "Stop0 triggered - ADC ref overvoltage"},
    {1, 0, 1, kBoth, "Stop0 triggered - ADC 1.2V overvoltage"},
    {1, 0, 2, kBoth, "Stop0 triggered - ADC 3.3V overvoltage"},
    {1, 0, 3, kBoth, "Stop0 triggered - ADC vcc 24V overvoltage"},
    {1, 0, 4, kBoth, "Stop0 triggered - ADC vcc 24V undervoltage"},
    {1, 0, 5, kBoth, "Stop0 triggered - Vcc 3.3V overvoltage"},
    {1, 0, 6, kBoth, "Stop0 triggered - Vcc 3.3V undervoltage"},
    {1, 0, 7, kBoth, "Stop0 triggered - E24V voltage"},
    {1, 0, 8, kBoth, "Stop0 triggered - E24VR voltage"},
    {2, 0, 0, kBoth, "Stop0 triggered - Low priority interrupt program flow"},
    {2, 0, 1, kBoth, "Stop0 triggered - Safety limiting program flow"},
    {2, 0, 2, kBoth, "Stop0 triggered - Process data isr illegal"},
    {2, 0, 3, kBoth, "Stop0 triggered - Code flash init crc fault"},
    {2, 0, 4, kBoth, "Stop0 triggered - Boot time pbist fault"},
    {2, 0, 5, kBoth, "Stop0 triggered - Boot time lbist fault"},
    {2, 0, 6, kFiveInOne, "Stop0 triggered - SRAM rad self test fault"},
    {2, 0, 6, kReduce, "Stop0 triggered - Flash ECC self test fault"},
    {2, 0, 7, kBoth, "Stop0 triggered - Register read back fault"},
    {2, 0, 8, kBoth, "Stop0 triggered - Stack overflow"},
    {2, 0, 9, kBoth, "Stop0 triggered - Interrupt loop time fault"},
    {2, 0, 10, kBoth, "Stop0 triggered - Interrupt period fault"},
    {2, 0, 11, kBoth, "Stop0 triggered - ESM self fault"},
    {2, 0, 12, kBoth, "Stop0 triggered - NError from other mcu"},
    {2, 0, 13, kFiveInOne, "Stop0 triggered - MCU selftest fault"},
    {2, 0, 14, kFiveInOne, "Stop0 triggered - MCU selftest timeout"},
    {2, 0, 15, kFiveInOne, "Stop0 triggered - MCU selftest projtam flow fault"},
    {3, 0, 0, kBoth, "Stop0 triggered - Power mosfet 1 off level feedback error"},
    {3, 0, 1, kBoth, "Stop0 triggered - Power mosfet 1 on level feedback error"},
    {3, 0, 2, kBoth, "Stop0 triggered - Power mosfet 1 level feedback cross error"},
    {3, 0, 3, kBoth, "Stop0 triggered - Power mosfet 2 off level feedback error"},
    {3, 0, 4, kBoth, "Stop0 triggered - Power mosfet 2 on level feedback error"},
    {3, 0, 5, kBoth, "Stop0 triggered - Power mosfet 2 level feedback cross error"},
    {4, 0, 0, kBoth, "Stop0 triggered - Safety input channel comparison"},
    {4, 0, 1, kBoth, "Stop0 triggered - Safety output dynamic pulse edge error"},
    {4, 0, 2, kBoth, "Stop0 triggered - Safety input dynamic pulse edge error"},
    {4, 0, 3, kBoth, "Stop0 triggered - Safety input dynamic pulse duty period error"},
    {4, 0, 4, kBoth, "Stop0 triggered - Safety output dynamic pulse duty period error"},
    {4, 1, 0, kBoth, "Stop1 triggered - Emergency stop"},
    {4, 1, 1, kBoth, "Stop1 triggered - Emergency stop teach"},
    {4, 1, 2, kBoth, "Stop1 triggered - Emergency stop user"},
    {4, 2, 0, kBoth, "Protective stop triggered - Automode protective stop input"},
    {4, 3, 0, kBoth, "Protective stop triggered - Configurable protective stop input"},
    {4, 3, 1, kBoth, "Protective stop triggered - Reserved protective stop input"},
    {4, 3, 2, kFiveInOne, "Protective stop triggered - Enable device input"},
    {4, 5, 0, kBoth, "Protective stop triggered - Automode protective stop input"},
    {4, 5, 1, kBoth, "Protective stop triggered - Configurable protective stop input"},
    {4, 5, 2, kBoth, "Protective stop triggered - Reserved protective stop input"},
    {4, 5, 3, kFiveInOne, "Protective stop triggered - Enable device input"},
    {5, 0, 0, kBoth, "Stop0 triggered - Position cross check between servo mcus"},
    {5, 0, 1, kBoth, "Stop0 triggered - Velocity cross check between servo mcus"},
    {5, 0, 2, kBoth, "Stop0 triggered - Power on position cross check"},
    {5, 0, 3, kBoth, "Stop0 triggered - Torque cross check between servo mcus"},
    {5, 0, 4, kBoth, "Stop0 triggered - Mechanical power cross check"},
    {5, 3, 0, kBoth, "Protective stop triggered - ABS encoder multiturn"},
    {5, 5, 0, kBoth, "Protective stop triggered - ABS encoder multiturn"},
    {6, 0, 0, kBoth, "Stop0 triggered - Config parameters eeprom read back error"},
    {6, 0, 1, kBoth, "Stop0 triggered - DH model learn error"},
    {6, 0, 2, kBoth, "Stop0 triggered - DH model crc64 check error"},
    {6, 0, 3, kBoth, "Stop0 triggered - Safety parameters crc check runtime error"},
    {6, 0, 4, kBoth, "Stop0 triggered - Safety pararmters crc self test error"},
    {6, 0, 5, kBoth, "Stop0 triggered - Hardware version crc fault"},
    {6, 0, 6, kBoth, "Stop0 triggered - Hardware version recipe fault"},
    {6, 6, 0, kBoth, "DH model receive crc check alert"},
    {6, 6, 1, kBoth, "Config parameters reception crc error alert"},
    {6, 6, 2, kBoth, "Config command rationality error alert"},
    {7, 0, 0, kBoth, "Stop0 triggered - Position limit violation"},
    {7, 0, 1, kBoth, "Stop0 triggered - Auto run velocity limit violation"},
    {7, 0, 2, kBoth, "Stop0 triggered - Reduce velocity limit violation"},
    {7, 0, 3, kBoth, "Stop0 triggered - Manual velocity limit violation"},
    {7, 0, 4, kBoth, "Stop0 triggered - Joint torque limit violation"},
    {7, 0, 5, kFiveInOne, "Stop0 triggered - Autorun collision detection violation"},
    {7, 0, 6, kFiveInOne, "Stop0 triggered - Reduce collision detection violation"},
    {7, 1, 0, kFiveInOne, "Stop1 triggered - Autorun collision detection violation"},
    {7, 1, 1, kFiveInOne, "Stop1 triggered - Reduce collision detection violation"},
    {7, 3, 0, kBoth, "Protective stop triggered - Position limit violation"},
    {7, 3, 1, kBoth, "Protective stop triggered - Auto run velocity limit violation"},
    {7, 3, 2, kBoth, "Protective stop triggered - Reduce velocity limit violation"},
    {7, 3, 3, kBoth, "Protective stop triggered - Manual velocity limit violation"},
    {7, 3, 4, kBoth, "Protective stop triggered - Joint torque limit violation"},
    {7, 3, 5, kFiveInOne, "Protective stop triggered - Autorun collision detection violation"},
    {7, 3, 6, kFiveInOne, "Protective stop triggered - Reduce collision detection violation"},
    {7, 5, 0, kBoth, "Protective stop triggered - Position limit violation"},
    {7, 5, 1, kBoth, "Protective stop triggered - Auto run velocity limit violation"},
    {7, 5, 2, kBoth, "Protective stop triggered - Reduce velocity limit violation"},
    {7, 5, 3, kBoth, "Protective stop triggered - Manual velocity limit violation"},
    {7, 5, 4, kBoth, "Protective stop triggered - Joint torque limit violation"},
    {7, 5, 5, kFiveInOne, "Protective stop triggered - Autorun collision detection violation"},
    {7, 5, 6, kFiveInOne, "Protective stop triggered - Reduce collision detection violation"},
    {7, 6, 0, kBoth, "Joint position limit recovery alert"},
    {7, 7, 0, kBoth, "Collision reaction triggered - Joint collision detected"},
    {8, 0, 0, kBoth, "Stop0 triggered - Tcp safety zone limit violation"},
    {8, 0, 1, kBoth, "Stop0 triggered - Elbow safety zone limit violation"},
    {8, 0, 2, kBoth, "Stop0 triggered - Tcp speed limit violation"},
    {8, 0, 3, kBoth, "Stop0 triggered - Elbow speed limit violation"},
    {8, 0, 4, kBoth, "Stop0 triggered - Tcp manual speed limit violation"},
    {8, 0, 5, kBoth, "Stop0 triggered - Elbow manual speed limit violation"},
    {8, 0, 6, kBoth, "Stop0 triggered - Tcp force limit violation"},
    {8, 0, 7, kBoth, "Stop0 triggered - Elbow force limit violation"},
    {8, 0, 8, kBoth, "Stop0 triggered - Tcp safety orientation zone limit violation"},
    {8, 3, 0, kBoth, "Protective stop triggered - Tcp safety zone limit violation"},
    {8, 3, 1, kBoth, "Protective stop triggered - Elbow safety zone limit violation"},
    {8, 3, 2, kBoth, "Protective stop triggered - Tcp speed limit violation"},
    {8, 3, 3, kBoth, "Protective stop triggered - Elbow speed limit violation"},
    {8, 3, 4, kBoth, "Protective stop triggered - Tcp manual speed limit violation"},
    {8, 3, 5, kBoth, "Protective stop triggered - Elbow manual speed limit violation"},
    {8, 3, 6, kBoth, "Protective stop triggered - Tcp force limit violation"},
    {8, 3, 7, kBoth, "Protective stop triggered - Elbow force limit violation"},
    {8, 3, 8, kBoth, "Protective stop triggered - Tcp safety orientation zone limit violation"},
    {8, 5, 0, kBoth, "Protective stop triggered - Tcp safety zone limit violation"},
    {8, 5, 1, kBoth, "Protective stop triggered - Elbow safety zone limit violation"},
    {8, 5, 2, kBoth, "Protective stop triggered - Tcp speed limit violation"},
    {8, 5, 3, kBoth, "Protective stop triggered - Elbow speed limit violation"},
    {8, 5, 4, kBoth, "Protective stop triggered - Tcp manual speed limit violation"},
    {8, 5, 5, kBoth, "Protective stop triggered - Elbow manual speed limit violation"},
    {8, 5, 6, kBoth, "Protective stop triggered - Tcp force limit violation"},
    {8, 5, 7, kBoth, "Protective stop triggered - Elbow force limit violation"},
    {8, 5, 8, kBoth, "Protective stop triggered - Tcp safety orientation zone limit violation"},
    {9, 0, 0, kBoth, "Stop0 triggered - SS1 deceleration fault"},
    {9, 0, 1, kBoth, "Stop0 triggered - SS2 deceleration fault"},
    {9, 0, 3, kBoth, "Stop0 triggered - SOS unintended movement fault"},
    {9, 0, 4, kBoth, "Stop0 triggered - Robot power limit violation"},
    {9, 3, 4, kBoth, "Protective stop triggered - Robot power limit violation"},
    {9, 5, 4, kBoth, "Protective stop triggered - Robot power limit violation"},
    {9, 6, 0, kBoth, "Servo ready timeout alert"},
    {9, 6, 1, kBoth, "Ethercat OP timeout alert"},
    {9, 6, 2, kBoth, "Power 48V feedback timeout alert"},
    {10, 0, 0, kBoth, "Stop0 triggered - External watchdog timeout"},
    {10, 0, 1, kBoth, "Stop0 triggered - Init fault"},
    {10, 0, 2, kBoth, "Stop0 triggered - Master slave fault"},
    {10, 0, 3, kBoth, "Stop0 triggered - Hardwre version init fault"},
    {10, 0, 4, kBoth, "Stop0 triggered - Flash crc init fault"},
    {10, 0, 5, kBoth, "Stop0 triggered - Transparent cross spi fault"},
    {10, 0, 6, kBoth, "Stop0 triggered - Safe cross spi fault"},
    {11, 0, 0, kBoth, "Stop0 triggered - Servo safe mode request"},
    {11, 0, 1, kBoth, "Stop0 triggered - Servo current fault"},
    {11, 6, 0, kFiveInOne, "Servo safe mode request alert"},
    {12, 0, 0, kFiveInOne, "Stop0 triggered - GIO self test fault"},
};

// Suffixes of the hardware diagnostic codes 1 to 32 (main type 2; the spelling
// is the board's).
constexpr const char* kHardwareSuffix[] = {
    "-PLL1 slip",  // 1
    "-LPO oscillatorr error",  // 2
    "-VIM RAM ECC UERROR",  // 3
    "-L2RAM ECC",  // 4
    "-CPU selftest",  // 5
    "-DCC1 error",  // 6
    "-CCM selftest",  // 7
    "-Power domain compare error",  // 8
    "-Power domain selftest error",  // 9
    "-CPU global error",  // 10
    "-CPU global parity error",  // 11
    "-NHET selftest error",  // 12
    "-DCC2 error",  // 13
    "-VIM ECC CERR",  // 14
    "-L2FMS register soft error",  // 15
    "-System register soft error",  // 16
    "-SCM timeout error",  // 17
    "-EPC ECC single bit error",  // 18
    "-CCM-R5F CPU compare error",  // 19
    "-CCM-R5F core0x13 fatal bus error",  // 20
    "-L2RAMW uncorrectable error",  // 21
    "-L2FMC parity error",  // 22
    "-L2FMC double bit error due to implicit OTP",  // 23
    "-EPC ECC uncorrectable error",  // 24
    "-CCM-R5F VIM compare error",  // 25
    "-CPU1 AXIM bus monitor",  // 26
    "-CCM-R5F power domain monitor error",  // 27
    "-L2RAMW double bit ECC uncorrectable error",  // 28
    "-CPU interconnect subsystem diagnostic error",  // 29
    "-L2FMC uncorrectable error",  // 30
    "-L2RAMW uncorrectable error",  // 31
    "-L2RAMW address/control parity error",  // 32
};
// Taken from the array itself, so the range check in suffixOf() follows when a suffix is added at
// the end. Code n sits at index n - 1, so an entry inserted in the middle would shift the meaning
// of the codes after it.
constexpr int kHardwareCodeCount = static_cast<int>(sizeof(kHardwareSuffix) / sizeof(kHardwareSuffix[0]));

// Indexed by location bit: bit 0 is joint 1 and bit 6 is joint 7.
constexpr const char* kJointSuffix[] = {"-Joint 1", "-Joint 2", "-Joint 3", "-Joint 4",
                                        "-Joint 5", "-Joint 6", "-Joint 7"};
// Cartesian points of main type 8, by location bit.
constexpr const char* kPointSuffix[] = {"-Flange", "-Tcp 1", "-Tcp 2", "-Tcp 3", "-Elbow"};
// Number of location bits searched for a joint. The bit index goes straight into kJointSuffix, so
// this must not exceed its seven entries, or the lookup would read past the array.
constexpr int kJointBits = 7;
// Tied to the length of kPointSuffix in the same way: with 5 bits the last usable index is 4, the
// elbow.
constexpr int kPointBits = 5;
// Bounds the scan in format(). A table row with a cause of 16 or more would be stored by build()
// but never found.
constexpr int kCauseBits = 16;

// Index of the lowest set bit among the first `bits`, or -1.
int lowestBit(std::uint32_t value, int bits) {
    // Counts up from bit 0, so the lowest bit wins when several are set: 0x0C gives 2. Bits from
    // `bits` upwards are not looked at, so 0x80 with 7 bits gives -1, just as 0 does. `bits` must
    // not exceed 32, the width of the value, because a larger shift is undefined.
    for (int k = 0; k < bits; ++k)
        if ((value >> k) & 1u) return k;
    return -1;
}

// Index of the one set bit of `value` when it is below `bits`, else -1.
int singleBit(std::uint32_t value, int bits) {
    // value & (value - 1) clears the lowest set bit, so anything left means that a second bit was
    // set: 0x04 & 0x03 is 0 and passes, 0x06 & 0x05 is 0x04 and is rejected. Zero needs its own
    // test because it would also leave 0.
    if (value == 0 || (value & (value - 1)) != 0) return -1;
    // A lone bit can still lie outside the range: 0x80 passes the test above, but with 7 bits the
    // scan finds nothing and -1 is returned.
    const int k = lowestBit(value, bits);
    return k;
}

// Main types whose location bits name joints. suffixOf() asks this both for the reduced controller
// and for the 5-in-1 board, so a type added here affects the texts of both.
bool jointLocated(int mainType) {
    return mainType == SafetyErrorWord::kServoCrossCheck || mainType == SafetyErrorWord::kJointLimit ||
           mainType == SafetyErrorWord::kServoSafeMode;
}

// Picks the suffix from the word's main type and the rule. The result is never null: it points to
// a literal, which is empty when nothing fits, so append() can take it unchecked and the caller
// has nothing to free.
const char* suffixOf(std::uint32_t word, SafetyErrorMsgMap::SuffixRule rule) {
    using Rule = SafetyErrorMsgMap::SuffixRule;
    const int type = SafetyErrorWord::mainType(word);
    const std::uint32_t location = SafetyErrorWord::location(word);
    // The reduced controller's rule is settled completely in this block, which returns on each
    // path. Its words therefore never reach the hardware-code lookup or the lowest-bit scans
    // below.
    if (rule == Rule::kReduce) {
        if (jointLocated(type)) {
            // An ambiguous location yields no suffix here: 0x05 names joints 1 and 3, so
            // singleBit() returns -1 and the message goes out without a joint. The 5-in-1 rules
            // would name joint 1 for the same bits.
            const int k = singleBit(location, kJointBits);
            return k >= 0 ? kJointSuffix[k] : "";
        }
        if (type == SafetyErrorWord::kCartesianLimit) {
            // 0x10 gives index 4, the elbow; 0x20 is also a single bit but lies beyond the five
            // points, so it adds nothing.
            const int k = singleBit(location, kPointBits);
            return k >= 0 ? kPointSuffix[k] : "";
        }
        return "";
    }
    // Tested before the location rules because these words are read for a hardware code instead of
    // a location. The two 5-in-1 rules differ only here: kIoSelfTest counts as hardware for a
    // mailbox word but not for a cyclic one.
    const bool hardware = type == SafetyErrorWord::kSelfTestAndProgramFlow ||
                          (rule == Rule::kFiveInOneMailbox && type == SafetyErrorWord::kIoSelfTest);
    if (hardware) {
        const int code = SafetyErrorWord::hardwareCode(word);
        // Codes start at 1 and the array at 0: code 6 reads index 5, the DCC1 entry. Code 0 and
        // codes above 32 would index outside the array, so they give an empty suffix.
        return code >= 1 && code <= kHardwareCodeCount ? kHardwareSuffix[code - 1] : "";
    }
    if (jointLocated(type)) {
        // Several joints may be flagged, and the lowest is the one named: 0x06 gives index 1,
        // joint 2. With none of the first seven bits set, no suffix is added.
        const int k = lowestBit(location, kJointBits);
        return k >= 0 ? kJointSuffix[k] : "";
    }
    if (type == SafetyErrorWord::kCartesianLimit) {
        // The same lowest-bit choice over the points: 0x18 gives index 3, so Tcp 3 is named and
        // the elbow is not.
        const int k = lowestBit(location, kPointBits);
        return k >= 0 ? kPointSuffix[k] : "";
    }
    return "";
}

// Appends `part` to the text of length `len`, cut to the buffer.
void append(char* text, std::size_t& len, const char* part) {
    // One character is held back for the terminator. `len` must be at most kTextSize - 1 on entry,
    // or the unsigned subtraction would wrap to a huge room; as n never exceeds room, each call
    // keeps that true for the next. With `len` at 250, room is 5 and a longer part loses its end.
    const std::size_t room = SafetyErrorMsgMap::kTextSize - 1 - len;
    const std::size_t n = std::min(std::strlen(part), room);
    std::memcpy(text + len, part, n);
    len += n;
    // memcpy copied no terminator, so it is written after each part, and the text is a valid
    // string between calls as well. The highest index reached is 255.
    text[len] = '\0';
}

}  // namespace

// Groups come into being through operator[] when their first row is met. Rows are added and never
// removed, so calling this for both generations on one object would merge them, and (2, 0, 6)
// would keep the text of whichever ran first. The map nodes and strings are allocated here, which
// leaves format() with lookups only.
void SafetyErrorMsgMap::build(Generation generation) {
    // Maps the public enum to the row flags; anything other than kFiveInOne is taken as the
    // reduced controller.
    const unsigned mine = generation == Generation::kFiveInOne ? kFiveInOne : kReduce;
    for (const Entry& e : kMessages)
        if (e.generations & mine) table_[Key{e.mainType, e.action}].emplace(e.cause, e.text);
}

void SafetyErrorMsgMap::format(std::uint32_t word, SuffixRule rule, char* text) const {
    std::size_t len = 0;
    // Ends the string before the lookup, so that an unknown group, or a scan that finds no text,
    // leaves an empty string instead of the buffer's old contents.
    text[0] = '\0';
    // find() is needed because operator[] would insert a missing group, which allocates and is not
    // possible in a const method.
    const auto group = table_.find(Key{SafetyErrorWord::mainType(word), SafetyErrorWord::action(word)});
    if (group == table_.end()) return;
    const std::uint32_t causes = SafetyErrorWord::causes(word);
    // Bits are tried from the lowest up until one has a text. Group (9, 0) has no entry for bit 2,
    // so causes 0x0014 skip it and give the text for bit 4, the robot power limit. Higher bits are
    // then dropped: one word yields one message.
    for (int k = 0; k < kCauseBits; ++k) {
        if (((causes >> k) & 1u) == 0) continue;
        const auto cause = group->second.find(k);
        if (cause == group->second.end()) continue;
        append(text, len, cause->second.c_str());
        // The suffix depends on the word and the rule, not on the cause that was chosen. It comes
        // second, so it is the first thing to be cut if the buffer runs full.
        append(text, len, suffixOf(word, rule));
        return;
    }
}

// The word goes into a local first, and the outputs are written only once the upload has returned
// 0.
int SafetyErrorMsgMap::readByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id, char* text) const {
    std::uint32_t word = 0;
    const int rc = upload(kErrorWordIndex, kErrorWordSubIndex, word);
    if (rc != 0) return rc;
    // Derived from the word alone, without the message table, so a caller can receive an id
    // together with an empty text when the table has no message for the word.
    id = SafetyErrorWord::idByMainType(word);
    // The rule is fixed to the 5-in-1 mailbox form, so on this path a kIoSelfTest word can carry a
    // hardware code suffix.
    format(word, SuffixRule::kFiveInOneMailbox, text);
    return 0;
}

}  // namespace v::busdevice
