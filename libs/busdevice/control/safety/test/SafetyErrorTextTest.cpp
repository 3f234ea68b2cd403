/*
 * Checks how safety error words become error ids and readable texts, for the table-driven 5-in-1
 * and reduced generations and for the legacy format. Small helpers assemble words in either layout
 * and turn the caller's character buffer into a string, so most tests are tables of a word and its
 * expected result. Texts are checked first from words alone, then through mailbox reads, where a
 * callable stands in for the board and returns zero or an error code. The history walk is driven
 * through the same kind of callable. One further test runs the formatters under an allocation
 * counter, with the text tables built beforehand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "busdevice/control/safety/SafetyErrorHistory.h"
#include "busdevice/control/safety/SafetyErrorMsgMap.h"
#include "busdevice/control/safety/SafetyErrorTextOld.h"
#include "busdevice/control/safety/SafetyErrorWord.h"

namespace {

using v::busdevice::SafetyErrorHistory;
using v::busdevice::SafetyErrorMsgMap;
using v::busdevice::SafetyErrorTextOld;
using v::busdevice::SafetyErrorWord;
using Rule = SafetyErrorMsgMap::SuffixRule;
using Gen = SafetyErrorMsgMap::Generation;

// A word of the 5-in-1 layout, assembled field by field.
std::uint32_t word(bool present, int mainType, int action, std::uint32_t location, std::uint32_t causes) {
    // Bit 31 is the presence flag, bits 27 to 30 the main type, 24 to 26 the action, 16 to 23 the
    // location, and the low 16 bits the causes. Nothing is masked, so a main type above 15 or a
    // location above 0xFF would spill into the neighbouring field. The casts come before the
    // shifts because 15 << 27 does not fit a signed 32-bit int. For example, word(true, 7, 0,
    // 0x04, 1) gives 0xB8040001.
    return (present ? 0x80000000u : 0u) | (static_cast<std::uint32_t>(mainType) << 27) |
           (static_cast<std::uint32_t>(action) << 24) | (location << 16) | causes;
}

// The table starts empty and is filled by build(), so a map has to go through here, or through
// build() directly, before its texts can be compared.
SafetyErrorMsgMap built(Gen g) {
    SafetyErrorMsgMap m;
    m.build(g);
    return m;
}

std::string text(const SafetyErrorMsgMap& m, std::uint32_t w, Rule rule) {
    // The buffer is deliberately not cleared: format() has to terminate it even when the word has
    // no text, since the conversion to std::string below reads up to the first zero byte.
    char buf[SafetyErrorMsgMap::kTextSize];
    m.format(w, rule, buf);
    return buf;
}

TEST(SafetyErrorMsgMapTest, TablesHoldEveryGroupOfTheirGeneration) {
    struct Case {
        const char* name;
        Gen gen;
        std::size_t groups;
        std::size_t texts;
    };
    // Case is named in both elements so that the braced list has one deducible element type; the
    // loop keeps that temporary list alive while it runs.
    for (const Case& c : {Case{"5-in-1", Gen::kFiveInOne, 32, 160}, Case{"reduced", Gen::kReduce, 29, 145}}) {
        const SafetyErrorMsgMap m = built(c.gen);
        std::size_t texts = 0;
        for (const auto& g : m.table()) {
            texts += g.second.size();
            // The inner key is the number of a cause bit. The cause field is 16 bits wide, so a
            // key outside 0 to 15 could never be selected by a word.
            for (const auto& t : g.second) {
                EXPECT_GE(t.first, 0);
                EXPECT_LE(t.first, 15);
                EXPECT_FALSE(t.second.empty());
            }
        }
        // Exact totals catch a text that was dropped or added by accident, which the per-entry
        // checks above would let through. Anyone who changes the tables on purpose has to update
        // these numbers too.
        EXPECT_EQ(m.table().size(), c.groups) << c.name;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// Cyclic words of the 5-in-1 board (and the mailbox rule where it differs).
TEST(SafetyErrorMsgMapTest, FiveInOneTexts) {
    struct Case {
        const char* name;
        std::uint32_t word;
        Rule rule;
        std::string text;
    };
    // Main type and action together pick the group, then the lowest set cause that has a text
    // picks the message. With causes 0x0014 in main type 9, bit 2 has no text there, so bit 4
    // supplies "Robot power limit violation". The location is then read by main type: as joint
    // bits, as a cartesian point, or as a hardware code number. 0x90060100 is main type 2 with
    // cause bit 8 and code 6, hence "Stack overflow-DCC1 error". A location that names nothing
    // drops the suffix but keeps the text.
    const Case cases[] = {
        {"joint limit at joint 3", 0xB8040001u, Rule::kFiveInOneCyclic,
         "Stop0 triggered - Position limit violation-Joint 3"},
        {"tcp speed at tcp 1", 0xC3020004u, Rule::kFiveInOneCyclic,
         "Protective stop triggered - Tcp speed limit violation-Tcp 1"},
        {"self test with hardware code 6", 0x90060100u, Rule::kFiveInOneCyclic,
         "Stop0 triggered - Stack overflow-DCC1 error"},
        {"lowest set cause and lowest joint", word(true, 7, 3, 0x05, 0x0018), Rule::kFiveInOneCyclic,
         "Protective stop triggered - Manual velocity limit violation-Joint 1"},
        {"a set cause without text is passed over", word(true, 9, 0, 0, 0x0014), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Robot power limit violation"},
        {"only causes without text", word(true, 9, 0, 0, 0x0004), Rule::kFiveInOneCyclic, ""},
        {"no cause at all", word(true, 7, 0, 0x01, 0), Rule::kFiveInOneCyclic, ""},
        {"unknown group", word(true, 13, 0, 0, 1), Rule::kFiveInOneCyclic, ""},
        {"unused action 4", word(true, 4, 4, 0, 1), Rule::kFiveInOneCyclic, ""},
        {"presence bit clear", word(false, 5, 0, 0x40, 0x0002), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Velocity cross check between servo mcus-Joint 7"},
        {"location beyond the seventh joint", word(true, 11, 0, 0x80, 1), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Servo safe mode request"},
        {"elbow", word(true, 8, 5, 0x10, 0x0002), Rule::kFiveInOneCyclic,
         "Protective stop triggered - Elbow safety zone limit violation-Elbow"},
        {"flange", word(true, 8, 0, 0x01, 0x0100), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Tcp safety orientation zone limit violation-Flange"},
        {"cartesian location beyond the elbow", word(true, 8, 3, 0x20, 0x0001), Rule::kFiveInOneCyclic,
         "Protective stop triggered - Tcp safety zone limit violation"},
        {"location on a type without suffix", word(true, 4, 1, 0x01, 0x0004), Rule::kFiveInOneCyclic,
         "Stop1 triggered - Emergency stop user"},
        {"hardware code 31 repeats code 21", word(true, 2, 0, 31, 1), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Low priority interrupt program flow-L2RAMW uncorrectable error"},
        {"hardware code 32", word(true, 2, 0, 32, 1), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Low priority interrupt program flow-L2RAMW address/control parity error"},
        {"hardware code 33 has no suffix", word(true, 2, 0, 33, 1), Rule::kFiveInOneCyclic,
         "Stop0 triggered - Low priority interrupt program flow"},
        {"hardware code ignores bit 23", word(true, 2, 0, 0x80 | 2, 0x8000), Rule::kFiveInOneCyclic,
         "Stop0 triggered - MCU selftest projtam flow fault-LPO oscillatorr error"},
        {"I/O self test, cyclic: no suffix", word(true, 12, 0, 1, 1), Rule::kFiveInOneCyclic,
         "Stop0 triggered - GIO self test fault"},
        {"I/O self test, mailbox: hardware suffix", word(true, 12, 0, 1, 1), Rule::kFiveInOneMailbox,
         "Stop0 triggered - GIO self test fault-PLL1 slip"},
        {"mailbox joint suffix as cyclic", word(false, 7, 7, 0x06, 1), Rule::kFiveInOneMailbox,
         "Collision reaction triggered - Joint collision detected-Joint 2"},
        {"alert", word(true, 6, 6, 0, 0x0002), Rule::kFiveInOneCyclic, "Config parameters reception crc error alert"},
        {"communication, mailbox, main type 0", word(false, 0, 0, 0, 1), Rule::kFiveInOneMailbox,
         "Stop0 triggered - Safety communication loss"},
    };
    // One map serves both rules: cyclic and mailbox formatting share the 5-in-1 table and differ
    // only in the rule passed with the word.
    const SafetyErrorMsgMap m = built(Gen::kFiveInOne);
    for (const Case& c : cases) EXPECT_EQ(text(m, c.word, c.rule), c.text) << c.name;
}

TEST(SafetyErrorMsgMapTest, ReducedControllerTexts) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::string text;
    };
    // Under this rule a location names a joint only when exactly one bit is set: 0x04 gives joint
    // 3, while 0x05 gives no suffix, where the 5-in-1 rule would take joint 1. Main type 2 gets no
    // hardware suffix. The rows expecting an empty string pin groups and causes that this
    // generation lacks, several of which the 5-in-1 table does have.
    const Case cases[] = {
        {"two location bits: no suffix", word(true, 7, 0, 0x05, 1), "Stop0 triggered - Position limit violation"},
        {"one location bit", word(true, 7, 0, 0x04, 1), "Stop0 triggered - Position limit violation-Joint 3"},
        {"servo cross check joint 3", word(true, 5, 0, 0x04, 1),
         "Stop0 triggered - Position cross check between servo mcus-Joint 3"},
        {"servo safe mode joint 7", word(true, 11, 0, 0x40, 2), "Stop0 triggered - Servo current fault-Joint 7"},
        {"bit 23 alone is no joint", word(true, 11, 0, 0x80, 2), "Stop0 triggered - Servo current fault"},
        {"tcp 3", word(true, 8, 3, 0x08, 4), "Protective stop triggered - Tcp speed limit violation-Tcp 3"},
        {"no point above the elbow", word(true, 8, 3, 0x20, 4), "Protective stop triggered - Tcp speed limit violation"},
        {"hardware code is not a suffix here", word(true, 2, 0, 6, 1),
         "Stop0 triggered - Low priority interrupt program flow"},
        {"own flash text", word(true, 2, 0, 0, 1u << 6), "Stop0 triggered - Flash ECC self test fault"},
        {"no self test bits above 12", word(true, 2, 0, 0, 1u << 13), ""},
        {"no enable device input", word(true, 4, 5, 0, 1u << 3), ""},
        {"no collision texts in joint limits", word(true, 7, 3, 0x01, 1u << 5), ""},
        {"no collision reaction group", word(true, 7, 1, 0, 1), ""},
        {"no servo safe mode alert", word(true, 11, 6, 0, 1), ""},
        {"no I/O self test", word(true, 12, 0, 0, 1), ""},
        {"shared alert", word(true, 9, 6, 0, 4), "Power 48V feedback timeout alert"},
    };
    const SafetyErrorMsgMap m = built(Gen::kReduce);
    for (const Case& c : cases) EXPECT_EQ(text(m, c.word, Rule::kReduce), c.text) << c.name;
}

// A text already in the table is never replaced by a later build.
TEST(SafetyErrorMsgMapTest, BuildKeepsTextsAlreadyPresent) {
    SafetyErrorMsgMap m;
    // The order matters: both generations have a text for main type 2, action 0, cause bit 6, and
    // the first build wins. Built alone, the reduced generation gives "Flash ECC self test fault"
    // for the same word.
    m.build(Gen::kFiveInOne);
    m.build(Gen::kReduce);
    EXPECT_EQ(text(m, word(true, 2, 0, 0, 1u << 6), Rule::kReduce), "Stop0 triggered - SRAM rad self test fault");
    std::size_t texts = 0;
    for (const auto& g : m.table()) texts += g.second.size();
    // 160 is the count of the 5-in-1 table by itself, so the second build added no entry: each
    // cause the reduced generation describes was already present.
    EXPECT_EQ(texts, 160u);
}

TEST(SafetyErrorWordTest, ErrorIds) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint32_t byPdo;
        std::uint32_t byMainType;
    };
    // Both ids are 0x13050000 plus the main type, but they signal "no error" differently.
    // idByPdo() returns 0 when the presence bit is clear, so main type 0 with that bit set still
    // gives 0x13050000. idByMainType() ignores the presence bit and returns 0 for main type 0. The
    // last row sets all 32 bits to show that action, location and causes do not leak into the id.
    const Case cases[] = {
        {"joint limit", 0xB8040001u, 0x13050007u, 0x13050007u},
        {"cartesian limit", 0xC3020004u, 0x13050008u, 0x13050008u},
        {"presence bit clear", 0x38040001u, 0u, 0x13050007u},
        {"communication with presence bit", 0x80000001u, 0x13050000u, 0u},
        {"communication without presence bit", 0x00000001u, 0u, 0u},
        {"I/O self test", word(true, 12, 0, 0, 1), 0x1305000Cu, 0x1305000Cu},
        {"main type 15", word(true, 15, 7, 0xFF, 0xFFFF), 0x1305000Fu, 0x1305000Fu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafetyErrorWord::idByPdo(c.word), c.byPdo) << c.name;
        EXPECT_EQ(SafetyErrorWord::idByMainType(c.word), c.byMainType) << c.name;
    }
}

// Wraps the legacy cyclic formatter the way text() wraps the table-driven one; here too the buffer
// starts uninitialised, so a word without text must still produce a terminated empty string.
std::string oldCyclic(std::uint32_t w) {
    char buf[SafetyErrorMsgMap::kTextSize];
    SafetyErrorTextOld::cyclicText(w, buf);
    return buf;
}

// Takes two words because the legacy mailbox text draws on both: the kind comes from the mailbox
// word, the sub-kind and details from the cyclic one. The state only decides the stop prefix.
std::string oldMailbox(std::uint32_t w, std::uint32_t cyclic, int state) {
    char buf[SafetyErrorMsgMap::kTextSize];
    SafetyErrorTextOld::mailboxText(w, cyclic, state, buf);
    return buf;
}

// A word of the legacy layout.
std::uint32_t oldWord(int category, int kind, int subKind, std::uint32_t details) {
    // The category starts at bit 20, the kind at bit 16, the sub-kind at bit 8, and the details
    // fill the low byte. As an example, oldWord(9, 5, 2, 0x04) is 0x00950204, the velocity limit
    // at joint 3 in the first row below.
    return (static_cast<std::uint32_t>(category) << 20) | (static_cast<std::uint32_t>(kind) << 16) |
           (static_cast<std::uint32_t>(subKind) << 8) | details;
}

TEST(SafetyErrorTextOldTest, CyclicIdsAndTexts) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint32_t id;
        std::string text;
    };
    // The id is 0x13010000 plus the kind, except for kind 5, where sub-kinds 1 to 8 map to
    // 0x13010020 through 0x13010027; sub-kinds 0 and 9 give id 0 and no text. The category picks
    // the prefix: 9 for Stop0, 8 for Stop1, 7 for a protective stop, 0 for none. For joints the
    // highest bit wins, unlike the 5-in-1 rule: 0x21 names joint 6. For tcps the lower bit wins,
    // so 0x06 names tcp 2. Kinds 14 and 15 have an id but an empty cyclic text.
    const Case cases[] = {
        {"velocity limit at joint 3", 0x00950204u, 0x13010021u, "Stop0 triggered - Velocity limit violation-Joint 3"},
        {"kind 14", 0x000E0000u, 0x1301000Eu, ""},
        {"kind 15 with a category", oldWord(9, 15, 0, 0x80), 0x1301000Fu, ""},
        {"no error", 0x00000000u, 0u, ""},
        {"kind 0 with a category", oldWord(9, 0, 0, 0xFF), 0u, ""},
        {"communication lost, Stop1", oldWord(8, 1, 0, 0), 0x13010001u, "Stop1 triggered - EatherCAT lost communication"},
        {"stack overflow", oldWord(0, 2, 0, 1), 0x13010002u, "MCU fault: Stack overflow"},
        {"MCU fault without detail", oldWord(9, 2, 0, 0), 0x13010002u, "Stop0 triggered - MCU fault: "},
        {"emergency stop channels 1 and 2", oldWord(9, 3, 0, 0x03), 0x13010003u, "Stop0 triggered - Emergency stop"},
        {"emergency stop teach", oldWord(8, 3, 0, 0x06), 0x13010003u, "Stop1 triggered - Emergency stop teach"},
        {"emergency stop user", oldWord(8, 3, 0, 0x04), 0x13010003u, "Stop1 triggered - Emergency stop user"},
        {"reserved protective input", oldWord(7, 4, 0, 0x07), 0x13010004u,
         "Protective stop triggered - Reserved protective stop input"},
        {"configurable protective input", oldWord(7, 4, 0, 0x04), 0x13010004u,
         "Protective stop triggered - Configurable protective stop input"},
        {"protective input without source", oldWord(7, 4, 0, 0x08), 0x13010004u, "Protective stop triggered - "},
        {"position limit, no joint bit", oldWord(9, 5, 1, 0), 0x13010020u,
         "Stop0 triggered - Position limit violation-Joint 0"},
        {"torque limit, highest joint bit", oldWord(9, 5, 3, 0x21), 0x13010022u,
         "Stop0 triggered - Joint torque limit violation-Joint 6"},
        {"tcp speed at tcp 2", oldWord(7, 5, 4, 0x06), 0x13010023u,
         "Protective stop triggered - Tcp speed limit violation-Tcp 2"},
        {"tcp zone, no tcp bit", oldWord(7, 5, 5, 0x08), 0x13010024u, "Protective stop triggered - Tcp safety zone limit violation"},
        {"elbow speed", oldWord(9, 5, 6, 0), 0x13010025u, "Stop0 triggered - Elbow speed limit violation-Elbow"},
        {"elbow zone", oldWord(9, 5, 7, 1), 0x13010026u, "Stop0 triggered - Elbow safety zone limit violation-Elbow"},
        {"manual speed at tcp 3", oldWord(9, 5, 8, 0x04), 0x13010027u,
         "Stop0 triggered - Tcp manual speed limit violation-Tcp 3"},
        {"sub-kind 0", oldWord(9, 5, 0, 1), 0u, ""},
        {"sub-kind 9", oldWord(9, 5, 9, 1), 0u, ""},
        {"SS2", oldWord(9, 6, 0, 2), 0x13010006u, "Stop0 triggered - SS2 deceleration fault"},
        {"deceleration, other detail", oldWord(9, 6, 0, 3), 0x13010006u, "Stop0 triggered - "},
        {"load channel 2", oldWord(0, 7, 0, 2), 0x13010007u, "Load detection channel2"},
        {"24 V undervoltage", oldWord(9, 8, 0, 2), 0x13010008u, "Stop0 triggered - ADC vcc 24V undervoltage"},
        {"eeprom read back", oldWord(9, 9, 0, 3), 0x13010009u, "Stop0 triggered - Config parameters eeprom read back error"},
        {"power on failure", oldWord(7, 10, 0, 0), 0x1301000Au, "Protective stop triggered - Power on failure"},
        {"cut off", oldWord(0, 11, 0, 0), 0x1301000Bu, "Cut off"},
        {"output pulse", oldWord(9, 12, 0, 1), 0x1301000Cu, "Stop0 triggered - Safety output dynamic pulse edge error"},
        {"hardware init", oldWord(9, 13, 0, 4), 0x1301000Du, "Stop0 triggered - Hardwre version init fault"},
        {"init, unknown detail", oldWord(9, 13, 0, 6), 0x1301000Du, "Stop0 triggered - "},
    };
    // Id and text are checked from the same word because they can disagree on purpose: a word may
    // carry an id and still have nothing to display.
    for (const Case& c : cases) {
        EXPECT_EQ(SafetyErrorTextOld::errorId(c.word), c.id) << c.name;
        EXPECT_EQ(oldCyclic(c.word), c.text) << c.name;
    }
}

TEST(SafetyErrorTextOldTest, MailboxTexts) {
    struct Case {
        const char* name;
        std::uint32_t mailboxWord;
        std::uint32_t cyclicWord;
        int state;
        std::string text;
    };
    // States 9, 8 and 7 give the prefixes Stop 0, Stop 1 and Stop 2; other states add none. In the
    // velocity row the mailbox word says sub-kind 1 and the cyclic word sub-kind 2 with details
    // 0x88, and the cyclic word decides: bit 3 names joint 4 and bit 7 selects the dual MCU
    // wording. Kind 0 in the mailbox word, or sub-kind 0 in the cyclic word for kind 5, yields an
    // empty text even when the state would supply a prefix.
    const Case cases[] = {
        {"emergency stop channel 1", oldWord(0, 3, 0, 0), oldWord(9, 3, 0, 0x03), 9,
         "Stop 0 triggered - Emergency stop: Channel 1"},
        {"emergency stop channel 3", oldWord(0, 3, 0, 0), oldWord(0, 3, 0, 0x10), 8,
         "Stop 1 triggered - Emergency stop: Channel 3"},
        {"emergency stop unknown", oldWord(0, 3, 0, 0), 0, 7, "Stop 2 triggered - Emergency stop: Unknown channel"},
        {"other state: no prefix", oldWord(0, 1, 0, 0), 0, 2, "EatherCAT lost communication"},
        {"kind 0", 0, oldWord(9, 3, 0, 1), 9, ""},
        {"config channel 2", oldWord(0, 4, 0, 0), 0x04, 0, "Source in IO: COnfig channel 2"},
        {"unknown source", oldWord(0, 4, 0, 0), 0, 0, "Source in IO: Unknown source in channel"},
        {"velocity dual MCU at joint 4, details from the cyclic word", oldWord(0, 5, 1, 0), oldWord(0, 5, 2, 0x88), 9,
         "Stop 0 triggered - Joint 4 velocity dual MCU check error"},
        {"position at joint 1", oldWord(0, 5, 2, 0), oldWord(0, 5, 1, 0x01), 0, "Joint 1 position limitation violation"},
        {"tcp plane", oldWord(0, 5, 5, 0), oldWord(0, 5, 5, 0x02), 0, "TCP 2 safety plane limitation violation"},
        {"elbow velocity", oldWord(0, 5, 6, 0), oldWord(0, 5, 6, 0x01), 0, "Elbow velocity limitatiom violation"},
        {"elbow plane dual", oldWord(0, 5, 7, 0), oldWord(0, 5, 7, 0x81), 0, "Elbow 1 safety plane dual MCU check error"},
        {"manual speed", oldWord(0, 5, 8, 0), oldWord(0, 5, 8, 0x02), 0, "TCP 2 speed over 250mm/s in manual mode"},
        {"manual speed dual", oldWord(0, 5, 8, 0), oldWord(0, 5, 8, 0x82), 0, "TCP speed dual MCU check error"},
        {"cyclic sub-kind 0", oldWord(0, 5, 3, 0), oldWord(0, 5, 0, 0x01), 9, ""},
        {"stop failure", oldWord(0, 6, 0, 0), 0, 0, "Stop failure"},
        {"load unknown", oldWord(0, 7, 0, 0), 0x04, 0, "Load detection: Unkown source channel"},
        {"5 V under", oldWord(0, 8, 0, 0), 0x08, 0, "Voltage abnormal: 5V under-voltage"},
        {"24 V both", oldWord(0, 8, 0, 0), 0x10, 0, "Voltage abnormal: 24V over&under-voltage"},
        {"voltage unknown", oldWord(0, 8, 0, 0), 0x20, 0, "Voltage abnormal: Unkown voltage abnormal type"},
        {"PCB hardware version", oldWord(0, 9, 0, 0), 0x02, 0, "PCB diagnostics fault: Hardware version verification fault"},
        {"power off command", oldWord(0, 11, 0, 0), 0, 0, "Power off command"},
        {"output channel 3", oldWord(0, 12, 0, 0), 0x0C, 0, "IO output monitoring: Channel 3"},
        {"output unknown", oldWord(0, 12, 0, 0), 0x10, 0, "IO output monitoring: Unknown source channel"},
        {"dual MCU conflict", oldWord(0, 13, 0, 0), 0, 0, "Dual MCU status conflict"},
        {"mode conflict", oldWord(0, 14, 0, 0), 0, 0, "Operation/3 Position Enable Mode Status Conflict"},
        {"power limit", oldWord(0, 15, 0, 0), 0, 0, "Power Limitation Violation"},
        {"power dual MCU", oldWord(0, 15, 0, 0), 0x80, 0, "Power dual MCU check error"},
    };
    for (const Case& c : cases) EXPECT_EQ(oldMailbox(c.mailboxWord, c.cyclicWord, c.state), c.text) << c.name;
    // The id follows the mailbox word, never the cyclic one.
    EXPECT_EQ(SafetyErrorTextOld::errorId(oldWord(0, 5, 1, 0)), 0x13010020u);
}

// The real-time cycles format texts every time a safety error is raised.
TEST(SafetyErrorTextTest, CyclicTextsAllocateNothing) {
    // Both maps are built before the counting scope opens, because filling the tables allocates;
    // only formatting and id lookup are meant to be measured.
    const SafetyErrorMsgMap five = built(Gen::kFiveInOne);
    const SafetyErrorMsgMap reduced = built(Gen::kReduce);
    char buf[SafetyErrorMsgMap::kTextSize];
    std::uint32_t sink = 0;
    // Counting starts here, so whatever is added between this line and the check of the count must
    // not allocate, including gtest assertions or std::string helpers such as text().
    brix::test::ThreadAllocScope scope;
    for (std::uint32_t i = 0; i < 4096; ++i) {
        // The odd multiplier gives a different product for each i, and i << 20 stirs the top
        // twelve bits, which hold the presence flag, main type and action. The sweep thus mixes
        // words with and without a text instead of repeating one path.
        const std::uint32_t w = (i * 0x9E3779B1u) ^ (i << 20);
        sink += SafetyErrorWord::idByPdo(w) + SafetyErrorWord::idByMainType(w) + SafetyErrorTextOld::errorId(w);
        five.format(w, Rule::kFiveInOneCyclic, buf);
        // Feeding the first character into the sum makes each formatted result count towards a
        // value that is checked at the end. The cast to an unsigned byte avoids sign extension,
        // and an empty text simply adds 0.
        sink += static_cast<std::uint8_t>(buf[0]);
        reduced.format(w, Rule::kReduce, buf);
        sink += static_cast<std::uint8_t>(buf[0]);
        SafetyErrorTextOld::cyclicText(w, buf);
        sink += static_cast<std::uint8_t>(buf[0]);
        // The inverted word serves as the cyclic word so that the two inputs differ, and i % 12
        // runs through states 0 to 11, covering the three that name a stop as well as those that
        // do not.
        SafetyErrorTextOld::mailboxText(w, ~w, static_cast<int>(i % 12), buf);
        sink += static_cast<std::uint8_t>(buf[0]);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_NE(sink, 0u);
}

TEST(SafetyErrorHistoryTest, ReadsNinetySixEntries) {
    std::vector<int> subs;
    const auto upload = [&subs](std::uint16_t index, std::uint8_t sub, std::uint32_t& value) {
        EXPECT_EQ(index, 0x8003);
        subs.push_back(sub);
        // Only the first and last subindex return something, with the subindex added so that the
        // two values differ: 0xB8040001 + 96 is 0xB8040061. An off-by-one at either end of the
        // walk would lose one of them.
        value = (sub == 1 || sub == 96) ? 0xB8040001u + sub : 0u;
        return 0;
    };
    // The entry at key 5 is left over from an earlier read and must be gone afterwards, since the
    // walk replaces the list instead of merging into it.
    std::map<int, unsigned int> list{{5, 1u}};
    EXPECT_EQ(SafetyErrorHistory::read(upload, list), 0);
    // Keys are the subindex minus one, so subindex 1 lands at 0 and subindex 96 at 95. Zero values
    // are left out of the list, although their subindexes are still read.
    EXPECT_EQ(list, (std::map<int, unsigned int>{{0, 0xB8040002u}, {95, 0xB8040061u}}));
    ASSERT_EQ(subs.size(), 96u);
    EXPECT_EQ(subs.front(), 1);
    EXPECT_EQ(subs.back(), 96);
}

TEST(SafetyErrorHistoryTest, FailingTransferStopsTheWalk) {
    int calls = 0;
    const auto upload = [&calls](std::uint16_t, std::uint8_t sub, std::uint32_t& value) {
        ++calls;
        // The cast keeps both return types equal to int, which the lambda's deduced return type
        // requires. The code does not fit a positive int and arrives as a negative number, so the
        // expectation below casts the same constant.
        if (sub == 10) return static_cast<int>(0x98110000u);
        value = sub % 4 == 0 ? sub : 0u;
        return 0;
    };
    std::map<int, unsigned int> list{{50, 7u}};
    EXPECT_EQ(SafetyErrorHistory::read(upload, list), static_cast<int>(0x98110000u));
    // Ten calls mean that subindex 10 was tried once, with no retry and no further read after it.
    EXPECT_EQ(calls, 10);
    // What was read before the failure is kept: subindexes 4 and 8 appear under keys 3 and 7. The
    // old entry at key 50 is removed even though the read failed.
    EXPECT_EQ(list, (std::map<int, unsigned int>{{3, 4u}, {7, 8u}}));
}

// A fake board answering mailbox uploads from a table of objects; a missing
// object fails like an unreachable slave.
struct FakeMailbox {
    std::map<std::pair<int, int>, std::uint32_t> objects;
    std::vector<std::pair<int, int>> reads;
    int operator()(std::uint16_t index, std::uint8_t sub, std::uint32_t& value) {
        // The attempt is logged before the lookup, so failed reads show up in the list too; the
        // test for an unreadable legacy error word relies on that to count one attempt.
        reads.emplace_back(index, sub);
        const auto it = objects.find({index, sub});
        // On a missing object the value is left untouched, so a caller that used it despite the
        // error code would be working with its own earlier contents.
        if (it == objects.end()) return static_cast<int>(0x98110000u);
        value = it->second;
        return 0;
    }
};

TEST(SafetyErrorMailboxTest, FiveInOneReadsItsErrorWord) {
    struct Case {
        const char* name;
        std::uint32_t word;
        std::uint32_t id;
        std::string text;
    };
    // The id follows the main type without the presence bit, as idByMainType() does: main type 0
    // gives id 0 yet still has a text. The text uses the mailbox rule, so the I/O self test gets
    // its hardware suffix, here code 5 for "CPU selftest".
    const Case cases[] = {
        {"communication, main type 0", word(true, 0, 0, 0, 1), 0u, "Stop0 triggered - Safety communication loss"},
        {"presence bit not consulted", word(false, 7, 0, 0x04, 1), 0x13050007u,
         "Stop0 triggered - Position limit violation-Joint 3"},
        {"I/O self test with hardware code", word(true, 12, 0, 5, 1), 0x1305000Cu,
         "Stop0 triggered - GIO self test fault-CPU selftest"},
    };
    const SafetyErrorMsgMap m = built(Gen::kFiveInOne);
    for (const Case& c : cases) {
        FakeMailbox box;
        box.objects[{0x8001, 4}] = c.word;
        // The starting id 1 and the text "old" are markers: an id of 0 in the first row then
        // proves that the call wrote it.
        std::uint32_t id = 1;
        char buf[SafetyErrorMsgMap::kTextSize] = "old";
        // std::ref passes the fake by reference; if a copy were called instead, the reads would be
        // recorded there and the check on box.reads would find an empty list.
        EXPECT_EQ(m.readByMailbox(std::ref(box), id, buf), 0) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(std::string(buf), c.text) << c.name;
        EXPECT_EQ(box.reads, (std::vector<std::pair<int, int>>{{0x8001, 4}})) << c.name;
    }
    // With no objects at all the first read fails. The transfer's code must come back unchanged,
    // and neither the id nor the text may be overwritten.
    FakeMailbox dead;
    std::uint32_t id = 77;
    char buf[SafetyErrorMsgMap::kTextSize] = "old";
    EXPECT_EQ(m.readByMailbox(std::ref(dead), id, buf), static_cast<int>(0x98110000u));
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(std::string(buf), "old");
}

TEST(SafetyErrorMailboxTest, LegacyReadsErrorWordThenState) {
    FakeMailbox box;
    // Subindex 4 holds the error word and subindex 5 the state. State 8 supplies "Stop 1", while
    // the channel comes from the cyclic word passed by the caller, whose details 0x02 select
    // channel 2.
    box.objects[{0x8006, 4}] = oldWord(0, 3, 0, 0);
    box.objects[{0x8006, 5}] = 8;
    std::uint32_t id = 0;
    char buf[SafetyErrorMsgMap::kTextSize];
    EXPECT_EQ(SafetyErrorTextOld::readByMailbox(std::ref(box), oldWord(9, 3, 0, 0x02), id, buf), 0);
    EXPECT_EQ(id, 0x13010003u);
    EXPECT_EQ(std::string(buf), "Stop 1 triggered - Emergency stop: Channel 2");
    // The order is part of the check: the error word is fetched first, and the state only after
    // that read has succeeded.
    EXPECT_EQ(box.reads, (std::vector<std::pair<int, int>>{{0x8006, 4}, {0x8006, 5}}));

    // The state cannot be read: no stop is named.
    box.objects.erase({0x8006, 5});
    // A failed state read is not reported as an error: the call still returns 0 and the text
    // merely loses its stop prefix.
    EXPECT_EQ(SafetyErrorTextOld::readByMailbox(std::ref(box), oldWord(9, 3, 0, 0x02), id, buf), 0);
    EXPECT_EQ(std::string(buf), "Emergency stop: Channel 2");

    // The error word cannot be read: nothing changes.
    FakeMailbox dead;
    id = 5;
    // The buffer still holds the previous text, so it is reset to a marker that shows whether the
    // failing call writes to it.
    std::strcpy(buf, "old");
    EXPECT_EQ(SafetyErrorTextOld::readByMailbox(std::ref(dead), 0, id, buf), static_cast<int>(0x98110000u));
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(std::string(buf), "old");
    // A single attempt shows that the state is not requested once the error word has failed.
    EXPECT_EQ(dead.reads.size(), 1u);
}

}  // namespace
