// The force value request's lists; the tool frame, user frame and
// circle-centre calibrations recovering known frames from points generated
// here (with and without noise) by plain rotation arithmetic of this file;
// the work cell's drawables.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "TempDir.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/image/EAxis_402.h"

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/test/ErrorListDrain.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/System.h"
#include "control/filesystem/Workcell.h"
#include "control/model/EAxisScheme.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/RobotModel.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/force/ForceControlTasks.h"
#include "control/task/force/ForceSensorTasks.h"
#include "control/task/frame/FrameTasks.h"
#include "control/task/frame/QConvTasks.h"
#include "control/task/manage/CoordFrameTasks.h"

namespace rc::control {
namespace {

using CalibSix = std::array<double, 6>;
using CalibVec = std::array<double, 3>;
using CalibRot = std::array<CalibVec, 3>;  // rows

// ---- rotation arithmetic, independent of the libraries under test ----

CalibRot calibRotX(double a) { return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}}; }
// A quarter turn about y takes z onto x: the third column becomes (1, 0, 0). The sign of the sines
// is therefore mirrored compared with the other two matrices.
CalibRot calibRotY(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }
// A quarter turn about z takes x onto y: the first column becomes (0, 1, 0).
CalibRot calibRotZ(double a) { return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}}; }

// The product turns by b first and by a afterwards, so the order of the arguments matters. The
// result has to start at zero because the loop adds into it.
CalibRot calibMul(const CalibRot& a, const CalibRot& b) {
    CalibRot r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}
// Turns a vector from the frame's own coordinates into those the frame is described in.
CalibVec calibApply(const CalibRot& a, const CalibVec& v) {
    CalibVec r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
    return r;
}
// RPY angles about the fixed x, y, z axes: R = Rz(rz) Ry(ry) Rx(rx).
CalibRot calibRpy(double rx, double ry, double rz) { return calibMul(calibRotZ(rz), calibMul(calibRotY(ry), calibRotX(rx))); }
// The inverse of calibRpy, read from the elements that hold a single sine and cosine product. The
// hypotenuse is never negative, which keeps the middle angle within a quarter turn either way; at
// exactly a quarter turn the outer two angles are no longer unique.
CalibVec calibAnglesOf(const CalibRot& r) {
    return {std::atan2(r[2][1], r[2][2]), std::atan2(-r[2][0], std::hypot(r[2][1], r[2][2])), std::atan2(r[1][0], r[0][0])};
}
// For a rotation the transpose is the inverse, which the scheme test uses to go from the base into
// the end frame.
CalibRot calibTransposed(const CalibRot& a) {
    CalibRot r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = a[j][i];
    return r;
}
// Column c is the direction of the frame's axis c (0 is x) seen from outside the frame.
CalibVec calibColumn(const CalibRot& r, int c) { return {r[0][c], r[1][c], r[2][c]}; }
// The factor scales only the second vector; -1 makes it a subtraction and a length makes it a step
// along a unit axis.
CalibVec calibAdd(const CalibVec& a, const CalibVec& b, double s = 1.0) {
    return {a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]};
}
// Gives the six numbers in the order of a request row: x, y, z in metres, then the three angles in
// radians.
CalibSix calibPose(const CalibVec& p, const CalibRot& r) {
    const CalibVec a = calibAnglesOf(r);
    return {p[0], p[1], p[2], a[0], a[1], a[2]};
}
// Largest element difference of two rotations.
double calibRotGap(const CalibRot& a, const CalibRot& b) {
    // Compares matrices instead of angles because two different angle triples can describe one
    // rotation. A small turn shows up at about its size in radians: 0.001 rad about z gives a gap
    // of about 0.001.
    double gap = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) gap = std::max(gap, std::fabs(a[i][j] - b[i][j]));
    return gap;
}

// A fixed pattern of offsets of at most `size` per coordinate, different
// for every point.
CalibVec calibNoise(std::size_t point, double size) {
    // Sines and cosines in place of random numbers make each run identical, and since they stay
    // within 1 no coordinate is moved by more than `size`.
    const double s[3] = {std::sin(1.7 * static_cast<double>(point) + 0.3), std::cos(2.3 * static_cast<double>(point) + 1.1),
                         std::sin(0.9 * static_cast<double>(point) + 2.0)};
    return {size * s[0], size * s[1], size * s[2]};
}

// Writes rows as a JSON list of lists.
std::string calibRowsJson(const std::vector<CalibSix>& rows) {
    std::string out = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        out += r ? ",[" : "[";
        for (std::size_t c = 0; c < 6; ++c) {
            char v[40];
            // Seventeen significant digits bring a double back unchanged, so the text adds no
            // error to tolerances as small as 1e-12. Comma, sign, digits, point and exponent take
            // some 25 characters, well within the buffer.
            std::snprintf(v, sizeof v, "%s%.17g", c ? "," : "", rows[r][c]);
            out += v;
        }
        out += "]";
    }
    return out + "]";
}

// The envelope all tasks here are sent in; `req` has to be JSON already.
std::string calibRequest(const char* task, const std::string& req) {
    return std::string("{\"id\":3,\"task\":\"") + task + "\",\"req\":" + req + "}";
}

using rc::control::test::drainErrors;

// Reply "res" → the six numbers under `key`.
CalibSix calibReplySix(const std::string& reply, const char* key) {
    rapidjson::Document doc;
    doc.Parse(reply.c_str());
    CalibSix out{};
    EXPECT_TRUE(doc.IsObject()) << reply;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and zeros are returned. Those zeros would satisfy a case that expects a zero frame,
    // which is why the explicit failure is needed.
    if (!doc.IsObject() || !doc.HasMember("res") || !doc["res"].HasMember(key)) {
        ADD_FAILURE() << reply;
        return out;
    }
    const rapidjson::Value& a = doc["res"][key];
    EXPECT_EQ(a.Size(), 6u) << reply;
    // Bounded by both sizes, so a list that is too short fails the size check above without being
    // read past its end.
    for (rapidjson::SizeType i = 0; i < 6 && i < a.Size(); ++i) out[i] = a[i].GetDouble();
    return out;
}

// A refused calibration answers the zero frame and zero fit errors, in the
// reply's fixed key order.
void expectZeroCalibrationReply(const std::string& reply) {
    // The text runs to the last closing brace, so it also fixes that nothing follows the average.
    // The values are compared as written, 0.0 and not 0.
    const std::string tail =
        R"("coordinate":[0.0,0.0,0.0,0.0,0.0,0.0],"errorMax":0.0,"errorMin":0.0,"errorAverage":0.0}})";
    // Keeps the subtraction below from wrapping round for a reply shorter than the tail.
    ASSERT_GE(reply.size(), tail.size()) << reply;
    EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail) << reply;
}

// Carries four values under `rpy` where the drawable keeps three, so that the surplus is tested
// along the way. The helper box() swaps the name and the mesh file in this text, so both have to
// stay findable.
constexpr char kDrawableBox[] =
    "{\"name\":\"Box\",\"ref\":{\"name\":\"flange\",\"type\":\"tcp\",\"rpy\":[0,0,1],\"xyz\":[0.1,0,0]},"
    "\"rpy\":[1,2,3,4],\"xyz\":[0.5,0.25,0],\"mesh\":{\"type\":\"stl\",\"file\":\"box.stl\",\"location\":\"local\","
    "\"size\":[1,2,3]},\"material\":{\"type\":\"plain\",\"color\":\"red\"}}";

// Runs the calibration tasks against a robot model of its own and an empty list of external axis
// schemes. Both are reached through globals, so the previous values are saved and put back around
// each test.
class SetupCalibrationTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_model = GlobalValue::s_robot_model.load();
        GlobalValue::s_robot_model = &model;
        saved_schemes = GlobalValue::s_eaxis_scheme_vec;
        GlobalValue::s_eaxis_scheme_vec.clear();
        // Each change of the scheme vector in this file is followed by this publish and the take
        // after it; a change without them would leave the published lists on the earlier schemes.
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        RobotModel::CoordinateRecord record;
        record.tool.coordinate.name = "flange";
        model.coordinate.publish(record);
        TaskBeanFactory::init();
        // Records raised before the test must not count, since many cases expect exactly one or
        // none.
        drainErrors();
    }
    void TearDown() override {
        // The model is a member of the fixture, so the global has to let go of it before the
        // fixture is destroyed.
        GlobalValue::s_robot_model = saved_model;
        GlobalValue::s_eaxis_scheme_vec = saved_schemes;
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        drainErrors();
    }
    // The active tool: pose, and bias (applied in the pose's frame) when on.
    void setTool(const CalibSix& pose, const CalibSix& bias, bool biasOn) {
        // Pose, offset and switch change in a single update. A failed assertion leaves only this
        // helper and the calling test goes on.
        ASSERT_TRUE(model.coordinate.update([&](RobotModel::CoordinateRecord& r) {
            r.tool.coordinate.pose = pose;
            r.tool.coordinate.bias = bias;
            r.tool.coordinate.biasActive = biasOn;
        }));
    }
    // Creates a task by name, reads the request and runs it once; these tasks are expected to be
    // over after one run. The task is returned so that the caller can judge its state and reply,
    // since an Error end is a valid outcome here.
    std::shared_ptr<Task> run(const char* name, const std::string& req) {
        std::shared_ptr<Task> task = TaskBeanFactory::createTaskByName(name);
        EXPECT_TRUE(task) << name;
        task->fromString(calibRequest(name, req));
        task->run(nullptr);
        EXPECT_TRUE(task->isEnded()) << name;
        return task;
    }

    RobotModel model;
    RobotModel* saved_model = nullptr;
    std::vector<std::shared_ptr<EAxisScheme>> saved_schemes;
};

// ---- request reading (every name's rules: task/test/SetupRequestTest) ----

// The force value request takes the first six entries of each list, a
// direction only for the literal true.
TEST_F(SetupCalibrationTasksTest, ForceValueRequestTakesTheFirstSixValues) {
    auto req = [](const char* task, const std::string& r) { return calibRequest(task, r); };
    // What the force value request read.
    auto force = std::dynamic_pointer_cast<FcSetForceValueTask>(TaskBeanFactory::createTaskByName("fcSetForceValue"));
    ASSERT_TRUE(force);
    force->fromString(req("fcSetForceValue", "{\"direction\":[true,1,false,true,\"true\",true,true],\"ref_ft\":[1,-2,3.5,4,5,6,7]}"));
    // The number 1 and the text "true" both read as false, and the seventh value is dropped.
    EXPECT_EQ(force->direction, (std::array<bool, 6>{true, false, false, true, false, true}));
    EXPECT_EQ(force->ref_ft, (CalibSix{1, -2, 3.5, 4, 5, 6}));
}

// ---- tool frame ----

// Four touch poses of one fixed point with different flange orientations
// (rows 1-4), a fifth row carrying the tool orientation, and for the
// six-point method rows 5 and 6 moved from row 4 along the tool's axes.
struct TcpCalibScene {
    // Deliberately off axis in all three coordinates, so that swapped or mirrored axes cannot
    // cancel out.
    CalibVec tcp{0.02, -0.03, 0.15};           // in the flange
    CalibVec toolAngles{0.2, 0.1, -0.4};       // the tool's orientation
    CalibVec fixedPoint{0.45, 0.1, 0.25};      // in the base
    // The orientations have to differ, because the tool's offset shows only in how the flange must
    // move when it turns about the fixed point. Four equal ones are the failure case of the next
    // test.
    std::array<CalibVec, 4> flangeAngles{{{0, 0, 0}, {0.5, 0, 0.1}, {0, 0.5, 0.2}, {-0.3, 0.2, 0.6}}};
};

// Works backwards from a known tool: it computes the poses a robot would have reported while
// touching the point, sends them and expects the tool back. The poses are those of the active
// tool, not of the flange, so the task has to remove that tool first.
TEST_F(SetupCalibrationTasksTest, ToolFrameIsRecoveredFromTaughtPoses) {
    struct TcpCalibCase {
        const char* name;
        // Example: 260 is 0x104, whose lowest byte is 4, so it selects the four-point method.
        int type;  // as sent; only its lowest byte counts
        int ori;
        bool biasOn;   // the active tool's offset is on
        double noise;  // m, per taught coordinate
        double tolerance;
    };
    const TcpCalibCase cases[] = {
        {"four points", 4, 0, false, 0.0, 1e-9},
        {"four points, only the lowest byte of the type", 260, 0, false, 0.0, 1e-9},
        {"four points taught with the tool offset on", 4, 0, true, 0.0, 1e-9},
        {"four points with noise", 4, 0, false, 2e-4, 2e-3},
        {"six points, x then y", 6, 0, false, 0.0, 1e-9},
        {"six points, z then x, offset on but not used", 6, 4, true, 0.0, 1e-9},
        {"six points, y then z, with noise", 6, 3, false, 1e-4, 2e-3},
    };
    const TcpCalibScene scene;
    // Neither zero nor aligned with the flange, so forgetting to take the active tool out would
    // show in the result.
    const CalibSix toolPose{0.0, 0.0, 0.05, 0.0, 0.0, 0.3};
    const CalibSix toolBias{0.01, 0.0, 0.02, 0.1, 0.0, 0.0};
    // Maps the `ori` value to the columns of the first and second taught axis; 3, for instance,
    // stands for {1, 2}, y then z.
    const int axesOf[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (const TcpCalibCase& c : cases) {
        SCOPED_TRACE(c.name);
        setTool(toolPose, toolBias, c.biasOn);
        // Has to pick the method by the same low byte as the task does, or the row with 260 would
        // build poses for the wrong one.
        const bool four = (c.type & 0xFF) == 4;
        // The frame the poses were taught with: the four-point method with
        // the offset when it is on, the six-point method the pose alone.
        CalibRot taughtRot = calibRpy(toolPose[3], toolPose[4], toolPose[5]);
        CalibVec taughtPos{toolPose[0], toolPose[1], toolPose[2]};
        // The offset is given in the pose's own frame, so its position is turned by the pose's
        // rotation before that rotation is itself extended. With the two statements swapped the
        // position would be turned by the offset's angles as well.
        if (four && c.biasOn) {
            taughtPos = calibAdd(taughtPos, calibApply(taughtRot, {toolBias[0], toolBias[1], toolBias[2]}));
            taughtRot = calibMul(taughtRot, calibRpy(toolBias[3], toolBias[4], toolBias[5]));
        }
        const CalibRot tool = calibRpy(scene.toolAngles[0], scene.toolAngles[1], scene.toolAngles[2]);
        std::vector<CalibSix> rows;
        for (std::size_t i = 0; i < 4; ++i) {
            const CalibVec& a = scene.flangeAngles[i];
            const CalibRot flange = calibRpy(a[0], a[1], a[2]);
            // Places the flange so that the sought tool tip lands on the fixed point. For the
            // first, unturned pose this gives (0.45 - 0.02, 0.1 + 0.03, 0.25 - 0.15) = (0.43,
            // 0.13, 0.10).
            const CalibVec flangePos = calibAdd(scene.fixedPoint, calibApply(flange, scene.tcp), -1.0);
            // Adds the active tool in the flange's orientation, which gives the position the robot
            // reports. In the first pose without the offset, z goes from 0.10 to 0.15. The noise
            // is added last, as an error of teaching.
            const CalibVec pos = calibAdd(calibAdd(flangePos, calibApply(flange, taughtPos)), calibNoise(i, c.noise));
            rows.push_back(calibPose(pos, calibMul(flange, taughtRot)));
        }
        if (four) {
            // Only the angles of the fifth row may count. Its position of nines and the whole
            // sixth row of sevens are filler that would spoil the result visibly if the four-point
            // method read them.
            rows.push_back({9, 9, 9, scene.toolAngles[0], scene.toolAngles[1], scene.toolAngles[2]});
            rows.push_back({7, 7, 7, 7, 7, 7});
        } else {
            const CalibVec& a = scene.flangeAngles[3];
            // The tool's axes in the base at the fourth pose: flange orientation times tool
            // orientation.
            const CalibRot axes = calibMul(calibRpy(a[0], a[1], a[2]), tool);
            const CalibVec first = calibColumn(axes, axesOf[c.ori][0]);
            const CalibVec second = calibColumn(axes, axesOf[c.ori][1]);
            CalibSix row5 = rows[3];
            CalibSix row6 = rows[3];
            for (int k = 0; k < 3; ++k) {
                row5[k] += 0.08 * first[k] + calibNoise(5, c.noise)[k];
                // Seen from row 4 this point lies 0.10 m along the first axis and 0.06 m along the
                // second. The second direction is thus skewed on purpose, and the exact frame
                // comes back only if its part along the first axis is removed.
                row6[k] += 0.08 * first[k] + 0.06 * second[k] + 0.02 * first[k] + calibNoise(6, c.noise)[k];
            }
            rows.push_back(row5);
            rows.push_back(row6);
        }
        const std::shared_ptr<Task> task =
            run("calibrateTcpCoord", "{\"type\":" + std::to_string(c.type) + ",\"ori\":" + std::to_string(c.ori) +
                                         ",\"data\":" + calibRowsJson(rows) + "}");
        ASSERT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_TRUE(drainErrors().empty());
        const CalibSix got = calibReplySix(task->toString(), "coordinate");
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], scene.tcp[k], c.tolerance) << k;
        // Noise tilts a taught direction much more than it moves the point: 1e-4 m over a distance
        // of 0.06 m is already near 2e-3 rad, hence the wider bound.
        EXPECT_LT(calibRotGap(calibRpy(got[3], got[4], got[5]), tool), c.noise > 0 ? 2e-2 : 1e-9);
        auto calib = std::dynamic_pointer_cast<TcpCoordCalibrationTask>(task);
        ASSERT_TRUE(calib);
        // Four noisy spheres of touch poses no longer meet in one point, so the fit error must be
        // above zero, while exact poses have to leave almost none.
        if (c.noise > 0) {
            EXPECT_GT(calib->errorMax, 0.0);
            EXPECT_LT(calib->errorMax, 5e-3);
        } else {
            EXPECT_LT(calib->errorMax, 1e-9);
        }
        // The order must hold for each row, exact ones included.
        EXPECT_LE(calib->errorMin, calib->errorAverage);
        EXPECT_LE(calib->errorAverage, calib->errorMax);
    }
}

// A failed calibration has to leave three consistent traces: the state Error, a reply of zeros and
// exactly one record with its text.
TEST_F(SetupCalibrationTasksTest, ToolCalibrationFailuresEndInErrorWithZeros) {
    const std::string same = "[0.4,0.1,0.2,0.1,0.2,0.3]";
    struct TcpFailCase {
        const char* name;
        std::string req;
        const char* text;
    };
    // The first request carries all six rows, so the type alone can be the cause. In the second
    // the positions differ but the orientation does not: the turned tool offset is then the same
    // in each row, and no difference between rows tells anything about it.
    const TcpFailCase cases[] = {
        {"unknown method", "{\"type\":5,\"data\":[" + same + "," + same + "," + same + "," + same + "," + same + "," +
                               same + "]}",
         "Unknown calibration type"},
        {"four poses of one orientation",
         "{\"type\":4,\"data\":[[0.4,0.1,0.2,0.1,0.2,0.3],[0.5,0.1,0.2,0.1,0.2,0.3],[0.4,0.2,0.2,0.1,0.2,0.3],"
         "[0.4,0.1,0.3,0.1,0.2,0.3],[0,0,0,0,0,0],[0,0,0,0,0,0]]}",
         "Calibration points locate in the same plane"},
    };
    for (const TcpFailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Task> task = run("calibrateTcpCoord", c.req);
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(calibReplySix(task->toString(), "coordinate"), CalibSix{});
        expectZeroCalibrationReply(task->toString());
        const std::vector<RCError> raised = drainErrors();
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].code, 0x00040003u);
        EXPECT_STREQ(raised[0].detail, c.text);
    }
}

// ---- user frame ----

TEST_F(SetupCalibrationTasksTest, UserFrameIsRecoveredFromThreePoints) {
    struct UserCalibCase {
        const char* name;
        int ori;
        double noise;
        // One number serves two units, metres for the origin and matrix elements for the axes.
        double tolerance;  // m for the origin, element gap for the axes
    };
    const UserCalibCase cases[] = {
        {"x then y", 0, 0.0, 1e-9},   {"x then z", 1, 0.0, 1e-9}, {"y then x", 2, 0.0, 1e-9},
        {"y then z", 3, 0.0, 1e-9},   {"z then x", 4, 0.0, 1e-9}, {"z then y", 5, 0.0, 1e-9},
        {"x then y, with noise", 0, 1e-4, 3e-3}, {"z then y, with noise", 5, 1e-4, 3e-3},
    };
    // The same order of `ori` values as for the tool frame; 5 is {2, 1}, z then y.
    const int axesOf[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    const CalibVec origin{0.5, -0.2, 0.1};
    const CalibRot frame = calibRpy(0.3, -0.1, 0.7);
    for (const UserCalibCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CalibVec first = calibColumn(frame, axesOf[c.ori][0]);
        const CalibVec second = calibColumn(frame, axesOf[c.ori][1]);
        const CalibVec p1 = calibAdd(origin, calibNoise(1, c.noise));
        // The second point lies 0.2 m along the first axis from the origin.
        const CalibVec p2 = calibAdd(calibAdd(origin, first, 0.2), calibNoise(2, c.noise));
        // Moved 0.23 m along the first axis and not 0.2, so the line from the second to the third
        // point is not at a right angle to that axis and the task has to square it up itself.
        const CalibVec p3 = calibAdd(calibAdd(calibAdd(origin, first, 0.23), second, 0.15), calibNoise(3, c.noise));
        // The angles 1, 2, 3 in the first row are there to be ignored: the frame's orientation has
        // to come from the three positions.
        const std::vector<CalibSix> rows{{p1[0], p1[1], p1[2], 1, 2, 3}, {p2[0], p2[1], p2[2], 0, 0, 0},
                                         {p3[0], p3[1], p3[2], 0, 0, 0}};
        const std::shared_ptr<Task> task = run(
            "calibrateUserCoord", "{\"name\":\"table\",\"ori\":" + std::to_string(c.ori) + ",\"data\":" + calibRowsJson(rows) + "}");
        ASSERT_EQ(task->getTaskState(), Task::Finished);
        const CalibSix got = calibReplySix(task->toString(), "coordinate");
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], origin[k], c.tolerance) << k;
        EXPECT_LT(calibRotGap(calibRpy(got[3], got[4], got[5]), frame), c.tolerance);
    }
}

// A scheme whose end pose the test sets, standing in for the arm cycle.
class CalibCarryingScheme : public EAxisScheme {
public:
    using EAxisScheme::EAxisScheme;
    void setEnd(const CalibSix& pose) { publishEnd(pose, {}, {}); }
};

// The answer is given relative to the scheme's end only when two things hold together: the frame's
// name is the prefix followed by this scheme's name, and the scheme does not carry the robot. Each
// of the other rows breaks one of them and must get the frame in the base.
TEST_F(SetupCalibrationTasksTest, UserFrameOnAnIndependentSchemeIsAnsweredInItsEndFrame) {
    struct UserSchemeCase {
        const char* name;
        const char* frame;
        std::int32_t install;
        bool relative;
    };
    const UserSchemeCase cases[] = {
        {"independent scheme", "Wobjbasedonturntable", 0, true},
        {"robot on the scheme", "Wobjbasedonturntable", 1, false},
        {"another scheme's name", "Wobjbasedonrail2", 0, false},
        {"no prefix", "turntable", 0, false},
    };
    // A real axis object is needed because the scheme has to become valid before it is used; both
    // are made once and shared by the rows.
    v::busdevice::EAxis_402 drive(v::busdevice::NameMapDriver::EAxis402Type, "rail", 0);
    v::busdevice::EAxisControl axis(&drive, 0.004);
    const std::vector<v::busdevice::EAxisControl*> axes{&axis};
    const CalibSix end{0.8, -0.4, 0.2, 0.1, -0.2, 1.2};
    // The taught frame: origin (0.5, -0.2, 0.1), axes x, y of the base.
    const std::string data = "[[0.5,-0.2,0.1,0,0,0],[0.7,-0.2,0.1,0,0,0],[0.7,0.0,0.1,0,0,0]]";
    for (const UserSchemeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, since the install value differs between them.
        auto scheme = std::make_shared<CalibCarryingScheme>(axes, 0.004);
        scheme->setEAxisSchemeName("turntable");
        EAxisScheme::EAxisSchemeParam p;
        p.install = c.install;
        ASSERT_EQ(0, scheme->setEAxisIndex(0, 0));
        ASSERT_EQ(0, scheme->setEAxisSchemeParam(p));
        // An assertion, because rows that expect the base frame would also pass with a scheme that
        // was ignored for being invalid.
        ASSERT_TRUE(scheme->getEAxisSchemeValidState());
        scheme->setEnd(end);
        GlobalValue::s_eaxis_scheme_vec = {scheme};
        publishEAxisSchemeLists();
        (void)takeSlowEAxisSchemeLists();
        const std::shared_ptr<Task> task =
            run("calibrateUserCoord", std::string("{\"name\":\"") + c.frame + "\",\"data\":" + data + "}");
        ASSERT_EQ(task->getTaskState(), Task::Finished);
        const CalibSix got = calibReplySix(task->toString(), "coordinate");
        CalibVec expectPos{0.5, -0.2, 0.1};
        CalibRot expectRot = calibRpy(0, 0, 0);
        if (c.relative) {
            const CalibRot endRot = calibRpy(end[3], end[4], end[5]);
            // Moves the origin into the end frame: first the difference to the end's position,
            // (0.5 - 0.8, -0.2 + 0.4, 0.1 - 0.2) = (-0.3, 0.2, -0.1), then the inverse rotation.
            // Turning before subtracting would give another point.
            expectPos = calibApply(calibTransposed(endRot), calibAdd(expectPos, {end[0], end[1], end[2]}, -1.0));
            // The taught axes are those of the base, so relative to the end the rotation is just
            // the inverse of the end's.
            expectRot = calibTransposed(endRot);
        }
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expectPos[k], 1e-9) << k;
        EXPECT_LT(calibRotGap(calibRpy(got[3], got[4], got[5]), expectRot), 1e-9);
    }
}

// The distance check is shown for the first two points, which define the first axis. A third point
// 0.5 mm from the first is accepted, because it lies well away from the second.
TEST_F(SetupCalibrationTasksTest, UserFrameRefusesPointsCloserThanAMillimetre) {
    struct UserCloseCase {
        const char* name;
        std::string data;
        bool refused;
        CalibSix expect;
    };
    const UserCloseCase cases[] = {
        {"first two 0.5 mm apart", "[[0,0,0,0,0,0],[0.0005,0,0,0,0,0],[0.1,0.1,0,0,0,0]]", true, {}},
        {"first and third 0.5 mm apart", "[[0,0,0,0,0,0],[0.2,0,0,0,0,0],[0,0.0005,0,0,0,0]]", false,
         {0, 0, 0, 0, 0, 0}},
        {"square corner", "[[0,0,0,0,0,0],[0.1,0,0,0,0,0],[0.1,0.1,0,0,0,0]]", false, {0, 0, 0, 0, 0, 0}},
    };
    for (const UserCloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Task> task = run("calibrateUserCoord", "{\"data\":" + c.data + "}");
        const std::vector<RCError> raised = drainErrors();
        EXPECT_EQ(task->getTaskState(), c.refused ? Task::Error : Task::Finished);
        ASSERT_EQ(raised.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(raised[0].code, 0x00040004u);
            expectZeroCalibrationReply(task->toString());
        }
        // A refused row has an empty expectation, which is six zeros, so the same comparison
        // covers both outcomes.
        const CalibSix got = calibReplySix(task->toString(), "coordinate");
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], c.expect[k], 1e-12) << k;
    }
}

// Points so far apart that the solver's squares overflow: the frame is not
// finite; points 1e150 m apart: a finite frame beyond the frame setters'
// 10 m. Either way the task ends Error with the calibration's record and
// reason, and its reply stays JSON that carries zeros.
TEST_F(SetupCalibrationTasksTest, FramesTheSettersWouldRefuseAreRefusedWithTheReason) {
    // Separates two refusals of a computed frame. Both keep the code of their calibration, and
    // only the reason tells a result that is not finite from one that is too far away.
    struct RefusedFrameCase {
        const char* name;
        const char* task;
        std::string req;
        std::uint32_t code;
        const char* reason;
    };
    // Three points on the axes at 1e155 m: their squares are infinite.
    const std::string far = "[[1e155,0,0,0,0,0],[0,1e155,0,0,0,0],[0,0,1e155,0,0,0]]";
    // The sizes sit on either side of the limit of a double, about 1.8e308: 1e155 squared would be
    // 1e310 and overflows, while 1e150 squared is 1e300 and still fits.
    const RefusedFrameCase cases[] = {
        {"user frame", "calibrateUserCoord", "{\"data\":" + far + "}", 0x00040004u,
         "User Coordinate calibration error: Calibration result is not finite"},
        {"user frame of other axes", "calibrateUserCoord",
         "{\"ori\":5,\"data\":[[0,0,0,0,0,0],[0,0,1e200,0,0,0],[0,1e200,1e200,0,0,0]]}", 0x00040004u,
         "User Coordinate calibration error: Calibration result is not finite"},
        {"user frame 1e150 m away", "calibrateUserCoord",
         "{\"data\":[[1e150,0,0,0,0,0],[0,1e150,0,0,0,0],[0,0,1e150,0,0,0]]}", 0x00040004u,
         "User Coordinate calibration error: Calibration result is farther than 10 m"},
        // Four flange poses of that size, each turned its own way.
        {"tool frame", "calibrateTcpCoord",
         "{\"type\":4,\"data\":[[1e155,0,0,0,0,0],[0,1e155,0,1.5,0,0],[0,0,1e155,0,1.5,0],[1e155,1e155,0,0,0,1.5],"
         "[0,0,0,0,0,0],[0,0,0,0,0,0]]}",
         0x00040003u, "Tcp calibration error: Calibration result is not finite"},
        {"tool frame 1e150 m away", "calibrateTcpCoord",
         "{\"type\":4,\"data\":[[1e150,0,0,0,0,0],[0,1e150,0,1.5,0,0],[0,0,1e150,0,1.5,0],[1e150,1e150,0,0,0,1.5],"
         "[0,0,0,0,0,0],[0,0,0,0,0,0]]}",
         0x00040003u, "Tcp calibration error: Calibration result is farther than 10 m"},
    };
    for (const RefusedFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Task> task = run(c.task, c.req);
        const std::vector<RCError> raised = drainErrors();
        EXPECT_EQ(task->getTaskState(), Task::Error);
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].code, c.code);
        // The task's text has the calibration's name in front of the reason, whereas the record is
        // checked by its number.
        EXPECT_EQ(task->getErrorCode(), c.reason);
        // Checked as text because a value that is not finite has no JSON form; zeros keep the
        // reply readable.
        expectZeroCalibrationReply(task->toString());
    }
}

// ---- circle centre ----

TEST_F(SetupCalibrationTasksTest, CircleCentreIsFoundAtEveryScale) {
    struct CircleCalibCase {
        const char* name;
        double radius;  // m
        double noise;
        // Shrinks with the radius. A solver that judged degenerate points by a fixed length would
        // fail at the small circles although it passes at the large one.
        double tolerance;
    };
    const CircleCalibCase cases[] = {
        {"large circle", 0.2, 0.0, 1e-9},
        {"flange bolt circle", 0.04, 0.0, 1e-10},
        {"five millimetre circle", 0.005, 0.0, 1e-11},
        {"half millimetre circle", 0.0005, 0.0, 1e-12},
        {"circle with noise", 0.05, 5e-5, 5e-4},
    };
    const CalibVec centre{0.3, 0.2, 0.1};
    const CalibRot plane = calibRpy(0.4, -0.3, 0.2);
    // Spread round the circle with gaps of 1.58, 2.09 and 2.61 rad, so the three points are far
    // from lying on one line and noise is not magnified.
    const double angles[3] = {0.17, 1.75, 3.84};
    for (const CircleCalibCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CalibSix> rows;
        for (std::size_t i = 0; i < 3; ++i) {
            // The first two columns of the tilted plane are perpendicular unit vectors, so the
            // cosine and sine steps stay on a circle of exactly this radius about the centre.
            CalibVec p = calibAdd(centre, calibColumn(plane, 0), c.radius * std::cos(angles[i]));
            p = calibAdd(p, calibColumn(plane, 1), c.radius * std::sin(angles[i]));
            p = calibAdd(p, calibNoise(i, c.noise));
            // The angles of 0.5 must not reach the reply, whose last three numbers are expected to
            // be exactly zero.
            rows.push_back({p[0], p[1], p[2], 0.5, 0.5, 0.5});
        }
        const std::shared_ptr<Task> task = run("calcCentreOfCircle", "{\"points\":" + calibRowsJson(rows) + "}");
        ASSERT_EQ(task->getTaskState(), Task::Finished);
        const CalibSix got = calibReplySix(task->toString(), "centre");
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], centre[k], c.tolerance) << k;
        for (int k = 3; k < 6; ++k) EXPECT_EQ(got[k], 0.0) << k;
    }
    // A half-size right triangle's circumcentre: the middle of the hypotenuse.
    const std::shared_ptr<Task> given =
        run("calcCentreOfCircle", "{\"points\":[[0,0,0,0,0,0],[0.2,0,0,0,0,0],[0.1,0.1,0,0,0,0]]}");
    ASSERT_EQ(given->getTaskState(), Task::Finished);
    const CalibSix got = calibReplySix(given->toString(), "centre");
    // The sides from (0.1, 0.1) to the other two points are perpendicular: (-0.1)(0.1) +
    // (-0.1)(-0.1) = 0. The centre is therefore halfway between (0, 0) and (0.2, 0).
    EXPECT_NEAR(got[0], 0.1, 1e-12);
    EXPECT_NEAR(got[1], 0.0, 1e-12);
    EXPECT_NEAR(got[2], 0.0, 1e-12);
}

// Three kinds of points without a circle: on a diagonal, two of them equal, and a line with steps
// of only a millimetre. The last one must be told from the half millimetre circle above, which
// does have a centre.
TEST_F(SetupCalibrationTasksTest, CollinearPointsGiveNoCentre) {
    const std::string lines[] = {
        "[[0,0,0,0,0,0],[0.1,0.1,0.1,0,0,0],[0.3,0.3,0.3,0,0,0]]",
        "[[0.1,0,0,0,0,0],[0.1,0,0,0,0,0],[0,0.1,0,0,0,0]]",
        "[[0,0,0,0,0,0],[0.001,0,0,0,0,0],[0.002,0,0,0,0,0]]",
    };
    for (const std::string& points : lines) {
        SCOPED_TRACE(points);
        const std::shared_ptr<Task> task = run("calcCentreOfCircle", "{\"points\":" + points + "}");
        EXPECT_EQ(task->getTaskState(), Task::Error);
        EXPECT_EQ(calibReplySix(task->toString(), "centre"), CalibSix{});
        // Drained in each pass, so each line has to raise its own single record.
        const std::vector<RCError> raised = drainErrors();
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].code, 0x00040004u);
        EXPECT_STREQ(raised[0].detail, "Calibration points are collinear");
    }
}

// ---- drawables ----

class SetupDrawableTasksTest : public SetupCalibrationTasksTest {
protected:
    // The base fixture goes first, as its work has to be in place before anything runs; TearDown
    // undoes the two in reverse.
    void SetUp() override {
        SetupCalibrationTasksTest::SetUp();
        files = FileSystem::getInstance();
        savedHome = files->getParentPath();
        // The current project's work-cell folder in a home of its own.
        project = files->getSystemSetting()->getProject();
        // From here on the project's files are looked for in the temporary home, so a test that
        // deletes a mesh cannot touch a real one. The folders are then made from the top down,
        // because mkdir creates one level at a time.
        files->setParentPath(home.path());
        ::mkdir(home.file("project").c_str(), 0755);
        ::mkdir(home.file("project/" + project).c_str(), 0755);
        ::mkdir(home.file("project/" + project + "/workcell").c_str(), 0755);
    }
    void TearDown() override {
        // The work cell is reached through the shared FileSystem instance and keeps its drawables
        // after the test. Every name the tests use is removed, the empty one included, and the
        // inner loop goes on until no entry of that name is left.
        for (const char* n : {"Box", "box", "Crate", "Bin", ""})
            while (files->getWorkcell()->findDrawable(n)) files->getWorkcell()->deleteDrawable(n);
        files->setParentPath(savedHome);
        SetupCalibrationTasksTest::TearDown();
    }
    // Replaces the quoted name first, which occurs once in the template, then the seven characters
    // of the mesh file. Both texts go in as they are, so they must need no JSON escaping.
    static std::string box(const std::string& name, const std::string& file) {
        std::string text = kDrawableBox;
        text.replace(text.find("\"Box\""), 5, "\"" + name + "\"");
        text.replace(text.find("box.stl"), 7, file);
        return text;
    }
    // Reads the names back through the work cell's JSON form, which also shows their order in the
    // list.
    std::vector<std::string> names() const {
        rapidjson::Document doc;
        doc.SetObject();
        files->getWorkcell()->toDom(doc);
        std::vector<std::string> out;
        for (const auto& d : doc["drawable_list"].GetArray()) out.push_back(d["name"].GetString());
        return out;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    brix::test::TempDir home{"drawabletasks"};
    std::shared_ptr<FileSystem> files;
    std::string savedHome;
    std::string project;
};

// One sequence of edits on the work cell's list: every step's end state,
// error code (0: none) and the names after it.
TEST_F(SetupDrawableTasksTest, DrawableEditsAsASequence) {
    // The steps build on one another, so one inserted or moved changes the expected lists of all
    // that follow.
    struct DrawableStep {
        const char* name;
        const char* task;
        std::string req;
        Task::StateTask state;
        std::uint32_t code;
        std::vector<std::string> after;
    };
    // Names differ by case, and the empty name is a name like any other. A rename keeps the place
    // in the list: the empty entry is third and so is Crate. Missing and occupied names share one
    // code for edit and rename, while deleting a missing name has another.
    const DrawableStep steps[] = {
        {"add Box", "addDrawable", box("Box", "box.stl"), Task::Finished, 0, {"Box"}},
        {"add box: case differs", "addDrawable", box("box", "b2.stl"), Task::Finished, 0, {"Box", "box"}},
        {"add Box again", "addDrawable", box("Box", "x.stl"), Task::Error, 0x0001050Du, {"Box", "box"}},
        {"add the empty name", "addDrawable", box("", "e.stl"), Task::Finished, 0, {"Box", "box", ""}},
        {"edit a missing name", "editDrawable", box("Crate", "c.stl"), Task::Error, 0x00010062u, {"Box", "box", ""}},
        {"rename onto a used name", "renameDrawable", "{\"name\":\"Box\",\"newname\":\"box\"}", Task::Error, 0x00010062u,
         {"Box", "box", ""}},
        {"rename to itself", "renameDrawable", "{\"name\":\"Box\",\"newname\":\"Box\"}", Task::Finished, 0,
         {"Box", "box", ""}},
        {"rename a missing name", "renameDrawable", "{\"name\":\"Bin\",\"newname\":\"Crate\"}", Task::Error, 0x00010062u,
         {"Box", "box", ""}},
        {"rename the empty name", "renameDrawable", "{\"name\":\"\",\"newname\":\"Crate\"}", Task::Finished, 0,
         {"Box", "box", "Crate"}},
        {"delete the middle one", "deleteDrawable", "{\"name\":\"box\"}", Task::Finished, 0, {"Box", "Crate"}},
        {"delete a missing name", "deleteDrawable", "{\"name\":\"box\"}", Task::Error, 0x00010507u, {"Box", "Crate"}},
    };
    for (const DrawableStep& step : steps) {
        SCOPED_TRACE(step.name);
        // Clears the list so that the count after the step belongs to that step.
        drainErrors();
        const std::shared_ptr<Task> task = run(step.task, step.req);
        EXPECT_EQ(task->getTaskState(), step.state);
        const std::vector<RCError> raised = drainErrors();
        ASSERT_EQ(raised.size(), step.code ? 1u : 0u);
        if (step.code) { EXPECT_EQ(raised[0].code, step.code); }
        EXPECT_EQ(names(), step.after);
    }
    // Every field as the request gave it; extra list values ignored.
    const std::shared_ptr<Drawable> d = files->getWorkcell()->findDrawable("Box");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->ref.name, "flange");
    EXPECT_EQ(d->ref.type, "tcp");
    EXPECT_EQ(d->ref.rpy[2], 1.0);
    EXPECT_EQ(d->ref.xyz[0], 0.1);
    // The request has 1, 2, 3, 4 here; the fourth value is gone.
    EXPECT_EQ((std::array<double, 3>{d->rpy[0], d->rpy[1], d->rpy[2]}), (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(d->xyz[1], 0.25);
    EXPECT_EQ(d->mesh.type, "stl");
    // The refused second "Box" named x.stl, so this also shows that a rejected add does not
    // overwrite the existing entry.
    EXPECT_EQ(d->mesh.file, "box.stl");
    EXPECT_EQ(d->mesh.location, "local");
    EXPECT_EQ(d->mesh.size[2], 3.0);
    EXPECT_EQ(d->material.type, "plain");
    EXPECT_EQ(d->material.color, "red");
}

// The drawable itself is deleted in each row; only the fate of the file differs. A file that
// should go but is missing raises a record, yet the task still finishes.
TEST_F(SetupDrawableTasksTest, DeleteRemovesTheMeshFileOnlyWhenAskedAndInsideTheFolder) {
    struct DrawableMeshCase {
        const char* name;
        std::string file;  // the drawable's mesh file
        // Inserted as raw JSON, so that true and the text "true" can be told apart; the text does
        // not count as asking.
        std::string removemesh;
        bool fileWritten;
        bool fileGone;
        std::uint32_t fileError;
    };
    // Lies in the temporary home, three levels above the work-cell folder, which is where
    // ../../../ leads from there.
    const std::string outside = home.file("outside.stl");
    const DrawableMeshCase cases[] = {
        {"asked", "box.stl", "true", true, true, 0},
        {"not asked", "box.stl", "false", true, false, 0},
        {"asked with a text", "box.stl", "\"true\"", true, false, 0},
        {"file already gone", "box.stl", "true", false, true, 0x00010B04u},
        {"file outside the folder", "../../../outside.stl", "true", true, false, 0},
    };
    for (const DrawableMeshCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool escapes = c.file.find("..") != std::string::npos;
        const std::string path = escapes ? outside : home.file("project/" + project + "/workcell/" + c.file);
        // Creates an empty file, which is enough since only its presence is tested. The row
        // without it stands for a mesh that somebody removed before.
        if (c.fileWritten) {
            FILE* f = std::fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        ASSERT_EQ(run("addDrawable", box("Box", c.file))->getTaskState(), Task::Finished);
        // Drops whatever the add may have raised, so that the records counted below come from the
        // deletion.
        drainErrors();
        const std::shared_ptr<Task> task =
            run("deleteDrawable", "{\"name\":\"Box\",\"removemesh\":" + c.removemesh + "}");
        EXPECT_EQ(task->getTaskState(), Task::Finished);
        EXPECT_FALSE(files->getWorkcell()->findDrawable("Box"));
        // In the last row the file is still there although removal was asked for: a path that
        // leaves the folder is not followed, and this raises no record.
        EXPECT_EQ(exists(path), !c.fileGone);
        const std::vector<RCError> raised = drainErrors();
        ASSERT_EQ(raised.size(), c.fileError ? 1u : 0u);
        if (c.fileError) {
            EXPECT_EQ(raised[0].code, c.fileError);
            // The record names the file as the drawable had it, not the full path.
            EXPECT_STREQ(raised[0].detail, c.file.c_str());
        }
        // Needed between rows: the one with the text "true" leaves box.stl behind, and the next
        // row relies on it being absent.
        std::remove(path.c_str());
    }
    auto described = std::dynamic_pointer_cast<DeleteDrawableTask>(TaskBeanFactory::createTaskByName("deleteDrawable"));
    ASSERT_TRUE(described);
    // Only read, not run, so the description can be checked without a drawable to delete. The flag
    // is printed as the number 1.
    described->fromString(calibRequest("deleteDrawable", "{\"name\":\"Box\",\"removemesh\":true}"));
    EXPECT_EQ(described->getDescribe(), "DeleteDrawableTask:{Box, 1}");
}

}  // namespace
}  // namespace rc::control
