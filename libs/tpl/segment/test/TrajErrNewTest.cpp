/*
 * Checks the packed integer error codes of TrajErrNew in both directions: a table of raw codes is
 * decoded into flags, module, reason and two texts, and setErrorId must build such codes from
 * separate fields. The static detect functions take the code as an argument, while getError, the
 * texts and the flags without an argument read the holder's errorCode, which the table test
 * therefore writes directly.
 */
#include <gtest/gtest.h>

#include "RowName.h"
#include "tpl/segment/TrajErrNew.h"

namespace {

using v::tpl::TrajErrNew;

// One code and what it must decode to. By hex digits, 0x10204b12 holds severity 2, module bits 4,
// sub-module b (11) and reason 1. Module bits 2, 4 and 8 decode to module 1, 2 and 3; no bits give
// 0.
struct CodeRow {
    const char* name;
    int code;
    bool error;
    bool noNeedPlanning;
    int module;
    int reason;
    const char* text;
    const char* detail;
};

class TrajErrCodeTest : public ::testing::TestWithParam<CodeRow> {};

TEST_P(TrajErrCodeTest, DecodesAndNamesTheCode) {
    const CodeRow& row = GetParam();
    TrajErrNew holder;
    holder.errorCode = row.code;
    EXPECT_EQ(holder.getError(), row.code);
    EXPECT_EQ(holder.detectError(), row.error);
    EXPECT_EQ(holder.detectError(row.code), row.error);
    EXPECT_EQ(holder.detectNoNeedPlanning(), row.noNeedPlanning);
    EXPECT_EQ(TrajErrNew::detectErrorModule(row.code), row.module);
    EXPECT_EQ(TrajErrNew::detectErrorReason(row.code), row.reason);
    EXPECT_EQ(holder.strError(), row.text);
    EXPECT_EQ(holder.strDetailError(), row.detail);
}

// The rows sit on the decoder's edges. Module bits 6 contain both 2 and 4 and decode as path;
// severity 3 is an error like 2, severity 1 is not. A reason past its table gets a fallback text,
// a sub-module past its table an empty name, which leaves two spaces in the detail.
INSTANTIATE_TEST_SUITE_P(
    Codes, TrajErrCodeTest,
    ::testing::Values(
        CodeRow{"NothingToPlan", 0x10108030, false, true, 3, 3, "TPL trajectory module no need planning",
                "TPL trajectory module trajectory base no need planning"},
        CodeRow{"MotionLawWithEmptySubModuleName", 0x10204b12, true, false, 2, 1,
                "TPL motion law module input parameter error", "TPL motion law module  input parameter error"},
        CodeRow{"ArcInput", 0x10202210, true, false, 1, 1, "TPL path module input parameter error",
                "TPL path module Arc input parameter error"},
        CodeRow{"PathAndLawBitsDecodeAsPath", 0x10206210, true, false, 1, 1, "TPL path module input parameter error",
                "TPL path module Arc input parameter error"},
        CodeRow{"NoModule", 0x10100030, false, true, 0, 3, "TPL unknow module no need planning",
                "TPL unknow module error"},
        CodeRow{"Zero", 0, false, false, 0, 0, "TPL unknow module unknow error reson", "TPL unknow module error"},
        CodeRow{"NoticeWithInputReason", 0x10102110, false, false, 1, 1, "TPL path module input parameter error",
                "TPL path module Line input parameter error"},
        CodeRow{"SeverityThreeIsAnError", 0x10308020, true, false, 3, 2, "TPL trajectory module calculate failed",
                "TPL trajectory module trajectory base calculate failed"},
        CodeRow{"ReasonBeyondTheTable", 0x101040f0, false, false, 2, 15, "TPL motion law module unknow error type",
                "TPL motion law module OTGStop unknow error type"},
        CodeRow{"TrajectorySubModuleBeyondTheTable", 0x10208c20, true, false, 3, 2,
                "TPL trajectory module calculate failed", "TPL trajectory module  calculate failed"},
        CodeRow{"LastPathSubModule", 0x10202f20, true, false, 1, 2, "TPL path module calculate failed",
                "TPL path module Orientation calculate failed"}),
    tpltest::RowName());

TEST(TrajErrNewTest, SetErrorIdPacksTheFieldsAndClearForgets) {
    TrajErrNew holder;
    EXPECT_EQ(holder.getError(), 0);
    holder.setErrorId(1, 0, 8, 0, 3, 0);
    EXPECT_EQ(holder.getError(), 0x10108030);
    // The second call replaces the whole code: no field of 0x10108030 survives in 0x10204b12.
    holder.setErrorId(2, 0, 4, 11, 1, 2);
    EXPECT_EQ(holder.getError(), 0x10204b12);
    EXPECT_EQ(TrajErrNew::detectErrorMotionSubModule(holder.getError()), 11);
    EXPECT_EQ(TrajErrNew::detectErrorPathSubModule(0x10202210), 2);
    EXPECT_EQ(TrajErrNew::detectErrorTrajectorySubModule(0x10208920), 9);
    holder.clearError();
    EXPECT_EQ(holder.getError(), 0);
    EXPECT_FALSE(holder.detectError());
}

}  // namespace
