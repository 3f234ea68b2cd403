/*
 * Builds point lists as JSON request text, feeds them to the calibration task and checks the
 * six-number base pose, the task state and the JSON reply. The points read by the first robot are
 * computed from those of the second with a known pose, so a fit that works must give that pose
 * back. Each request goes through fromString, then usually checkValid, then run, and the outcome
 * is read from the task and from the process-wide error queue. The last test covers the task that
 * installs such a pose, which has to reach the global value and the project settings together or
 * neither of them.
 */
#include "control/task/sync/SyncMoveCalibTask.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "common/JsonParse.h"
#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/task/sync/SetSyncMoveCalibTask.h"
#include "mbl/Constants.h"

namespace rc::control {
namespace {

using Point = SyncMoveCalibTask::Point;

// The second robot's base seen from the first: 0.5 m, -0.2 m, 0.1 m and
// roll 5, pitch 10, yaw 30 degrees (R = Rz Ry Rx).
using v::mbl::deg2rad;
// These six numbers are both the input of transform() and the expected result of the fit, in the
// same order and units: metres first, then roll, pitch and yaw in radians.
const std::array<double, 6> kBasePose = {0.5, -0.2, 0.1, 5 * deg2rad, 10 * deg2rad, 30 * deg2rad};

// a = R b + t, written out from the angles.
Point transform(const Point& b) {
    const double cx = std::cos(kBasePose[3]), sx = std::sin(kBasePose[3]);
    const double cy = std::cos(kBasePose[4]), sy = std::sin(kBasePose[4]);
    const double cz = std::cos(kBasePose[5]), sz = std::sin(kBasePose[5]);
    // The rows are the product Rz Ry Rx multiplied out, so the angle order must stay in step with
    // the pose convention of the task. For b = (0.40, 0.00, 0.10) the last row gives -0.1736 *
    // 0.40 + 0.9811 * 0.10 + 0.1, which makes a[2] about 0.1286.
    const double r[3][3] = {{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx},
                            {sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx},
                            {-sy, cy * sx, cy * cx}};
    Point a{};
    for (int i = 0; i < 3; ++i) a[i] = r[i][0] * b[0] + r[i][1] * b[1] + r[i][2] * b[2] + kBasePose[i];
    return a;
}

// Writes the points as a JSON array of arrays. Asking for 2 coordinates drops z, and asking for 4
// wraps round through k % 3 and repeats x, so {0.4, 0, 0.1} becomes
// [0.400000,0.000000,0.100000,0.400000]. That gives points of the wrong length from the same data.
std::string list(const std::vector<Point>& points, int coordinates = 3) {
    std::string out = "[";
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (i) out += ',';
        out += '[';
        for (int k = 0; k < coordinates; ++k) {
            if (k) out += ',';
            out += std::to_string(points[i][static_cast<std::size_t>(k % 3)]);
        }
        out += ']';
    }
    return out + "]";
}

// A list nested `depth` deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Far deeper than a recursive reader's stack: refused as unreadable.
constexpr std::size_t kDeepNesting = 200000;
// What the request's own object and "req" leave of the nesting bound.
constexpr std::size_t kRoomBesideKeys = v::common::kJsonMaxDepth - 2;

// The argument is pasted in as raw JSON, so it may be any value, not just an object. The id 7 is
// what the reply is later checked against.
std::string request(const std::string& req) {
    return R"({"task":"syncMoveCalib","id":7,"req":)" + req + "}";
}

// A well spread tetrahedron (m), read by the second robot.
const std::vector<Point> kSpread = {{0.40, 0.00, 0.10}, {0.40, 0.30, 0.10}, {0.60, 0.10, 0.10}, {0.45, 0.10, 0.35}};

std::vector<Point> readByFirst(const std::vector<Point>& b) {
    std::vector<Point> a;
    for (const Point& p : b) a.push_back(transform(p));
    return a;
}

// Empties the error queue and keeps only the newest detail, or an empty string when nothing was
// queued. Because it drains the queue, it also serves to discard records left by earlier tests.
std::string lastErrorDetail() {
    std::string detail;
    RCError e;
    while (RCError::s_error_list.dequeue(e)) detail = e.detail;
    return detail;
}

TEST(SyncMoveCalibTaskTest, FourSpreadPointsGiveTheBasePose) {
    std::vector<Point> b = kSpread;
    std::vector<Point> a = readByFirst(b);
    // A fifth point is accepted and ignored, however far off it is.
    std::vector<Point> a5 = a, b5 = b;
    // The extra pair does not fit the pose at all: the point at (-3, 0, 1) does not map to (9, 9,
    // 9). If it entered the fit, the result would move far outside the tolerance.
    a5.push_back({9, 9, 9});
    b5.push_back({-3, 0, 1});
    for (bool fifth : {false, true}) {
        SCOPED_TRACE(fifth);
        SyncMoveCalibTask task;
        task.fromString(request(R"({"base_a":)" + list(fifth ? a5 : a) + R"(,"base_b":)" + list(fifth ? b5 : b) + "}"));
        ASSERT_TRUE(task.checkValid());
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Finished);
        // to_string keeps six decimals: micrometres, so the fit agrees to a
        // few of them.
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(task.result[i], kBasePose[i], 2e-5) << i;

        // The pose is checked a second time through the reply text, since the task could hold the
        // right numbers and still serialise them wrongly. The size is asserted before the loop
        // because rapidjson does not allow indexing past the end of an array.
        rapidjson::Document reply;
        reply.Parse(task.toString().c_str());
        ASSERT_TRUE(reply.IsObject());
        EXPECT_EQ(reply["id"].GetInt(), 7);
        EXPECT_TRUE(reply["res"]["success"].GetBool());
        ASSERT_EQ(reply["res"]["value"].Size(), 6u);
        for (rapidjson::SizeType i = 0; i < 6; ++i) EXPECT_NEAR(reply["res"]["value"][i].GetDouble(), kBasePose[i], 2e-5);
    }
}

// Well-formed requests whose geometry cannot be solved must end in Error, which differs from the
// ParameterMismatch given for malformed ones. A null code in a case means that only a positive
// number is demanded, not a particular one.
TEST(SyncMoveCalibTaskTest, UnusablePointsFailWithZerosAndTheCode) {
    struct Case {
        const char* name;
        std::vector<Point> b;
        const char* code;
    };
    // Points 1 and 2 5 mm apart; then four points on one plane.
    const Case cases[] = {
        {"TwoPointsTooClose", {{0.40, 0.00, 0.10}, {0.405, 0.00, 0.10}, {0.60, 0.10, 0.10}, {0.45, 0.10, 0.35}}, "1"},
        {"FourPointsOnAPlane", {{0.40, 0.00, 0.10}, {0.40, 0.30, 0.10}, {0.60, 0.10, 0.10}, {0.55, 0.25, 0.10}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops records from the previous case, so the detail read after the run can only come
        // from this task.
        lastErrorDetail();
        SyncMoveCalibTask task;
        task.fromString(request(R"({"base_a":)" + list(readByFirst(c.b)) + R"(,"base_b":)" + list(c.b) + "}"));
        // Fills the result with ones first, so the zeros expected below prove that the failing run
        // cleared it and did not just leave its initial values.
        task.result.fill(1.0);
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::Error);
        for (double v : task.result) EXPECT_EQ(v, 0.0);
        const std::string detail = lastErrorDetail();
        const std::string prefix = "Calibration calculation fail, code: ";
        // This has to be an assertion that leaves the test: with a shorter detail the substr below
        // would throw, and without digits after the prefix so would stoi.
        ASSERT_EQ(detail.compare(0, prefix.size(), prefix), 0) << detail;
        const int code = std::stoi(detail.substr(prefix.size()));
        if (c.code) {
            EXPECT_EQ(detail.substr(prefix.size()), c.code);
        }
        EXPECT_GT(code, 0);
        rapidjson::Document reply;
        reply.Parse(task.toString().c_str());
        EXPECT_FALSE(reply["res"]["success"].GetBool());
        // The reply repeats the queued detail behind its own prefix, so the text sent back and the
        // error record must be kept the same.
        EXPECT_EQ(std::string(reply["res"]["error"].GetString()), "Dual robot calibration error: " + detail);
    }
}

// Two kinds of refusal are kept apart. Readable JSON of the wrong shape passes fromString and is
// turned down by checkValid and run, while nesting too deep to read makes fromString itself throw.
TEST(SyncMoveCalibTaskTest, RequestsTheCalculationCannotTakeAreRefused) {
    const std::vector<Point> b = kSpread;
    const std::vector<Point> a = readByFirst(b);
    const std::vector<Point> three(a.begin(), a.begin() + 3);
    const std::vector<Point> threeB(b.begin(), b.begin() + 3);
    struct Case {
        const char* name;
        std::string req;
    };
    // The nested cases use up the depth bound exactly: the request object and "req" take two
    // levels, and a list of kRoomBesideKeys fills the rest. NestedPoint gives up one more level
    // because base_a already opens an array around it.
    const Case cases[] = {
        {"ThreePoints", R"({"base_a":)" + list(three) + R"(,"base_b":)" + list(threeB) + "}"},
        {"TwoCoordinates", R"({"base_a":)" + list(a, 2) + R"(,"base_b":)" + list(b, 2) + "}"},
        {"FourCoordinates", R"({"base_a":)" + list(a, 4) + R"(,"base_b":)" + list(b, 4) + "}"},
        {"SecondListShorter", R"({"base_a":)" + list(a) + R"(,"base_b":)" + list(threeB) + "}"},
        {"SecondListMissing", R"({"base_a":)" + list(a) + "}"},
        {"FirstListMissing", R"({"base_b":)" + list(b) + "}"},
        {"TextCoordinate", R"({"base_a":[[0,0,0],[1,0,0],[0,1,0],[0,0,"x"]],"base_b":)" + list(b) + "}"},
        {"NestedFirstList", R"({"base_a":)" + nested(kRoomBesideKeys) + R"(,"base_b":)" + list(b) + "}"},
        {"NestedPoint", R"({"base_a":[)" + nested(kRoomBesideKeys - 1) + R"(],"base_b":)" + list(b) + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncMoveCalibTask task;
        task.fromString(request(c.req));
        EXPECT_FALSE(task.checkValid());
        // Run is called although checkValid said no, since run has to refuse bad input by itself
        // and leave the result at zero.
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), Task::ParameterMismatch);
        for (double v : task.result) EXPECT_EQ(v, 0.0);
    }
    // The three requests put the deep nesting in place of the list, in place of a point, and in
    // place of the whole "req" value.
    for (const std::string& req : {R"({"base_a":)" + nested(kDeepNesting) + R"(,"base_b":)" + list(b) + "}",
                                   R"({"base_a":[)" + nested(kDeepNesting) + R"(],"base_b":)" + list(b) + "}",
                                   nested(kDeepNesting)}) {
        SyncMoveCalibTask task;
        EXPECT_THROW(task.fromString(request(req)), std::logic_error);
    }
}

// Nesting within the bound beside the keys the task reads leaves the
// request as readable as without it.
TEST(SyncMoveCalibTaskTest, NestingBesideThePointsStillCalibrates) {
    const std::vector<Point> b = kSpread;
    const std::vector<Point> a = readByFirst(b);
    SyncMoveCalibTask task;
    // The nested value stands before the two lists, so the reader has to get past it before it
    // reaches the points.
    task.fromString(request(R"({"extra":)" + nested(kRoomBesideKeys) + R"(,"base_a":)" + list(a) + R"(,"base_b":)" +
                            list(b) + "}"));
    EXPECT_TRUE(task.checkValid());
    task.run(nullptr);
    EXPECT_EQ(task.getTaskState(), Task::Finished);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(task.result[k], kBasePose[k], 1e-6);
}

TEST(SyncMoveCalibTaskTest, CopiesShareTheCalibrationObject) {
    SyncMoveCalibTask task;
    auto copy = std::static_pointer_cast<SyncMoveCalibTask>(task.copy());
    EXPECT_EQ(copy->calibration, task.calibration);
    EXPECT_EQ(task.getDescribe(), "SyncMoveCalibTask");
    EXPECT_EQ(task.getSubtaskType(), 2);
}

// An accepted value must end up in both the global and the project settings, and a refused one
// must change neither, so each case checks both places against the same expectation.
TEST(SetSyncMoveCalibTaskTest, InstallsSixNumbersAndRefusesAnythingElse) {
    struct Case {
        const char* name;
        std::string value;
        bool accepted;
        std::array<double, 6> installed;
    };
    const Case cases[] = {
        {"IdentityPose", "[0,0,0,0,0,0]", true, {0, 0, 0, 0, 0, 0}},
        {"IntegersAndReals", "[1,-2,0.5,0.1,0,3]", true, {1, -2, 0.5, 0.1, 0, 3}},
        {"FiveNumbers", "[1,2,3,4,5]", false, {}},
        {"SevenNumbers", "[1,2,3,4,5,6,7]", false, {}},
        {"TextAmongNumbers", "[1,2,3,4,5,\"6\"]", false, {}},
        {"NotAList", "3", false, {}},
        {"NestedAtTheBound", nested(kRoomBesideKeys - 1), false, {}},
        {"NestedValue", "[1,2,3,4,5," + nested(kRoomBesideKeys - 2) + "]", false, {}},
    };
    auto settings = FileSystem::getInstance()->getProjectSetting();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nines differ from every accepted pose in the table, the all-zero one included, so an
        // install that did nothing cannot pass for a successful one.
        const std::array<double, 6> before = {9, 9, 9, 9, 9, 9};
        GlobalValue::s_sync_base_trans = before;
        settings->setSyncMoveCalib(before);
        setSyncMoveCalibTask task;
        task.fromString(std::string(R"({"task":"setSyncMoveCalib","id":1,"req":{"value":)") + c.value + "}}");
        EXPECT_EQ(task.checkValid(), c.accepted);
        task.run(nullptr);
        EXPECT_EQ(task.getTaskState(), c.accepted ? Task::Finished : Task::ParameterMismatch);
        const std::array<double, 6> expected = c.accepted ? c.installed : before;
        EXPECT_EQ(GlobalValue::s_sync_base_trans, expected);
        EXPECT_EQ(settings->getSyncMoveCalib(), expected);
    }
    // The pose is process-wide, so it is set back to zeros for tests that run later in the same
    // process.
    GlobalValue::s_sync_base_trans = {};
}

}  // namespace
}  // namespace rc::control
