// A move the parsers refuse is refused on the 16 ms planning step: its error
// record allocates nothing, in English or translated, and says what the
// language table says, a joined detail being "<detail>,<reason>" cut to 255
// bytes as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "ParseFixture.h"
#include "control/base/LanguageTable.h"
#include "control/task/motion/MoveTasks.h"
#include "kdl/Solver6.h"
#include "kdl/test/IkArms.h"
#include "FileScope.h"

namespace { namespace BRIX_UNITY_ID {

namespace {

using namespace parsetest;
using rc::control::LanguageTable;
using rc::control::MoveData;
using rc::control::MovePose;
using rc::control::RCError;
using rc::control::Task;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The joined detail's buffer, as the parsers always had it.
constexpr std::size_t kJoinedDetailLength = 255;
// The table's own cut of a text.
constexpr std::size_t kTextLength = 511;

// Flange (m) of the last planned point; no tool, no work object.
constexpr double kFlange[3] = {0.5, 0.1, 0.6};

// How the language table is filled for a run.
enum class Language {
    kEnglish,     // empty table
    kTranslated,  // every key of the record translated, too long for a string kept in place
    kLong,        // every key translated to a text beyond the record's and the detail's room
};

std::string translation(const std::string& key, Language language) {
    if (language == Language::kTranslated) return "uebersetzt: " + key;
    return "uebersetzt: " + key + " " + std::string(600, 'x');
}

struct Refusal {
    const char* name;
    std::function<std::shared_ptr<Task>()> make;
    int code;
    const char* message;  // key of the record's message
    const char* detail;   // key of its detail
    // Key of the joined reason; for the unreachable pose, the solver's code
    // as the English record names it (its value is the solver's, shown by
    // the pose parser's own tests).
    const char* reason;
    bool reasonFromRecord;
};

template <class T>
std::function<std::shared_ptr<Task>()> record(void (*set)(MoveData&)) {
    return [set]() {
        auto t = std::make_shared<T>();
        MoveData& d = t->getData();
        d.vel = 0.1;
        d.acc = 1.0;
        d.rad = 0.0;
        d.target_pos = {0.1, 0.2, 0.3, 0, 0, 0};
        d.target_pose = {0.45, 0.1, 0.5, 3.1, 0, 0};
        d.pose_data = {{0.52, 0.1, 0.6, 0, 0, 0}, {0.55, 0.1, 0.6, 0, 0, 0}};
        d.op.start_op.type = 1;
        d.op.start_op.io = 1;
        set(d);
        return t;
    };
}

// A way-point on the start flange pose (m, rad).
MovePose onTheStart() { return {kFlange[0], kFlange[1], kFlange[2], 0, 0, 0}; }

class ParseRefusalTextsTest : public ParseFixture {
protected:
    ParseRefusalTextsTest() : chain(iktest::build(iktest::armA())), arm(chain, 0.004) {
        saved = control->solver;
        control->solver = &arm;
        auto& last = control->out_point;
        for (int c = 0; c < 6; ++c) {
            last.motion.flange_pos(c) = c < 3 ? kFlange[c] : 0.0;
            last.tool_frame(c) = 0.0;
            last.wobj_frame(c) = 0.0;
            last.base_frame(c) = 0.0;
        }
    }
    ~ParseRefusalTextsTest() override {
        control->solver = saved;
        LanguageTable::clear();
    }

    // Hands `task` to the planning step's parse entry and returns the one
    // record raised and the allocations made meanwhile.
    RCError refuse(const std::shared_ptr<Task>& task, int code, std::size_t& allocations) {
        drainErrors();
        int r = 0;
        {
            brix::test::ThreadAllocScope scope;
            r = control->moveTaskInit(task);
            allocations = scope.count();
        }
        EXPECT_EQ(code, r);
        EXPECT_EQ(0, drainOps());
        return onlyError();
    }

    v::kdl::Chain chain;
    v::kdl::Solver6 arm;
    v::kdl::RobotSolver* saved = nullptr;
};

TEST_F(ParseRefusalTextsTest, RefusalsAllocateNothingAndSayWhatTheTableSays) {
    constexpr int kSplineCode = 0x00030004;
    const char* const single = "Single move error";
    const char* const target = "Invalid target pose parameter";
    const char* const speed = "Invalid velocity setting parameter";
    const char* const blend = "Invalid blend radius setting parameter";
    const std::vector<Refusal> cases = {
        {"NaN joint target (number check)", record<rc::control::Movej2Task>([](MoveData& d) { d.target_pos[2] = kNaN; }),
         kSingleMoveCode, single, target, nullptr, false},
        {"endless speed (number check)", record<rc::control::MovejTask>([](MoveData& d) { d.vel = kInf; }),
         kSingleMoveCode, single, speed, nullptr, false},
        {"endless acceleration (number check)", record<rc::control::Movej2Task>([](MoveData& d) { d.acc = -kInf; }),
         kSingleMoveCode, single, "Invalid acceleration setting parameter", nullptr, false},
        {"NaN blend radius (number check)", record<rc::control::MovelTask>([](MoveData& d) { d.rad = kNaN; }),
         kBlendMoveCode, "Blend move error", blend, nullptr, false},
        {"NaN spline way-point (number check)",
         record<rc::control::MoveSPLineTask>([](MoveData& d) { d.pose_data[1][1] = kNaN; }), kSplineCode,
         "Spline move error", "The path input error", nullptr, false},
        {"line speed 5.5 m/s (parser)", record<rc::control::MovelTask>([](MoveData& d) { d.vel = 5.5; }),
         kSingleMoveCode, single, speed, nullptr, false},
        {"line blend radius 50 m (parser)", record<rc::control::MovelTask>([](MoveData& d) { d.rad = 50.0; }),
         kBlendMoveCode, "Blend move error", blend, nullptr, false},
        {"spline way-points on the start (parser)",
         record<rc::control::MoveSPLineTask>([](MoveData& d) { d.pose_data = {onTheStart(), onTheStart()}; }),
         kSplineCode, "Spline move error", "The path input error", "Path points coincide with start points", false},
        {"unreachable pose (inverse kinematics)",
         record<rc::control::MovejPoseTask>([](MoveData& d) {
             d.vel = 40;
             d.acc = 60;
             d.target_pose[0] = 5.0;
         }),
         kSingleMoveCode, single, target, nullptr, true},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The English record first: it names the solver's code where the
        // reason is that code.
        std::string reason = c.reason != nullptr ? c.reason : "";
        for (const Language language : {Language::kEnglish, Language::kTranslated, Language::kLong}) {
            SCOPED_TRACE(language == Language::kEnglish ? "English" : language == Language::kLong ? "long" : "translated");
            LanguageTable::clear();
            if (language != Language::kEnglish) {
                for (const std::string& key : {std::string(c.message), std::string(c.detail), reason})
                    if (!key.empty()) LanguageTable::set(key, translation(key, language));
            }
            const std::shared_ptr<Task> task = c.make();
            std::size_t allocations = 0;
            const RCError e = refuse(task, c.code, allocations);
            EXPECT_EQ(0u, allocations);
            EXPECT_EQ(static_cast<std::uint32_t>(c.code), e.code);
            EXPECT_TRUE(e.window);

            if (language == Language::kEnglish && c.reasonFromRecord) {
                const std::string prefix = std::string(c.detail) + ",0x";
                ASSERT_EQ(0, std::strncmp(prefix.c_str(), e.detail, prefix.size())) << e.detail;
                reason = e.detail + std::strlen(c.detail) + 1;
            }
            // The expected texts, from the table's own lookup.
            const std::string message = LanguageTable::translate(c.message).substr(0, kTextLength);
            std::string detail = LanguageTable::translate(c.detail).substr(0, kTextLength);
            if (!reason.empty())
                detail = (detail + "," + LanguageTable::translate(reason)).substr(0, kJoinedDetailLength);
            EXPECT_EQ(message, e.message);
            EXPECT_EQ(detail, e.detail);
            if (language == Language::kEnglish) {
                EXPECT_STREQ(c.message, e.message);
            } else {
                EXPECT_EQ(0, std::strncmp("uebersetzt: ", e.message, 12)) << e.message;
                EXPECT_EQ(0, std::strncmp("uebersetzt: ", e.detail, 12)) << e.detail;
            }
        }
    }
}

}  // namespace

}}  // namespace BRIX_UNITY_ID, namespace
