#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CrcReference.h"
#include "SafetyBoardDoubles.h"
#include "busdevice/control/safety/SafetyControl5in1.h"
#include "busdevice/control/safety/SafetyControlOld.h"
#include "busdevice/control/safety/SafetyControlReduce.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "busdevice/ethercat/EcStackTypes.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

using namespace v::busdevice;
using brix::test::BoardImage;
using brix::test::ReduceImage;
using Access = brix::test::MailboxBoard::Access;

namespace {

constexpr double kCycle = 0.004;
constexpr std::uint16_t kAc9a = 0xAC9A;
constexpr std::uint16_t kBaad = 0xBAAD;
constexpr int kCrcMismatch = 0x13070001;

// One object of a transfer and the image word it carries.
struct Obj {
    std::uint16_t index;
    std::uint8_t sub;
    int word;
};

// The 5-in-1 transfer order, written out step by step from the board's
// object map (sub-index s of 0x8000 and 0x8005 to image words).
std::vector<Obj> fiveInOneOrder() {
    std::vector<Obj> o;
    const auto main = [&o](int s) {
        int w;
        if (s <= 21)
            w = 17 * ((s - 1) / 7) + (s - 1) % 7;
        else if (s <= 36)
            w = 51 + (s - 22);
        else if (s <= 114)
            w = 66 + 20 * ((s - 37) / 13) + (s - 37) % 13;
        else if (s <= 138)
            w = s + 71;
        else if (s <= 140)
            w = s + 72;
        else
            w = s + 71;
        o.push_back({0x8000, static_cast<std::uint8_t>(s), w});
    };
    const auto sphere = [&o](int s) {
        int w;
        if (s <= 30)
            w = 17 * ((s - 1) / 10) + 7 + (s - 1) % 10;
        else if (s <= 36)
            w = 85 + 20 * (s - 31);
        else if (s == 37)
            w = 210;
        else
            w = 79 + 20 * ((s - 38) / 6) + (s - 38) % 6;
        o.push_back({0x8005, static_cast<std::uint8_t>(s), w});
    };
    for (int s = 1; s <= 114; ++s) main(s);  // TCPs, orientation zones, zones
    for (int s = 115; s <= 140; ++s) main(s);
    for (int s = 142; s <= 175; ++s) main(s);
    for (int j = 0; j < 7; ++j) {
        for (int k = 0; k < 4; ++k) main(176 + 4 * j + k);
        for (int k = 0; k < 2; ++k) main(205 + 2 * j + k);
        for (int k = 0; k < 2; ++k) main(221 + 2 * j + k);
    }
    main(204);
    main(219);
    main(220);
    for (int s = 235; s <= 254; ++s) main(s);
    for (int first : {1, 3, 5}) {
        const int n = first == 5 ? 6 : 2;
        for (int t = 0; t < 3; ++t)
            for (int k = 0; k < n; ++k) sphere(first + 10 * t + k);
    }
    for (int s = 31; s <= 73; ++s) sphere(s);
    return o;
}

// The legacy transfer order: six row objects, the checksum word apart.
std::vector<Obj> legacyOrder() {
    struct Row {
        std::uint16_t index;
        int count;
        int firstWord;
    };
    const Row rows[] = {{0x8000, 24, 0},  {0x8001, 24, 24}, {0x8002, 21, 48},
                        {0x8003, 14, 72}, {0x8004, 21, 96}, {0x8005, 14, 120}};
    std::vector<Obj> o;
    for (const Row& r : rows)
        for (int n = 1; n <= r.count; ++n) o.push_back({r.index, static_cast<std::uint8_t>(n), r.firstWord + n - 1});
    return o;
}

// A ready record with a different value in most fields, so that a word sent
// from the wrong place shows.
SafetyFunctionParams5in1::SafetyConfigParam distinctFiveInOne() {
    SafetyFunctionParams5in1::SafetyConfigParam c;
    double v = 0.0;
    const auto next = [&v] { return v += 0.125; };
    int n = 0;
    for (auto& t : c.tcp_offset) {
        for (double& x : t.xyz) x = next();
        for (double& x : t.rpy) x = next();
        t.radius = next();
        for (auto& s : t.sphere) {
            s.active = true;
            s.radius = next();
            for (double& x : s.bias) x = next();
        }
    }
    for (auto& z : c.safety_orientation_zone) {
        for (double& x : z.ijk) x = next();
        z.range = next();
        z.action = ++n;
    }
    for (auto& z : c.safety_zone) {
        z.type = ++n;
        for (double& x : z.param) x = next();
        z.tolerance = next();
        z.action = ++n;
        z.elbow_enable = true;
        z.elbow_radius = next();
        for (double& x : z.ref_coord) x = next();
        z.active_option = ++n;
    }
    for (int j = 0; j < 6; ++j) c.home_joint_position[j] = next();
    c.home_tolerance = next();
    c.safety_3_position_enable_output = 3;
    for (auto& j : c.joint_pos) {
        j.min_normal = -next();
        j.min_reduce = -next();
        j.max_normal = next();
        j.max_reduce = next();
    }
    c.joint_pos_limit_tolerance = next();
    for (auto& j : c.joint_speed) {
        j.normal = next();
        j.reduce = next();
    }
    c.joint_speed_limit_tolerance = next();
    c.joint_speed_limit_window = next();
    for (auto& j : c.joint_torque) {
        j.normal = next();
        j.reduce = next();
    }
    c.joint_torque_limit_tolerance = next();
    c.joint_torque_limit_window = next();
    return c;
}

class ConfigTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint16_t index = 0x8000; index <= 0x8005; ++index)
            for (int sub = 1; sub <= 0xFF; ++sub) mailbox.define(index, static_cast<std::uint8_t>(sub));
        fiveParams.setSafetyConfigParamsReady(distinctFiveInOne());
        five.setSafetyFunctionParam(&fiveParams);
        SafetyFunctionParamsOld::SafetyConfigParam legacy;
        legacy.tcp_xyz[0] = {0.125, -0.25, 0.5};
        legacy.normal_monitor.max_tcp_speed = 1.25;
        legacy.reduce_monitor.joint_force_limit[5] = 37.5;
        oldParams.setSafetyConfigParams(legacy);
        old.setSafetyFunctionParam(&oldParams);
    }
    // Downloads with the line the download prints taken off standard output.
    std::string download(SafetyControl& control, int& rc) {
        testing::internal::CaptureStdout();
        rc = control.safetyConfigParamDownload();
        return testing::internal::GetCapturedStdout();
    }

    brix::test::MailboxBoard mailbox;
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    SafetyControl5in1 five{&fiveImage.board, kCycle};
    SafetyControlOld old{&oldImage.board};
    SafetyFunctionParams5in1 fiveParams;
    SafetyFunctionParamsOld oldParams;
};

TEST_F(ConfigTransferTest, FiveInOneDownloadSendsEveryDataWordOnceThenItsOwnCrc) {
    int rc = -1;
    download(five, rc);
    ASSERT_EQ(rc, 0);
    const std::int32_t* image = fiveParams.getSafetyCrcParams();
    // Packed first, with the image's own checksum.
    EXPECT_EQ(image[326], safetytest::referenceWordCrc16(image, 326, kBaad));

    const std::vector<Obj> order = fiveInOneOrder();
    ASSERT_EQ(order.size(), 326u);
    ASSERT_EQ(mailbox.writes.size(), 327u);
    std::set<int> words;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Obj& o = order[i];
        EXPECT_EQ(mailbox.writes[i], (Access{o.index, o.sub, static_cast<std::uint32_t>(image[o.word])}))
            << "object " << i << " word " << o.word;
        words.insert(o.word);
    }
    // Every data word exactly once, the checksum word never.
    EXPECT_EQ(words.size(), 326u);
    EXPECT_EQ(*words.rbegin(), 325);
    EXPECT_EQ(mailbox.writes.back(), (Access{0x8000, 0xFF, safetytest::referenceWordCrc16(image, 326, kAc9a)}));
    const auto sub141 = std::count_if(mailbox.writes.begin(), mailbox.writes.end(),
                                      [](const Access& a) { return a.index == 0x8000 && a.subIndex == 141; });
    EXPECT_EQ(sub141, 0);
}

TEST_F(ConfigTransferTest, FiveInOneUploadPutsEachObjectIntoItsWord) {
    const std::vector<Obj> order = fiveInOneOrder();
    SafetyFunctionParams5in1::SafetyCrcCheckParam board{};
    for (const Obj& o : order) {
        const std::uint32_t value = (std::uint32_t{o.index} << 8) | o.sub;
        mailbox.define(o.index, o.sub, value);
        board[o.word] = static_cast<std::int32_t>(value);
    }
    // The board reports the image's own checksum of what it holds.
    mailbox.define(0x8000, 0xFF, safetytest::referenceWordCrc16(board.data(), 326, kBaad));
    EXPECT_EQ(five.safetyConfigParamUpload(), 0);
    const std::int32_t* image = fiveParams.getSafetyCrcParams();
    for (const Obj& o : order) EXPECT_EQ(image[o.word], board[o.word]) << "word " << o.word;
    EXPECT_EQ(mailbox.reads.size(), 327u);
    EXPECT_EQ(mailbox.reads.back(), (Access{0x8000, 0xFF, 0}));

    // One changed object no longer matches the checksum.
    mailbox.define(0x8005, 37, 1);
    EXPECT_EQ(five.safetyConfigParamUpload(), kCrcMismatch);
}

TEST_F(ConfigTransferTest, FiveInOneReadBackComparesTheImageChecksum) {
    int rc = -1;
    download(five, rc);
    ASSERT_EQ(rc, 0);
    const SafetyFunctionParams5in1::SafetyConfigParam sent = fiveParams.getSafetyConfigParamsReady();
    const std::uint16_t imageCrc = static_cast<std::uint16_t>(fiveParams.getSafetyCrcParams()[326]);

    const std::uint16_t sentCrc = static_cast<std::uint16_t>(mailbox.value(0x8000, 0xFF));
    ASSERT_EQ(sentCrc, safetytest::referenceWordCrc16(fiveParams.getSafetyCrcParams(), 326, kAc9a));
    ASSERT_NE(sentCrc, imageCrc);

    // A correct board reports either the checksum the download wrote or the
    // image's own over what it holds; anything else, or either checksum over
    // data that changed on the board, is refused.
    struct Case {
        const char* name;
        std::uint32_t reported;
        bool changedObject;
        int result;
    };
    const Case cases[] = {
        {"download's checksum", sentCrc, false, 0},
        {"image's checksum", imageCrc, false, 0},
        {"neither", static_cast<std::uint16_t>(imageCrc ^ sentCrc ^ 0x5A5Au), false, kCrcMismatch},
        {"download's checksum, a word changed", sentCrc, true, kCrcMismatch},
        {"image's checksum, a word changed", imageCrc, true, kCrcMismatch},
    };
    const std::uint32_t heldOutput = mailbox.value(0x8005, 37);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mailbox.define(0x8005, 37, c.changedObject ? heldOutput + 1 : heldOutput);
        mailbox.define(0x8000, 0xFF, c.reported);
        EXPECT_EQ(five.safetyConfigParamUpload(), c.result);
    }

    mailbox.define(0x8005, 37, heldOutput);
    mailbox.define(0x8000, 0xFF, sentCrc);
    fiveParams.setSafetyConfigParamsReady(SafetyFunctionParams5in1::SafetyConfigParam{});
    EXPECT_EQ(five.safetyConfigParamUpload(), 0);
    const auto& back = fiveParams.getSafetyConfigParamsReady();
    EXPECT_EQ(back.tcp_offset[2].sphere[1].bias, sent.tcp_offset[2].sphere[1].bias);
    EXPECT_EQ(back.safety_zone[5].ref_coord, sent.safety_zone[5].ref_coord);
    EXPECT_EQ(back.safety_zone[3].active_option, sent.safety_zone[3].active_option);
    EXPECT_EQ(back.joint_torque[6].reduce, sent.joint_torque[6].reduce);
    EXPECT_EQ(back.safety_3_position_enable_output, 3);
    EXPECT_EQ(back.checksum, imageCrc);
}

TEST_F(ConfigTransferTest, LegacyDownloadSendsTheRowsThenTheChecksumWord) {
    int rc = -1;
    const std::string out = download(old, rc);
    ASSERT_EQ(rc, 0);
    const std::int32_t* image = oldParams.getSafetyCrcParams();
    const std::uint16_t crc = safetytest::referenceWordCrc16(image, 143, kAc9a);
    EXPECT_EQ(image[143], static_cast<std::int32_t>(crc) * 10000);

    std::vector<Access> expected;
    for (const Obj& o : legacyOrder())
        expected.push_back({o.index, o.sub, static_cast<std::uint32_t>(image[o.word])});
    expected.push_back({0x8005, 24, static_cast<std::uint32_t>(image[143])});
    EXPECT_EQ(mailbox.writes.size(), 119u);
    EXPECT_EQ(mailbox.writes, expected);
    EXPECT_EQ(out, "download crc: " + std::to_string(image[143]) + "\n");
    // The first word is the first TCP's x, 0.125 m.
    EXPECT_EQ(mailbox.value(0x8000, 1), 1250u);
}

TEST_F(ConfigTransferTest, LegacyUploadReadsTheRowsAndTakesTheChecksumUnscaled) {
    oldParams.configParamsTrans();
    SafetyFunctionParamsOld::SafetyCrcCheckParam before{};
    std::copy(oldParams.getSafetyCrcParams(), oldParams.getSafetyCrcParams() + 144, before.begin());
    const std::vector<Obj> order = legacyOrder();
    for (const Obj& o : order) mailbox.define(o.index, o.sub, static_cast<std::uint32_t>(o.word) * 10);
    mailbox.define(0x8005, 24, 4660);

    EXPECT_EQ(old.safetyConfigParamUpload(), 0);
    const std::int32_t* image = oldParams.getSafetyCrcParams();
    for (const Obj& o : order) EXPECT_EQ(image[o.word], o.word * 10) << "word " << o.word;
    EXPECT_EQ(image[143], 46600000);
    EXPECT_EQ(oldParams.getSafetyConfigParams().checksum, 4660);
    // Words without an object keep what they held.
    for (int w : {69, 71, 86, 95, 117, 119, 134, 142}) EXPECT_EQ(image[w], before[w]) << "word " << w;
    // The record took the uploaded words: word 0 is the first TCP's x.
    EXPECT_DOUBLE_EQ(oldParams.getSafetyConfigParams().tcp_xyz[0][0], 0.0);
    EXPECT_DOUBLE_EQ(oldParams.getSafetyConfigParams().tcp_xyz[0][1], 0.001);
    EXPECT_EQ(mailbox.reads.size(), 119u);
}

// A board that refuses or lacks an object ends the transfer there with the
// transfer's error; an upload that fails leaves the record as it was.
TEST(ConfigTransferFailureTest, FailingObjectEndsTheTransfer) {
    struct Case {
        const char* name;
        bool fiveInOne;
        bool upload;
        std::uint16_t index;
        std::uint8_t sub;
        bool missing;  // not held by the board, else it refuses writes
        std::uint32_t rc;
        std::size_t requests;  // the failing one included
    };
    const Case cases[] = {
        {"5-in-1 download first object", true, false, 0x8000, 1, false, ecresult::kSdoAbort, 1},
        {"5-in-1 download crc", true, false, 0x8000, 0xFF, false, ecresult::kSdoAbort, 327},
        {"5-in-1 upload first object", true, true, 0x8000, 1, true, ecresult::kGenericError, 1},
        {"5-in-1 upload crc", true, true, 0x8000, 0xFF, true, ecresult::kGenericError, 327},
        {"legacy download first object", false, false, 0x8000, 1, false, ecresult::kSdoAbort, 1},
        {"legacy download missing row", false, false, 0x8003, 1, true, ecresult::kNotFound, 70},
        {"legacy download checksum", false, false, 0x8005, 24, false, ecresult::kSdoAbort, 119},
        {"legacy upload first object", false, true, 0x8000, 1, true, ecresult::kGenericError, 1},
        {"legacy upload checksum", false, true, 0x8005, 24, true, ecresult::kGenericError, 119},
    };
    for (const Case& c : cases) {
        brix::test::MailboxBoard mailbox;
        for (std::uint16_t index = 0x8000; index <= 0x8005; ++index)
            for (int sub = 1; sub <= 0xFF; ++sub) {
                const bool failing = index == c.index && sub == c.sub;
                if (failing && c.missing) continue;
                mailbox.define(index, static_cast<std::uint8_t>(sub), 0, !failing);
            }
        BoardImage<SafetyBoard5in1> fiveImage;
        BoardImage<SafetyBoard> oldImage;
        SafetyControl5in1 five(&fiveImage.board, kCycle);
        SafetyControlOld old(&oldImage.board);
        SafetyFunctionParams5in1 fiveParams;
        fiveParams.setSafetyConfigParamsReady(distinctFiveInOne());
        fiveParams.configParamsTrans();
        SafetyFunctionParamsOld oldParams;
        oldParams.getSafetyConfigParams().tcp_xyz[0][0] = 0.125;
        oldParams.configParamsTrans();
        five.setSafetyFunctionParam(&fiveParams);
        old.setSafetyFunctionParam(&oldParams);
        SafetyControl& control = c.fiveInOne ? static_cast<SafetyControl&>(five) : old;

        testing::internal::CaptureStdout();
        const int rc = c.upload ? control.safetyConfigParamUpload() : control.safetyConfigParamDownload();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(static_cast<std::uint32_t>(rc), c.rc) << c.name;
        EXPECT_EQ((c.upload ? mailbox.reads : mailbox.writes).size(), c.requests) << c.name;
        if (c.upload) {
            // Nothing unpacked: the board holds zeros everywhere.
            EXPECT_EQ(fiveParams.getSafetyConfigParamsReady().tcp_offset[0].xyz[0], 0.125) << c.name;
            EXPECT_EQ(oldParams.getSafetyConfigParams().tcp_xyz[0][0], 0.125) << c.name;
        }
    }
}

TEST(ConfigTransferTimeoutTest, SilentBoardEndsWithTheTransferTimeout) {
    brix::test::MailboxBoard mailbox(true, 100000);
    mailbox.define(0x8000, 1);
    BoardImage<SafetyBoard5in1> image;
    SafetyControl5in1 five(&image.board, kCycle);
    SafetyFunctionParams5in1 params;
    five.setSafetyFunctionParam(&params);
    EXPECT_EQ(static_cast<std::uint32_t>(five.safetyConfigParamDownload()), ecresult::kTimeout);
    EXPECT_EQ(static_cast<std::uint32_t>(five.safetyConfigParamUpload()), ecresult::kGenericError);
}

// No bound board: the image is packed and nothing is sent or read.
TEST(ConfigTransferUnboundTest, PacksWithoutTransfer) {
    brix::test::MailboxBoard mailbox;
    mailbox.define(0x8000, 1);
    BoardImage<SafetyBoard5in1> fiveImage(false);
    BoardImage<SafetyBoard> oldImage(false);
    SafetyControl5in1 five(&fiveImage.board, kCycle);
    SafetyControlOld old(&oldImage.board);
    SafetyFunctionParams5in1 fiveParams;
    SafetyFunctionParamsOld oldParams;
    five.setSafetyFunctionParam(&fiveParams);
    old.setSafetyFunctionParam(&oldParams);

    EXPECT_EQ(five.safetyConfigParamDownload(), 0);
    EXPECT_EQ(old.safetyConfigParamDownload(), 0);
    const std::int32_t* fiveWords = fiveParams.getSafetyCrcParams();
    EXPECT_EQ(fiveWords[326], safetytest::referenceWordCrc16(fiveWords, 326, kBaad));
    const std::int32_t* oldWords = oldParams.getSafetyCrcParams();
    EXPECT_EQ(oldWords[143], safetytest::referenceWordCrc16(oldWords, 143, kAc9a) * 10000);
    EXPECT_EQ(five.safetyConfigParamUpload(), 0);
    EXPECT_EQ(old.safetyConfigParamUpload(), 0);
    // The 5-in-1 upload still checks the image it holds.
    fiveParams.getSafetyCrcParams()[5] += 1;
    EXPECT_EQ(five.safetyConfigParamUpload(), kCrcMismatch);
    EXPECT_TRUE(mailbox.writes.empty());
    EXPECT_TRUE(mailbox.reads.empty());
}

TEST(ConfigTransferReduceTest, PacksAndChecksTheImageOnly) {
    ReduceImage image;
    SafetyControlReduce reduce(&image.board, kCycle);
    SafetyFunctionParams5in1 params;
    auto ready = params.getSafetyConfigParamsReady();
    ready.tcp_offset[0].xyz[0] = 0.125;
    params.setSafetyConfigParamsReady(ready);
    reduce.setSafetyFunctionParam(&params);

    testing::internal::CaptureStdout();
    EXPECT_EQ(reduce.safetyConfigParamDownload(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::int32_t* words = params.getSafetyCrcParams();
    EXPECT_EQ(words[0], 1250);
    const std::uint16_t crc = safetytest::referenceWordCrc16(words, 326, kBaad);
    EXPECT_EQ(words[326], crc);
    EXPECT_EQ(out, "download crc: " + std::to_string(crc) + "\n");
    EXPECT_EQ(reduce.safetyConfigParamUpload(), 0);
    params.getSafetyCrcParams()[0] = 1251;
    EXPECT_EQ(reduce.safetyConfigParamUpload(), kCrcMismatch);
}

TEST(ConfigTransferWithoutParamsTest, NothingToSendWithoutAParameterObject) {
    BoardImage<SafetyBoard5in1> fiveImage;
    BoardImage<SafetyBoard> oldImage;
    ReduceImage reduceImage;
    SafetyControl5in1 five(&fiveImage.board, kCycle);
    SafetyControlOld old(&oldImage.board);
    SafetyControlReduce reduce(&reduceImage.board, kCycle);
    for (SafetyControl* c : {static_cast<SafetyControl*>(&five), static_cast<SafetyControl*>(&old),
                             static_cast<SafetyControl*>(&reduce)}) {
        EXPECT_EQ(c->safetyConfigParamDownload(), SafetyControl::kNoParameters);
        EXPECT_EQ(c->safetyConfigParamUpload(), SafetyControl::kNoParameters);
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
