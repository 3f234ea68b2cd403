#pragma once
// Error texts of the 5-in-1 safety board and of the reduced controller: the
// message table from (main type, action) and cause bit to text, and the text
// of an error word (SafetyErrorWord) with its location suffix.
//
// Ownership and threading: each safety control owns one table, builds it once
// at construction and only reads it afterwards. Formatting allocates nothing
// and takes no lock, so the real-time cycles may call it; the caller owns the
// text buffer.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "busdevice/control/safety/SafetyMailbox.h"

namespace v::busdevice {

class SafetyErrorMsgMap {
public:
    // Size of every error-text buffer (the controls' last text included);
    // texts are cut to one less, which no table text comes near.
    static constexpr std::size_t kTextSize = 256;

    // Mailbox object of the 5-in-1 board's current error word.
    static constexpr std::uint16_t kErrorWordIndex = 0x8001;
    static constexpr std::uint8_t kErrorWordSubIndex = 4;

    using Key = std::pair<int, int>;                 // (main type, action)
    using CauseTexts = std::map<int, std::string>;  // cause bit 0..15 -> text
    using Table = std::map<Key, CauseTexts>;

    enum class Generation {
        kFiveInOne,  // 32 groups, 160 texts
        kReduce,     // 29 groups, 145 texts
    };

    // How the location bits become a suffix.
    enum class SuffixRule {
        kFiveInOneCyclic,   // lowest location bit; hardware code for main type 2
        kFiveInOneMailbox,  // as cyclic, hardware code for main types 2 and 12
        kReduce,            // the location value must be one single bit
    };

    // Enters the generation's texts; a group or cause bit already present
    // keeps its text.
    void build(Generation generation);
    const Table& table() const { return table_; }

    // The text of `word` into `text` (kTextSize characters): the text of the
    // lowest set cause bit that has one in the word's group, followed by the
    // location suffix; empty when the group or every set bit lacks a text.
    // The presence bit is not consulted.
    void format(std::uint32_t word, SuffixRule rule, char* text) const;

    // The 5-in-1 board's current error read by mailbox (object 0x8001:4):
    // `id` from its main type (0 for main type 0, whatever the presence
    // bit), `text` by the mailbox suffix rule. A failing upload returns its
    // code and leaves `id` and `text` untouched. Blocks on the upload.
    int readByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id, char* text) const;

private:
    Table table_;
};

}  // namespace v::busdevice
