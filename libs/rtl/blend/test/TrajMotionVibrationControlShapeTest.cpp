/*
 * Runs the shaping steps of TrajMotionVibrationControl cycle by cycle and compares them with
 * reference curves, with poses from the arm's chain and with plain sums of delayed samples. Most
 * tests work through a probe: they write the shaped length or joints, choose the head segment,
 * call one step and read the result and the state kept for the next cycle. Velocities and
 * accelerations are differences to the cycle before, so the order of calls inside a test matters.
 * The closing tests use setVibrationParams, reset, setPathParams and execute instead. Lengths are
 * in mm and angles in degrees, unless a pose is marked as m and rad.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "ShaperTrains.h"
#include "kdl/ChainBuilder.h"
#include "kdl/ChainFkSolver.h"
#include "kdl/Solver6.h"
#include "mbl/Frame.h"
#include "kdl/test/IkArms.h"
#include "rtl/blend/TrajMotionVibrationControl.h"
#include "tpl/path/BSplineNew.h"
#include "tpl/path/BezierNew.h"
#include "tpl/path/LineNew.h"
#include "mbl/Constants.h"
#include "FileScope.h"

namespace v {
namespace rtl {

// Reaches the shaping steps and the state they read and write.
class TrajMotionVibrationControlShapeProbe {
public:
    using Control = TrajMotionVibrationControl;
    // Keeps a reference and owns nothing, so the control must outlive the probe.
    explicit TrajMotionVibrationControlShapeProbe(Control& control) : c(control) {}

    // The step wrappers pass on just the first part of what a step returns, its status: 0 when the
    // cycle went through, 1 when the path reported an error.
    int jointMove() { return c.Shape_MotionShape_JointSpace().first; }
    int cartMove() { return c.Shape_MotionShape_CartesianSpace().first; }
    int jointPath() { return c.Shape_PathShape_JointSpace().first; }
    int cartPath() { return c.Shape_PathShape_CartesianSpace().first; }
    int spline() { return c.Shape_SplineShape().first; }
    int cartBezier() { return c.Shape_CartBezierShape().first; }
    int cartJointBezier() { return c.Shape_CartJointBezierShape().first; }
    int jointCartBezier() { return c.Shape_JointCartBezierShape().first; }
    // Moves curveU along the path by one sampleTime at the arc speed v and returns the point
    // reached there.
    v::mbl::Vector3 advance(double v, v::tpl::PathBaseNew* path) { return c.calBezierInterpValue(v, path); }
    // The duration set here is what the following calls of fade measure their time against.
    double fadeInit(double T) { return c.BlendTransition_poly_init(T); }
    double fade(double t) {
        // Starts outside the range of a weight, so a call that wrote nothing would be noticed.
        double w = -1.0;
        c.BlendTransition_poly_interp(t, w);
        return w;
    }

    // The accessors below hand out references, so a test can preset the controller's state before
    // a step and read it afterwards through the same name.
    double& sampleTime() { return c.sampleTime; }
    double& delayTime() { return c.delayTime; }
    double& passedLength() { return c.passedLength; }
    double& prevPassedLength() { return c.prevPassedLength; }
    double& curveU() { return c.curveU; }
    double& curTotalTime() { return c.curTotalTime; }
    double& transitionTime() { return c.transitionTime; }
    int32_t& transitionCount() { return c.transitionCount; }
    double& transitionWeight() { return c.transitionWeight; }
    bool& transitionActive() { return c.transitionActive; }
    bool& jointCartPending() { return c.jointCartPending; }
    double& jointCartTime() { return c.jointCartTime; }
    bool& curveStarted() { return c.curveStarted; }
    bool& splineContinue() { return c.splineContinue; }
    double& prevArcSpeed() { return c.prevArcSpeed; }
    bool& chainFlag() { return c.chainFlag; }
    double& lastArcSpeed() { return c.lastArcSpeed; }
    // A plain pointer to the head's path; the test that sets it keeps the path alive.
    v::tpl::PathBaseNew*& curPath() { return c.curPath; }
    v::tpl::PathInputParams& curPathInput() { return c.curPathInput; }
    int32_t& curBlendKind() { return c.curBlendKind; }
    v::mbl::Vector6& curToolFrame() { return c.curToolFrame; }
    v::mbl::Vector6& curUserFrame() { return c.curUserFrame; }
    v::mbl::Vector6& curBaseFrame() { return c.curBaseFrame; }
    v::mbl::Vector6& curStartPose() { return c.curStartPose; }
    v::mbl::Vector6& baseFrameIn() { return c.baseFrameIn; }
    v::mbl::Vector10& jointShaped() { return c.jointShaped; }
    v::mbl::Vector10& jointShapedPrev() { return c.jointShapedPrev; }
    v::mbl::Vector10& jointShapedVelPrev() { return c.jointShapedVelPrev; }
    v::mbl::Vector10& cartShaped() { return c.cartShaped; }
    v::mbl::Vector10& cartShapedPrev() { return c.cartShapedPrev; }
    v::mbl::Vector10& cartShapedVel() { return c.cartShapedVel; }
    v::mbl::Vector10& cartShapedVelPrev() { return c.cartShapedVelPrev; }
    v::mbl::Vector10& shapedToolPose() { return c.shapedToolPose; }
    double* shapedOri() { return c.shapedOri; }
    double* oriPrev() { return c.oriPrev; }
    double* curvePointPrev() { return c.curvePointPrev; }
    Control::ShaperResult& result() { return c.result; }
    std::vector<Control::PathVector>& segments() { return c.segments; }

private:
    Control& c;
};

}  // namespace rtl
}  // namespace v

namespace { namespace BRIX_UNITY_ID {

using v::mbl::Frame;
using v::mbl::Vector10;
using v::mbl::Vector3;
using v::mbl::Vector6;
using v::rtl::TrajMotionVibrationControl;
using Probe = v::rtl::TrajMotionVibrationControlShapeProbe;

constexpr double kTs = 0.004;
using v::mbl::PI;
using v::mbl::deg2rad;
constexpr int32_t kPathErrorCode = 0x10202312;   // severity "error"
constexpr int32_t kPathNoticeCode = 0x10102110;  // severity "notice"

Vector3 v3(double x, double y, double z) { return Vector3{x, y, z}; }
Vector6 v6(double x, double y, double z, double a, double b, double c) { return Vector6{x, y, z, a, b, c}; }

// ------------------------------------------------------------ reference curves

// Quintic with the given end points and first and second derivatives at
// u = 0 and 1 (Hermite basis), written out independently of the path class.
struct QuinticRef {
    // End points in mm with first (t) and second (n) derivatives by the curve parameter, not by
    // time or length.
    Vector3 p0, p1, t0, t1, n0, n1;
    // Each basis polynomial carries one end value and vanishes, with its first two derivatives, in
    // the other five. h0 + h5 is 1, so with zero derivatives the point moves straight from p0 to
    // p1.
    Vector3 at(double u) const {
        const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
        const double h0 = 1 - 10 * u3 + 15 * u4 - 6 * u5;
        const double h1 = u - 6 * u3 + 8 * u4 - 3 * u5;
        const double h2 = 0.5 * u2 - 1.5 * u3 + 1.5 * u4 - 0.5 * u5;
        const double h3 = 0.5 * u3 - u4 + 0.5 * u5;
        const double h4 = -4 * u3 + 7 * u4 - 3 * u5;
        const double h5 = 10 * u3 - 15 * u4 + 6 * u5;
        return h0 * p0 + h1 * t0 + h2 * n0 + h3 * n1 + h4 * t1 + h5 * p1;
    }
};

// Dense polyline of a curve over u in [0, 1] with its cumulative length.
struct Polyline {
    // pts[i] is the point at u = i / n and len[i] the length up to it, so both always have n + 1
    // entries.
    std::vector<Vector3> pts;
    std::vector<double> len;
    template <class F>
    Polyline(F f, int n) {
        for (int i = 0; i <= n; ++i) {
            pts.push_back(f(static_cast<double>(i) / n));
            // Chords are a little shorter than the curve, so callers choose n large; with 20000
            // pieces the total agrees with the path classes to 1e-3 mm.
            len.push_back(i == 0 ? 0.0 : len.back() + (pts[i] - pts[i - 1]).norm());
        }
    }
    double total() const { return len.back(); }
    // Arc length from u = 0 to u (linear between samples).
    double lengthAt(double u) const {
        const double x = u * (pts.size() - 1);
        // At u = 1 the index would be the last point, which has no successor; the limit keeps i +
        // 1 valid and the formula then gives the full length. u must not be negative.
        const std::size_t i = std::min(static_cast<std::size_t>(x), pts.size() - 2);
        return len[i] + (x - i) * (len[i + 1] - len[i]);
    }
    // Shortest distance to the polyline, found by trying every piece. Unlike lengthAt it needs no
    // parameter, so it can judge a point whose u is not known.
    double distance(const Vector3& p) const {
        double best = 1e300;
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            const Vector3 d = pts[i + 1] - pts[i];
            // Foot of the perpendicular as a fraction of the piece; a piece of no length uses its
            // start point and avoids a division by zero.
            double s = d.squaredNorm() > 0 ? (p - pts[i]).dot(d) / d.squaredNorm() : 0.0;
            // A foot beyond the piece is moved to its nearer end.
            s = std::min(1.0, std::max(0.0, s));
            best = std::min(best, (p - (pts[i] + s * d)).norm());
        }
        return best;
    }
};

// Rest-to-rest length profile with zero speed and acceleration at both ends.
double smoothLength(double total, double duration, double t) {
    // The clamp holds the length at total after the end, so a test may run on for some cycles with
    // the input standing still. The top speed, at half time, is 1.875 * total / duration.
    const double r = std::min(1.0, std::max(0.0, t / duration));
    return total * r * r * r * (10 - 15 * r + 6 * r * r);
}

// The same polynomial as in smoothLength, used as the expected fade weight. It clamps at 1 but not
// at 0, so r must not be negative.
double quinticWeight(double r) { return r >= 1 ? 1.0 : r * r * r * (10 - 15 * r + 6 * r * r); }

// ------------------------------------------------------------ test paths

// A straight "curve" P(u) = a + u d with a constant tangent, or a zero
// tangent on request, and an error code set by every point query.
class StraightCurve : public v::tpl::PathBaseNew {
public:
    StraightCurve(const Vector3& a, const Vector3& d) : a(a), d(d) {}
    int calParams() override { return 0; }
    Vector3 pathPoint(double const& u) override {
        // The code is raised by the point query itself, so a step has to look at the path's error
        // after asking for the point.
        if (pointCode != 0) m_error = pointCode;
        return a + u * d;
    }
    using v::tpl::PathBaseNew::pathPoint;
    // The tangent is the derivative by u and not a unit vector: its length says how many mm one
    // whole unit of u covers.
    Vector3 pathTangent(double const&) override { return zeroTangent ? Vector3() : d; }
    Vector3 pathNormal(double const&) override { return Vector3(); }
    v::tpl::PathOutputParams* getResult() override { return nullptr; }
    Vector3 a, d;
    bool zeroTangent = false;
    int32_t pointCode = 0;
};

// Builds a line through the path class's own input structure. The three orientation rows stay at
// their defaults, because these tests set the orientation on the controller.
std::unique_ptr<v::tpl::LineNew> makeLine(const Vector3& a, const Vector3& b) {
    auto line = std::make_unique<v::tpl::LineNew>();
    auto in = std::make_unique<v::tpl::PathInputParams>();
    in->pathType = v::tpl::PATH_LINE;
    in->pointsType = 1;
    in->pointCount = 2;
    for (int c = 0; c < 3; ++c) {
        in->points[c][0] = a[c];
        in->points[c][1] = b[c];
    }
    line->setPathInputParams(*in);
    // A failed calculation is recorded as a test failure, but the path is still returned and the
    // test runs on.
    EXPECT_EQ(line->calParams(), 0);
    return line;
}

// A bent corner with end tangents of different length, 150 and about 153, and nonzero second
// derivatives, so u is not proportional to length and every basis term is used.
const QuinticRef kCorner{v3(0, 0, 0), v3(100, 60, 20), v3(150, 0, 0), v3(0, 150, 30), v3(0, 40, 0), v3(-40, 0, 0)};

// Loads the path class with the same end data the reference uses, so both describe one curve and
// can be compared at equal u.
std::unique_ptr<v::tpl::BezierNew> makeBezier(const QuinticRef& q) {
    auto bezier = std::make_unique<v::tpl::BezierNew>();
    auto in = std::make_unique<v::tpl::PathInputParams>();
    in->pathType = v::tpl::PATH_BEZIER;
    in->pointsType = 1;
    in->pointCount = 2;
    for (int c = 0; c < 3; ++c) {
        in->points[c][0] = q.p0[c];
        in->points[c][1] = q.p1[c];
        in->endTangents[c][0] = q.t0[c];
        in->endTangents[c][1] = q.t1[c];
        in->endNormals[c][0] = q.n0[c];
        in->endNormals[c][1] = q.n1[c];
    }
    bezier->setPathInputParams(*in);
    EXPECT_EQ(bezier->calParams(), 0);
    return bezier;
}

constexpr int kSplinePoints = 5;
const double kSplineWay[kSplinePoints][3] = {{0, 0, 0}, {80, 30, 0}, {160, -20, 10}, {240, 40, 30}, {300, 0, 0}};

std::unique_ptr<v::tpl::BSplineNew> makeSpline() {
    auto spline = std::make_unique<v::tpl::BSplineNew>();
    auto in = std::make_unique<v::tpl::PathInputParams>();
    in->pathType = v::tpl::PATH_BSPLINE;
    in->pointsType = 1;
    in->pointCount = kSplinePoints;
    for (int k = 0; k < kSplinePoints; ++k)
        for (int c = 0; c < 3; ++c) in->points[c][k] = kSplineWay[k][c];
    spline->setPathInputParams(*in);
    EXPECT_EQ(spline->calParams(), 0);
    return spline;
}

// ------------------------------------------------------------ arm

// A six-axis arm of the closed-form geometry (a, alpha, d, theta0; m, rad).
v::kdl::Chain buildArm() {
    const double h = PI / 2;
    const v::kdl::DHTable6 dh{0, 0, 0.15, 0,      //
                              0, -h, 0.12, -h,    //
                              0.40, 0, 0, 0,      //
                              0.35, 0, 0, -h,     //
                              0, h, 0.095, 0,     //
                              0, -h, 0.085, 0};
    return iktest::buildNominal(dh);
}

// The kinematics work in m and rad while the controller's frames are in mm and degrees; this is
// the crossing point between the two.
Frame frameMmDeg(const Vector6& p) {
    Vector6 si;
    for (int c = 0; c < 3; ++c) si[c] = p[c] / 1000.0;
    for (int c = 3; c < 6; ++c) si[c] = p[c] * deg2rad;
    return Frame::fromCartVector(si, v::mbl::XYZ_FIXED);
}

// The right factor is given in the axes of the left one, so the order of the arguments matters.
Frame compose(const Frame& a, const Frame& b) { return Frame(v::mbl::Matrix4(a.homogeneous * b.homogeneous)); }

// Tool pose in the user frame straight from the chain:
// inverse(user) * base * flange * tool.
Frame tcpInUser(const v::kdl::Chain& chain, const Vector10& qDeg, const Vector6& tool, const Vector6& user,
                const Vector6& base) {
    Vector10 q;
    // Only the six arm axes reach the chain; the other four entries of the vector have no
    // influence on the pose.
    for (int i = 0; i < 6; ++i) q[i] = qDeg[i] * deg2rad;
    v::kdl::ChainFKSolverPos fk(chain, kTs);
    Frame flange;
    fk.JntToCart(q, flange, -1);
    return compose(compose(compose(frameMmDeg(user).Inverse(), frameMmDeg(base)), flange), frameMmDeg(tool));
}

// Angle (deg) between the rotation of an RPY triple (deg) and a frame's.
double rotationGapDeg(const double* rpyDeg, const Frame& f) {
    const v::mbl::Rotation r =
        v::mbl::Rotation::fromRPY(rpyDeg[0] * deg2rad, rpyDeg[1] * deg2rad, rpyDeg[2] * deg2rad, v::mbl::XYZ_FIXED);
    // The transpose undoes the first rotation, so equal orientations leave the identity. Comparing
    // the rotations and not the triples matters, since different RPY triples can describe the same
    // orientation.
    const v::mbl::Rotation gap(r.matrix.transpose() * f.rotation.matrix);
    Vector3 axis;
    double angle = 0.0;
    gap.toAngleAxis(axis, angle);
    // An angle and a full turn minus that angle describe equally large gaps, so the smaller one
    // counts.
    return std::min(angle, 2 * PI - angle) / deg2rad;
}

// ------------------------------------------------------------ fixture

class ShapeStepTest : public ::testing::Test {
protected:
    // The members depend on each other in the order in which they are declared: the solver is
    // built from the chain, the control takes a pointer to the solver, and the probe refers to the
    // control. Reordering the declarations would change the order of construction.
    ShapeStepTest()
        : chain(buildArm()),
          solver(chain, kTs),
          control(std::make_unique<TrajMotionVibrationControl>(&solver)),
          probe(*control) {
        // These tests do not call setVibrationParams, so the cycle time is written in directly.
        probe.sampleTime() = kTs;
        segmentRecord = std::make_unique<TrajMotionVibrationControl::PathVector>();
    }

    // Stores one segment record pointing at path, as the controller's list
    // holds it.
    void storeSegment(v::tpl::PathBaseNew* path, v::tpl::PathType type, int32_t blendKind, double length) {
        segmentRecord->path = path;
        segmentRecord->pathInput.pathType = type;
        segmentRecord->blendKind = blendKind;
        segmentRecord->pathLength = length;
        // The list gets its own copy, so the one record can be refilled for the next segment. The
        // path inside is still the caller's pointer.
        probe.segments().push_back(*segmentRecord);
    }

    // Makes path the segment the next step works on, without going through setPathParams. Of the
    // blend kinds used below, 13 leads from a curve into joints and 10 from joints into a curve.
    void setHead(v::tpl::PathBaseNew* path, v::tpl::PathType type, int32_t blendKind = 0) {
        probe.curPath() = path;
        probe.curPathInput().pathType = type;
        probe.curBlendKind() = blendKind;
    }

    void setOrientation(double a, double b, double c) {
        const double o[3] = {a, b, c};
        // Current and previous orientation are set alike, so the next step sees no turning.
        for (int i = 0; i < 3; ++i) probe.shapedOri()[i] = probe.oriPrev()[i] = o[i];
    }

    Vector3 shapedPoint() { return v3(probe.cartShaped()[0], probe.cartShaped()[1], probe.cartShaped()[2]); }
    Vector3 resultPoint() { return v3(probe.result().pos[0], probe.result().pos[1], probe.result().pos[2]); }

    v::kdl::Chain chain;
    v::kdl::Solver6 solver;
    std::unique_ptr<TrajMotionVibrationControl> control;
    Probe probe;
    std::unique_ptr<TrajMotionVibrationControl::PathVector> segmentRecord;
};

// ------------------------------------------------------------ cross-fade weight

TEST_F(ShapeStepTest, FadeWeightFollowsQuinticAndStaysWithinZeroAndOne) {
    struct Case {
        const char* name;
        double duration, t, w;
    };
    // With r = 0.25 the weight is 0.15625 - 0.05859 + 0.00586 = 0.1035, and r = 0.75 gives the
    // complement, 0.8965. A duration of zero or less counts as finished, so the weight is 1 at
    // once and nothing is divided by zero.
    const Case cases[] = {
        {"half way", 0.2, 0.1, 0.5},
        {"quarter way", 0.2, 0.05, 10.0 / 64 - 15.0 / 256 + 6.0 / 1024},
        {"three quarters", 0.2, 0.15, 1.0 - (10.0 / 64 - 15.0 / 256 + 6.0 / 1024)},
        {"at the end", 0.2, 0.2, 1.0},
        {"after the end", 0.2, 0.3, 1.0},
        {"at the start", 0.2, 0.0, 0.0},
        {"before the start", 0.2, -0.05, 0.0},
        {"no duration", 0.0, 0.0, 1.0},
        {"no duration, later", 0.0, 0.004, 1.0},
        {"negative duration", -0.1, 0.004, 1.0},
    };
    for (const Case& c : cases) {
        // The duration comes back unchanged, even when it is zero or negative.
        EXPECT_DOUBLE_EQ(probe.fadeInit(c.duration), c.duration) << c.name;
        EXPECT_NEAR(probe.fade(c.t), c.w, 1e-12) << c.name;
    }
}

TEST_F(ShapeStepTest, FadeDurationOfTheTwoTransitionDirections) {
    StraightCurve curve(v3(0, 0, 0), v3(100, 0, 0));
    struct Case {
        const char* name;
        bool intoJoint;
        double totalTime, delay, duration;
    };
    // A fade into joints lasts half of the shorter time, min(0.4, 0.3) / 2 = 0.15 s; a fade into a
    // curve lasts the longer one, max(0.4, 0.3) = 0.4 s. Both orders are listed so that each of
    // the two times decides once.
    const Case cases[] = {
        {"into joint: half the shorter (segment)", true, 0.4, 0.3, 0.15},
        {"into joint: half the shorter (delay)", true, 0.2, 0.3, 0.1},
        {"into Cartesian: the longer (segment)", false, 0.4, 0.3, 0.4},
        {"into Cartesian: the longer (delay)", false, 0.2, 0.3, 0.3},
    };
    for (const Case& c : cases) {
        setHead(&curve, v::tpl::PATH_BEZIER, c.intoJoint ? 13 : 10);
        probe.curTotalTime() = c.totalTime;
        probe.delayTime() = c.delay;
        // A count of zero marks the first cycle of the transition, in which the step works out the
        // duration.
        probe.transitionCount() = 0;
        if (c.intoJoint) {
            probe.cartJointBezier();
        } else {
            probe.jointCartBezier();
        }
        EXPECT_NEAR(probe.transitionTime(), c.duration, 1e-15) << c.name;
        // The first cycle already counts as one sample time into the fade: 0.004 / 0.15 s gives a
        // weight of about 1.8e-4 and not 0.
        EXPECT_NEAR(probe.transitionWeight(), quinticWeight(kTs / c.duration), 1e-15) << c.name;
    }
}

// ------------------------------------------------------------ curve parameter advance

TEST_F(ShapeStepTest, CurveParameterAdvanceStaysOnTheCurve) {
    // Straight curve of tangent length 200 mm: one step at v moves u by v Ts / 200.
    struct Case {
        const char* name;
        double u0, v, ts;
        bool zeroTangent;
        double u;
    };
    // At 100 mm/s one cycle covers 0.4 mm, which is 0.4 / 200 = 0.002 in u. At 1000 mm/s the step
    // of 0.02 would carry 0.999 past the end and is cut to 1. A parameter of -0.5 is first brought
    // to 0 and then advanced, so it ends at 0.002.
    const Case cases[] = {
        {"constant rate", 0.2, 100, kTs, false, 0.2 + 100 * kTs / 200},
        {"clamped at the end", 0.999, 1000, kTs, false, 1.0},
        {"stands at the end", 1.0, 100, kTs, false, 1.0},
        {"never runs back", 0.5, -50, kTs, false, 0.5},
        {"parameter below the curve", -0.5, 100, kTs, false, 100 * kTs / 200},
        {"parameter beyond the curve", 1.5, 100, kTs, false, 1.0},
        {"no tangent keeps the parameter", 0.3, 100, kTs, true, 0.3},
        {"no step", 0.3, 100, 0.0, false, 0.3},
    };
    for (const Case& c : cases) {
        StraightCurve curve(v3(10, 20, 30), v3(0, 200, 0));
        // A zero tangent gives no scale between length and parameter, so the parameter has to stay
        // where it is.
        curve.zeroTangent = c.zeroTangent;
        probe.sampleTime() = c.ts;
        probe.curveU() = c.u0;
        const Vector3 p = probe.advance(c.v, &curve);
        EXPECT_NEAR(probe.curveU(), c.u, 1e-12) << c.name;
        // The returned point is the curve's point at the parameter kept,
        // never a jump back to the curve's start.
        EXPECT_LT((p - v3(10, 20 + 200 * c.u, 30)).norm(), 1e-9) << c.name;
        EXPECT_EQ(curve.getError(), 0) << c.name;
    }
}

// On a real curve the length of the tangent changes with u, so a fixed step in u would not give a
// constant speed. The distance between two successive points has to be v * Ts.
TEST_F(ShapeStepTest, BezierStepChordMatchesArcSpeed) {
    auto bezier = makeBezier(kCorner);
    struct Case {
        const char* name;
        double u0, v;
    };
    // At the start the tangent is 150 mm long, so 200 mm/s, or 0.8 mm per cycle, means a step of
    // about 0.0053 in u; elsewhere the same distance needs another step.
    const Case cases[] = {{"start", 0.0, 200}, {"middle", 0.45, 300}, {"near the end", 0.9, 150}, {"slow", 0.3, 5}};
    for (const Case& c : cases) {
        probe.curveU() = c.u0;
        const Vector3 p = probe.advance(c.v, bezier.get());
        // The returned point must belong to the parameter that was stored, otherwise the next
        // cycle would start from another place than the one put out.
        EXPECT_LT((p - kCorner.at(probe.curveU())).norm(), 1e-9) << c.name;
        EXPECT_NEAR((p - kCorner.at(c.u0)).norm(), c.v * kTs, 1e-4) << c.name;
    }
}

// ------------------------------------------------------------ Cartesian move

TEST_F(ShapeStepTest, LineReadBackStaysOnTheLineAndInsideItsEnds) {
    const Vector3 a = v3(100, -50, 200), b = v3(160, 30, 200 + 50);
    auto line = makeLine(a, b);
    // The line runs over (60, 80, 50) mm and is 111.8 mm long.
    const double length = (b - a).norm();
    setHead(line.get(), v::tpl::PATH_LINE);
    setOrientation(10, 20, 30);
    struct Case {
        const char* name;
        double s, along;
    };
    // A shaped length can lie slightly outside the line, and the point must then stand on the
    // nearer end and not run on along the extension.
    const Case cases[] = {
        {"inside", 37.5, 37.5},
        {"at the end", length, length},
        {"beyond the end", length + 5.0, length},
        {"before the start", -3.0, 0.0},
    };
    for (const Case& c : cases) {
        probe.passedLength() = c.s;
        ASSERT_EQ(probe.cartMove(), 0) << c.name;
        const Vector3 expected = a + (c.along / length) * (b - a);
        EXPECT_LT((resultPoint() - expected).norm(), 1e-9) << c.name;
        // The line supplies just the position; the three angles come from the shaped orientation.
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(probe.result().pos[3 + i], probe.shapedOri()[i], 1e-12) << c.name;
    }
}

TEST_F(ShapeStepTest, ShapedLineMotionStaysOnTheLineAndEndsAtItsEnd) {
    const Vector3 a = v3(300, 100, 400), b = v3(100, 250, 380);
    auto line = makeLine(a, b);
    const double length = (b - a).norm();
    setHead(line.get(), v::tpl::PATH_LINE);
    setOrientation(180, 0, 90);
    // The remembered point begins at the start of the line, as for a move that sets out from
    // there.
    for (int i = 0; i < 3; ++i) probe.curvePointPrev()[i] = a[i];
    const Vector3 dir = (b - a) * (1.0 / length);
    const int steps = 300;
    // The five cycles after the ramp repeat the full length, so the last difference, and with it
    // the velocity checked below, has to be zero.
    for (int k = 1; k <= steps + 5; ++k) {
        probe.passedLength() = smoothLength(length, steps * kTs, k * kTs);
        ASSERT_EQ(probe.cartMove(), 0);
        const Vector3 off = resultPoint() - a;
        // Removing the part along the line leaves the distance to it, which would grow if the
        // coordinates were shaped or rounded apart from each other.
        EXPECT_LT((off - off.dot(dir) * dir).norm(), 1e-9) << k;
    }
    EXPECT_LT((resultPoint() - b).norm(), 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(probe.result().vel[i], 0.0, 1e-9);
}

TEST_F(ShapeStepTest, LineStandingStillHasNoVelocityInTheSecondCycle) {
    auto line = makeLine(v3(0, 0, 0), v3(100, 0, 0));
    setHead(line.get(), v::tpl::PATH_LINE);
    setOrientation(0, 0, 0);
    // The step from 10 to 12 mm means 500 mm/s in one cycle, then the length stands still.
    const double lengths[] = {10.0, 12.0, 12.0};
    for (double s : lengths) {
        probe.passedLength() = s;
        ASSERT_EQ(probe.cartMove(), 0);
    }
    EXPECT_NEAR(probe.result().vel[0], 0.0, 1e-12);
    // The velocity falls from 500 mm/s to 0 within 4 ms, so the acceleration is -125000 mm/s^2.
    // This needs the previous velocity to be stored in each cycle.
    EXPECT_NEAR(probe.result().acc[0], -(2.0 / kTs) / kTs, 1e-6);
}

TEST_F(ShapeStepTest, ToolRelativeLineIsPlacedInTheStartToolFrame) {
    auto line = makeLine(v3(10, 20, 30), v3(110, 20, 30));
    setHead(line.get(), v::tpl::PATH_LINE_TCP);
    setOrientation(0, 0, 0);
    // 40 mm along the line is the point (50, 20, 30) in the tool's starting frame; the start pose,
    // given in m and rad, then places it in the user frame.
    probe.passedLength() = 40.0;
    struct Case {
        const char* name;
        Vector6 startPose;  // m, rad
        Vector3 expected;   // mm
    };
    const Case cases[] = {
        {"shifted 0.1 m in x", v6(0.1, 0, 0, 0, 0, 0), v3(150, 20, 30)},
        // Rz(90 deg) (50, 20, 30) = (-20, 50, 30), then + (100, 0, 0).
        {"turned about z", v6(0.1, 0, 0, 0, 0, PI / 2), v3(80, 50, 30)},
    };
    for (const Case& c : cases) {
        probe.curStartPose() = c.startPose;
        ASSERT_EQ(probe.cartMove(), 0) << c.name;
        EXPECT_LT((resultPoint() - c.expected).norm(), 1e-9) << c.name;
    }
}

TEST_F(ShapeStepTest, OnlyAnErrorCodeStopsTheCartesianStep) {
    struct Case {
        const char* name;
        int32_t code;
        int status;
    };
    const Case cases[] = {{"error", kPathErrorCode, 1}, {"notice", kPathNoticeCode, 0}, {"none", 0, 0}};
    for (const Case& c : cases) {
        // The direction has length 1, so the passed length and the parameter are the same number
        // and 25 mm ends at x = 25.
        StraightCurve path(v3(0, 0, 0), v3(1, 0, 0));
        path.pointCode = c.code;
        setHead(&path, v::tpl::PATH_LINE);
        setOrientation(0, 0, 0);
        // A marker: it must survive when the step stops with an error, because nothing may be
        // written to the position in that case.
        probe.result().pos[0] = -7.0;
        probe.passedLength() = 25.0;
        EXPECT_EQ(probe.cartMove(), c.status) << c.name;
        EXPECT_DOUBLE_EQ(probe.result().pos[0], c.status == 0 ? 25.0 : -7.0) << c.name;
    }
}

// Covers a move onto a line that begins while a fade from joints is still running: the output
// mixes the last tool pose with the line until the fade has ended, then it is the line alone.
TEST_F(ShapeStepTest, UnfinishedFadeContinuesFromToolPoseOntoTheLine) {
    auto line = makeLine(v3(0, 0, 0), v3(400, 0, 0));
    setHead(line.get(), v::tpl::PATH_LINE);
    setOrientation(0, 0, 0);
    const Vector10 tool{20, 30, 5, 0, 0, 0};
    probe.shapedToolPose() = tool;
    probe.cartShapedPrev() = tool;
    probe.transitionActive() = true;
    probe.transitionCount() = 0;
    // The fade lasts 0.1 s or 25 cycles, so the 40 cycles of the loop also cover its end and the
    // plain line after it.
    probe.transitionTime() = 0.1;
    const int steps = 40;
    Vector3 last = v3(20, 30, 5);
    double maxStep = 0.0;
    for (int k = 1; k <= steps; ++k) {
        const double s = 100.0 * k * kTs;  // 100 mm/s along x
        probe.passedLength() = s;
        ASSERT_EQ(probe.cartMove(), 0);
        // The weight belongs to the line and the rest to the tool pose, which stays fixed here
        // while the line's point moves on.
        const double w = quinticWeight(k * kTs / 0.1);
        const Vector3 expected = (1 - w) * v3(20, 30, 5) + w * v3(s, 0, 0);
        EXPECT_LT((resultPoint() - expected).norm(), 1e-9) << k;
        maxStep = std::max(maxStep, (resultPoint() - last).norm());
        last = resultPoint();
    }
    // Continuous: no step larger than the path's own plus the steepest fade
    // step (1.875 Ts / T of the gap, gap below 40 mm).
    EXPECT_LT(maxStep, 100.0 * kTs + 1.875 * kTs / 0.1 * 40.0);
    // The step clears the flag itself once the duration has passed.
    EXPECT_FALSE(probe.transitionActive());
    EXPECT_LT((resultPoint() - v3(100.0 * steps * kTs, 0, 0)).norm(), 1e-9);
}

// ------------------------------------------------------------ joint moves

TEST_F(ShapeStepTest, JointMoveOutputsJointsAndKeepsToolPoseOfThem) {
    const Vector6 tool = v6(0, 0, 120, 0, 0, 0);
    const Vector6 user = v6(200, -100, 50, 0, 0, 30);
    const Vector6 base = v6(0, 0, 0, 0, 0, 0);
    probe.curToolFrame() = tool;
    probe.curUserFrame() = user;
    probe.curBaseFrame() = base;
    // The last four entries are extra axes. They have to appear in the output although the chain
    // does not use them.
    const Vector10 q0{10, -80, 70, -60, -90, 20, 1, 2, 3, 4};
    Vector10 q1 = q0;
    const double qd[6] = {20, -15, 10, 25, -30, 40};  // deg/s
    // The joints move for exactly one cycle at these rates, so the difference divided by Ts gives
    // them back: axis 0 moves 0.08 deg, which is 20 deg/s.
    for (int i = 0; i < 6; ++i) q1[i] += qd[i] * kTs;
    // The earlier velocity is not zero, so the acceleration must use it: axis 0 gives (20 - 5) /
    // 0.004 = 3750 deg/s^2.
    const Vector10 v0{5, 5, 5, 5, 5, 5, 0, 0, 0, 0};
    probe.jointShapedPrev() = q0;
    probe.jointShaped() = q1;
    probe.jointShapedVelPrev() = v0;
    ASSERT_EQ(probe.jointMove(), 0);

    for (int i = 0; i < 10; ++i) {
        const double vel = (q1[i] - q0[i]) / kTs;
        EXPECT_DOUBLE_EQ(probe.result().pos[i], q1[i]) << i;
        EXPECT_NEAR(probe.result().vel[i], vel, 1e-9) << i;
        EXPECT_NEAR(probe.result().acc[i], (vel - v0[i]) / kTs, 1e-6) << i;
    }
    // A joint move puts out joints, but it also has to keep the tool pose up to date, so that a
    // following Cartesian step can start from it.
    const Frame f = tcpInUser(chain, q1, tool, user, base);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(probe.cartShaped()[c], f.position[c] * 1000.0, 1e-6) << c;
        // The previous pose has been replaced by the new one by the end of the step, ready for the
        // next cycle's difference.
        EXPECT_DOUBLE_EQ(probe.cartShapedPrev()[c], probe.cartShaped()[c]) << c;
    }
    EXPECT_LT(rotationGapDeg(&probe.cartShaped()[3], f), 1e-6);

    // Tool velocity against a central difference of the chain's pose.
    const double h = 1e-4;
    // The pose a little ahead and a little behind on the same joint motion gives the velocity
    // without a Jacobian; what the chain's pose bends over this span cancels to first order.
    Vector10 qa = q1, qb = q1;
    for (int i = 0; i < 6; ++i) {
        qa[i] += qd[i] * h;
        qb[i] -= qd[i] * h;
    }
    const Frame fa = tcpInUser(chain, qa, tool, user, base), fb = tcpInUser(chain, qb, tool, user, base);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(probe.cartShapedVel()[c], (fa.position[c] - fb.position[c]) * 1000.0 / (2 * h), 1e-4) << c;
}

TEST_F(ShapeStepTest, JointMoveAdvancesAStoredJointToCartesianTransition) {
    auto bezier = makeBezier(kCorner);
    auto line = makeLine(v3(0, 0, 0), v3(1, 0, 0));
    // The list holds the joint move first and the transition after it; the second record, kind 10,
    // is the one that has to be advanced while joints are still put out.
    storeSegment(line.get(), v::tpl::PATH_JOINT, 0, 0.0);
    storeSegment(bezier.get(), v::tpl::PATH_BEZIER, 10, bezier->getLength(0, 1));
    probe.jointCartPending() = true;
    probe.curveU() = 0.0;
    const Vector10 q{10, -80, 70, -60, -90, 20};
    probe.jointShaped() = q;
    probe.jointShapedPrev() = q;
    const Polyline ref([](double u) { return kCorner.at(u); }, 20000);
    const int steps = 50;
    for (int k = 1; k <= steps; ++k) {
        // 150 mm/s is 0.6 mm per cycle, so the curve has been followed for 30 mm after 50 cycles.
        probe.passedLength() = 150.0 * k * kTs;
        ASSERT_EQ(probe.jointMove(), 0);
    }
    // The time spent on the transition is counted along with its parameter, one Ts per joint
    // cycle.
    EXPECT_NEAR(probe.jointCartTime(), steps * kTs, 1e-12);
    // The transition's parameter follows the shaped length.
    EXPECT_NEAR(ref.lengthAt(probe.curveU()), 150.0 * steps * kTs, 0.05);

    // Without a stored transition nothing is advanced.
    probe.segments().pop_back();
    const double u = probe.curveU();
    // The length grows although there is no transition left, so a parameter that moved now would
    // show that the step ignores the list.
    probe.passedLength() += 1.0;
    ASSERT_EQ(probe.jointMove(), 0);
    EXPECT_DOUBLE_EQ(probe.curveU(), u);
}

// Kind 0 puts out all ten joint values. Kind 12 puts out the tool pose in the first six entries
// and leaves the other four of the result untouched.
TEST_F(ShapeStepTest, PathShapingInJointSpaceReportsJointsOrTheirToolPose) {
    const Vector6 tool = v6(10, 0, 100, 0, 0, 0);
    const Vector6 user = v6(0, 0, 0, 0, 0, 0);
    probe.curToolFrame() = tool;
    probe.curUserFrame() = user;
    probe.baseFrameIn() = v6(0, 0, 0, 0, 0, 0);
    const Vector10 q0{0, -90, 90, -90, -90, 0, 9, 9, 9, 9};
    Vector10 q1 = q0;
    for (int i = 0; i < 6; ++i) q1[i] += 0.01 * (i + 1);
    const Frame f = tcpInUser(chain, q1, tool, user, v6(0, 0, 0, 0, 0, 0));

    struct Case {
        const char* name;
        int32_t blendKind;
        bool asPose;
    };
    const Case cases[] = {{"joint replay", 0, false}, {"reported as pose", 12, true}};
    for (const Case& c : cases) {
        probe.curBlendKind() = c.blendKind;
        // The step overwrites the previous joints with the current ones, so they have to be set
        // again for the second case.
        probe.jointShapedPrev() = q0;
        probe.jointShaped() = q1;
        // Marker values for the four entries that the pose output must not write.
        for (int i = 6; i < 10; ++i) probe.result().pos[i] = 7.5;
        ASSERT_EQ(probe.jointPath(), 0) << c.name;
        if (c.asPose) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(probe.result().pos[k], f.position[k] * 1000.0, 1e-6) << c.name;
            EXPECT_LT(rotationGapDeg(&probe.result().pos[3], f), 1e-6) << c.name;
            for (int i = 6; i < 10; ++i) EXPECT_DOUBLE_EQ(probe.result().pos[i], 7.5) << c.name;
        } else {
            for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(probe.result().pos[i], q1[i]) << c.name;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(probe.cartShapedPrev()[k], f.position[k] * 1000.0, 1e-6) << c.name;
        }
        // The joint history moves on in both forms of output, so the next difference is taken from
        // the right place.
        EXPECT_DOUBLE_EQ(probe.jointShapedPrev()[0], q1[0]) << c.name;
    }
}

TEST_F(ShapeStepTest, CartesianReplayVelocityCrossesTheAngleWrap) {
    probe.cartShapedPrev() = Vector10{1, 2, 3, 10, -20, 179, 0, 0, 0, 0};
    // Yaw goes from 179 to -179 deg, a turn of +2 deg across the wrap. Plain subtraction would
    // give -358 deg and a velocity of -89500 deg/s.
    probe.cartShaped() = Vector10{1.4, 2, 2.8, 10, -20, -179, 0, 0, 0, 0};
    probe.cartShapedVelPrev() = Vector10{50, 0, 0, 0, 0, 400, 0, 0, 0, 0};
    ASSERT_EQ(probe.cartPath(), 0);
    // The 2 deg within 4 ms are 500 deg/s; against the 400 deg/s of the cycle before this is an
    // acceleration of 25000 deg/s^2.
    const double expectedVel[6] = {0.4 / kTs, 0, -0.2 / kTs, 0, 0, 2.0 / kTs};
    const double prevVel[6] = {50, 0, 0, 0, 0, 400};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(probe.result().vel[i], expectedVel[i], 1e-9) << i;
        EXPECT_NEAR(probe.result().acc[i], (expectedVel[i] - prevVel[i]) / kTs, 1e-6) << i;
    }
    // What is stored is the angle as given, not one unwrapped to 181.
    EXPECT_DOUBLE_EQ(probe.cartShapedPrev()[5], -179.0);
}

// ------------------------------------------------------------ curves

TEST_F(ShapeStepTest, ShapedBezierStaysOnTheCurveTracksLengthAndEndsAtItsEnd) {
    auto bezier = makeBezier(kCorner);
    const Polyline ref([](double u) { return kCorner.at(u); }, 20000);
    const double length = bezier->getLength(0, 1);
    // The path's own length is first checked against the polyline, because the input profile is
    // scaled with it; a wrong length would make the curve end too early or too late.
    ASSERT_NEAR(length, ref.total(), 1e-3);
    storeSegment(bezier.get(), v::tpl::PATH_BEZIER, 2, length);
    setHead(bezier.get(), v::tpl::PATH_BEZIER, 2);
    setOrientation(0, 90, 0);
    // With the curve not yet started, the step has to set the parameter to 0 by itself; continuing
    // from the old 0.7 would miss the length check in the first cycle.
    probe.curveStarted() = false;
    probe.curveU() = 0.7;  // left over from an earlier curve
    const int steps = 250;
    double u = 0.0;
    for (int k = 1; k <= steps + 10; ++k) {
        const double s = smoothLength(length, steps * kTs, k * kTs);
        probe.passedLength() = s;
        ASSERT_EQ(probe.cartBezier(), 0);
        // The parameter must not run backwards, even where the input profile is nearly flat.
        ASSERT_GE(probe.curveU(), u);
        ASSERT_LE(probe.curveU(), 1.0);
        u = probe.curveU();
        EXPECT_LT((resultPoint() - kCorner.at(u)).norm(), 1e-9) << k;
        // The length travelled on the curve has to follow the shaped length in every cycle; an
        // error that adds up from step to step would pass 0.05 mm before the end.
        EXPECT_NEAR(ref.lengthAt(u), s, 0.05) << k;
    }
    EXPECT_LT((resultPoint() - kCorner.p1).norm(), 1e-9);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(probe.result().vel[i], 0.0, 1e-9);
}

TEST_F(ShapeStepTest, ShapedSplineStaysOnTheCurveTracksLengthAndEndsAtItsEnd) {
    auto spline = makeSpline();
    v::tpl::BSplineNew* raw = spline.get();
    // The reference is sampled from the spline itself, so this test judges how the curve is
    // followed and not its shape.
    const Polyline ref([raw](double u) { return raw->pathPoint(u); }, 20000);
    const double length = spline->getLength(0, 1);
    ASSERT_NEAR(length, ref.total(), 1e-3);
    storeSegment(spline.get(), v::tpl::PATH_BSPLINE, 0, length);
    setHead(spline.get(), v::tpl::PATH_BSPLINE);
    setOrientation(30, 0, -45);
    const int steps = 300;
    // The parameter step extrapolates the past cycle's length rate by half a
    // cycle of acceleration, so the point may lead the shaped length by up
    // to half a cycle of travel at top speed (1.875 L / duration).
    const double lead = 0.5 * kTs * 1.875 * length / (steps * kTs) + 0.05;
    // Only growth of the parameter is allowed from here, and the largest gap between travelled and
    // shaped length is collected, because on a spline a small lead is normal.
    double u = 0.0;
    double worst = 0.0;
    for (int k = 1; k <= steps + 10; ++k) {
        const double s = smoothLength(length, steps * kTs, k * kTs);
        probe.passedLength() = s;
        ASSERT_EQ(probe.spline(), 0);
        ASSERT_GE(probe.curveU(), u);
        ASSERT_LE(probe.curveU(), 1.0);
        u = probe.curveU();
        // The point has to be the curve's own value at the stored parameter; the next check
        // repeats this without relying on the parameter.
        EXPECT_LT((resultPoint() - raw->pathPoint(u)).norm(), 1e-12) << k;
        EXPECT_LT(ref.distance(resultPoint()), 1e-4) << k;
        worst = std::max(worst, std::fabs(ref.lengthAt(u) - s));
    }
    // With 300 cycles the allowed lead is 0.5 * 1.875 / 300 of the length, about 0.3 percent, plus
    // 0.05 mm.
    EXPECT_LT(worst, lead);
    const Vector3 end = v3(kSplineWay[kSplinePoints - 1][0], kSplineWay[kSplinePoints - 1][1],
                           kSplineWay[kSplinePoints - 1][2]);
    EXPECT_LT((resultPoint() - end).norm(), 1e-9);
    // All six velocities are checked, because the orientation is constant and the position has
    // stood still for several cycles.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(probe.result().vel[i], 0.0, 1e-9) << i;
}

TEST_F(ShapeStepTest, NewSplineStartsAtItsBeginningAndAReplannedOneContinues) {
    // Straight stand-in of tangent length 300 mm: 12 mm in one cycle is u + 0.04.
    StraightCurve curve(v3(0, 0, 0), v3(300, 0, 0));
    setHead(&curve, v::tpl::PATH_BSPLINE);
    setOrientation(0, 0, 0);
    struct Case {
        const char* name;
        bool keep;
        double u0, prevLength, prevSpeed, length, u;
    };
    // 12 mm in 4 ms is an arc speed of 3000 mm/s. If the last speed was 0, half the change is
    // added, 12 + 6 = 18 mm or 0.06 in u; if it was already 3000, nothing is added and u moves by
    // 0.04.
    const Case cases[] = {
        // A new head restarts the curve, its length count and its rate: 12 mm
        // from 0, the rate change from 0 adding half a step (12 mm / 2).
        {"new spline", false, 0.6, 100.0, 3000.0, 12.0, 0.04 + 0.02},
        // A replanned spline keeps its parameter, length count and rate.
        {"replanned spline", true, 0.6, 100.0, 0.0, 112.0, 0.6 + 0.04 + 0.02},
        {"replanned at constant rate", true, 0.6, 100.0, 3000.0, 112.0, 0.6 + 0.04},
    };
    for (const Case& c : cases) {
        // The flag decides between the two behaviours: false makes the step forget parameter,
        // length count and rate, true lets it use them.
        probe.splineContinue() = c.keep;
        probe.prevArcSpeed() = c.prevSpeed;
        probe.curveU() = c.u0;
        probe.prevPassedLength() = c.prevLength;
        probe.passedLength() = c.length;
        ASSERT_EQ(probe.spline(), 0) << c.name;
        EXPECT_NEAR(probe.curveU(), c.u, 1e-12) << c.name;
        // The step raises the flag itself, so the following cycle continues the same spline.
        EXPECT_TRUE(probe.splineContinue()) << c.name;
    }
}

TEST_F(ShapeStepTest, SplineWithoutTangentRunsToItsEnd) {
    StraightCurve flat(v3(1, 2, 3), v3(50, 0, 0));
    // The spline step treats a missing tangent differently from the advance tested above: it goes
    // to the end of the curve and does not stand still.
    flat.zeroTangent = true;
    setHead(&flat, v::tpl::PATH_BSPLINE);
    setOrientation(0, 0, 0);
    probe.passedLength() = 1.0;
    ASSERT_EQ(probe.spline(), 0);
    EXPECT_DOUBLE_EQ(probe.curveU(), 1.0);
    EXPECT_LT((resultPoint() - v3(51, 2, 3)).norm(), 1e-12);
}

TEST_F(ShapeStepTest, SplinePathErrorIsReported) {
    StraightCurve broken(v3(0, 0, 0), v3(50, 0, 0));
    broken.pointCode = kPathErrorCode;
    setHead(&broken, v::tpl::PATH_BSPLINE);
    probe.passedLength() = 1.0;
    // The code comes from the point query and has the severity error, so the step must report it
    // and not put out a normal cycle.
    EXPECT_EQ(probe.spline(), 1);
}

TEST_F(ShapeStepTest, ChainedTransitionKeepsItsEntrySpeed) {
    StraightCurve curve(v3(0, 0, 0), v3(400, 0, 0));
    setHead(&curve, v::tpl::PATH_BEZIER, 13);
    // With the chain flag set, the step advances at the stored arc speed and does not derive one
    // from the shaped length.
    probe.chainFlag() = true;
    probe.lastArcSpeed() = 100.0;
    probe.curTotalTime() = 0.4;
    probe.delayTime() = 0.3;
    // The lengths grow unevenly and repeat once. The parameter still has to move by 100 * 0.004 /
    // 400 = 0.001 in each cycle, which shows that the length has no influence here.
    const double lengths[] = {0.1, 5.0, 5.0, 7.0, 30.0};
    double u = 0.0;
    for (double s : lengths) {
        probe.passedLength() = s;
        ASSERT_EQ(probe.cartJointBezier(), 0);
        EXPECT_NEAR(probe.curveU() - u, 100.0 * kTs / 400.0, 1e-12) << s;
        u = probe.curveU();
    }
}

TEST_F(ShapeStepTest, JointToCartesianFadeIsContinuousAndEndsOnTheCurve) {
    auto bezier = makeBezier(kCorner);
    setHead(bezier.get(), v::tpl::PATH_BEZIER, 10);
    // The fade lasts the longer of the two times, 0.2 s or 50 cycles, so the last ten cycles of
    // the loop run on the curve alone.
    probe.curTotalTime() = 0.2;
    probe.delayTime() = 0.1;
    probe.transitionCount() = 0;
    probe.curveU() = 0.0;
    probe.prevPassedLength() = 0.0;
    setOrientation(0, 90, 0);
    // The shaped joints' tool pose starts 8 mm away from the curve's start
    // and drifts along y.
    Vector10 tool{-5, 4, 5, 0, 90, 0};
    probe.shapedToolPose() = tool;
    probe.cartShapedPrev() = tool;
    double prevW = 0.0;
    Vector3 last = v3(tool[0], tool[1], tool[2]);
    const int steps = 60;
    for (int k = 1; k <= steps; ++k) {
        // The joints have not come to rest during the fade, so the tool pose changes in each cycle
        // and the mix must use the current one, not the one from the beginning.
        tool[1] = 4 + 20.0 * k * kTs;
        probe.shapedToolPose() = tool;
        probe.passedLength() = 150.0 * k * kTs;
        ASSERT_EQ(probe.jointCartBezier(), 0);
        // The weight belongs to the curve, so the output starts near the tool pose and ends on the
        // curve.
        const double w = quinticWeight(k * kTs / 0.2);
        EXPECT_NEAR(probe.transitionWeight(), w, 1e-12);
        const Vector3 curve = kCorner.at(probe.curveU());
        const Vector3 expected = (1 - w) * v3(tool[0], tool[1], tool[2]) + w * curve;
        EXPECT_LT((resultPoint() - expected).norm(), 1e-9) << k;
        // Each step moves at most as far as the curve, the tool and the
        // weight change allow.
        const double gap = (curve - v3(tool[0], tool[1], tool[2])).norm();
        EXPECT_LT((resultPoint() - last).norm(), 150.0 * kTs * 1.01 + 20.0 * kTs + (w - prevW) * gap + 1e-9) << k;
        last = resultPoint();
        prevW = w;
    }
    // The tool pose is still drifting at this time; agreement with the curve shows that it has no
    // share left.
    EXPECT_LT((resultPoint() - kCorner.at(probe.curveU())).norm(), 1e-9);
}

TEST_F(ShapeStepTest, FadeMixesAnglesAcrossTheWrapTheShortWay) {
    // Curve yaw 179 deg, joints' tool yaw -179 deg, weight 0.5 in the first
    // cycle (fade of two cycles): the mix is yaw 180, not 0.
    StraightCurve curve(v3(0, 0, 0), v3(100, 0, 0));
    struct Case {
        const char* name;
        int32_t blendKind;
        double totalTime, delay;
    };
    // Both rows come to a fade of 8 ms: the longer of 8 and 4 ms into the curve, and half of 16 ms
    // into the joints. One cycle of 4 ms is then half way.
    const Case cases[] = {
        {"joints into the curve", 10, 2 * kTs, kTs},
        {"curve into the joints", 13, 4 * kTs, 4 * kTs},
    };
    for (const Case& c : cases) {
        setHead(&curve, v::tpl::PATH_BEZIER, c.blendKind);
        probe.curTotalTime() = c.totalTime;
        probe.delayTime() = c.delay;
        probe.transitionCount() = 0;
        probe.curveStarted() = true;
        setOrientation(10, -20, 179);
        probe.shapedToolPose() = Vector10{0, 0, 0, 10, -20, -179};
        // No length is passed, so the curve stands still and only the angles are mixed.
        probe.passedLength() = probe.prevPassedLength() = 0.0;
        probe.curveU() = 0.0;
        ASSERT_EQ(c.blendKind == 10 ? probe.jointCartBezier() : probe.cartJointBezier(), 0) << c.name;
        EXPECT_NEAR(probe.transitionWeight(), 0.5, 1e-12) << c.name;
        // The cosine accepts 180 as well as -180 deg, which are the same yaw. A plain mean of 179
        // and -179 would be 0, with the cosine 1.
        EXPECT_NEAR(std::cos(probe.result().pos[5] * deg2rad), -1.0, 1e-12) << c.name;
        EXPECT_NEAR(probe.result().pos[3], 10.0, 1e-12) << c.name;
        EXPECT_NEAR(probe.result().pos[4], -20.0, 1e-12) << c.name;
    }
}

// ------------------------------------------------------------ real-time path

TEST_F(ShapeStepTest, StepsSurviveAZeroShapingStep) {
    auto line = makeLine(v3(0, 0, 0), v3(100, 0, 0));
    auto bezier = makeBezier(kCorner);
    // Velocities and accelerations are differences divided by this time, so zero must not lead to
    // infinity or NaN in any of the steps.
    probe.sampleTime() = 0.0;
    probe.passedLength() = 10.0;
    setOrientation(10, 10, 10);
    probe.jointShaped() = Vector10{1, 2, 3, 4, 5, 6};
    setHead(line.get(), v::tpl::PATH_LINE);
    // With the flag set the line step also goes through its fade, which has its own division by
    // time.
    probe.transitionActive() = true;
    EXPECT_EQ(probe.cartMove(), 0);
    EXPECT_EQ(probe.jointMove(), 0);
    EXPECT_EQ(probe.jointPath(), 0);
    EXPECT_EQ(probe.cartPath(), 0);
    setHead(bezier.get(), v::tpl::PATH_BEZIER, 2);
    EXPECT_EQ(probe.cartBezier(), 0);
    EXPECT_EQ(probe.cartJointBezier(), 0);
    EXPECT_EQ(probe.jointCartBezier(), 0);
    EXPECT_EQ(probe.spline(), 0);
    for (int i = 0; i < 10; ++i) {
        // The steps share one result, so this looks at what is left after the whole sequence of
        // calls.
        EXPECT_TRUE(std::isfinite(probe.result().pos[i])) << i;
        EXPECT_TRUE(std::isfinite(probe.result().vel[i])) << i;
        EXPECT_TRUE(std::isfinite(probe.result().acc[i])) << i;
    }
}

// Runs every step for 50 cycles and counts heap requests, since the steps belong to the real-time
// cycle. Just the memory is checked; the values have their own tests.
TEST_F(ShapeStepTest, StepsAllocateNothing) {
    auto line = makeLine(v3(0, 0, 0), v3(300, 0, 0));
    auto bezier = makeBezier(kCorner);
    auto spline = makeSpline();
    storeSegment(line.get(), v::tpl::PATH_JOINT, 0, 0.0);
    storeSegment(bezier.get(), v::tpl::PATH_BEZIER, 10, bezier->getLength(0, 1));
    setOrientation(0, 0, 0);
    // Both flags switch on the longer branches: a joint move that also advances the stored
    // transition, and a line step that also fades.
    probe.jointCartPending() = true;
    probe.transitionActive() = true;
    probe.transitionTime() = 0.1;
    probe.delayTime() = 0.1;
    probe.curTotalTime() = 0.2;
    const v::tpl::PathType types[] = {v::tpl::PATH_LINE, v::tpl::PATH_BEZIER, v::tpl::PATH_BSPLINE};
    v::tpl::PathBaseNew* paths[] = {line.get(), bezier.get(), spline.get()};
    // Paths, records and the list are complete before this line, so their memory is not counted.
    brix::test::ThreadAllocScope scope;
    for (int k = 1; k <= 50; ++k) {
        probe.passedLength() = 2.0 * k;
        for (int i = 0; i < 6; ++i) probe.jointShaped()[i] = 10.0 * i + 0.01 * k;
        probe.jointMove();
        probe.jointPath();
        probe.cartPath();
        for (int p = 0; p < 3; ++p) {
            // Each path is paired with its own type, and only the steps meant for that type are
            // called on it.
            setHead(paths[p], types[p], 2);
            if (p == 0) probe.cartMove();
            if (p == 1) {
                probe.cartBezier();
                probe.cartJointBezier();
                probe.jointCartBezier();
            }
            if (p == 2) probe.spline();
        }
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ------------------------------------------------------------ whole moves through execute

// Two modes whose impulse times lie well away from half a sample.
const double kMode1 = 2.0 * PI * 3.0;
// Half periods of about 41.7 and 14.0 samples: the train's delays come to 0, 14, 42 and 56
// samples, none near a rounding border.
const double kMode2 = 2.0 * PI * 9.0;
constexpr double kDamp1 = 0.04;
constexpr double kDamp2 = 0.1;

// The expected train in whole samples, kept as two lists of equal length; entry k of both belongs
// to the same impulse.
struct Impulses {
    std::vector<double> amplitude;
    std::vector<int> delay;
    // The number of cycles the output lags behind at the end: so long after the input has stopped,
    // the output stops as well. It relies on the train being ordered by time.
    int last() const { return delay.back(); }
    // Sum of the delayed, weighted samples of u; samples before the first
    // are u0.
    double output(const std::vector<double>& u, int n, double u0) const {
        double y = 0.0;
        for (std::size_t k = 0; k < amplitude.size(); ++k) {
            // Sample n is mixed with older ones. At n = 20 with the delays 0, 14, 42 and 56 these
            // are samples 20 and 6, and two impulses that still see the start value.
            const int m = n - delay[k];
            y += amplitude[k] * (m >= 0 ? u[m] : u0);
        }
        return y;
    }
};

// Built from the textbook trains of both modes and not from the controller, so the expected output
// does not depend on the code under test.
Impulses zvDouble() {
    Impulses out;
    for (const auto& i :
         shaper_test::convolve(shaper_test::textbookZv(kMode1, kDamp1), shaper_test::textbookZv(kMode2, kDamp2))) {
        out.amplitude.push_back(i.a);
        out.delay.push_back(static_cast<int>(std::lround(i.t / kTs)));
    }
    return out;
}

class ShapedMoveTest : public ShapeStepTest {
protected:
    // Switches on the shaper for both modes. The tests call it before reset and setPathParams. A
    // failed assertion leaves just this function and not the calling test.
    void enable() {
        ASSERT_EQ(control->setVibrationParams(v::mbl::Vector2{kMode1, kMode2}, v::mbl::Vector2{kDamp1, kDamp2}, kTs,
                                              TrajMotionVibrationControl::kTwoModeShaper),
                  0);
    }
    // Makes a segment record as the controller takes it. Way points arrive one per row and are
    // stored one per column; dof is 6 for a joint move and 1 for a path that is followed by its
    // length.
    std::unique_ptr<TrajMotionVibrationControl::PathVector> segment(v::tpl::PathType type, int points,
                                                                   const double (*way)[6], int dof) {
        auto s = std::make_unique<TrajMotionVibrationControl::PathVector>();
        s->pathInput.pathType = type;
        s->pathInput.pointsType = 1;
        s->pathInput.pointCount = points;
        for (int k = 0; k < points; ++k)
            for (int c = 0; c < 6; ++c) s->pathInput.points[c][k] = way[k][c];
        s->trajDof = dof;
        s->axisSyncCoef[0] = 1.0;
        return s;
    }
    // Feeds one cycle: the raw path length goes into the first entry of the path state, next to
    // the raw joints and the raw Cartesian pose. A move needs one call per cycle, without gaps,
    // because the shaper counts samples.
    const TrajMotionVibrationControl::ShaperResult& step(double s, const Vector10& joints, const Vector10& cart) {
        Vector10 pathState;
        pathState[0] = s;
        return control->execute(pathState, joints, cart, Vector10(), Vector6(), Vector6(), 0u, 0.0);
    }
    Impulses train = zvDouble();
};

TEST_F(ShapedMoveTest, JointMoveIsTheSumOfDelayedStepsAndEndsAtItsTarget) {
    const double way[2][6] = {{-20, -70, 80, -100, -90, 45}, {25, -95, 60, -70, -60, -15}};
    Vector10 start, goal;
    for (int j = 0; j < 6; ++j) {
        start[j] = way[0][j];
        goal[j] = way[1][j];
    }
    enable();
    // The start joints given here are what the shaper sees before the first sample, so the move
    // begins without a jump. reset comes before setPathParams, which then loads the segment.
    control->reset(start, Vector10(), Vector10(), Vector10(), v::tpl::PATH_JOINT, Vector10(), Vector10(), Vector10(),
                   0.0);
    ASSERT_EQ(control->setPathParams(*segment(v::tpl::PATH_JOINT, 2, way, 6), v::tpl::CmdInputParams()), 0);
    const int ramp = 60;
    std::vector<std::vector<double>> raw(6);
    // The input stops after 60 cycles and the last impulse is 56 samples later, so the output has
    // arrived by the end; three cycles are added to see it at rest.
    for (int n = 0; n < ramp + train.last() + 3; ++n) {
        // The first call already passes the value of time Ts, as a planner would after its first
        // cycle; the start itself is never fed in.
        const double share = smoothLength(1.0, ramp * kTs, (n + 1) * kTs);
        Vector10 q;
        for (int j = 0; j < 6; ++j) {
            q[j] = start[j] + (goal[j] - start[j]) * share;
            raw[j].push_back(q[j]);
        }
        const auto& r = step(100.0 * share, q, Vector10());
        ASSERT_EQ(r.status, 0) << n;
        // In joint space each axis is shaped on its own, so each can be compared with its own sum,
        // starting from its own start value.
        for (int j = 0; j < 6; ++j) ASSERT_NEAR(r.pos[j], train.output(raw[j], n, start[j]), 1e-9) << n << " " << j;
    }
    for (int j = 0; j < 6; ++j) {
        // After the last impulse nothing may be missing: the amplitudes add up to 1, so the target
        // is reached exactly and not just approached.
        EXPECT_NEAR(control->getResult().pos[j], goal[j], 1e-9) << j;
        EXPECT_NEAR(control->getResult().vel[j], 0.0, 1e-9) << j;
    }
}

TEST_F(ShapedMoveTest, DiagonalLineStaysOnTheLineAndEndsAtItsEnd) {
    const double way[2][6] = {{420, -130, 310, 180, 0, 90}, {350, 75, 240, 180, 0, 90}};
    const Vector3 a = v3(way[0][0], way[0][1], way[0][2]), b = v3(way[1][0], way[1][1], way[1][2]);
    // The line runs over (-70, 205, -70) mm and is 227.65 mm long.
    const double length = (b - a).norm();
    const Vector3 dir = (b - a) * (1.0 / length);
    const Vector10 startPose{way[0][0], way[0][1], way[0][2], 180, 0, 90};
    enable();
    control->reset(Vector10(), Vector10(), startPose, Vector10(), v::tpl::PATH_LINE, Vector10(), Vector10(),
                   Vector10(), 0.0);
    ASSERT_EQ(control->setPathParams(*segment(v::tpl::PATH_LINE, 2, way, 1), v::tpl::CmdInputParams()), 0);
    const int ramp = 80;
    std::vector<double> raw;
    for (int n = 0; n < ramp + train.last() + 3; ++n) {
        const double s = smoothLength(length, ramp * kTs, (n + 1) * kTs);
        raw.push_back(s);
        // The raw pose fits the raw length, as it would in a planned move.
        const Vector3 p = a + s * dir;
        const auto& r = step(s, Vector10(), Vector10{p[0], p[1], p[2], 180, 0, 90});
        ASSERT_EQ(r.status, 0) << n;
        const Vector3 out = v3(r.pos[0], r.pos[1], r.pos[2]);
        const Vector3 off = out - a;
        EXPECT_LT((off - off.dot(dir) * dir).norm(), 1e-9) << n;
        // On a line the passed length is shaped, and the point is then read back from the line.
        // The distance along it must therefore equal the delayed sum of the lengths, starting at
        // 0, while the cross distance stays zero.
        EXPECT_NEAR(off.dot(dir), train.output(raw, n, 0.0), 1e-9) << n;
    }
    const auto& r = control->getResult();
    EXPECT_LT((v3(r.pos[0], r.pos[1], r.pos[2]) - b).norm(), 1e-9);
}

TEST_F(ShapedMoveTest, SplineStaysOnTheCurveAndEndsAtItsLastWayPoint) {
    double way[kSplinePoints][6] = {};
    for (int k = 0; k < kSplinePoints; ++k) {
        // The way points are lifted by 300 mm, and the reference curve below gets the same shift
        // after it has been sampled.
        for (int c = 0; c < 3; ++c) way[k][c] = kSplineWay[k][c] + (c == 2 ? 300.0 : 0.0);
        way[k][3] = 180.0;
    }
    // An identical curve of our own to measure against.
    auto spline = makeSpline();
    v::tpl::BSplineNew* own = spline.get();
    const Polyline ref([own](double u) { return own->pathPoint(u) + v3(0, 0, 300); }, 20000);
    // Moving a curve does not change its length, so the length of the unshifted one can drive the
    // profile.
    const double length = own->getLength(0, 1);
    const Vector10 startPose{way[0][0], way[0][1], way[0][2], 180, 0, 0};
    enable();
    control->reset(Vector10(), Vector10(), startPose, Vector10(), v::tpl::PATH_BSPLINE, Vector10(), Vector10(),
                   Vector10(), 0.0);
    ASSERT_EQ(control->setPathParams(*segment(v::tpl::PATH_BSPLINE, kSplinePoints, way, 1),
                                     v::tpl::CmdInputParams()),
              0);
    const int ramp = 250;
    for (int n = 0; n < ramp + train.last() + 3; ++n) {
        const double s = smoothLength(length, ramp * kTs, (n + 1) * kTs);
        // The Cartesian input stays at the start pose for the whole move. The position put out
        // must come from the shaped length on the curve, otherwise the point would not leave the
        // start.
        const auto& r = step(s, Vector10(), startPose);
        ASSERT_EQ(r.status, 0) << n;
        // Just the distance to the curve is checked while moving, not the place along it; the end
        // point is checked after the loop.
        EXPECT_LT(ref.distance(v3(r.pos[0], r.pos[1], r.pos[2])), 1e-4) << n;
    }
    const auto& r = control->getResult();
    const Vector3 end = v3(way[kSplinePoints - 1][0], way[kSplinePoints - 1][1], way[kSplinePoints - 1][2]);
    EXPECT_LT((v3(r.pos[0], r.pos[1], r.pos[2]) - end).norm(), 1e-9);
    // The orientation is the same at all way points and has to come out unchanged.
    EXPECT_NEAR(r.pos[3], 180.0, 1e-9);
}

}}  // namespace BRIX_UNITY_ID, namespace
