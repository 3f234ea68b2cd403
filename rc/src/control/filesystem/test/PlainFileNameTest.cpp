// The file-name rule every byte at a time: each control byte is refused
// wherever it stands, each other byte is a character of a name (a reading's
// name may hold '/' as well, never a control byte), and the
// names the file system cannot hold as one entry are refused before any
// byte is looked at.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "control/filesystem/PlainFileName.h"

namespace rc::control {
namespace {

TEST(PlainFileNameTest, EveryControlByteIsRefusedAndEveryOtherByteIsAName) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // 0x00-0x1F and 0x7F are the ASCII control characters; '/' parts a path.
        const bool control = b < 0x20 || b == 0x7F;
        for (const std::string& name : {std::string(1, c) + "track", "tr" + std::string(1, c) + "ack",
                                        "track" + std::string(1, c)}) {
            SCOPED_TRACE(b);
            const char* why = PlainFileName::refusal(name);
            if (b == '/') {
                EXPECT_STREQ(why, "The file name holds a '/'");
            } else if (control) {
                EXPECT_STREQ(why, "The file name holds a control character");
            } else {
                EXPECT_EQ(why, nullptr);
            }
            const char* readWhy = PlainFileName::controlRefusal("sub/" + name);
            if (control) {
                EXPECT_STREQ(readWhy, "The file name holds a control character");
            } else {
                EXPECT_EQ(readWhy, nullptr);
            }
        }
    }
}

TEST(PlainFileNameTest, NamesThatAreNoOneEntryAreRefused) {
    struct Case {
        std::string name;
        const char* refusal;  // null: accepted
    } const cases[] = {
        {"", "The file name is empty"},
        {".", "The file name names a folder, not a file"},
        {"..", "The file name names a folder, not a file"},
        {"...", nullptr},
        {".hidden", nullptr},
        {std::string(NAME_MAX, 'n'), nullptr},
        {std::string(NAME_MAX + 1, 'n'), "The file name is longer than a file name can be"},
        {"weld seam 1.json", nullptr},
        {"\xE5\x90\x8D", nullptr},  // UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 16));
        const char* why = PlainFileName::refusal(c.name);
        if (c.refusal == nullptr) {
            EXPECT_EQ(why, nullptr) << why;
        } else {
            EXPECT_STREQ(why, c.refusal);
        }
    }
}

}  // namespace
}  // namespace rc::control
