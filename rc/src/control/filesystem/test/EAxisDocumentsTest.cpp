// External-axis configuration and external-axis scheme documents.
#include <gtest/gtest.h>

#include <string>

#include "FsTestSupport.h"
#include "control/filesystem/EAxisConfig.h"
#include "control/filesystem/EAxisSchemeConfig.h"
#include "control/filesystem/FileSystem.h"
#include "rapidjson/document.h"

using rc::control::EAxisConfig;
using rc::control::EAxisSchemeConfig;
using EAxisParam = rc::control::EAxisConfig::EAxisParam;
using SchemeParam = rc::control::EAxisSchemeConfig::EAxisSchemeParam;
using brix::test::readText;
using fstest::parseInto;

namespace {

// The default record as one written entry.
std::string defaultAxis(const std::string& name) {
    // Spelled out by hand, so the tests pin the member order, the number format and the default
    // values. The derived velocity has no member here because it is not written.
    return R"({"name":")" + name +
           R"(","type":0,"mode":0,"ref_velo":1.0,"ref_acc":2.0,"ref_jerk":10.0,"max_velo":0.25,"max_acc":1.0,)"
           R"("encoder_type":0,"encoder_resolution":524288,"position_bias":0.0,"screw_lead":0.01,"invert":false,)"
           R"("position_limit":[-3.0,3.0]})";
}

// Every field differs from its default, so a field that is dropped or mixed up on the way shows in
// the comparison.
EAxisParam distinctAxis() {
    EAxisParam p;
    p.type = 1;
    p.mode = 8;
    p.ref_velo = 0.5;
    p.ref_acc = 1.5;
    p.ref_jerk = 20;
    p.max_velo = 3.25;
    p.max_acc = 7;
    p.derivedVelo = 0.325;
    p.encoder_type = 2;
    // The largest 32-bit unsigned value; handling it as a signed int anywhere would spoil it.
    p.encoder_resolution = 4294967295u;
    p.position_bias = -0.125;
    p.screw_lead = 0.02;
    p.invert = true;
    p.position_limit = {-6.5, 6.25};
    return p;
}

// The one error raised since the last drain: the recorded refusal of a name
// that is already held.
void expectOneDuplicateRefusal() {
    // Callers drain the error list before the refused call, otherwise older errors would break the
    // count of one. The ASSERT leaves only this helper, not the calling test.
    auto errs = fstest::drainErrors();
    ASSERT_EQ(errs.size(), 1u);
    EXPECT_EQ(errs[0].code, 0x10601u);
    EXPECT_STREQ(errs[0].message, "Eaxis with same name exists");
    EXPECT_STREQ(errs[0].detail, "");
    EXPECT_TRUE(errs[0].record);
}

// Doubles are compared exactly, so a value that went through text must come back bit for bit
// equal. Pass false for withDerived when the record came from a file, since that field is not
// stored.
void expectSameAxis(const EAxisParam& a, const EAxisParam& b, bool withDerived) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.ref_velo, b.ref_velo);
    EXPECT_EQ(a.ref_acc, b.ref_acc);
    EXPECT_EQ(a.ref_jerk, b.ref_jerk);
    EXPECT_EQ(a.max_velo, b.max_velo);
    EXPECT_EQ(a.max_acc, b.max_acc);
    if (withDerived) {
        EXPECT_EQ(a.derivedVelo, b.derivedVelo);
    }
    EXPECT_EQ(a.encoder_type, b.encoder_type);
    EXPECT_EQ(a.encoder_resolution, b.encoder_resolution);
    EXPECT_EQ(a.position_bias, b.position_bias);
    EXPECT_EQ(a.screw_lead, b.screw_lead);
    EXPECT_EQ(a.invert, b.invert);
    EXPECT_EQ(a.position_limit, b.position_limit);
}

}  // namespace

// --------------------------------------------------------------- EAxisConfig

TEST(EAxisConfigTest, WritesTheMapInNameOrder) {
    EAxisConfig c;
    EXPECT_EQ(c.toString(), R"({"eaxis_params":[]})");
    // Added as b, a, B and written as B, a, b: names are ordered by byte value, where capitals
    // come before small letters.
    for (const char* n : {"b", "a", "B"}) c.modifyEAxisParam(n, EAxisParam{});
    EXPECT_EQ(c.toString(),
              R"({"eaxis_params":[)" + defaultAxis("B") + "," + defaultAxis("a") + "," + defaultAxis("b") + "]}");
}

TEST(EAxisConfigTest, ReadingAddsToWhatIsHeld) {
    EAxisConfig c;
    EAxisParam held;
    held.max_velo = 0.5;
    c.modifyEAxisParam("track", held);
    // Neither a file without the list nor one with an empty list removes what is already held.
    parseInto(c, R"({"other":1})");
    parseInto(c, R"({"eaxis_params":[]})");
    // The expected text is the default entry with its first "0.25", which is max_velo, replaced by
    // "0.5".
    EXPECT_EQ(c.toString(), R"({"eaxis_params":[)" + defaultAxis("track").replace(
                                                        defaultAxis("track").find("0.25"), 4, "0.5") + "]}");
    // A held name keeps its record; a name twice in the file keeps the first.
    parseInto(c, R"({"eaxis_params":[{"name":"track","max_velo":9},{"name":"turn","type":1},)"
                 R"({"name":"turn","type":0,"mode":5},{"type":1},{"name":"lift"}]})");
    // The file says 9 for this name, but the held 0.5 wins.
    EXPECT_EQ(c.getEAxisParam("track").max_velo, 0.5);
    // "turn" appears twice: type 1 from the first entry stays, and mode 5 from the second is not
    // merged in.
    EXPECT_EQ(c.getEAxisParam("turn").type, 1);
    EXPECT_EQ(c.getEAxisParam("turn").mode, 0);
    // The entry without a name is held under the empty name rather than skipped.
    EXPECT_TRUE(c.findEAxis(""));
    EXPECT_EQ(c.getEAxisParam("").type, 1);
    EXPECT_TRUE(c.findEAxis("lift"));
    expectSameAxis(c.getEAxisParam("lift"), EAxisParam{}, true);
    // Repeated names met while reading are passed over silently; only addEAxisParam reports them.
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST(EAxisConfigTest, ValuesOfOtherKindsAndShortArrays) {
    EAxisConfig c;
    // A value of the wrong kind leaves the default in place for that field alone, and the rest of
    // the entry is still read.
    parseInto(c, R"({"eaxis_params":[{"name":"a","max_velo":1,"invert":1,"type":"1","encoder_resolution":-1,)"
                 R"("mode":1.5,"screw_lead":"0.5","position_limit":[-1]},)"
                 R"({"name":"b","invert":true,"encoder_resolution":4294967295,"position_limit":[-1,1,7]},)"
                 R"(3,"x",{"name":5}]})");
    const EAxisParam a = c.getEAxisParam("a");
    // An integer is accepted where a double is expected, but not the other way round: mode 1.5
    // below stays 0.
    EXPECT_EQ(a.max_velo, 1.0);
    EXPECT_FALSE(a.invert);
    EXPECT_EQ(a.type, 0);
    // -1 does not fit an unsigned value, so the default resolution stays.
    EXPECT_EQ(a.encoder_resolution, 524288u);
    EXPECT_EQ(a.mode, 0);
    EXPECT_EQ(a.screw_lead, 0.01);
    EXPECT_EQ(a.position_limit[0], -1.0);
    // The one-element list [-1] sets the lower limit only; the upper keeps its default 3.0.
    EXPECT_EQ(a.position_limit[1], 3.0);
    const EAxisParam b = c.getEAxisParam("b");
    EXPECT_TRUE(b.invert);
    EXPECT_EQ(b.encoder_resolution, 4294967295u);
    // In [-1,1,7] the third number is ignored.
    EXPECT_EQ(b.position_limit[1], 1.0);
    // Non-object elements are skipped; a name that is no text reads as "".
    EXPECT_TRUE(c.findEAxis(""));
    EXPECT_FALSE(c.findEAxis("x"));

    // Roots and lists of other kinds are not read at all.
    EAxisConfig d;
    // A root of another kind is passed over without an exception, and the configuration stays
    // empty.
    parseInto(d, "[1,2]");
    parseInto(d, R"({"eaxis_params":{"name":"a"}})");
    EXPECT_EQ(d.toString(), R"({"eaxis_params":[]})");
}

TEST(EAxisConfigTest, LookupEditsAndTheDuplicateRefusal) {
    EAxisConfig c;
    // Looking up an unknown name returns a default record, so findEAxis is the way to tell a
    // missing axis from one with default values. The lookup does not add the name.
    expectSameAxis(c.getEAxisParam("none"), EAxisParam{}, true);
    EXPECT_EQ(c.getEAxisParam("none").encoder_resolution, 524288u);
    EXPECT_EQ(c.getEAxisParam("none").screw_lead, 0.01);
    EXPECT_FALSE(c.findEAxis("none"));

    // modifyEAxisParam adds the name when it is missing and replaces the whole record when it is
    // held.
    EXPECT_EQ(c.modifyEAxisParam("track", EAxisParam{}), 0);
    EXPECT_EQ(c.modifyEAxisParam("track", distinctAxis()), 0);
    expectSameAxis(c.getEAxisParam("track"), distinctAxis(), true);

    fstest::drainErrors();
    // addEAxisParam refuses a held name with the error code as its result, and the existing record
    // stays as it was.
    EXPECT_EQ(c.addEAxisParam("track", EAxisParam{}), 0x10601u);
    expectSameAxis(c.getEAxisParam("track"), distinctAxis(), true);
    expectOneDuplicateRefusal();

    EXPECT_EQ(c.addEAxisParam("turn", EAxisParam{}), 0u);
    EXPECT_TRUE(c.findEAxis("turn"));
    c.clearEAxisParam();
    EXPECT_FALSE(c.findEAxis("track"));
    EXPECT_EQ(c.toString(), R"({"eaxis_params":[]})");
}

class EAxisFileTest : public fstest::HomeTest {};

TEST_F(EAxisFileTest, EveryFieldButTheDerivedVelocitySurvivesAFile) {
    EAxisConfig c;
    c.modifyEAxisParam("track", distinctAxis());
    const std::string path = file("topology/T/eaxis_config.json");
    brix::test::writeText(path, "{}");
    // The "{}" written before is replaced completely, as the exact comparison of the file text
    // shows.
    ASSERT_EQ(c.saveToFile(path.c_str()), 0);
    EXPECT_EQ(readText(path),
              R"({"eaxis_params":[{"name":"track","type":1,"mode":8,"ref_velo":0.5,"ref_acc":1.5,"ref_jerk":20.0,)"
              R"("max_velo":3.25,"max_acc":7.0,"encoder_type":2,"encoder_resolution":4294967295,)"
              R"("position_bias":-0.125,"screw_lead":0.02,"invert":true,"position_limit":[-6.5,6.25]}]})"
              "\n");
    EAxisConfig back;
    back.readFromFile(path.c_str());
    expectSameAxis(back.getEAxisParam("track"), distinctAxis(), false);
    // 0.325 was set before saving, but the file does not carry it, so a fresh read leaves 0.0.
    EXPECT_EQ(back.getEAxisParam("track").derivedVelo, 0.0);
    // The registry holds the one instance of each.
    auto fs = rc::control::FileSystem::getInstance();
    // Two calls must return the same pointer, or edits made through one would be missed by the
    // other.
    EXPECT_EQ(fs->getEAxisConfig(), fs->getEAxisConfig());
    EXPECT_NE(fs->getEAxisSchemeConfig(), nullptr);
}

// --------------------------------------------------------- EAxisSchemeConfig

namespace {

// A scheme with one axis: the unused names and dh rows stay empty or zero but are still written at
// full length.
SchemeParam oneAxisScheme() {
    SchemeParam p;
    p.type = 0;
    p.axis_name = {"track", "", ""};
    // The last value needs all 17 significant digits in the text to read back as the same double.
    p.base = {1.0, -0.5, 0.0, 0.0, 0.0, 1.5707963267948966};
    p.dh[0] = {0.0, -1.5707963267948966, 0.25, 0.0};
    p.dof = 1;
    p.install = 1;
    p.auto_enable = true;
    return p;
}

// The exact text of oneAxisScheme() under the name "rail", used in both directions: as the
// expected output and as input for reading. Change the two together.
constexpr const char* kOneAxisText =
    R"({"eaxis_scheme_params":[{"name":"rail","type":0,"axis_name":["track","",""],)"
    R"("base":[1.0,-0.5,0.0,0.0,0.0,1.5707963267948966],)"
    R"("dh":[[0.0,-1.5707963267948966,0.25,0.0],[0.0,0.0,0.0,0.0],[0.0,0.0,0.0,0.0]],)"
    R"("dof":1,"install":1,"auto_enable":true}]})";

void expectSameScheme(const SchemeParam& a, const SchemeParam& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.axis_name, b.axis_name);
    EXPECT_EQ(a.base, b.base);
    EXPECT_EQ(a.dh, b.dh);
    EXPECT_EQ(a.dof, b.dof);
    EXPECT_EQ(a.install, b.install);
    EXPECT_EQ(a.auto_enable, b.auto_enable);
}

}  // namespace

TEST(EAxisSchemeConfigTest, WritesEightMembersWithFullArrays) {
    EAxisSchemeConfig c;
    EXPECT_EQ(c.toString(), R"({"eaxis_scheme_params":[]})");
    c.modifyEAxisSchemeParam("rail", oneAxisScheme());
    EXPECT_EQ(c.toString(), kOneAxisText);
    EAxisSchemeConfig back;
    parseInto(back, kOneAxisText);
    expectSameScheme(back.getEAxisSchemeParam("rail"), oneAxisScheme());
}

TEST(EAxisSchemeConfigTest, EachElementStartsFromTheDefaultRecord) {
    EAxisSchemeConfig c;
    // "a" sets nearly everything and "b" only a type and one axis name. If one record were reused
    // between elements, "b" would inherit the base, dh and dof of "a".
    parseInto(c, R"({"eaxis_scheme_params":[)"
                 R"({"name":"a","type":1,"axis_name":["x","y"],"base":[1,2,3,4,5,6],"dh":[[1,2,3,4],[5,6,7,8]],)"
                 R"("dof":2,"install":0,"auto_enable":true},)"
                 R"({"name":"b","type":1,"axis_name":["z"]}]})");
    const SchemeParam b = c.getEAxisSchemeParam("b");
    EXPECT_EQ(b.type, 1);
    EXPECT_EQ(b.axis_name[0], "z");
    EXPECT_EQ(b.axis_name[1], "");
    SchemeParam expected;
    // The default record plus the two members given in the text is all that "b" may contain.
    expected.type = 1;
    expected.axis_name[0] = "z";
    expectSameScheme(b, expected);
    // The default install is 1 while "a" has 0, so this value proves a fresh start.
    EXPECT_EQ(b.install, 1);
    EXPECT_EQ(c.getEAxisSchemeParam("a").dof, 2);
    EXPECT_EQ(c.getEAxisSchemeParam("a").dh[1][3], 8.0);
}

TEST(EAxisSchemeConfigTest, ArraysOfOtherLengthsAndValuesOfOtherKinds) {
    EAxisSchemeConfig c;
    // Lists that are too long are cut to the array size: names "d" and "e", base values 7 and 8,
    // the fifth dh column and the fourth dh row are dropped.
    parseInto(c, R"({"eaxis_scheme_params":[{"name":"s","axis_name":["a","b","c","d","e"],)"
                 R"("base":[1,2,3,4,5,6,7,8],"dh":[[1,2,3,4,5],[1],[1,2,3,4],[9,9,9,9]],)"
                 R"("dof":"2","install":2.5,"auto_enable":1,"type":null},)"
                 R"({"name":"t","axis_name":[1,"q"],"base":"x","dh":[1,[2]],"dof":2},7]})");
    const SchemeParam s = c.getEAxisSchemeParam("s");
    EXPECT_EQ(s.axis_name[2], "c");
    EXPECT_EQ(s.base[5], 6.0);
    EXPECT_EQ(s.dh[0][3], 4.0);
    EXPECT_EQ(s.dh[1][0], 1.0);
    // The short row [1] fills its first column only; the others stay zero.
    EXPECT_EQ(s.dh[1][1], 0.0);
    EXPECT_EQ(s.dh[2][3], 4.0);
    EXPECT_EQ(s.dof, 0);
    // 2.5 is no integer, so the default 1 stays.
    EXPECT_EQ(s.install, 1);
    EXPECT_FALSE(s.auto_enable);
    EXPECT_EQ(s.type, 0);
    const SchemeParam t = c.getEAxisSchemeParam("t");
    EXPECT_EQ(t.axis_name[0], "");
    // An element of the wrong kind keeps its place empty and the following ones do not move up:
    // "q" stays at index 1.
    EXPECT_EQ(t.axis_name[1], "q");
    EXPECT_EQ(t.base[0], 0.0);
    EXPECT_EQ(t.dh[0][0], 0.0);
    // Row 0 was the bare number 1 and is skipped, while row 1, [2], is still read into its own
    // place.
    EXPECT_EQ(t.dh[1][0], 2.0);
    EXPECT_EQ(t.dof, 2);
    // The trailing 7 is no object and adds no entry.
    EXPECT_EQ(c.getEAxisSchemeParamList().size(), 2u);
}

TEST(EAxisSchemeConfigTest, DuplicatesAndHeldNames) {
    EAxisSchemeConfig c;
    c.modifyEAxisSchemeParam("rail", oneAxisScheme());
    parseInto(c, R"({"eaxis_scheme_params":[{"name":"rail","dof":3},{"name":"turn","dof":1},{"name":"turn","dof":2}]})");
    // The held scheme keeps every member; dof 3 from the file is not taken over.
    expectSameScheme(c.getEAxisSchemeParam("rail"), oneAxisScheme());
    EXPECT_EQ(c.getEAxisSchemeParam("turn").dof, 1);
    const auto list = c.getEAxisSchemeParamList();
    ASSERT_EQ(list.size(), 2u);
    // The list is ordered by name, so "rail" comes before "turn".
    EXPECT_EQ(list.begin()->first, "rail");
    EXPECT_TRUE(fstest::drainErrors().empty());
}

TEST(EAxisSchemeConfigTest, LookupEditsAndTheDuplicateRefusal) {
    EAxisSchemeConfig c;
    expectSameScheme(c.getEAxisSchemeParam("none"), SchemeParam{});
    EXPECT_EQ(c.getEAxisSchemeParam("none").install, 1);
    EXPECT_FALSE(c.findEAxisScheme("none"));
    // Deleting a name that is not held changes nothing and also returns 0, so the result does not
    // tell whether anything was removed.
    EXPECT_EQ(c.deleteEAxisSchemeParam("none"), 0);
    EXPECT_EQ(c.toString(), R"({"eaxis_scheme_params":[]})");

    EXPECT_EQ(c.modifyEAxisSchemeParam("rail", SchemeParam{}), 0);
    EXPECT_TRUE(c.findEAxisScheme("rail"));
    EXPECT_EQ(c.modifyEAxisSchemeParam("rail", oneAxisScheme()), 0);
    expectSameScheme(c.getEAxisSchemeParam("rail"), oneAxisScheme());

    fstest::drainErrors();
    // The default record offered here differs from the held one, so the comparison below would
    // show an overwrite.
    EXPECT_EQ(c.addEAxisSchemeParam("rail", SchemeParam{}), 0x10601u);
    expectSameScheme(c.getEAxisSchemeParam("rail"), oneAxisScheme());
    expectOneDuplicateRefusal();

    EXPECT_EQ(c.addEAxisSchemeParam("turn", SchemeParam{}), 0u);
    EXPECT_EQ(c.deleteEAxisSchemeParam("rail"), 0);
    EXPECT_FALSE(c.findEAxisScheme("rail"));
    EXPECT_TRUE(c.findEAxisScheme("turn"));
    c.clearEAxisSchemeParam();
    EXPECT_TRUE(c.getEAxisSchemeParamList().empty());
}
