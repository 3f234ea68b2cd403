/*
 * Checks how an arm's model values turn into scaled integer words, in a legacy layout with its CRC
 * in word 35 and a 5-in-1 layout with its CRC in word 252, and how those words reach a safety
 * board. The packing tests fill a model with setModelValues(), run safetyModelParamsTrans() and
 * compare the image with hand-worked words and a reference CRC. The download tests attach a model
 * to a control, whose safetyModelParamDownload() packs and sends it, and compare the simulated
 * mailbox's log with the expected requests. A full exchange has a fixed order: download,
 * setModelParamDownloadFlag(), then uploadModelParamCRC() for the verdict.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CrcReference.h"
#include "SafetyBoardDoubles.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "busdevice/control/safety/SafetyModelParams5in1.h"
#include "busdevice/control/safety/SafetyModelParamsOld.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using brix::test::BoardImage;
using brix::test::ReduceImage;
using Access = brix::test::MailboxBoard::Access;
using Values = SafetyModelParams::ModelValues;

namespace {

constexpr double kCycle = 0.004;
// The same value goes into the reference CRC for both layouts; just the number of words covered
// differs, 35 for the legacy image and 252 for the 5-in-1 image.
constexpr std::uint16_t kAc9a = 0xAC9A;

// A small hand-made arm whose drive values give round factors: kt 0.5,
// ratio 4 and rated current 2 make 1000 / 4 = 250 N m per ampere.
Values smallArm() {
    Values v;
    // The packed torque factor is 1000 / (kt x ratio x rated_current), so none of the three may be
    // zero. Here the divisor is 0.5 x 4 x 2 = 4, and the word becomes 250 x 10000 = 2500000.
    for (auto& j : v.joint) {
        j.kt = 0.5;
        j.ratio = 4.0;
        j.rated_current = 2.0;
    }
    return v;
}

// One value set in the model and the word it must pack into, in each image
// (-1: the image has no such word). Expected words are value x 10000 worked
// out by hand, truncated toward zero.
struct PackCase {
    const char* name;
    // Applied on top of smallArm(), so a case states just the fields it changes. The torque factor
    // of joint 1 changes none and checks the base arm itself.
    std::function<void(Values&)> set;
    // The DH table is stored row by row, four words per row, from word 0 here and from word 3 in
    // the 5-in-1 image. dh[2][1] therefore lands in 2 x 4 + 1 = 9 and in 12. The seven joint
    // biases follow, from word 28 and from word 31.
    int oldWord;
    // From word 38 each of the eight links takes 13 words: mass, three of first, three of second,
    // six of inertia. link[3].inertia[1] is 38 + 3 x 13 + 7 + 1 = 85. Runs of seven joint values
    // follow, starting at 142 for product, 149 for the torque factor, 156 for inertia, 163 for fc,
    // 170 for fv, 177 for fvv and 184 for fvvv.
    int fiveWord;
    // Two groups deviate from the plain factor. The joint bias changes sign, so 0.5 becomes -5000,
    // and fvvv is multiplied by 1000000, so 0.0000123 gives 12.3 and packs as 12.
    std::int32_t word;
};

const std::vector<PackCase>& packCases() {
    // Built once on first use and returned by reference, so the tests that loop over it share one
    // table.
    static const std::vector<PackCase> cases = {
        {"dh a of joint 1", [](Values& v) { v.dh[0][0] = 0.0405; }, 0, 3, 405},
        {"dh negative alpha of joint 3", [](Values& v) { v.dh[2][1] = -0.0405; }, 9, 12, -405},
        {"dh d of joint 2", [](Values& v) { v.dh[1][2] = 0.15625; }, 6, 9, 1562},
        {"dh seventh row truncates toward zero", [](Values& v) { v.dh[6][3] = -0.00019; }, 27, 30, -1},
        {"dh tiny negative packs to zero", [](Values& v) { v.dh[5][3] = -0.00001; }, 23, 26, 0},
        {"bias of joint 1 negated", [](Values& v) { v.joint_bias[0] = 0.5; }, 28, 31, -5000},
        {"bias of joint 7 negated", [](Values& v) { v.joint_bias[6] = -1.25; }, 34, 37, 12500},
        {"base mass", [](Values& v) { v.link[0].mass = 10.5; }, -1, 38, 105000},
        {"link 1 third first element", [](Values& v) { v.link[1].first[2] = 0.125; }, -1, 54, 1250},
        {"link 7 first second element", [](Values& v) { v.link[7].second[0] = -0.0625; }, -1, 133, -625},
        {"link 3 inertia xy", [](Values& v) { v.link[3].inertia[1] = 0.03125; }, -1, 85, 312},
        {"link 7 inertia zz", [](Values& v) { v.link[7].inertia[5] = 0.0078125; }, -1, 141, 78},
        {"product of joint 5", [](Values& v) { v.joint[4].product = 2.5; }, -1, 146, 25000},
        {"torque factor of joint 1", [](Values&) {}, -1, 149, 2500000},
        {"torque factor of joint 3", [](Values& v) { v.joint[2].ratio = 100.0; }, -1, 151, 100000},
        {"torque factor of joint 4 truncated", [](Values& v) { v.joint[3].kt = 1.5; v.joint[3].ratio = 100.0; },
         -1, 152, 33333},
        {"motor inertia of joint 6", [](Values& v) { v.joint[5].inertia = 0.000125; }, -1, 161, 1},
        {"fc of joint 7", [](Values& v) { v.joint[6].fc = 0.75; }, -1, 169, 7500},
        {"fv of joint 1", [](Values& v) { v.joint[0].fv = 1.5; }, -1, 170, 15000},
        {"fvv of joint 2", [](Values& v) { v.joint[1].fvv = -0.25; }, -1, 178, -2500},
        {"fvvv of joint 1 scaled a hundredfold more", [](Values& v) { v.joint[0].fvvv = 0.0000123; }, -1, 184, 12},
        {"fvvv of joint 7 negative", [](Values& v) { v.joint[6].fvvv = -0.0000123; }, -1, 190, -12},
    };
    return cases;
}

TEST(SafetyModelParamsTest, ValuesPackIntoTheirWords) {
    for (const PackCase& c : packCases()) {
        // Each case starts from a new arm, so a value set by an earlier case cannot hide a wrong
        // word in this one.
        Values v = smallArm();
        c.set(v);
        // The guard keeps -1 from being used as an index; such a case is checked in the 5-in-1
        // image alone.
        if (c.oldWord >= 0) {
            SafetyModelParamsOld old;
            old.setModelValues(v);
            old.safetyModelParamsTrans();
            EXPECT_EQ(old.image()[c.oldWord], c.word) << c.name;
        }
        SafetyModelParams5in1 five;
        five.setModelValues(v);
        five.safetyModelParamsTrans();
        EXPECT_EQ(five.image()[c.fiveWord], c.word) << c.name;
    }
}

TEST(SafetyModelParamsTest, CrcCoversTheDataWordsAndEveryWordIsRewritten) {
    Values v = smallArm();
    // No two cases write the same field, so all of them take effect together and the CRC is
    // computed over an image with many nonzero words.
    for (const PackCase& c : packCases()) c.set(v);

    SafetyModelParamsOld old;
    old.setModelValues(v);
    // The filler makes a skipped word visible: anything safetyModelParamsTrans() left alone would
    // still hold 0x5555 and differ from the image of the fresh model.
    for (int i = 0; i < SafetyModelParamsOld::kImageWords; ++i) old.getSafetyModelCrcParams()[i] = 0x5555;
    old.safetyModelParamsTrans();
    SafetyModelParamsOld fresh;
    fresh.setModelValues(v);
    fresh.safetyModelParamsTrans();
    EXPECT_EQ(old.image(), fresh.image());
    // Word 35 holds the CRC itself, so the calculation stops at word 34.
    const std::uint16_t oldCrc = safetytest::referenceWordCrc16(old.image().data(), 35, kAc9a);
    EXPECT_EQ(old.image()[35], oldCrc);
    EXPECT_EQ(old.getLastCrc(), oldCrc);

    SafetyModelParams5in1 five;
    five.setModelValues(v);
    // The pointer leads into the model's own image, so it shows the new words after every later
    // call of safetyModelParamsTrans().
    std::int32_t* w = five.getSafetyModelCrcParams();
    for (int i = 0; i < SafetyModelParams5in1::kImageWords; ++i) w[i] = 0x5555;
    five.safetyModelParamsTrans();
    // Words 0 to 2 are the control's; the rest is rewritten.
    EXPECT_EQ(w[0], 0x5555);
    EXPECT_EQ(w[1], 0x5555);
    EXPECT_EQ(w[2], 0x5555);
    // These words lie between the last data word, 190, and the CRC in 252. They carry no model
    // value but are covered by the CRC, so leftovers in them would change it.
    for (int i = 191; i <= 251; ++i) EXPECT_EQ(w[i], 0) << "word " << i;
    const std::uint16_t fiveCrc = safetytest::referenceWordCrc16(w, 252, kAc9a);
    EXPECT_EQ(w[252], fiveCrc);
    EXPECT_EQ(five.getLastCrc(), fiveCrc);
    // The CRC really covers word 0.
    w[0] = 0;
    // Packing leaves the 0 just written to word 0 alone and recomputes the CRC over it, which is
    // why the result must differ from the one taken with 0x5555 there.
    five.safetyModelParamsTrans();
    EXPECT_NE(w[252], fiveCrc);
    EXPECT_EQ(w[252], safetytest::referenceWordCrc16(w, 252, kAc9a));
}

// setRobotEditionNum() writes into the image of the attached model, so the model has to be
// attached first. The 5-in-1 and the reduced control share this image layout, and both put the
// number into word 2.
TEST(SafetyModelParamsTest, EditionNumberGoesIntoWordTwoOfTheFiveInOneImage) {
    SafetyModelParams5in1 forFive;
    SafetyModelParams5in1 forReduce;
    forFive.setModelValues(smallArm());
    forReduce.setModelValues(smallArm());
    SafetyControl5in1 five(nullptr, kCycle);
    SafetyControlReduce reduce(nullptr, kCycle);
    five.setRobotModelParam(&forFive);
    reduce.setRobotModelParam(&forReduce);
    five.setRobotEditionNum(3);
    reduce.setRobotEditionNum(4);
    EXPECT_EQ(forFive.image()[2], 3);
    EXPECT_EQ(forReduce.image()[2], 4);
    // Packed first: the data words are there already.
    EXPECT_EQ(forFive.image()[149], 2500000);

    SafetyModelParamsOld legacyModel;
    legacyModel.setModelValues(smallArm());
    SafetyControlOld legacy(nullptr);
    legacy.setRobotModelParam(&legacyModel);
    legacy.setRobotEditionNum(3);
    // The legacy layout has DH values in its first words and no place for an edition number. The
    // call must neither write one nor pack the image, which stays all zero although the model has
    // values.
    EXPECT_EQ(legacyModel.image(), SafetyModelParamsOld::Image{});

    // Without model parameters attached there is nothing to write into.
    SafetyControl5in1 bare(nullptr, kCycle);
    // The call has to return quietly here, since a control may get its edition number before any
    // model is attached.
    bare.setRobotEditionNum(3);
}

// The model download against a board on the simulated stack.
class ModelDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every sub-index of these objects exists, so a refused transfer in a test comes from the
        // object that test blocks. The counter is an int because an 8-bit one would wrap from 255
        // to 0 and never end the loop.
        for (std::uint16_t index = 0x8002; index <= 0x8007; ++index)
            for (int sub = 1; sub <= 0xFF; ++sub) mailbox.define(index, static_cast<std::uint8_t>(sub));
        Values v = smallArm();
        for (const PackCase& c : packCases()) c.set(v);
        fiveModel.setModelValues(v);
        oldModel.setModelValues(v);
        five.setRobotModelParam(&fiveModel);
        old.setRobotModelParam(&oldModel);
    }
    brix::test::MailboxBoard mailbox;
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    // Members are initialized in declaration order, so the board images must stay above the
    // controls that take their addresses.
    SafetyControl5in1 five{&fiveImage.board, kCycle};
    SafetyControlOld old{&oldImage.board};
    SafetyModelParams5in1 fiveModel;
    SafetyModelParamsOld oldModel;
};

TEST_F(ModelDownloadTest, FiveInOneSendsImageWordsZerosAndTheCrc) {
    // Packing does not touch word 2, so the number set here survives the packing done inside the
    // download and goes out under sub-index 3.
    five.setRobotEditionNum(3);
    testing::internal::CaptureStdout();
    ASSERT_EQ(five.safetyModelParamDownload(), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::int32_t* w = fiveModel.image().data();
    std::vector<Access> expected;
    // The sub-index is the word number plus one, because the data starts at sub-index 1. Word 31,
    // the bias of joint 1, is therefore read back below at sub-index 32.
    for (int word = 0; word <= 190; ++word)
        expected.push_back({0x8002, static_cast<std::uint8_t>(word + 1), static_cast<std::uint32_t>(w[word])});
    // Sub-indices 192 to 252 are words 191 to 251. They are sent although they are zero: 191 data
    // words, 61 zeros and the CRC make the 253 writes.
    for (int sub = 192; sub <= 252; ++sub) expected.push_back({0x8002, static_cast<std::uint8_t>(sub), 0});
    const std::uint16_t crc = safetytest::referenceWordCrc16(w, 252, kAc9a);
    expected.push_back({0x8002, 0xFD, crc});
    EXPECT_EQ(mailbox.writes.size(), 253u);
    EXPECT_EQ(mailbox.writes, expected);
    // The edition number went out with the data, the bias of joint 1 negated.
    EXPECT_EQ(mailbox.value(0x8002, 3), 3u);
    EXPECT_EQ(static_cast<std::int32_t>(mailbox.value(0x8002, 32)), -5000);
    EXPECT_EQ(out, "model crc:      " + std::to_string(crc) + "\n");
}

TEST_F(ModelDownloadTest, LegacySendsTwoObjectsWithTheCrcLast) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(old.safetyModelParamDownload(), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    const std::int32_t* w = oldModel.image().data();
    std::vector<Access> expected;
    // The image is split over two objects. Words 0 to 11 fill sub-indices 13 to 24 of the first,
    // and word 12 starts again at sub-index 1 of the second, so the order of the writes is part of
    // the check.
    for (int word = 0; word <= 11; ++word)
        expected.push_back({0x8006, static_cast<std::uint8_t>(13 + word), static_cast<std::uint32_t>(w[word])});
    for (int word = 12; word <= 34; ++word)
        expected.push_back({0x8007, static_cast<std::uint8_t>(word - 11), static_cast<std::uint32_t>(w[word])});
    const std::uint16_t crc = safetytest::referenceWordCrc16(w, 35, kAc9a);
    expected.push_back({0x8007, 24, crc});
    EXPECT_EQ(mailbox.writes, expected);
    EXPECT_EQ(static_cast<std::int32_t>(mailbox.value(0x8007, 17)), -5000);  // word 28, bias of joint 1
    EXPECT_EQ(out, "crc:      " + std::to_string(crc) + "\n");
}

// The power-on sequence: download, raise the flag, read the verdict.
TEST_F(ModelDownloadTest, BoardAcceptsOrRejectsTheModel) {
    struct Case {
        const char* name;
        SafetyControl* control;
        std::uint16_t index;
        std::uint8_t flagSub;
        std::uint8_t verdictSub;
        std::uint32_t verdict;
    };
    const Case cases[] = {
        {"5-in-1 accepted", &five, 0x8002, 0xFE, 0xFF, 1},
        {"5-in-1 rejected", &five, 0x8002, 0xFE, 0xFF, 2},
        {"5-in-1 still checking", &five, 0x8002, 0xFE, 0xFF, 0},
        {"legacy accepted", &old, 0x8006, 8, 9, 1},
        {"legacy rejected", &old, 0x8006, 8, 9, 2},
    };
    // Each download prints its CRC. The text is captured and dropped here because other tests
    // check it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(five.safetyModelParamDownload(), 0);
    EXPECT_EQ(old.safetyModelParamDownload(), 0);
    testing::internal::GetCapturedStdout();
    for (const Case& c : cases) {
        mailbox.define(c.index, c.verdictSub, c.verdict);
        // The flag is put back to 0 for every case, so the 1 read back afterwards was written by
        // this case and not by the one before.
        mailbox.define(c.index, c.flagSub, 0);
        EXPECT_EQ(c.control->setModelParamDownloadFlag(), 0) << c.name;
        EXPECT_EQ(mailbox.writes.back(), (Access{c.index, c.flagSub, 1})) << c.name;
        EXPECT_EQ(mailbox.value(c.index, c.flagSub), 1u) << c.name;
        // Starts at a value that no case expects, so a call that leaves the result alone is
        // noticed.
        unsigned int result = 99;
        EXPECT_EQ(c.control->uploadModelParamCRC(result), 0) << c.name;
        EXPECT_EQ(result, c.verdict) << c.name;
        EXPECT_EQ(mailbox.reads.back(), (Access{c.index, c.verdictSub, 0})) << c.name;
    }
}

// A board that refuses an object ends the download there with the error.
TEST_F(ModelDownloadTest, RefusedObjectEndsTheDownload) {
    struct Case {
        const char* name;
        SafetyControl* control;
        std::uint16_t index;
        std::uint8_t sub;
        // For the 5-in-1 board this equals the refused sub-index, as sending starts at 1 and
        // leaves no gap. On the legacy board, sub-index 1 of the second object comes after the 12
        // words of the first, which makes it request 13.
        std::size_t writes;  // requests made, the refused one included
    };
    const Case cases[] = {
        {"5-in-1 first word", &five, 0x8002, 1, 1},
        {"5-in-1 zero word", &five, 0x8002, 200, 200},
        {"5-in-1 crc", &five, 0x8002, 0xFD, 253},
        {"legacy first word", &old, 0x8006, 13, 1},
        {"legacy second object", &old, 0x8007, 1, 13},
        {"legacy crc", &old, 0x8007, 24, 36},
    };
    for (const Case& c : cases) {
        // The log is emptied so that the count covers this case alone.
        mailbox.writes.clear();
        mailbox.define(c.index, c.sub, 0, false);
        testing::internal::CaptureStdout();
        EXPECT_EQ(static_cast<std::uint32_t>(c.control->safetyModelParamDownload()), ecresult::kSdoAbort) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(mailbox.writes.size(), c.writes) << c.name;
        // The object is accepted again before the next case. Otherwise the refused first word
        // would end every later 5-in-1 download after one request.
        mailbox.define(c.index, c.sub, 0, true);
    }

    // Raising the flag passes on the board's refusal in the same way as the download does.
    mailbox.define(0x8002, 0xFE, 0, false);
    EXPECT_EQ(static_cast<std::uint32_t>(five.setModelParamDownloadFlag()), ecresult::kSdoAbort);
}

TEST(ModelVerdictTest, MissingVerdictIsAnErrorWithResultZero) {
    brix::test::MailboxBoard mailbox;
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 five(&image.board, kCycle);
    // Starts at 1, the value that means accepted, so a failed read must overwrite it. A caller
    // that ignores the return value then still does not see an accepted model.
    unsigned int result = 1;
    EXPECT_EQ(static_cast<std::uint32_t>(five.uploadModelParamCRC(result)), ecresult::kGenericError);
    EXPECT_EQ(result, 0u);
}

TEST(ModelDownloadTimeoutTest, SilentBoardEndsWithTheTransferTimeout) {
    brix::test::MailboxBoard mailbox(true, 100000);
    // The first word has an object to go to, and the error expected below is the timeout, not the
    // abort code of a refused object.
    mailbox.define(0x8002, 1);
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 five(&image.board, kCycle);
    SafetyModelParams5in1 model;
    model.setModelValues(smallArm());
    five.setRobotModelParam(&model);
    EXPECT_EQ(static_cast<std::uint32_t>(five.safetyModelParamDownload()), ecresult::kTimeout);
}

// No bound board: nothing is transferred and the emulated board accepts.
TEST(ModelDownloadUnboundTest, SucceedsWithoutTransfer) {
    brix::test::MailboxBoard mailbox;
    mailbox.define(0x8002, 1);
    // The argument false leaves the board unbound. The models are attached all the same, so
    // success here does not come from having nothing to send.
    BoardImage<SafetyBoard5in1> fiveImage(false);
    BoardImage<SafetyBoard> oldImage(false);
    SafetyControl5in1 five(&fiveImage.board, kCycle);
    SafetyControlOld old(&oldImage.board);
    SafetyModelParams5in1 fiveModel;
    SafetyModelParamsOld oldModel;
    fiveModel.setModelValues(smallArm());
    oldModel.setModelValues(smallArm());
    five.setRobotModelParam(&fiveModel);
    old.setRobotModelParam(&oldModel);
    // The casts give both list elements the common base type, without which the list type could
    // not be deduced.
    for (SafetyControl* c : {static_cast<SafetyControl*>(&five), static_cast<SafetyControl*>(&old)}) {
        EXPECT_EQ(c->safetyModelParamDownload(), 0);
        EXPECT_EQ(c->setModelParamDownloadFlag(), 0);
        unsigned int result = 0;
        EXPECT_EQ(c->uploadModelParamCRC(result), 0);
        EXPECT_EQ(result, 1u);
    }
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(mailbox.reads.empty());
}

TEST(ModelDownloadReduceTest, PacksAndPrintsTheCrcOnly) {
    ReduceImage image;
    SafetyControlReduce reduce(&image.board, kCycle);
    // With no model attached the reduced control reports the same code as the other two, and the
    // calls further down show that attaching one is enough to change that.
    EXPECT_EQ(reduce.safetyModelParamDownload(), SafetyControl::kNoParameters);
    SafetyModelParams5in1 model;
    Values v = smallArm();
    v.dh[0][0] = 0.0405;
    model.setModelValues(v);
    reduce.setRobotModelParam(&model);
    testing::internal::CaptureStdout();
    EXPECT_EQ(reduce.safetyModelParamDownload(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(model.image()[3], 405);
    // The CRC is packed into word 252 and printed as on the 5-in-1 control. The flag and the
    // verdict then succeed with no mailbox set up in this test.
    const std::uint16_t crc = safetytest::referenceWordCrc16(model.image().data(), 252, kAc9a);
    EXPECT_EQ(model.image()[252], crc);
    EXPECT_EQ(out, "model crc:      " + std::to_string(crc) + "\n");
    EXPECT_EQ(reduce.setModelParamDownloadFlag(), 0);
    unsigned int result = 0;
    EXPECT_EQ(reduce.uploadModelParamCRC(result), 0);
    EXPECT_EQ(result, 1u);
}

TEST(ModelDownloadWithoutModelTest, BoundBoardRefusesWithoutSending) {
    brix::test::MailboxBoard mailbox;
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    SafetyControl5in1 five(&fiveImage.board, kCycle);
    SafetyControlOld old(&oldImage.board);
    EXPECT_EQ(five.safetyModelParamDownload(), SafetyControl::kNoParameters);
    EXPECT_EQ(old.safetyModelParamDownload(), SafetyControl::kNoParameters);
    // A model of the other generation is no model for this board.
    SafetyModelParamsOld legacyModel;
    // The setter takes any model through the base type, so the mismatch shows up at download time.
    // Legacy words sent under 5-in-1 sub-indices would put values in the wrong places, hence the
    // check that nothing was written.
    five.setRobotModelParam(&legacyModel);
    EXPECT_EQ(five.safetyModelParamDownload(), SafetyControl::kNoParameters);
    EXPECT_TRUE(mailbox.writes.empty());
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
