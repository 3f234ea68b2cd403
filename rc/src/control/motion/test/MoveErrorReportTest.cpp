// How a planner's error for the executing move becomes the user's error
// record, in normal operation and in recovery: for every path type, which
// planner is asked, the title text (the recovery titles keep their historic
// spelling "Onlne"), the code, the detail's hexadecimal form and the record's
// flags. Each planner carries its own id, so the detail shows which one was
// asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "MoveControlFixture.h"

namespace {

using namespace mctest;

constexpr std::uint32_t kCategory = 3;
constexpr std::uint32_t codeOf(std::uint32_t number) { return kCategory << 16 | number; }

constexpr int kMainId = 0x10ABCDEF;
constexpr int kOnlineId = 0x11FEDCBA;
constexpr int kRecoveryId = 0x10C0FFEE;

// The expected detail texts, written out by hand from the ids above.
constexpr const char* kMainDetail = "0x10ABCDEF";
constexpr const char* kOnlineDetail = "0x11FEDCBA";
constexpr const char* kOnlineDetailLower = "0x11fedcba";
constexpr const char* kRecoveryDetail = "0x10C0FFEE";

constexpr const char* kSingle = "Single move error";
constexpr const char* kSpline = "Spline move error";
constexpr const char* kReplay = "Teach replay error";
constexpr const char* kSjoint = "Sjoint move error";

// One outcome: code 0 and no title means nothing is raised.
struct Outcome {
    std::uint32_t code;
    const char* title;
    const char* detail;
};
constexpr Outcome kNothing{0, nullptr, nullptr};

struct Case {
    const char* name;
    int pathType;
    Outcome normal;
    Outcome recovery;
};

const Case kCases[] = {
    // Single moves of the main (recovery) planner.
    {"linear", 1, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"circular", 2, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"joint", 5, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"linear in TCP or work-object frame", 9, {codeOf(2), kSingle, kMainDetail},
     {codeOf(2), kSingle, kRecoveryDetail}},
    {"type 10", 10, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"circular second form", 11, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"joint second form", 12, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"type 13", 13, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    {"spiral", 17, {codeOf(2), kSingle, kMainDetail}, {codeOf(2), kSingle, kRecoveryDetail}},
    // Single moves in normal operation only.
    {"type 24", 24, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"type 25", 25, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"type 26", 26, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"type 27", 27, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"type 28", 28, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"type 29", 29, {codeOf(2), kSingle, kMainDetail}, kNothing},
    {"fixed move", 31, {codeOf(2), kSingle, kMainDetail}, kNothing},
    // Online moves.
    {"online joint", 19, {codeOf(1), "Online joint move error", kOnlineDetail},
     {codeOf(1), "Onlne joint move error", kOnlineDetail}},
    {"online Cartesian", 18, {codeOf(1), "Online cart move error", kOnlineDetail},
     {codeOf(1), "Onlne cart move error", kOnlineDetail}},
    {"online external-axis jog", 22, {codeOf(1), "Online eaxis move error", kOnlineDetailLower}, kNothing},
    // Spline, teach replay, s-joint.
    {"spline", 4, {codeOf(4), kSpline, kMainDetail}, {codeOf(4), kSpline, kRecoveryDetail}},
    {"joint teach replay", 6, {codeOf(8), kReplay, kMainDetail}, {codeOf(8), kReplay, kRecoveryDetail}},
    {"joint teach replay second form", 20, {codeOf(8), kReplay, kMainDetail},
     {codeOf(8), kReplay, kRecoveryDetail}},
    {"Cartesian teach replay", 21, {codeOf(8), kReplay, kMainDetail}, {codeOf(8), kReplay, kRecoveryDetail}},
    {"s-joint", 7, {codeOf(8), kSjoint, kMainDetail}, {codeOf(8), kSjoint, kRecoveryDetail}},
    // No entry in either table.
    {"type 0", 0, kNothing, kNothing},
    {"type 3", 3, kNothing, kNothing},
    {"type 8", 8, kNothing, kNothing},
    {"type 14", 14, kNothing, kNothing},
    {"type 15", 15, kNothing, kNothing},
    {"type 16", 16, kNothing, kNothing},
    {"type 23", 23, kNothing, kNothing},
    {"type 30", 30, kNothing, kNothing},
    {"just past the type set", 32, kNothing, kNothing},
    {"far past the type set", 63, kNothing, kNothing},
    {"negative", -1, kNothing, kNothing},
};

class MoveErrorReportTest : public MoveControlFixture {
protected:
    MoveErrorReportTest() {
        control->traj_planner->errorId = kMainId;
        control->online_planner->errorId = kOnlineId;
        control->recovery_planner->errorId = kRecoveryId;
    }

    void expectOutcome(const Outcome& want, int got) {
        EXPECT_EQ(static_cast<int>(want.code), got);
        const auto errors = drainErrors();
        if (want.title == nullptr) {
            EXPECT_TRUE(errors.empty());
            return;
        }
        ASSERT_EQ(1u, errors.size());
        const rc::control::RCError& e = errors[0];
        EXPECT_EQ(want.code, e.code);
        EXPECT_EQ(std::string(want.title), e.message);
        EXPECT_EQ(std::string(want.detail), e.detail);
        EXPECT_EQ(std::string(), e.suggestion);
        EXPECT_EQ(rc::control::RCError::STOP, e.event);
        EXPECT_TRUE(e.record);
        EXPECT_TRUE(e.tarFolder);
        EXPECT_TRUE(e.window);
        EXPECT_EQ(0, e.errType);
    }
};

TEST_F(MoveErrorReportTest, NormalOperationReportsByPathType) {
    v::rtl::trajPlanPackage& p = control->cur_package;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        p.path_params.pathType = v::tpl::PathType(c.pathType);
        expectOutcome(c.normal, control->parseMoveError(p));
    }
}

TEST_F(MoveErrorReportTest, RecoveryReportsByPathType) {
    v::rtl::trajPlanPackage& p = control->recovery_package;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        p.path_params.pathType = v::tpl::PathType(c.pathType);
        expectOutcome(c.recovery, control->parseMoveRecoveryError(p));
    }
}

// Each call raises a record of its own: a second failure of the same kind is
// a second record with a later id, not a repeat of the first.
TEST_F(MoveErrorReportTest, EachReportIsANewRecord) {
    v::rtl::trajPlanPackage& p = control->cur_package;
    p.path_params.pathType = v::tpl::PathType(1);
    ASSERT_EQ(static_cast<int>(codeOf(2)), control->parseMoveError(p));
    ASSERT_EQ(static_cast<int>(codeOf(2)), control->parseMoveError(p));
    const auto errors = drainErrors();
    ASSERT_EQ(2u, errors.size());
    EXPECT_LT(errors[0].id, errors[1].id);
}

}  // namespace
