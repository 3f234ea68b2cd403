// The identity, controller-type and version records.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <unistd.h>

#include "FsTestSupport.h"
#include "control/filesystem/PreInit.h"
#include "control/filesystem/SNSetting.h"
#include "control/base/RCError.h"

using rc::control::PdVersion;
using rc::control::PreInit;
using rc::control::RCRunException;
using rc::control::SNSetting;
using brix::test::writeText;

class SNSettingTest : public fstest::HomeTest {};

TEST_F(SNSettingTest, RequiredAndOptionalKeys) {
    SNSetting sn;
    // A file without file_code leaves the held code alone, while series and ext are emptied when
    // absent.
    sn.setFileCode("KEEP");
    readFile(sn, "util/robot_sn.json", R"({"type":"X","sn":"Y"})");
    EXPECT_EQ(sn.type(), "X");
    EXPECT_EQ(sn.sn(), "Y");
    EXPECT_EQ(sn.series(), "");
    EXPECT_EQ(sn.ext(), "");
    EXPECT_EQ(sn.fileCode(), "KEEP");
    // With an empty series the name is the type alone; with series "S" it becomes "X-S".
    EXPECT_EQ(sn.getConfigName(), "X");

    readFile(sn, "util/robot_sn.json", R"({"type":"X","sn":"Y","series":"S","ext":"E","file_code":"abc","other":1})");
    EXPECT_EQ(sn.getConfigName(), "X-S");
    EXPECT_EQ(sn.ext(), "E");
    EXPECT_EQ(sn.fileCode(), "abc");

    // Series and ext not in the file are emptied, not kept.
    readFile(sn, "util/robot_sn.json", R"({"type":"X","sn":"Y"})");
    EXPECT_EQ(sn.series(), "");
    EXPECT_EQ(sn.ext(), "");
}

TEST_F(SNSettingTest, MalformedRecordsFailWholeAndChangeNothing) {
    // The cases cover a missing or wrongly typed required key, a wrongly typed optional key and a
    // root that is no object.
    for (const char* json : {R"({"sn":"Y"})", R"({"type":"X"})", R"({"type":1,"sn":"Y"})", R"({"type":"X","sn":null})",
                             R"({"type":"X","sn":"Y","series":3})", R"({"type":"X","sn":"Y","file_code":[]})", "[1]"}) {
        SCOPED_TRACE(json);
        SNSetting sn;
        // Values held beforehand expose a partial read: in the case with "series":3 the type "X"
        // is valid, yet "T0" must remain.
        sn.setType("T0");
        sn.setSeries("S0");
        writeText(file("util/robot_sn.json"), json);
        EXPECT_THROW(sn.readFromFile(file("util/robot_sn.json").c_str()), RCRunException);
        EXPECT_EQ(sn.type(), "T0");
        EXPECT_EQ(sn.series(), "S0");
        // Draining inside the loop lets each case count its own single error.
        auto errs = fstest::drainErrors();
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].code, 0x00010B07u);
    }
}

TEST_F(SNSettingTest, WritesFiveStringsInOrder) {
    SNSetting fresh;
    // All five members are written even when empty, in a fixed order that starts with series.
    EXPECT_EQ(fresh.toString(), R"({"series":"","type":"","ext":"","sn":"","file_code":""})");
    SNSetting sn;
    sn.setType("T");
    sn.setSeries("S");
    sn.setSn("N");
    sn.setFileCode("C");
    ASSERT_EQ(sn.saveToFile(file("util/robot_sn.json").c_str()), 0);
    SNSetting back;
    back.readFromFile(file("util/robot_sn.json").c_str());
    EXPECT_EQ(back.toString(), R"({"series":"S","type":"T","ext":"","sn":"N","file_code":"C"})");
}

TEST_F(SNSettingTest, NewFileCodeComesFromTheAlphabet) {
    // 26 capitals, 26 small letters and 10 digits make 62.
    EXPECT_EQ(std::strlen(SNSetting::kCodeAlphabet), 62u);
    SNSetting sn;
    sn.modifyFileCode();
    const std::string code = sn.fileCode();
    ASSERT_EQ(code.size(), 10u);
    // The cast is needed because isalnum is undefined for a negative char.
    for (char c : code) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_EQ(access(file("util/robot_sn.json").c_str(), F_OK), -1) << "drawing a code does not save";
}

class MachineRecordTest : public fstest::HomeTest {};

TEST_F(MachineRecordTest, PreInitTakesOnlyIntegers) {
    struct Case {
        const char* json;
        int expected;
    } cases[] = {
        {R"({"controller_type":3})", 3}, {R"({"controller_type":0})", 0}, {R"({"controller_type":4})", 4},
        {R"({"controller_type":"2"})", 7}, {R"({"controller_type":2.0})", 7}, {R"({})", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        PreInit pre;
        // 7 is the value that must survive when the key is missing or is no integer; 2.0 counts as
        // a fraction type, not as 2.
        pre.setControllerType(7);
        readFile(pre, "pre_init.json", c.json);
        EXPECT_EQ(pre.getControllerType(), c.expected);
        // This record has no written form: it gives null whatever was read.
        EXPECT_EQ(pre.toString(), "null");
    }
}

TEST_F(MachineRecordTest, PdVersionDefaultsToZero) {
    struct Case {
        const char* json;
        int expected;
    } cases[] = {{R"({"version":12})", 12}, {R"({"other":1})", 0}, {R"({"version":"12"})", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        PdVersion v;
        // Unlike the controller type above, a held version is not kept: 5 becomes 0 when the key
        // is missing or holds text.
        v.setVersion(5);
        readFile(v, ".pdVersion", c.json);
        EXPECT_EQ(v.getVersion(), c.expected);
    }
}

TEST_F(SNSettingTest, DeeplyNestedFileIsRefusedWithoutCrashing) {
    // 200000 levels of brackets could exhaust the stack of a parser that recurses per level. The
    // load must end in the ordinary exception with one recorded error.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    writeText(file("util/robot_sn.json"), deep);
    SNSetting sn;
    EXPECT_THROW(sn.readFromFile(file("util/robot_sn.json").c_str()), RCRunException);
    EXPECT_EQ(fstest::drainErrors().size(), 1u);
}
