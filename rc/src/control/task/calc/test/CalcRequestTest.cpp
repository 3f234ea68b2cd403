// Calculation tasks as the user interface makes them: by name, from requests
// that lack keys, and the small measurement answers against values worked
// out by hand (3-4-5 triangles, rotation angles from the trace of R1^T R2).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/InterferenceZoneSlot.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/calc/ZoneAndMeasureTasks.h"
#include "control/task/calc/PathOffsetCalTask.h"
#include "control/task/calc/PathPoseCalTask.h"
#include "control/task/calc/ReachabilityCheckTask.h"
#include "kdl/ChainIkSolverPos_UR.h"
#include "kdl/Solver6.h"
#include "mbl/Constants.h"
#include "mbl/test/PlainRotation.h"

namespace rc::control {
namespace {

using v::mbl::PI;

using rc::control::test::drainErrors;

// The returned document owns its strings: Parse on a const text copies them, so the string from
// toString may die at the end of that statement. Malformed text does not throw. It leaves a
// document that is no object, and so callers assert IsObject before they index into it. Parse also
// stops at the first raw zero byte, so a name that holds one arrives whole only when the reply
// writes it as an escape.
rapidjson::Document parsedReply(Task& t) {
    rapidjson::Document doc;
    doc.Parse(t.toString().c_str());
    return doc;
}

// The tests share process-wide state: the robot model pointer, the error list, the project's
// settings and the zone slot. The fixture resets the first two around each test. A test that
// touches the settings or the slot puts them in a known state itself.
class CalcRequestTest : public ::testing::Test {
protected:
    // The model pointer is saved before it is cleared, since TearDown has nothing else to restore
    // it from. The drain discards errors raised before the test, which would otherwise be counted
    // as the task's own.
    void SetUp() override {
        TaskBeanFactory::init();
        savedModel_ = GlobalValue::s_robot_model;
        GlobalValue::s_robot_model = nullptr;  // no arm chain: nothing can be solved
        drainErrors();
    }
    // Runs even when an ASSERT has left the test early, so the saved model comes back on that path
    // too. The second drain keeps this test's errors out of whatever runs next in the process.
    void TearDown() override {
        GlobalValue::s_robot_model = savedModel_;
        drainErrors();
    }

    // Takes a task through its whole life on the calling thread: made by the factory, filled from
    // the request, run once. Its state and reply can be checked as soon as this returns. An
    // unknown name gives null. An exception from fromString passes straight through, so a request
    // refused there is never run and the caller gets no task.
    static std::shared_ptr<Task> madeByName(const std::string& name, const std::string& request) {
        std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(name);
        if (!t) return t;
        t->fromString(request);
        t->run(nullptr);
        return t;
    }

    // The project's zone table set to `zones`, and the monitor's slot
    // emptied of what an earlier case left in it.
    static std::shared_ptr<ProjectSetting> zonesAtTheStart(const InterferenceZoneSlot::Table& zones) {
        // Draining after the table is set means that nothing is pending when the case starts, so a
        // later take that answers true can only come from what the case itself did. The result of
        // this take does not matter, because either way the slot is empty afterwards. A null
        // setting is handed on for the caller to assert.
        std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
        if (setting) setting->setInterferenceZoneParam(zones);
        InterferenceZoneSlot::Table left{};
        InterferenceZoneSlot::s_zones.take(left);
        return setting;
    }

    // Not owned. Tests that install a model of their own also read it, to put the old pointer back
    // before their model is destroyed.
    RobotModel* savedModel_ = nullptr;
};

// Every name this family registers, from requests without their keys: each
// ends, and a task that cannot compute from what it was given ends with its
// own error record instead of reading past an empty list. The zone setters
// refuse a "req" that is a list (it would replace zone 1 with an empty one).
TEST_F(CalcRequestTest, EveryNameEndsWithItsAnswerOrItsErrorWhenKeysAreMissing) {
    // One row holds for all request forms of a name. A code of 0 means that the error list must
    // stay empty, and title and reason are then not looked at. A null reason beside a code other
    // than 0, as for calKine, leaves the detail text unchecked.
    struct CalcByNameCase {
        const char* name;
        Task::StateTask state;
        std::uint32_t code;  // 0: nothing raised
        const char* title;
        const char* reason;
        // Rows that leave this out expect a list under "req" to be read like the other forms,
        // without an exception.
        bool listRefused = false;
    } const cases[] = {
        {"calKine", Task::Error, 0x000F000A, "Kinematics calculation error", nullptr},
        {"arcinfocal", Task::Error, 0x000F0023, "Arc information calculation error", "Invalid path type"},
        {"pathPoseCal", Task::Error, 0x000F0023, "Path pose calculation error", "Incorrect path point number"},
        {"pathwaypointcal", Task::Error, 0x000F0023, "Path waypoint calculation error",
         "Incorrect path point number"},
        {"pathOffsetCal", Task::Error, 0x000F0023, "Path offset calculation error", "Incorrect path point number"},
        {"reachabilityCheck", Task::Finished, 0, nullptr, nullptr},
        {"getPausedTargetPosition", Task::Finished, 0, nullptr, nullptr},
        {"calPosDist", Task::Finished, 0, nullptr, nullptr},
        {"calVectorAngle", Task::Finished, 0, nullptr, nullptr},
        {"getPackingPos", Task::Finished, 0, nullptr, nullptr},
        {"setInterferenceZoneParam", Task::Finished, 0, nullptr, nullptr, true},
        {"setSingularityZoneParam", Task::Finished, 0, nullptr, nullptr, true},
        {"checkJointPosWithQnear", Task::Finished, 0, nullptr, nullptr},
        {"verifyJointPos", Task::Finished, 0, nullptr, nullptr},
    };
    constexpr const char* kListReq = R"({"id":7,"task":"%s","req":[]})";
    // The forms go from nothing to nearly nothing: no "req" at all, an empty one, one whose lists
    // are empty or too short (a single point with a single number), and a list where an object
    // belongs. The name of the case replaces %s in each.
    const char* const requests[] = {
        R"({"id":7,"task":"%s"})",
        R"({"id":7,"task":"%s","req":{}})",
        R"({"id":7,"task":"%s","req":{"data":[[1]],"check_point":[],"base":[]}})",
        kListReq,
    };
    for (const CalcByNameCase& c : cases) {
        for (const char* form : requests) {
            char request[256];
            std::snprintf(request, sizeof request, form, c.name);
            SCOPED_TRACE(request);
            // Compares addresses, not text: the array holds the very pointer kListReq, so this
            // picks out the list form without a string comparison. The refusal is an exception out
            // of fromString, so there is no task whose state could be checked, and the loop goes
            // on to the next form.
            if (form == kListReq && c.listRefused) {
                EXPECT_THROW(madeByName(c.name, request), std::logic_error);
                continue;
            }
            const std::shared_ptr<Task> t = madeByName(c.name, request);
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(t->isEnded());
            EXPECT_EQ(t->getTaskState(), c.state);
            // Draining inside the loop ties the records to this one request. Left in the list,
            // they would add up, and the count of exactly one below would fail from the second
            // failing form on.
            const std::vector<RCError> errors = drainErrors();
            if (c.code == 0) {
                EXPECT_TRUE(errors.empty());
                continue;
            }
            // Exactly one record: a task that reported the same failure twice, or raised a
            // follow-up error, fails here. ASSERT rather than EXPECT, because the next lines index
            // element 0.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, c.code);
            EXPECT_STREQ(errors[0].message, c.title);
            if (c.reason != nullptr) { EXPECT_STREQ(errors[0].detail, c.reason); }
        }
    }
}

// Shapes with fixed point counts (line 2, arc 3, corner 3, line-arc 4,
// line-arc-line 5, arc-line-arc 6) given one point fewer refuse the pass and
// answer what they were given.
TEST_F(CalcRequestTest, OffsetShapesShortOfPointsAnswerWhatTheyWereGiven) {
    // Indexed by path_type, 0 to 5. The inner loop runs from no points at all up to one short of
    // the number here, so shape 3 is tried with 0, 1, 2 and 3 points.
    const std::size_t needed[] = {2, 3, 3, 4, 5, 6};
    for (std::int32_t shape = 0; shape < 6; ++shape) {
        for (std::size_t given = 0; given < needed[shape]; ++given) {
            SCOPED_TRACE("shape " + std::to_string(shape) + ", " + std::to_string(given) + " points");
            auto t = std::make_shared<PathOffsetCalTask>();
            t->path_type = shape;
            // The points lie on a parabola: (0, 0), (0.1, 0.02), (0.2, 0.08) and so on. They are
            // distinct and no three are in line, so a line, arc or corner through them would be
            // well defined and the count is the one thing left to refuse.
            for (std::size_t k = 0; k < given; ++k) t->path_points.push_back({0.1 * k, 0.02 * k * k, 0, PI, 0, 0});
            t->path_offset = {0.01, 0.01};
            t->run(nullptr);
            EXPECT_EQ(t->getTaskState(), Task::Error);
            // After a refusal the result is the input, point for point, not an empty or
            // half-offset list. A caller that reads path_result without looking at the state still
            // gets the taught path.
            EXPECT_EQ(t->path_result, t->path_points);
            const std::vector<RCError> errors = drainErrors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_STREQ(errors[0].detail, "Incorrect path point number");
        }
    }
}

using CalcRequestM3 = plainrot::M3;

// Expansion along the first row. For an orthogonal matrix it is +1 for a rotation and -1 when a
// reflection is mixed in; for -I it gives -1.
double calcRequestDeterminant(const CalcRequestM3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A taught tool z exactly against the torch: the pose is turned by half a
// turn about an axis at right angles to it (a proper rotation, never the
// reflection -I, which no roll-pitch-yaw triple can stand for).
TEST_F(CalcRequestTest, ATorchOppositeTheToolZIsReachedByAHalfTurn) {
    // Along x with n = z the path frame is the world's; the torch of work w
    // and travel 0 is Rx(w + pi/2) z = (0, -cos w, -sin w). Each taught tool
    // z-axis, Rx(a) z = (0, -sin a, cos a), points exactly the other way.
    using v::mbl::deg2rad;
    // Poses are x, y, z, then roll, pitch, yaw. The taught roll is the work angle less 90 degrees:
    // work 45 gives roll -45, work 120 gives roll 30, work 90 gives roll 0. In the first case the
    // yaws 0.3 and -0.2 turn the tool about its own z-axis, so they differ between the points
    // without changing where the tool points.
    struct CalcOppositeCase {
        const char* name;
        double work;
        std::vector<PathPoseCalTask::Pose> taught;
    } const cases[] = {
        {"straight down against straight up", 90 * deg2rad, {{0.4, 0, 0.2, 0, 0, 0.3}, {0.5, 0, 0.2, 0, 0, -0.2}}},
        {"tilted", 45 * deg2rad, {{0.4, 0, 0.2, -45 * deg2rad, 0, 0}, {0.5, 0, 0.2, -45 * deg2rad, 0, 0}}},
        {"tilted the other way", 120 * deg2rad,
         {{0.4, 0, 0.2, 30 * deg2rad, 0, 0}, {0.6, 0, 0.2, 30 * deg2rad, 0, 0}}},
    };
    for (const CalcOppositeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected tool z-axis in world coordinates. For work 90 degrees it is (0, 0, -1),
        // against a taught z of (0, 0, 1).
        const std::array<double, 3> torch{0, -std::cos(c.work), -std::sin(c.work)};
        auto t = std::make_shared<PathPoseCalTask>();
        t->path_type = PathPoseCalTask::kLine;
        t->path_points = c.taught;
        // One normal of three numbers for a path of two points. With the path along x it makes the
        // path frame coincide with the world axes, on which the formula for the torch rests.
        t->plane_normals = {0, 0, 1};
        t->work_angle = c.work;
        t->travel_angle = 0;
        t->run(nullptr);
        ASSERT_EQ(t->getTaskState(), Task::Finished);
        ASSERT_EQ(t->result_poses.size(), c.taught.size());
        for (std::size_t i = 0; i < c.taught.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& p = t->result_poses[i];
            // The pass may change the orientation but not the place, so the position is held to a
            // much tighter tolerance than the computed axes below.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.taught[i][k], 1e-12);
            const CalcRequestM3 r = plainrot::rpy(p[3], p[4], p[5]);
            const CalcRequestM3 s = plainrot::rpy(c.taught[i][3], c.taught[i][4], c.taught[i][5]);
            // Column 2 of a rotation matrix is the tool's z-axis seen from the world. This line
            // tests the case table, not the task: if it fails, the taught pose is not opposite the
            // torch and the results that follow say nothing about a half turn.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(s[k][2], -torch[k], 1e-12) << "fixture";
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k][2], torch[k], 1e-9);
            // R S^T is a rotation by pi: symmetric, trace -1, determinant +1,
            // with the taught z-axis among the directions it reverses.
            const CalcRequestM3 turn = plainrot::mul(r, plainrot::transposed(s));
            // The trace of a rotation by t is 1 + 2 cos t, which is -1 exactly at t = pi. The
            // reflection -I would give -3.
            EXPECT_NEAR(turn[0][0] + turn[1][1] + turn[2][2], -1.0, 1e-9);
            EXPECT_NEAR(calcRequestDeterminant(turn), 1.0, 1e-9);
            // A half turn is its own inverse, and the inverse of a rotation is its transpose, so
            // the matrix must equal its transpose. Comparing entries needs no knowledge of which
            // axis the task turned about.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) EXPECT_NEAR(turn[a][b], turn[b][a], 1e-9);
        }
    }
}

// The rows pair ordinary input with lists that are too short, too long or hold text, and each
// still finishes with a distance. By hand: (0.1, 0.2, 0.3) to its negative differs by (0.2, 0.4,
// 0.6), and 0.04 + 0.16 + 0.36 = 0.56 under the root. In the row of three points, 3, 4, 12 against
// the origin gives 13, so neither the 99 nor the third point has entered.
TEST_F(CalcRequestTest, DistanceIsTheStraightLineBetweenTheTwoPoints) {
    struct CalcDistCase {
        const char* data;
        double dist;
    } const cases[] = {
        {"[[0,0,0],[3,4,0]]", 5.0},
        {"[[1,2,3],[1,2,3]]", 0.0},
        {"[[1,-2,2],[0,0,0]]", 3.0},
        {"[[0.1,0.2,0.3],[-0.1,-0.2,-0.3]]", std::sqrt(0.56)},
        {"[[3,4]]", 5.0},                    // the second point missing is the origin
        {"[[3,4,12,99],[0,0,0],[7,7,7]]", 13.0},  // beyond three numbers and two points: unread
        {"[[\"x\",4,0],[0,0,0]]", 4.0},      // not a number: 0
    };
    for (const CalcDistCase& c : cases) {
        SCOPED_TRACE(c.data);
        // The data text goes into the request unparsed, so a row can hold lists of the wrong
        // length or with a string among the numbers.
        const std::string request = std::string(R"({"id":3,"task":"calPosDist","req":{"data":)") + c.data + "}}";
        const std::shared_ptr<Task> t = madeByName("calPosDist", request);
        // Covers two failures at once: dynamic_cast of a null pointer is null, so an unregistered
        // name stops here just as a name bound to another class does.
        ASSERT_NE(dynamic_cast<CalPosDistTask*>(t.get()), nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        const rapidjson::Document reply = parsedReply(*t);
        ASSERT_TRUE(reply.IsObject());
        EXPECT_EQ(reply["id"].GetInt(), 3);
        EXPECT_TRUE(reply["res"]["success"].GetBool());
        EXPECT_NEAR(reply["res"]["dist"].GetDouble(), c.dist, 1e-12);
    }
}

// The expected angle is acos((trace(R1^T R2) - 1) / 2), from matrices
// written out here, always within [0, pi].
TEST_F(CalcRequestTest, AngleIsTheRotationBetweenTheTwoOrientationsWithinHalfATurn) {
    // Both triples are roll, pitch, yaw in radians. From yaw -2.5 to 2.5 is 5 radians, more than
    // pi, so the answer is the shorter way round, 2 pi - 5 or about 1.283. From roll -1.5 to 1.5
    // is 3 radians, still under pi, and stays 3.
    struct CalcAngleCase {
        const char* name;
        std::array<double, 3> first;
        std::array<double, 3> second;
    } const cases[] = {
        {"quarter turn about z", {0, 0, 0}, {0, 0, PI / 2}},
        {"equal", {0.3, -0.2, 1.1}, {0.3, -0.2, 1.1}},
        {"five radians about z is 2 pi - 5 the other way", {0, 0, -2.5}, {0, 0, 2.5}},
        {"three radians about x", {-1.5, 0, 0}, {1.5, 0, 0}},
        {"mixed", {0.4, -0.7, 2.9}, {-2.8, 0.6, -3.0}},
        {"half turn", {0, 0, 0}, {PI, 0, 0}},
    };
    for (const CalcAngleCase& c : cases) {
        SCOPED_TRACE(c.name);
        char request[256];
        // Seventeen significant digits identify a double, so the request carries the same angles
        // that the matrices below are built from. With fewer digits the task and the expected
        // value would start from slightly different orientations.
        std::snprintf(request, sizeof request, R"({"id":4,"task":"calVectorAngle","req":{"data":[[%.17g,%.17g,%.17g],[%.17g,%.17g,%.17g]]}})",
                      c.first[0], c.first[1], c.first[2], c.second[0], c.second[1], c.second[2]);
        const std::shared_ptr<Task> t = madeByName("calVectorAngle", request);
        ASSERT_NE(dynamic_cast<CalVectorAngleTask*>(t.get()), nullptr);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        // The transpose of a rotation is its inverse, so this product is the second orientation
        // seen from the first. Its trace does not depend on the frame in which the two were given.
        const CalcRequestM3 relative = plainrot::mul(plainrot::transposed(plainrot::rpy(c.first[0], c.first[1], c.first[2])),
                                                      plainrot::rpy(c.second[0], c.second[1], c.second[2]));
        const double cosine = (relative[0][0] + relative[1][1] + relative[2][2] - 1.0) / 2.0;
        // Rounding can leave the cosine a hair outside [-1, 1], for instance for two equal
        // orientations, and acos would then give NaN. The clamp keeps the expected value a number.
        const double want = std::acos(std::max(-1.0, std::min(1.0, cosine)));
        const rapidjson::Document reply = parsedReply(*t);
        ASSERT_TRUE(reply.IsObject());
        const double got = reply["res"]["angle"].GetDouble();
        // Looser than the 1e-12 used for distances because acos is steep at its ends: an error of
        // 1e-16 in a cosine near 1 or -1 moves the angle by about 1.4e-8. The equal and half-turn
        // rows sit exactly there.
        EXPECT_NEAR(got, want, 1e-7);
        EXPECT_GE(got, 0.0);
        EXPECT_LE(got, PI + 1e-12);
    }
}

TEST_F(CalcRequestTest, PackingPositionIsTheModelsFirstSixJointsUnconverted) {
    auto model = std::make_unique<RobotModel>();
    // Seven values are given where the reply holds six; the trailing 9.0 must not appear in it.
    // The numbers are distinct, so a joint answered in the wrong place is noticed.
    model->packingPosition = {0.5, -1.25, 2.0, 0.0, 1.5707963, -3.0, 9.0};
    // The model must be in place before the task is made and run, since madeByName does both in
    // one call and the fixture has left the pointer null.
    GlobalValue::s_robot_model = model.get();
    const std::shared_ptr<Task> t = madeByName("getPackingPos", R"({"id":9,"task":"getPackingPos"})");
    ASSERT_NE(dynamic_cast<GetPackingPos*>(t.get()), nullptr);
    EXPECT_EQ(t->getMainTaskType(), 11);
    EXPECT_EQ(t->getSubtaskType(), 46);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    const rapidjson::Document reply = parsedReply(*t);
    ASSERT_TRUE(reply.IsObject());
    const auto& joint = reply["res"]["joint"];
    ASSERT_TRUE(joint.IsArray());
    ASSERT_EQ(joint.Size(), 6u);
    const double want[] = {0.5, -1.25, 2.0, 0.0, 1.5707963, -3.0};
    // The joints come back as the model stores them. A conversion to degrees would turn 0.5 into
    // about 28.6 and fail on the first joint.
    for (rapidjson::SizeType i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(joint[i].GetDouble(), want[i]);
    // The description prints six decimals, so 1.5707963 shows as 1.570796 here although the reply
    // carries it in full.
    EXPECT_EQ(t->getDescribe(), "GetPackingPos:joints:0.500000,-1.250000,2.000000,0.000000,1.570796,-3.000000");
    // Put back here, not left to TearDown, because the local model is destroyed when this body
    // ends and TearDown runs after that.
    GlobalValue::s_robot_model = savedModel_;
}

TEST_F(CalcRequestTest, MeasurementsDescribeTheirDataAndCopyTheirFields) {
    const std::shared_ptr<Task> d =
        madeByName("calPosDist", R"({"id":1,"task":"calPosDist","req":{"data":[[1,2,3],[4,5.5,-6]]}})");
    EXPECT_EQ(d->getDescribe(), "CalPosDistTask:data:{1.000000,2.000000,3.000000},{4.000000,5.500000,-6.000000}");
    EXPECT_EQ(d->getMainTaskType(), 11);
    EXPECT_EQ(d->getSubtaskType(), 62);
    // The distance behind this copy is the root of 9 + 12.25 + 81, about 10.11. It is far from
    // zero, so a copy that dropped the field and kept a zero would be noticed. The casts are to
    // references, which throw on a wrong class instead of giving a null to read through.
    const std::shared_ptr<Task> copied = d->copy();
    EXPECT_DOUBLE_EQ(dynamic_cast<CalPosDistTask&>(*copied).dist, dynamic_cast<CalPosDistTask&>(*d).dist);
    EXPECT_EQ(copied->getDescribe(), d->getDescribe());

    // Only one orientation is sent. The missing second one counts as zeros, as the description
    // shows, so the angle is that between yaw 1 and no turn: 1 radian.
    const std::shared_ptr<Task> a = madeByName("calVectorAngle", R"({"id":2,"task":"calVectorAngle","req":{"data":[[0,0,1]]}})");
    EXPECT_EQ(a->getDescribe(), "CalVectorAngleTask:data:{0.000000,0.000000,1.000000},{0.000000,0.000000,0.000000}");
    EXPECT_EQ(a->getSubtaskType(), 61);
    EXPECT_NEAR(dynamic_cast<CalVectorAngleTask&>(*a).angle, 1.0, 1e-12);
}

// The zone setter replaces one zone of the project's table, keeps the other
// five, and the monitor's table changes only when the monitor takes it.
TEST_F(CalcRequestTest, AZoneReachesTheMonitorWholeThroughTheHandOver) {
    InterferenceZoneSlot::Table before{};
    // Each zone gets a name and an axis number of its own, so a setter that wrote to the wrong
    // place, or shifted the rest of the table, shows up in the comparison further down.
    for (std::size_t i = 0; i < before.size(); ++i) {
        before[i].name = "zone" + std::to_string(i);
        before[i].active = true;
        before[i].type = 1;
        before[i].axis_num = static_cast<std::int32_t>(i);
    }
    const std::shared_ptr<ProjectSetting> setting = zonesAtTheStart(before);
    ASSERT_NE(setting, nullptr);
    // Plays the monitor's own table, which starts out equal to the project's. The slot writes to
    // it only through take.
    InterferenceZoneSlot::Table monitored = before;

    const std::shared_ptr<Task> t = madeByName("setInterferenceZoneParam", R"({"id":5,"task":"setInterferenceZoneParam","req":{
        "index":2,"name":"fixture","active":true,"type":0,
        "zone_para":{"type":1,"zone_coe":[1,2,3,4,5,6,7,8,9.5],"tolerance":0.02,"config":{"ref":"wobj1","param":[0.5,1]}},
        "axis_para":{"num":3,"pos_limit":[-1,1],"tolerance":0.1},
        "eaxis_para":{"name":"track","pos_limit":[0,2],"tolerance":0.01},
        "action":{"hook_io_reg":[3,0],"trig_io_reg":[5,18]},"active_option":1}})");
    ASSERT_NE(dynamic_cast<SetInterferenceZoneParamTask*>(t.get()), nullptr);
    EXPECT_EQ(t->getSubtaskType(), 57);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    EXPECT_EQ(t->getDescribe(),
              "SetInterferenceZoneParametersTask:num:2 name:fixture type:0 space_shape:{type:1 "
              "coe:1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,8.000000,9.500000 "
              "tolerance:0.020000 ref:wobj1 param:0.500000,1.000000}active_option:1 ");

    // Not written in place: the monitor's table is as it was until it takes.
    EXPECT_EQ(monitored[2].name, "zone2");
    // One setting is handed over exactly once: the first take brings the new table and answers
    // true, the second finds nothing new and answers false.
    ASSERT_TRUE(InterferenceZoneSlot::s_zones.take(monitored));
    EXPECT_FALSE(InterferenceZoneSlot::s_zones.take(monitored));
    InterferenceZoneSlot::Table documented{};
    setting->getInterferenceZoneParam(documented);
    // The same checks run over the monitor's table and the one read back from the project, so the
    // two cannot drift apart in any field compared here.
    for (const InterferenceZoneSlot::Table* table : {&monitored, &documented}) {
        for (std::size_t i = 0; i < table->size(); ++i) {
            SCOPED_TRACE(i);
            const InterferenceZone& z = (*table)[i];
            if (i != 2) {
                EXPECT_EQ(z.name, before[i].name);
                EXPECT_EQ(z.axis_num, before[i].axis_num);
                EXPECT_TRUE(z.active);
                continue;
            }
            EXPECT_EQ(z.name, "fixture");
            EXPECT_TRUE(z.active);
            EXPECT_EQ(z.type, 0);
            EXPECT_EQ(z.zone_type, 1);
            EXPECT_EQ(z.zone_coe, (std::array<double, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9.5}));
            EXPECT_DOUBLE_EQ(z.zone_tolerance, 0.02);
            EXPECT_EQ(z.axis_num, 3);
            EXPECT_EQ(z.axis_range, (std::array<double, 2>{-1, 1}));
            EXPECT_EQ(z.eaxis_name, "track");
            EXPECT_EQ(z.eaxis_type, 0);  // no bus axis of that name, and not an axis zone
            // The request groups the registers by role, the zone by signal. From hook [3, 0] and
            // trigger [5, 18] the first entries, 3 and 5, make signals[0], and the 18 belongs to
            // signals[1].
            EXPECT_EQ(z.signals[0].hook, 3);
            EXPECT_EQ(z.signals[0].trigger, 5);
            EXPECT_EQ(z.signals[1].trigger, 18);
            EXPECT_EQ(z.active_option, 1);
        }
    }

    // An index past the table changes nothing and says so.
    const std::shared_ptr<Task> outside =
        madeByName("setInterferenceZoneParam", R"({"id":6,"task":"setInterferenceZoneParam","req":{"index":6,"name":"x"}})");
    // The table has six zones, indexed 0 to 5, so 6 is the first index past it. This refusal comes
    // from run as an error state, not from fromString as an exception, which is why madeByName
    // still returns a task.
    EXPECT_EQ(outside->getTaskState(), Task::Error);
    EXPECT_FALSE(InterferenceZoneSlot::s_zones.take(monitored));
    // The project's settings outlive the test. An empty table keeps these zones away from tests
    // that run later in the same process.
    setting->setInterferenceZoneParam(InterferenceZoneSlot::Table{});
}

// A key of the zone setters given with another kind of value refuses the
// request by name before anything is set: read as 0 the index would replace
// zone 1, and the other keys a shape the page never sent.
TEST_F(CalcRequestTest, ZoneKeysOfAnotherKindAreRefusedByName) {
    InterferenceZoneSlot::Table before{};
    // The name sits in the first zone because that is where an unreadable index taken as 0 would
    // land and overwrite it.
    before[0].name = "kept";
    before[0].active = true;
    const std::shared_ptr<ProjectSetting> setting = zonesAtTheStart(before);
    ASSERT_NE(setting, nullptr);
    InterferenceZoneSlot::Table monitored{};
    // For a nested value the key is the innermost one: a string inside zone_coe is reported as
    // "zone_coe", not as "zone_para". The index rows cover a string, a negative number, a number
    // far beyond any integer type, and null.
    struct Case {
        const char* task;
        const char* req;
        const char* key;
    } const cases[] = {
        {"setInterferenceZoneParam", R"({"index":"1","name":"x"})", "index"},
        {"setInterferenceZoneParam", R"({"index":-1,"name":"x"})", "index"},
        {"setInterferenceZoneParam", R"({"index":1e308,"name":"x"})", "index"},
        {"setInterferenceZoneParam", R"({"index":null,"name":"x"})", "index"},
        {"setInterferenceZoneParam", R"({"index":1,"name":7})", "name"},
        {"setInterferenceZoneParam", R"({"index":1,"active":1})", "active"},
        {"setInterferenceZoneParam", R"({"index":1,"type":"space"})", "type"},
        {"setInterferenceZoneParam", R"({"index":1,"zone_para":[1]})", "zone_para"},
        {"setInterferenceZoneParam", R"({"index":1,"zone_para":{"zone_coe":[1,"2"]}})", "zone_coe"},
        {"setInterferenceZoneParam", R"({"index":1,"axis_para":{"tolerance":"0.1"}})", "tolerance"},
        {"setInterferenceZoneParam", R"({"index":1,"action":{"hook_io_reg":[1.5,2]}})", "hook_io_reg"},
        {"setSingularityZoneParam", R"({"robot6_singular_para":{"wrist_singular_para":"0.1"}})",
         "wrist_singular_para"},
        {"setSingularityZoneParam", R"({"robot6_singular_para":{"elbow_singular_para":[0.1,null]}})",
         "elbow_singular_para"},
    };
    for (const Case& c : cases) {
        const std::string request = std::string(R"({"id":8,"task":")") + c.task + R"(","req":)" + c.req + "}";
        SCOPED_TRACE(request);
        // Made by hand, not through madeByName, because the task must still be at hand after
        // fromString has thrown: its id is checked at the end of the loop body.
        const std::shared_ptr<Task> t = TaskBeanFactory::createTaskByName(c.task);
        ASSERT_NE(t, nullptr);
        try {
            t->fromString(request);
            // Reached only when the request was accepted. It records a failure for this row and
            // lets the others run.
            ADD_FAILURE() << "read";
        } catch (const std::logic_error& e) {
            // rfind with start position 0 can match only at the very beginning, so 0 means that
            // the message opens with the key in double quotes. Finding the key somewhere later in
            // the text would not be enough.
            EXPECT_EQ(std::string(e.what()).rfind(std::string("\"") + c.key + "\"", 0), 0u) << e.what();
        }
        // The request carries id 8, so a task still at 0 shows that nothing of the header was
        // taken over before the refusal.
        EXPECT_EQ(t->getTaskId(), 0) << "the header of a refused request is not applied";
    }
    InterferenceZoneSlot::Table after{};
    setting->getInterferenceZoneParam(after);
    EXPECT_EQ(after[0].name, "kept");
    EXPECT_TRUE(after[0].active);
    // One check after the loop covers the whole list: a table handed over by any of the requests
    // would still be waiting in the slot, since nothing here has taken it.
    EXPECT_FALSE(InterferenceZoneSlot::s_zones.take(monitored));
    setting->setInterferenceZoneParam(InterferenceZoneSlot::Table{});
}

// A zone whose name, reference name or external-axis name holds a zero byte
// is refused with the field that holds it and changes nothing; names that
// hold one in a stored table (written before) read back whole.
TEST_F(CalcRequestTest, ZoneNamesWithAZeroByteAreRefusedAndStoredOnesReadBackWhole) {
    InterferenceZoneSlot::Table before{};
    // The requests below aim at index 1, so this is the zone that an accepted request would
    // overwrite.
    before[1].name = "kept";
    const std::shared_ptr<ProjectSetting> setting = zonesAtTheStart(before);
    ASSERT_NE(setting, nullptr);
    InterferenceZoneSlot::Table monitored{};
    struct Case {
        const char* name;
        const char* ref;
        const char* eaxis;
        const char* reason;
    };
    // The strings are raw, so the backslash sequence reaches the JSON text as an escape, and the
    // zero byte first exists once the parser has decoded it. The escape takes exactly four hex
    // digits: in the third row the final 1 is an ordinary character after the zero byte.
    const Case cases[] = {
        {R"(cell\u0000door)", "world", "", R"("name" holds a zero byte)"},
        {R"(\u0000)", "world", "", R"("name" holds a zero byte)"},
        {"cell door", R"(wobj\u00001)", "", R"("zone_para.config.ref" holds a zero byte)"},
        {"cell door", "world", R"(track\u0000)", R"("eaxis_para.name" holds a zero byte)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string request = std::string(R"({"id":7,"task":"setInterferenceZoneParam","req":{"index":1,"name":")") +
                                    c.name + R"(","active":true,"type":2,"zone_para":{"config":{"ref":")" + c.ref +
                                    R"("}},"eaxis_para":{"name":")" + c.eaxis + R"("}}})";
        const std::shared_ptr<Task> t = madeByName("setInterferenceZoneParam", request);
        // Unlike a value of the wrong kind, a zero byte passes fromString and is refused by run.
        // The task therefore comes back in the error state, with the reason as text in
        // getErrorCode.
        EXPECT_EQ(t->getTaskState(), Task::Error);
        EXPECT_EQ(t->getErrorCode(), c.reason);
        InterferenceZoneSlot::Table after{};
        setting->getInterferenceZoneParam(after);
        EXPECT_EQ(after[1].name, "kept");
        EXPECT_FALSE(InterferenceZoneSlot::s_zones.take(monitored));
    }

    InterferenceZoneSlot::Table stored{};
    // Written straight into the settings, since the setter task would refuse such names. The
    // explicit length matters: built from the literal alone, the string would end at the first
    // zero byte and hold just "a".
    stored[0].name = std::string("a\0b", 3);
    stored[0].ref_frame = std::string("\0w", 2);
    stored[0].eaxis_name = std::string("t\0", 2);
    setting->setInterferenceZoneParam(stored);
    GetInterferenceZoneParamTask get;
    get.run(nullptr);
    const rapidjson::Document reply = parsedReply(get);
    ASSERT_TRUE(reply.IsObject());
    const rapidjson::Value& zone = reply["res"]["param"][0];
    // Uses the stored length. Taking GetString as a C string would cut the name at its zero byte,
    // and the comparison could not tell a whole name from a shortened one.
    const auto whole = [](const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); };
    EXPECT_EQ(whole(zone["name"]), std::string("a\0b", 3));
    EXPECT_EQ(whole(zone["zone_para"]["config"]["ref"]), std::string("\0w", 2));
    EXPECT_EQ(whole(zone["eaxis_para"]["name"]), std::string("t\0", 2));
    setting->setInterferenceZoneParam(InterferenceZoneSlot::Table{});
}

// The zone getter answers the six zones the setters stored, every field
// under its key, for each zone kind; it has no name to be made by and no
// handler takes its type.
TEST_F(CalcRequestTest, TheZoneGetterAnswersTheStoredZones) {
    const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting();
    ASSERT_NE(setting, nullptr);
    InterferenceZoneSlot::Table empty{};
    // Starts from an empty table, because the zones that no request below names are later expected
    // to be empty and inactive.
    setting->setInterferenceZoneParam(empty);
    // Three zones of types 0, 1 and 2 go to the scattered places 0, 3 and 5. An answer that packed
    // the used zones together, or lost their order, would fail.
    const char* requests[] = {
        R"({"id":1,"task":"setInterferenceZoneParam","req":{"index":0,"name":"press","active":true,"type":0,
            "zone_para":{"type":1,"zone_coe":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9],"tolerance":0.02,
                         "config":{"ref":"wobj1","param":[0.5,1.5]}},
            "axis_para":{"num":0,"pos_limit":[0,0],"tolerance":0},"eaxis_para":{"name":"","pos_limit":[0,0],"tolerance":0},
            "action":{"hook_io_reg":[3,0],"trig_io_reg":[5,18]},"active_option":1}})",
        R"({"id":2,"task":"setInterferenceZoneParam","req":{"index":3,"name":"wrist","active":false,"type":1,
            "zone_para":{"type":0,"zone_coe":[0,0,0,0,0,0,0,0,0],"tolerance":0.05,"config":{"ref":"world","param":[0,0]}},
            "axis_para":{"num":5,"pos_limit":[-0.5,0.25],"tolerance":0.01},
            "eaxis_para":{"name":"","pos_limit":[0,0],"tolerance":0},"action":{"hook_io_reg":[0,17],"trig_io_reg":[0,0]}}})",
        R"({"id":3,"task":"setInterferenceZoneParam","req":{"index":5,"name":"track","active":true,"type":2,
            "zone_para":{"type":0,"zone_coe":[0,0,0,0,0,0,0,0,0],"tolerance":0.05,"config":{"ref":"world","param":[0,0]}},
            "axis_para":{"num":0,"pos_limit":[0,0],"tolerance":0},
            "eaxis_para":{"name":"rail","pos_limit":[100,900],"tolerance":2},"action":{"hook_io_reg":[0,0],"trig_io_reg":[1,0]}}})",
    };
    for (const char* r : requests) ASSERT_EQ(madeByName("setInterferenceZoneParam", r)->getTaskState(), Task::Finished);
    InterferenceZoneSlot::Table monitored{};
    // Takes what the three setters handed over, so that no table stays pending for a later test.
    // The content is not looked at here.
    InterferenceZoneSlot::s_zones.take(monitored);

    EXPECT_EQ(TaskBeanFactory::createTaskByName("getInterferenceZoneParam"), nullptr);
    EXPECT_EQ(TaskBeanFactory::createTaskByName("GetInterferenceZoneParamTask"), nullptr);
    // Built directly, since the factory gives null for both spellings above. It has no request to
    // read, so run is all it needs before its reply is parsed.
    GetInterferenceZoneParamTask get;
    EXPECT_EQ(get.getMainTaskType(), 11);
    EXPECT_EQ(get.getSubtaskType(), 58);
    EXPECT_EQ(get.getDescribe(), "GetInterferenceZoneParamTask");
    get.run(nullptr);
    EXPECT_EQ(get.getTaskState(), Task::Finished);
    const rapidjson::Document reply = parsedReply(get);
    ASSERT_TRUE(reply.IsObject());
    const rapidjson::Value& res = reply["res"];
    ASSERT_TRUE(res["param"].IsArray());
    const auto zones = res["param"].GetArray();
    ASSERT_EQ(zones.Size(), 6u);
    // Turns a JSON list into a vector, so that one comparison covers the length as well as the
    // values. GetDouble also accepts whole numbers, which matters for limits such as 100 and 900.
    auto numbers = [](const rapidjson::Value& a) {
        std::vector<double> out;
        for (const rapidjson::Value& v : a.GetArray()) out.push_back(v.GetDouble());
        return out;
    };
    auto ints = [](const rapidjson::Value& a) {
        std::vector<int> out;
        for (const rapidjson::Value& v : a.GetArray()) out.push_back(v.GetInt());
        return out;
    };

    const rapidjson::Value& press = zones[0];
    EXPECT_STREQ(press["name"].GetString(), "press");
    EXPECT_TRUE(press["active"].GetBool());
    EXPECT_EQ(press["type"].GetInt(), 0);
    EXPECT_EQ(numbers(press["zone_para"]["zone_coe"]), (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}));
    EXPECT_EQ(press["zone_para"]["type"].GetInt(), 1);
    EXPECT_DOUBLE_EQ(press["zone_para"]["tolerance"].GetDouble(), 0.02);
    EXPECT_STREQ(press["zone_para"]["config"]["ref"].GetString(), "wobj1");
    // The pair goes in under config.param but comes out under config.pos_limit, so a reply cannot
    // be sent back unchanged as a request.
    EXPECT_EQ(numbers(press["zone_para"]["config"]["pos_limit"]), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(ints(press["action"]["hook_io_reg"]), (std::vector<int>{3, 0}));
    EXPECT_EQ(ints(press["action"]["trig_io_reg"]), (std::vector<int>{5, 18}));
    // The option was set to 1 by the request, yet the answer has no such key. The stored zone
    // keeps it; the getter leaves it out.
    EXPECT_FALSE(press.HasMember("active_option"));

    const rapidjson::Value& wrist = zones[3];
    EXPECT_STREQ(wrist["name"].GetString(), "wrist");
    EXPECT_FALSE(wrist["active"].GetBool());
    EXPECT_EQ(wrist["type"].GetInt(), 1);
    EXPECT_EQ(wrist["axis_para"]["num"].GetInt(), 5);
    EXPECT_EQ(numbers(wrist["axis_para"]["pos_limit"]), (std::vector<double>{-0.5, 0.25}));
    EXPECT_DOUBLE_EQ(wrist["axis_para"]["tolerance"].GetDouble(), 0.01);
    EXPECT_EQ(ints(wrist["action"]["hook_io_reg"]), (std::vector<int>{0, 17}));

    const rapidjson::Value& track = zones[5];
    EXPECT_EQ(track["type"].GetInt(), 2);
    EXPECT_STREQ(track["eaxis_para"]["name"].GetString(), "rail");
    EXPECT_EQ(track["eaxis_para"]["type"].GetInt(), 0);  // no bus axis of that name
    EXPECT_EQ(numbers(track["eaxis_para"]["pos_limit"]), (std::vector<double>{100, 900}));
    EXPECT_DOUBLE_EQ(track["eaxis_para"]["tolerance"].GetDouble(), 2.0);

    // The zones no setter touched answer as empty, inactive zones.
    for (const rapidjson::SizeType i : {1u, 2u, 4u}) {
        EXPECT_STREQ(zones[i]["name"].GetString(), "") << i;
        EXPECT_FALSE(zones[i]["active"].GetBool()) << i;
    }

    // A copy carries the answer.
    const std::shared_ptr<Task> copied = get.copy();
    // Comparing the whole reply text covers the zones along with the header, without listing the
    // fields a second time.
    EXPECT_EQ(copied->toString(), get.toString());
    setting->setInterferenceZoneParam(empty);
}

// Each pair the request names replaces the robot's; the others stay. The
// solvers take millimetres and degrees.
TEST_F(CalcRequestTest, SingularityThresholdsChangeOnlyThePairsNamed) {
    using v::mbl::deg2rad;
    // The pairs are the values expected afterwards, not the ones sent. With "elbow only" the
    // shoulder and wrist columns repeat the starting values set in the loop below.
    struct CalcSingularCase {
        const char* name;
        const char* record;
        RobotMotionPara::Pair shoulder, elbow, wrist;  // m, rad
    } const cases[] = {
        {"shoulder only", R"({"shoulder_singular_para":[0.01,0.08]})", {0.01, 0.08}, {20 * deg2rad, 25 * deg2rad},
         {30 * deg2rad, 35 * deg2rad}},
        {"elbow only", R"({"elbow_singular_para":[0.2,0.3]})", {0.002, 0.02}, {0.2, 0.3}, {30 * deg2rad, 35 * deg2rad}},
        {"all three", R"({"shoulder_singular_para":[0.004,0.04],"elbow_singular_para":[0.1,0.2],"wrist_singular_para":[0.15,0.25]})",
         {0.004, 0.04}, {0.1, 0.2}, {0.15, 0.25}},
        {"none", "{}", {0.002, 0.02}, {20 * deg2rad, 25 * deg2rad}, {30 * deg2rad, 35 * deg2rad}},
    };
    for (const CalcSingularCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = std::make_unique<RobotModel>();
        // Three different starting pairs, so a pair written over the wrong neighbour is noticed.
        // They are set afresh for each case, and what one case changed does not carry into the
        // next.
        model->motionPara.robot6_singular_para = {{0.002, 0.02}, {20 * deg2rad, 25 * deg2rad}, {30 * deg2rad, 35 * deg2rad}};
        GlobalValue::s_robot_model = model.get();
        const std::string request =
            std::string(R"({"id":8,"task":"setSingularityZoneParam","req":{"robot6_singular_para":)") + c.record + "}}";
        const std::shared_ptr<Task> t = madeByName("setSingularityZoneParam", request);
        ASSERT_NE(dynamic_cast<SetSingularityZoneParamTask*>(t.get()), nullptr);
        EXPECT_EQ(t->getSubtaskType(), 87);
        EXPECT_EQ(t->getTaskState(), Task::Finished);
        // A reference into the model beside a copy from the project's settings. The task has to
        // bring both, and the solvers' limits as well, to the same thresholds, so all three are
        // compared below.
        const RobotMotionPara::Robot6Singular_para& got = model->motionPara.robot6_singular_para;
        const RobotMotionPara::Robot6Singular_para stored =
            FileSystem::getInstance()->getProjectSetting()->getRobot6SingularParam();
        for (int k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(got.shoulder_singular_para[k], c.shoulder[k]);
            EXPECT_DOUBLE_EQ(got.elbow_singular_para[k], c.elbow[k]);
            EXPECT_DOUBLE_EQ(got.wrist_singular_para[k], c.wrist[k]);
            EXPECT_DOUBLE_EQ(stored.shoulder_singular_para[k], c.shoulder[k]);
            EXPECT_DOUBLE_EQ(stored.elbow_singular_para[k], c.elbow[k]);
            EXPECT_DOUBLE_EQ(stored.wrist_singular_para[k], c.wrist[k]);
            // The solvers' limits are in other units: 0.01 m must arrive as 10, and 0.2 rad as
            // about 11.46 degrees. The conversion rounds, hence a tolerance here where the stored
            // pairs are compared as equal doubles.
            EXPECT_NEAR(v::kdl::ChainIKSolverPos_UR::shoulder_singular_lim[k].load(), c.shoulder[k] * 1000.0, 1e-9);
            EXPECT_NEAR(v::kdl::ChainIKSolverPos_UR::elbow_singular_lim[k].load(), c.elbow[k] * 180 / PI, 1e-9);
            EXPECT_NEAR(v::kdl::ChainIKSolverPos_UR::wrist_singular_lim[k].load(), c.wrist[k] * 180 / PI, 1e-9);
        }
        // The model belongs to this pass of the loop and is destroyed at its end, so the global
        // pointer must let go of it first.
        GlobalValue::s_robot_model = savedModel_;
    }
    // The solvers' usual thresholds back for what runs after.
    const RobotMotionPara::Robot6Singular_para defaults;
    // The solvers' limits are static members and keep the last case's values after the test ends.
    // The pairs go in the order shoulder, elbow, wrist.
    v::kdl::Solver6::setSingularParameter(
        v::mbl::Vector2{defaults.shoulder_singular_para[0], defaults.shoulder_singular_para[1]},
        v::mbl::Vector2{defaults.elbow_singular_para[0], defaults.elbow_singular_para[1]},
        v::mbl::Vector2{defaults.wrist_singular_para[0], defaults.wrist_singular_para[1]});
    // The project's settings hold a copy of their own, which resetting the solvers does not touch.
    FileSystem::getInstance()->getProjectSetting()->setRobot6SingularParam(defaults);
}

// Two arcs of 0.1 m in the plane z = 0.1 forming an S: the first counter-
// clockwise about (0, 0) from (0.1, 0) to (0, 0.1), the second clockwise
// about (0, 0.2) on to (-0.1, 0.2). Offset 0.01 with the plane normal +z, the
// first (normal +z) moves towards its centre, r = 0.09, the second (normal
// -z) away from its, r = 0.11: the two offset circles, 0.2 apart, touch only
// at (0, 0.09), where the chain must join them.
TEST_F(CalcRequestTest, TwoOffsetArcsOfAChainJoinWhereTheirCirclesMeet) {
    // Sine and cosine of 45 degrees. The middle point of each arc lies halfway along its quarter
    // circle, so both its coordinates are the radius times this, counted from the centre.
    const double h = std::sqrt(0.5);
    const std::vector<PathOffsetCalTask::Pose> taught{
        {0.1, 0, 0.1, PI, 0, 0},          {0.1 * h, 0.1 * h, 0.1, PI, 0, 0},
        {0, 0.1, 0.1, PI, 0, 0},          {-0.1 * h, 0.2 - 0.1 * h, 0.1, PI, 0, 0},
        {-0.1, 0.2, 0.1, PI, 0, 0},
    };
    auto t = std::make_shared<PathOffsetCalTask>();
    t->path_type = PathOffsetCalTask::kChain;
    t->path_points = taught;
    // One entry per segment, not per point. An arc adds a middle and an end point to the point
    // where the previous segment stopped, so two arcs need 1 + 2 + 2 = 5 points, the third being
    // shared.
    t->path_type_list = {PathOffsetCalTask::kChainArc, PathOffsetCalTask::kChainArc};
    t->plane_normals = {0, 0, 1};
    t->path_offset = {0.01, 0};
    t->run(nullptr);
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    // The joint can be had from either circle: 0.09 up from (0, 0), or 0.11 down from (0, 0.2),
    // and both give y = 0.09. The remaining points are the taught ones moved along their own
    // radius to 0.09 or 0.11.
    const std::array<double, 3> want[] = {
        {0.09, 0, 0.1}, {0.09 * h, 0.09 * h, 0.1}, {0, 0.09, 0.1}, {-0.11 * h, 0.2 - 0.11 * h, 0.1}, {-0.11, 0.2, 0.1},
    };
    // The shared point must stay a single point. Two separately offset arcs would each bring an
    // end of their own and make six.
    ASSERT_EQ(t->path_result.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t->path_result[i][k], want[i][k], 1e-6) << i << " " << k;
}

// A line at 45 degrees into a counter-clockwise arc about (0, 0.1) from
// (0, 0): a corner, not a tangent. Offset 0.01 to the left of travel the
// line is y - x = 0.01 sqrt 2 and the arc's circle has r = 0.09; they cross
// near the taught corner where x^2 + (x + 0.01 sqrt 2 - 0.1)^2 = 0.09^2.
TEST_F(CalcRequestTest, AnOffsetLineJoinsAnOffsetArcWhereTheyCross) {
    const double h = std::sqrt(0.5);
    const std::vector<PathOffsetCalTask::Pose> taught{
        {-0.1, -0.1, 0.1, PI, 0, 0},
        {0, 0, 0.1, PI, 0, 0},
        {0.1 * h, 0.1 - 0.1 * h, 0.1, PI, 0, 0},
        {0.1, 0.1, 0.1, PI, 0, 0},
    };
    auto t = std::make_shared<PathOffsetCalTask>();
    t->path_type = PathOffsetCalTask::kChain;
    t->path_points = taught;
    // The line adds one point to the start and the arc two more, which accounts for the four
    // taught points. The second of them is the corner where both meet.
    t->path_type_list = {PathOffsetCalTask::kChainLine, PathOffsetCalTask::kChainArc};
    t->plane_normals = {0, 0, 1};
    t->path_offset = {0.01, 0};
    t->run(nullptr);
    ASSERT_EQ(t->getTaskState(), Task::Finished);
    // Moving a 45 degree line sideways by 0.01 raises it by 0.01 times the root of 2, about
    // 0.01414, when measured along y.
    const double shift = 0.01 * std::sqrt(2.0);
    // 2 x^2 + 2 (shift - 0.1) x + (shift - 0.1)^2 - 0.0081 = 0, the root near 0.
    const double b = 2 * (shift - 0.1), c = (shift - 0.1) * (shift - 0.1) - 0.0081;
    // The quadratic formula with leading coefficient 2, so 4ac is 8c and the divisor is 4. The
    // minus sign picks the root near the taught corner, x about -0.00405 with y about 0.01009. The
    // other root, about 0.0899, is where the line leaves the circle on its far side.
    const double x = (-b - std::sqrt(b * b - 8 * c)) / 4;
    // The start moves by 0.01 along the left normal of the line, (-h, h). The last two points
    // shrink towards the arc's centre (0, 0.1) from radius 0.1 to 0.09, and the second is the
    // crossing worked out above.
    const std::array<double, 3> want[] = {
        {-0.1 - 0.01 * h, -0.1 + 0.01 * h, 0.1}, {x, x + shift, 0.1}, {0.09 * h, 0.1 - 0.09 * h, 0.1}, {0.09, 0.1, 0.1},
    };
    ASSERT_EQ(t->path_result.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(t->path_result[i][k], want[i][k], 1e-6) << i << " " << k;
}

// Without an arm chain no two postures are known to share a configuration;
// the request's arrays give at most ten joints each.
TEST_F(CalcRequestTest, JointConfigurationCheckWithoutAChainAnswersFalse) {
    const std::shared_ptr<Task> t = madeByName(
        "checkJointPosWithQnear",
        R"({"id":2,"task":"checkJointPosWithQnear","req":{"joint_pos":[0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8,0.9,1.0,1.1],"q_near":[0.1]}})");
    // Points into the task held by t, so it stays valid for as long as t does.
    auto* check = dynamic_cast<CheckJointPosWithQnearTask*>(t.get());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(t->getSubtaskType(), 69);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    // Eleven numbers were sent for joint_pos: the tenth, 1.0, is the last one taken and the 1.1 is
    // dropped. For q_near a single number was sent, and the joints after it read as 0.
    EXPECT_DOUBLE_EQ(check->joint_pos[9], 1.0);
    EXPECT_DOUBLE_EQ(check->q_near[0], 0.1);
    EXPECT_DOUBLE_EQ(check->q_near[1], 0.0);
    const rapidjson::Document reply = parsedReply(*t);
    ASSERT_TRUE(reply.IsObject());
    EXPECT_FALSE(reply["res"]["result"].GetBool());
}

// Confirming the joints moved while powered off makes the current ten joint
// positions the reference of the next power-on check and clears the fault.
TEST_F(CalcRequestTest, VerifiedJointsBecomeThePowerOffPositions) {
    auto state = std::make_unique<RobotState>();
    // The positions run from -0.3 upwards in steps of 0.1, a different value for each joint, so
    // swapped joints would be seen.
    for (std::size_t j = 0; j < state->jointPosition.size(); ++j) state->jointPosition[j] = 0.1 * static_cast<double>(j) - 0.3;
    RobotState* savedState = GlobalValue::s_robot_state.load();
    const JointVector savedPositions = GlobalValue::s_power_off_joint_pos;
    GlobalValue::s_robot_state = state.get();
    // 2.0 is none of the positions set above, so a joint that the task failed to copy stands out.
    // The fault flag is raised for the same reason: clearing it must be the task's doing.
    GlobalValue::s_power_off_joint_pos.fill(2.0);
    GlobalValue::s_data_robot.powerOnJointPosFault = true;

    const std::shared_ptr<Task> t = madeByName("verifyJointPos", R"({"id":1,"task":"verifyJointPos"})");
    ASSERT_NE(dynamic_cast<VerifyJointPosTask*>(t.get()), nullptr);
    EXPECT_EQ(t->getSubtaskType(), 16);
    EXPECT_EQ(t->getTaskState(), Task::Finished);
    for (std::size_t j = 0; j < state->jointPosition.size(); ++j)
        EXPECT_DOUBLE_EQ(GlobalValue::s_power_off_joint_pos[j], 0.1 * static_cast<double>(j) - 0.3) << j;
    EXPECT_FALSE(GlobalValue::s_data_robot.powerOnJointPosFault);

    // The global pointer has to leave the local state before that is destroyed at the end of the
    // body. The fixture looks after the robot model alone, so the state, the power-off positions
    // and the fault flag are reset here.
    GlobalValue::s_robot_state = savedState;
    GlobalValue::s_power_off_joint_pos = savedPositions;
    GlobalValue::s_data_robot.powerOnJointPosFault = false;
}

}  // namespace
}  // namespace rc::control
