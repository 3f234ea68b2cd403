// The controller runs its simulated arm through blended corners, through a
// speed-override change and through a protective stop, end to end, in this
// process: the start-up runs as the executable runs it (on a thread of its
// own, started once for the suite and stopped with the stop signal at its
// end), and commands reach it only through RobotService.
//
// Moves are sent the way a program sends them: each one once the move
// before it has entered its blend window (the task reports Interrupt), with
// the program as their source. Arc and spline requests have no JSON form, so
// every move task is built by class.
//
// What is measured comes from the per-tick robot-state ring of the arm
// cycle (the set-points the drives receive); the flange pose of each
// set-point is worked out here from the arm's chain. The home's tool and
// work object are the flange and the base, so requested poses are flange
// poses in the base frame. The geometry every check compares against (lines,
// circles, corners, radii) is the test's own; the limits are the loaded
// motion parameters and the safety limits the arm cycle keeps in the robot
// model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EndToEndSupport.h"
#include "MotionSuite.h"
#include "busdevice/sim/SimSafetyBoard.h"
#include "control/task/RobotService.h"
#include "control/task/motion/MoveTasks.h"
#include "FileScope.h"

namespace rc::control {
namespace { namespace BRIX_UNITY_ID {
namespace {

using namespace e2e;
using P3 = std::array<double, 3>;
using TaskPtr = std::shared_ptr<Task>;


// Allowances. The joint limits hold to rounding; the flange may run off its
// line or circle by 0.01 mm; a target is reached to 1 um.
constexpr double kPathTolerance = 1e-5;    // m
constexpr double kTargetTolerance = 1e-6;  // m
constexpr double kJointTolerance = 1e-6;   // rad, off the straight joint line
// Between the end of the first acceleration (half the run's top speed) and
// the start of the last deceleration a blended run never falls below this
// share of its top speed: an exact stop at a corner goes to zero.
constexpr double kRampShare = 0.5;
constexpr double kCornerSpeedShare = 0.02;
// A blend leaves the corner at least this share of its radius aside.
constexpr double kNotThroughShare = 0.05;
// A dense polyline of the circle: 2000 segments keep its chord error at
// 1e-8 m for the radii used here.
constexpr int kArcSegments = 2000;


double norm3(const P3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
P3 sub3(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dist3(const P3& a, const P3& b) { return norm3(sub3(a, b)); }
P3 xyz(const Pose& p) { return {p[0], p[1], p[2]}; }

double distToSegment(const P3& p, const P3& a, const P3& b) {
    const P3 ab = sub3(b, a);
    const P3 ap = sub3(p, a);
    const double len2 = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    double t = len2 > 0.0 ? (ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const P3 q{a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]};
    return dist3(p, q);
}

double distToPolyline(const P3& p, const std::vector<P3>& line) {
    double best = 1e9;
    for (std::size_t i = 1; i < line.size(); ++i) best = std::min(best, distToSegment(p, line[i - 1], line[i]));
    if (line.size() == 1) best = dist3(p, line[0]);
    return best;
}

Pose offset(const Pose& p, double dx, double dy, double dz) {
    Pose q = p;
    q[0] += dx;
    q[1] += dy;
    q[2] += dz;
    return q;
}

// A track of the path the flange must run on: a dense polyline, or, for a
// spline whose shape is the planner's, only the box of its way-points.
struct Track {
    std::vector<P3> line;
    bool boxOnly = false;
    P3 lo{}, hi{};
};

Track lineTrack(const Pose& a, const Pose& b) { return Track{{xyz(a), xyz(b)}}; }

// Horizontal circle about `centre`, from angle a0 to a1 (rad).
Track arcTrack(const P3& centre, double radius, double a0, double a1) {
    Track track;
    for (int k = 0; k <= kArcSegments; ++k) {
        const double a = a0 + (a1 - a0) * k / kArcSegments;
        track.line.push_back({centre[0] + radius * std::cos(a), centre[1] + radius * std::sin(a), centre[2]});
    }
    return track;
}

// The box of the spline's start and way-points, widened by 5 mm.
Track splineBox(const Pose& start, const std::vector<MovePose>& points) {
    constexpr double kBoxMargin = 0.005;
    Track track;
    track.boxOnly = true;
    track.lo = xyz(start);
    track.hi = xyz(start);
    for (const MovePose& w : points) {
        for (std::size_t c = 0; c < 3; ++c) {
            track.lo[c] = std::min(track.lo[c], w[c]);
            track.hi[c] = std::max(track.hi[c], w[c]);
        }
    }
    for (std::size_t c = 0; c < 3; ++c) {
        track.lo[c] -= kBoxMargin;
        track.hi[c] += kBoxMargin;
    }
    return track;
}

struct Corner {
    P3 at;
    double radius;  // m; 0 for a corner the path must pass through
};

std::shared_ptr<MoveArcTask> movec(const Pose& via, const Pose& target, double speed, double radius) {
    auto t = std::make_shared<MoveArcTask>();
    MoveData& d = t->getData();
    d.cross_pose = via;
    d.target_pose = target;
    d.vel = speed;
    d.acc = 1.0;
    d.rad = radius;
    d.defined_acc = false;
    return t;
}

std::shared_ptr<MoveSPLineTask> spline(const std::vector<MovePose>& points, double speed, double radius) {
    auto t = std::make_shared<MoveSPLineTask>();
    MoveData& d = t->getData();
    d.pose_data = points;
    d.vel = speed;
    d.acc = 1.0;
    d.rad = radius;
    d.defined_acc = false;
    return t;
}

class BlendedMotionTest : public MotionSuite<BlendedMotionTest> {
public:
    static constexpr const char* kHome = "brix-blended-motion";

protected:
    static Pose flangePose(const Joints& q) { return e2e::flangePose(*s_->chain, q); }

    // Joint speed, acceleration and jerk by finite differences of the
    // set-points against the joint limits of the motion parameters, and the
    // flange's path speed against `pathSpeed` (m/s; 0 leaves it out). A gap
    // of stamps (a lost record) restarts the differences; held ticks are
    // left out.
    // The joint limits every planned move keeps: the motion parameters.
    static JointLimits moveLimits() { return motionLimits(model()); }
    // A protective stop may brake harder: up to the acceleration and jerk
    // the arm cycle derives from the safety limits for the stop ramp.
    static JointLimits stopLimits() {
        JointLimits l = moveLimits();
        for (std::size_t j = 0; j < kJoints; ++j) {
            l.acc[j] = std::max(l.acc[j], model().jointAccLimit[j]);
            l.jerk[j] = std::max(l.jerk[j], model().jointJerkLimit[j]);
        }
        return l;
    }

    static void checkLimits(const std::vector<Sample>& recorded, double pathSpeed, const char* what) {
        checkLimits(recorded, pathSpeed, what, moveLimits());
    }
    static void checkLimits(const std::vector<Sample>& recorded, double pathSpeed, const char* what,
                            const JointLimits& para, JerkTicks jerkTicks = kTickJerk) {
        expectJointLimits(recorded, para, what, kAllChecked, GapStep::Differenced, jerkTicks);
        if (pathSpeed > 0.0) checkPathSpeed(recorded, pathSpeed, kLimitSlack, what);
    }

    // The flange's speed along its path never above `slack` x the requested
    // speed (ticks after a gap in the record are not differenced).
    static void checkPathSpeed(const std::vector<Sample>& recorded, double pathSpeed, double slack, const char* what) {
        expectPathSpeed(recorded, *s_->chain, pathSpeed, slack, what);
    }

    // From the first to the last moving tick, between the end of the first
    // acceleration and the start of the last deceleration: a speed
    // (`speedOf` of consecutive kept set-points, as a share of the run's own
    // speed) that never falls to an exact stop. Held ticks (a repeated
    // set-point: the planning step missed its period, as it does several
    // times in a row on a loaded machine running the sanitized build) are
    // left out; an arm that stops at a corner slows to rest before it
    // waits, and that is what the speed shows.
    template <typename SpeedOf>
    static void checkNoStop(const std::vector<Sample>& recorded, SpeedOf speedOf, const char* what) {
        const PeerPace pace;
        std::size_t first = recorded.size(), last = 0;
        for (std::size_t i = 1; i < recorded.size(); ++i) {
            if (recorded[i].command != recorded[i - 1].command) {
                first = std::min(first, i);
                last = i;
            }
        }
        ASSERT_LT(first, last) << what << ": the arm did not move";

        const std::vector<Sample> kept = withoutHeldTicks(
            std::vector<Sample>(recorded.begin() + static_cast<std::ptrdiff_t>(first - 1),
                                recorded.begin() + static_cast<std::ptrdiff_t>(last + 1)));
        std::vector<double> speed;
        double top = 0.0;
        for (std::size_t i = 1; i < kept.size(); ++i) {
            speed.push_back(speedOf(kept[i - 1].command, kept[i].command));
            top = std::max(top, speed.back());
        }
        std::size_t up = speed.size(), down = 0;
        for (std::size_t i = 0; i < speed.size(); ++i) {
            if (speed[i] >= kRampShare * top) {
                up = std::min(up, i);
                down = i;
            }
        }
        double lowest = top;
        for (std::size_t i = up; i <= down && i < speed.size(); ++i) lowest = std::min(lowest, speed[i]);
        EXPECT_GE(lowest, kCornerSpeedShare * top)
            << what << ": slowest tick between the first acceleration and the last deceleration, as a share of the "
                       "fastest";
    }

    static void checkNoCartesianStop(const std::vector<Sample>& recorded, const char* what) {
        checkNoStop(
            recorded,
            [](const Joints& a, const Joints& b) { return dist3(xyz(flangePose(a)), xyz(flangePose(b))) / kTick; },
            what);
    }

    // The flange runs on the tracks everywhere except within the blend
    // radius of a blended corner; there it stays within that radius of the
    // tracks and leaves the corner aside. It passes through every corner of
    // radius 0.
    static void checkPath(const std::vector<Sample>& recorded, const std::vector<Track>& tracks,
                          const std::vector<Corner>& corners, const char* what) {
        const PeerPace pace;
        std::vector<double> nearest(corners.size(), 1e9);
        double worstOff = 0.0, worstInZone = 0.0;
        for (const Sample& s : withoutHeldTicks(recorded)) {
            const P3 p = xyz(flangePose(s.command));
            double off = 1e9;
            for (const Track& track : tracks) {
                if (track.boxOnly) {
                    bool inside = true;
                    for (std::size_t c = 0; c < 3; ++c) inside = inside && p[c] >= track.lo[c] && p[c] <= track.hi[c];
                    if (inside) off = 0.0;
                } else {
                    off = std::min(off, distToPolyline(p, track.line));
                }
            }
            bool inZone = false;
            for (std::size_t k = 0; k < corners.size(); ++k) {
                const double d = dist3(p, corners[k].at);
                nearest[k] = std::min(nearest[k], d);
                if (corners[k].radius > 0.0 && d <= corners[k].radius + kPathTolerance) inZone = true;
            }
            if (inZone) {
                worstInZone = std::max(worstInZone, off);
            } else {
                worstOff = std::max(worstOff, off);
            }
        }
        EXPECT_LE(worstOff, kPathTolerance) << what << ": largest distance from the path outside the blend zones (m)";
        for (std::size_t k = 0; k < corners.size(); ++k) {
            const Corner& c = corners[k];
            if (c.radius > 0.0) {
                EXPECT_LE(worstInZone, c.radius) << what << ": the blend left its zone (m)";
                EXPECT_LE(nearest[k], c.radius + kPathTolerance) << what << ": corner " << k << " was not approached";
                EXPECT_GE(nearest[k], kNotThroughShare * c.radius)
                    << what << ": corner " << k << " was run through, not blended (m)";
            } else {
                EXPECT_LE(nearest[k], kPathTolerance) << what << ": corner " << k << " was cut (m)";
            }
        }
    }

    static void expectAt(const Pose& target, const char* what) { expectAt(commandAtRest(), target, what); }
    // The same for the joints a run came to rest at.
    static void expectAt(const Joints& rest, const Pose& target, const char* what) {
        const P3 reached = xyz(flangePose(rest));
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(reached[c], target[c], kTargetTolerance) << what << ": end point, coordinate " << c;
    }

    // Moves sent as a program sends them from the rest pose, as the arm
    // cycle recorded them: where they started, their end states, the
    // set-points until the arm came to rest, the records drained then and
    // the joints it rested at.
    struct BlendedRun {
        Joints start{};
        std::vector<int> ends;
        std::vector<Sample> samples;
        std::vector<RCError> records;
        Joints reached{};
    };
    // The run of the moves `build` makes from the rest pose's joints. Cases
    // that check different properties of the same moves (the path in one,
    // the joint limits in another) share one run, named `key`, within a
    // process: the first of them to run records it, the others check that
    // recording, so the suite does not move the arm through the same
    // sequence twice. A case run alone, or one that finds the arm resting
    // anywhere else than where the recording began, records its own.
    template <class Build>
    static const BlendedRun& sharedRun(const std::string& key, Build build) {
        const Joints start = commandAtRest();
        const auto known = s_runs.find(key);
        if (known != s_runs.end() && jointDistance(known->second.start, start) <= kJointTolerance)
            return known->second;
        BlendedRun run;
        run.start = start;
        const std::vector<TaskPtr> moves = build(start);
        const std::size_t from = recorder().size();
        run.ends = sendAsProgram(moves);
        run.reached = commandAtRest();
        run.samples = recorder().since(from);
        run.records = drainErrors();
        return s_runs[key] = std::move(run);
    }
    static inline std::map<std::string, BlendedRun> s_runs;

    // Records drained since the case began: the blend notices with `code`
    // in their detail, and every record that asks for more than a notice.
    static void expectNoticeOnly(const std::vector<RCError>& records, const char* code, const char* what) {
        bool notice = code == nullptr;
        for (const RCError& e : records) {
            if (code != nullptr && std::string(e.detail).find(code) != std::string::npos) {
                notice = true;
                EXPECT_EQ(e.getRCErrorEvent(), RCError::NONE) << what << ": the blend notice stops the arm";
            }
            EXPECT_EQ(e.getRCErrorEvent(), RCError::NONE) << what << ": " << e.compose();
        }
        EXPECT_TRUE(notice) << what << ": no notice " << (code ? code : "") << "\n" << describe(records);
    }

    // Hands `move` over with the board's protective stop scheduled
    // kProtectiveStopAfter of simulated time later, so that the stop comes
    // mid-move however far the test's own thread lags behind the
    // simulation; the index of the first sample of a tick at or after the
    // raise. The set-points had left `start` by more than `travel` (m) then.
    static constexpr std::int64_t kProtectiveStopAfter = 500 * RTT::os::kNanosPerMilli;
    static std::size_t submitWithProtectiveStop(const TaskPtr& move, const Pose& start, double travel,
                                                v::busdevice::SimSafetyBoard& board) {
        const std::size_t from = recorder().size();
        board.setProtectiveStopAt(RTT::os::Clock::now() + kProtectiveStopAfter);
        EXPECT_EQ(RobotService::call(move, Task::WebUI, -1, -1), 0);
        EXPECT_TRUE(waitUntil([&] { return board.protectiveStopRaisedAt() != 0; }, std::chrono::milliseconds(5000)))
            << "the protective stop was never raised";
        const std::int64_t at = board.protectiveStopRaisedAt();
        std::size_t raised = 0;
        const bool recorded = waitUntil(
            [&] {
                const std::vector<Sample> s = recorder().since(from);
                for (std::size_t i = 0; i < s.size(); ++i) {
                    if (s[i].stampNs < at) continue;
                    raised = from + i;
                    EXPECT_GT(dist3(xyz(flangePose(s[i].command)), xyz(start)), travel)
                        << "the protective stop came before the move was under way";
                    return true;
                }
                return false;
            },
            std::chrono::milliseconds(5000));
        EXPECT_TRUE(recorded) << "no tick recorded after the protective stop";
        return raised;
    }

    // From the input to rest: the stop ramp from the flange speed with the
    // Cartesian stop deceleration and jerk the arm cycle derives, which must
    // fit the stop-time budget, plus what the stop may lag behind the input
    // (the board's and the monitor's ticks, the task step and the set-points
    // already planned ahead).
    static void checkStop(const std::vector<Sample>& stopping, double speed) {
        constexpr double kStopTimeBudget = 0.5;  // s
        constexpr double kLatency = 0.1;         // s
        const double rampTime = stopTime(speed, model().tcpAccLimit, model().tcpJerkLimit);
        const double stopTaken = static_cast<double>(lastMovingTick(stopping)) * kTick;
        EXPECT_LE(rampTime, kStopTimeBudget) << "the stop ramp does not fit the budget at the requested speed";
        EXPECT_LE(stopTaken, rampTime + kLatency) << "time from the protective stop to rest (s); ramp time " << rampTime;
    }

    // Joint speeds and accelerations within the motion parameters; jerks
    // within them too, except where the speed is cut on entering a joint
    // corner's blend (`corners` with their zones' radii, rad).
    //
    // Entering the blend of two joint moves while the predicted set-points
    // touch a speed limit, the planner cuts the speed to a quarter of that
    // limit's share, and the interpolation step follows the cut through two
    // ten-tick moving averages: a joint at speed v slows to v' within twenty
    // ticks, with a triangular acceleration whose jerk is (v - v') /
    // (10 ticks)^2 one way, then the other. For a joint faster than about
    // 15 deg/s at the cut (the first three joints of this arm; 19 deg/s for
    // the wrist) that is above its jerk limit; the mix of the two moves then
    // runs at the quartered speed, well within the limits. So a jerk above the limit
    // is taken only over such a cut (the speed falls to half or less within
    // twenty ticks, ending inside a corner zone) and only up to the cut's
    // own jerk, with 1 % for the move's own law under it.
    static void checkJointBlendLimits(const std::vector<Sample>& recorded, const Joints* corners, const double* zones,
                                      std::size_t cornerCount);

    static void runSequence(const struct CartesianSequence& c, unsigned checks);
    static void runJointSequence(unsigned checks);
    static const BlendedRun& jointIntoLineRun(const struct JointIntoLineCase& c);
    // Back at rest at `q`, where a run began, unless the arm rests there
    // already (a case that checks a shared run moved nothing).
    static void backTo(const Joints& q) {
        if (jointDistance(commandAtRest(), q) <= kJointTolerance) return;
        ASSERT_EQ(submitAndWait(movej(q, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
    }

};

// The flange's path along a straight joint move, densely sampled.
constexpr int kJointTrackSegments = 400;
Track jointTrack(const Joints& a, const Joints& b, Pose (*flange)(const Joints&)) {
    Track track;
    for (int k = 0; k <= kJointTrackSegments; ++k) {
        Joints q{};
        for (std::size_t j = 0; j < kJoints; ++j) q[j] = a[j] + (b[j] - a[j]) * k / kJointTrackSegments;
        track.line.push_back(xyz(flange(q)));
    }
    return track;
}

bool hasBlendNotice(const std::vector<RCError>& records) {
    for (const RCError& e : records)
        if (std::string(e.detail).find("code:0xD041") != std::string::npos) return true;
    return false;
}

std::vector<int> allFinished(std::size_t n) { return std::vector<int>(n, Task::Finished); }


// Cartesian sequences with blend radii, with the path the flange must keep:
// line-line-line, line-arc-line and a spline between two lines.
constexpr double kCartSpeed = 0.1;   // m/s
constexpr double kCartRadius = 0.02;  // m
// A spline's own law runs a little above its programmed speed (about 0.13 %
// measured through the spline box): the path-speed check of a sequence with
// a spline leaves it 0.5 %. A blend that starts its law with the curve's
// centripetal acceleration taken for a speed change runs about 38 % over.
constexpr double kSplinePathSpeedSlack = 1.005;

struct CartesianSequence {
    const char* name;
    std::vector<TaskPtr> (*moves)(const Pose& start, std::vector<Track>& tracks, std::vector<Corner>& corners,
                                  Pose& end);
    double pathSpeedSlack;  // the flange's path speed / the requested speed, at most
};
const CartesianSequence kSequences[] = {
    {"line-line-line",
     [](const Pose& p0, std::vector<Track>& tracks, std::vector<Corner>& corners, Pose& end) {
         const Pose p1 = offset(p0, -0.08, 0.0, 0.0);
         const Pose p2 = offset(p1, 0.0, 0.08, 0.0);
         end = offset(p2, 0.06, 0.0, -0.04);
         tracks = {lineTrack(p0, p1), lineTrack(p1, p2), lineTrack(p2, end)};
         corners = {{xyz(p1), kCartRadius}, {xyz(p2), kCartRadius}};
         return std::vector<TaskPtr>{movel(p1, kCartSpeed, kCartRadius), movel(p2, kCartSpeed, kCartRadius),
                                     movel(end, kCartSpeed, 0.0)};
     },
     kLimitSlack},
    {"line-arc-line",
     [](const Pose& p0, std::vector<Track>& tracks, std::vector<Corner>& corners, Pose& end) {
         // The arc starts heading -y where the line arrives heading -x
         // and ends heading +y, where the last line leaves along +x.
         constexpr double kCircleRadius = 0.04;
         const Pose a = offset(p0, -0.06, 0.0, 0.0);
         const P3 centre{a[0] + kCircleRadius, a[1], a[2]};
         const Pose via = offset(a, kCircleRadius, -kCircleRadius, 0.0);
         const Pose b = offset(a, 2 * kCircleRadius, 0.0, 0.0);
         end = offset(b, 0.05, 0.0, 0.0);
         tracks = {lineTrack(p0, a), arcTrack(centre, kCircleRadius, v::mbl::PI, 2 * v::mbl::PI), lineTrack(b, end)};
         corners = {{xyz(a), kCartRadius}, {xyz(b), kCartRadius}};
         return std::vector<TaskPtr>{movel(a, kCartSpeed, kCartRadius), movec(via, b, kCartSpeed, kCartRadius),
                                     movel(end, kCartSpeed, 0.0)};
     },
     kLimitSlack},
    {"spline between lines",
     [](const Pose& p0, std::vector<Track>& tracks, std::vector<Corner>& corners, Pose& end) {
         const Pose s0 = offset(p0, -0.05, 0.0, 0.0);
         std::vector<MovePose> points;
         const double offsets[4][3] = {
             {-0.02, 0.02, 0.0}, {-0.04, 0.0, 0.02}, {-0.06, -0.02, 0.0}, {-0.08, 0.0, -0.01}};
         for (const auto& o : offsets) points.push_back(offset(s0, o[0], o[1], o[2]));
         const Pose s1 = points.back();
         end = offset(s1, 0.0, 0.06, 0.0);
         tracks = {lineTrack(p0, s0), splineBox(s0, points), lineTrack(s1, end)};
         corners = {{xyz(s0), kCartRadius}, {xyz(s1), kCartRadius}};
         return std::vector<TaskPtr>{movel(s0, kCartSpeed, kCartRadius), spline(points, kCartSpeed, kCartRadius),
                                     movel(end, kCartSpeed, 0.0)};
     },
     kSplinePathSpeedSlack},
};

enum Checks : unsigned { kGeometry = 1, kLimits = 2, kPathSpeed = 4 };

// Runs a sequence as a program sends it and checks it: the geometry (every
// move finishes without a blend notice, the flange keeps to the lines, circle
// and spline box, leaves every corner aside within its radius, never stops
// on the way and ends at the last target) and/or the joint and path-speed
// limits.
void BlendedMotionTest::runSequence(const CartesianSequence& c, unsigned checks) {
    SCOPED_TRACE(c.name);
    const BlendedRun& run = sharedRun(c.name, [&c](const Joints& start) {
        std::vector<Track> tracks;
        std::vector<Corner> corners;
        Pose end{};
        return c.moves(flangePose(start), tracks, corners, end);
    });
    // The run's geometry, from where it started.
    std::vector<Track> tracks;
    std::vector<Corner> corners;
    Pose end{};
    const std::vector<TaskPtr> moves = c.moves(flangePose(run.start), tracks, corners, end);
    const std::vector<RCError>& records = run.records;
    if ((checks & kGeometry) != 0) {
        EXPECT_EQ(run.ends, allFinished(moves.size())) << describe(records);
        EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
        expectAt(run.reached, end, c.name);
        checkNoCartesianStop(run.samples, c.name);
        checkPath(run.samples, tracks, corners, c.name);
    }
    // When the next move arrives decides the tick a blend starts on; the
    // joints' jerk is held over the planner's window.
    if ((checks & kLimits) != 0)
        expectJointLimits(run.samples, moveLimits(), c.name, kAllChecked, GapStep::Differenced, kPlannerJerkWindow);
    if ((checks & (kLimits | kPathSpeed)) != 0) checkPathSpeed(run.samples, kCartSpeed, c.pathSpeedSlack, c.name);

    EXPECT_TRUE(waitStop1Ended());
    ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
    drainErrors();
}

void BlendedMotionTest::checkJointBlendLimits(const std::vector<Sample>& recorded, const Joints* corners,
                                              const double* zones, std::size_t cornerCount) {
    const PeerPace pace;
    constexpr std::size_t kCutTicks = 20;      // two ten-tick averages in a row
    constexpr double kHalfTicks = 10.0;        // the triangle's rise, in ticks
    constexpr double kCutShare = 0.5;          // a cut leaves at most this share of the speed
    constexpr double kOwnLawShare = 1.01;      // the move's own law under the cut
    const JointLimits para = moveLimits();
    expectJointLimits(recorded, para, "joint moves", kSpeedChecked | kAccelerationChecked);

    const std::vector<Sample> s = withoutHeldTicks(recorded);
    const std::size_t n = s.size();
    // First sample of the run of evenly stamped ticks each sample is in:
    // the differences of a jerk do not reach across a gap.
    std::vector<std::size_t> runStart(n, 0);
    for (std::size_t i = 1; i < n; ++i)
        runStart[i] = s[i].stampNs - s[i - 1].stampNs > kGapNs ? i : runStart[i - 1];
    const auto inZone = [&](const Joints& q) {
        for (std::size_t k = 0; k < cornerCount; ++k)
            if (jointDistance(q, corners[k]) <= zones[k]) return true;
        return false;
    };
    double worst = 0.0;
    std::size_t cuts = 0;
    for (std::size_t j = 0; j < kJoints; ++j) {
        const auto speed = [&](std::size_t i) { return (s[i].command[j] - s[i - 1].command[j]) / kTick; };
        const auto acc = [&](std::size_t i) { return (speed(i) - speed(i - 1)) / kTick; };
        // Jerk allowed at each tick by the cuts that cover it.
        std::vector<double> allowed(n, para.jerk[j]);
        for (std::size_t m = 1; m + kCutTicks < n; ++m) {
            const std::size_t e = m + kCutTicks;
            // Both speeds differenced within a run; the window itself may
            // span a late tick (the set-points go on a planner step each).
            if (runStart[m] + 1 > m || runStart[e] + 1 > e) continue;
            const double before = std::fabs(speed(m)), after = std::fabs(speed(e));
            if (after > kCutShare * before || !inZone(s[e].command)) continue;
            const double cutJerk = kOwnLawShare * (before - after) / (kHalfTicks * kTick * kHalfTicks * kTick);
            if (cutJerk > para.jerk[j]) ++cuts;
            for (std::size_t i = m + 1; i <= std::min(e + 1, n - 1); ++i) allowed[i] = std::max(allowed[i], cutJerk);
        }
        for (std::size_t i = 3; i < n; ++i) {
            if (runStart[i] + 3 > i) continue;
            const double jerk = (acc(i) - acc(i - 1)) / kTick;
            worst = std::max(worst, std::fabs(jerk) / allowed[i]);
        }
    }
    EXPECT_LE(worst, kLimitSlack) << "joint moves: joint jerk / limit, or / the speed cut's own jerk over a cut ("
                                  << cuts << " windows of a joint where a cut allows more than the limit)";
}

void BlendedMotionTest::runJointSequence(unsigned checks) {
    constexpr double kSpeedPercent = 30.0;
    constexpr double kRadiusPercent = 20.0;
    constexpr double kShare = kRadiusPercent / 100.0;  // of the move, as the planner takes the percent
    struct Targets {
        Joints q1, q2, q3;
    };
    const auto targets = [](const Joints& q0) {
        Targets t;
        t.q1 = plusDeg(q0, {20, 10, -15, 10, 0, 15});
        t.q2 = plusDeg(t.q1, {15, -10, 10, -15, 10, -10});
        t.q3 = plusDeg(t.q2, {-10, 5, 10, 5, -10, 10});
        return t;
    };
    const auto makeMoves = [&](const Joints& start) {
        const Targets t = targets(start);
        return std::vector<TaskPtr>{movej(t.q1, kSpeedPercent, kRadiusPercent),
                                    movej(t.q2, kSpeedPercent, kRadiusPercent), movej(t.q3, kSpeedPercent, 0)};
    };
    const BlendedRun& run = sharedRun("joint moves", makeMoves);
    const Joints q0 = run.start;
    const Targets t = targets(q0);
    const Joints &q1 = t.q1, &q2 = t.q2, &q3 = t.q3;
    const std::size_t moveCount = makeMoves(q0).size();
    const std::vector<int>& ends = run.ends;
    const Joints& reached = run.reached;
    const std::vector<Sample>& samples = run.samples;
    const std::vector<RCError>& records = run.records;
    // Joint-space blend zones: the share of the longer of the two moves at
    // each corner bounds the zone; the shorter one bounds how close the
    // blend may come to the corner.
    const Joints corners[2] = {q1, q2};
    const double zone[2] = {kShare * std::max(jointDistance(q0, q1), jointDistance(q1, q2)),
                            kShare * std::max(jointDistance(q1, q2), jointDistance(q2, q3))};
    if ((checks & kLimits) != 0) checkJointBlendLimits(samples, corners, zone, 2);
    if ((checks & kGeometry) == 0) return;
    const PeerPace pace;
    EXPECT_EQ(ends, allFinished(moveCount)) << describe(records);
    EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
    for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(reached[j], q3[j], kJointTolerance) << "joint " << j + 1;
    const RobotMotionPara::Joint_para& para = model().motionPara.joint_para;
    checkNoStop(
        samples,
        [&](const Joints& a, const Joints& b) {
            double worst = 0.0;
            for (std::size_t j = 0; j < kJoints; ++j)
                worst = std::max(worst, std::fabs(b[j] - a[j]) / kTick / para.joint_default_velo[j]);
            return worst;
        },
        "joint moves");

    const double aside[2] = {kShare * std::min(jointDistance(q0, q1), jointDistance(q1, q2)),
                             kShare * std::min(jointDistance(q1, q2), jointDistance(q2, q3))};
    double worstOff = 0.0, nearest[2] = {1e9, 1e9};
    for (const Sample& s : withoutHeldTicks(samples)) {
        bool inZone = false;
        for (int k = 0; k < 2; ++k) {
            const double d = jointDistance(s.command, corners[k]);
            nearest[k] = std::min(nearest[k], d);
            inZone = inZone || d <= zone[k];
        }
        if (inZone) continue;
        const double off = std::min({distToJointLine(s.command, q0, q1), distToJointLine(s.command, q1, q2),
                                     distToJointLine(s.command, q2, q3)});
        worstOff = std::max(worstOff, off);
    }
    EXPECT_LE(worstOff, kJointTolerance) << "largest distance from the joint lines outside the blend zones (rad)";
    for (int k = 0; k < 2; ++k) {
        EXPECT_GE(nearest[k], kNotThroughShare * aside[k]) << "corner " << k << " was run through (rad)";
        EXPECT_LE(nearest[k], zone[k]) << "corner " << k << " was not approached (rad)";
    }
}

// Three percent joint moves, the first two blended at 20 % of the move: the
// joints run straight in joint space except near the two corners, which
// they pass aside without stopping.
TEST_F(BlendedMotionTest, JointMovesBlendThroughTheirCorners) { runJointSequence(kGeometry); }

// The same moves keep the joints' speed, acceleration and jerk limits; only
// the speed cut that starts each blend jerks harder, by its own measure.
TEST_F(BlendedMotionTest, JointMovesBlendWithinTheLimits) { runJointSequence(kLimits); }

TEST_F(BlendedMotionTest, LinesAndArcBlendOnThePathWithoutStopping) {
    runSequence(kSequences[0], kGeometry);
    runSequence(kSequences[1], kGeometry);
}

TEST_F(BlendedMotionTest, LinesAndArcBlendWithinTheLimits) {
    runSequence(kSequences[0], kLimits);
    runSequence(kSequences[1], kLimits);
}

TEST_F(BlendedMotionTest, SplineBetweenLinesBlendsOnThePathWithoutStopping) {
    runSequence(kSequences[2], kGeometry | kPathSpeed);
}

// Where the blend from the first line joins the spline the curve's
// curvature runs from about 1/60 to the spline's 1/24 per mm within its last
// millimetre: single ticks of joint jerk peak there, held over the planner's
// window as in the other Cartesian blends.
TEST_F(BlendedMotionTest, SplineBetweenLinesBlendsWithinTheLimits) { runSequence(kSequences[2], kLimits); }

// A joint move blended into a line: the flange leaves the corner aside and,
// once on the line, runs at the line's own speed whatever the joint move's
// speed and the line's direction. The line's law starts from the flange's
// state at the end of the blend, where the joint move's flange curves.
struct JointIntoLineCase {
    const char* name;
    double percent;   // joint move speed
    double along[3];  // line from the joint move's target, m
};
const JointIntoLineCase kJointIntoLine[] = {{"slow, sideways", 30.0, {0.0, 0.08, 0.0}},
                                            {"fast, sideways", 60.0, {0.0, 0.08, 0.0}},
                                            {"fast, down", 60.0, {0.0, 0.0, -0.08}},
                                            {"fast, back", 60.0, {-0.08, 0.0, 0.0}}};
constexpr double kJointIntoLineSpeed = 0.1;  // m/s
const std::array<double, kJoints> kJointIntoLineTurn{15, 10, -10, 5, 5, 10};  // deg

// The corner of a joint move blended into a line: the joint move's target from `q0`.
Joints jointIntoLineCorner(const Joints& q0) { return plusDeg(q0, kJointIntoLineTurn); }

const BlendedMotionTest::BlendedRun& BlendedMotionTest::jointIntoLineRun(const JointIntoLineCase& c) {
    return sharedRun(std::string("joint move into a line, ") + c.name, [&c](const Joints& q0) {
        const Joints q1 = jointIntoLineCorner(q0);
        const Pose p2 = offset(flangePose(q1), c.along[0], c.along[1], c.along[2]);
        return std::vector<TaskPtr>{movej(q1, c.percent, 20.0), movel(p2, kJointIntoLineSpeed, 0.0)};
    });
}

TEST_F(BlendedMotionTest, JointMoveBlendsIntoALineAtTheLineSpeed) {
    constexpr double kSpeed = kJointIntoLineSpeed;
    constexpr double kOnLine = 1e-5;  // m from the line counts as on it
    for (const JointIntoLineCase& c : kJointIntoLine) {
        SCOPED_TRACE(c.name);
        const BlendedRun& run = jointIntoLineRun(c);
        const Joints q0 = run.start;
        const Joints q1 = jointIntoLineCorner(q0);
        const Pose p1 = flangePose(q1);
        const Pose p2 = offset(p1, c.along[0], c.along[1], c.along[2]);
        const std::vector<RCError>& records = run.records;
        EXPECT_EQ(run.ends, allFinished(2)) << describe(records);
        EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
        expectAt(run.reached, p2, "joint move into a line");

        {
            const PeerPace pace;
            const P3 a = xyz(p1), b = xyz(p2);
            const P3 ab = sub3(b, a);
            auto offLine = [&](const P3& p) {
                const P3 ap = sub3(p, a);
                const double t =
                    std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / (norm3(ab) * norm3(ab)), 0.0, 1.0);
                return dist3(p, {a[0] + t * ab[0], a[1] + t * ab[1], a[2] + t * ab[2]});
            };
            const std::vector<Sample> s = withoutHeldTicks(run.samples);
            double nearestCorner = 1e9, worst = 0.0;
            std::size_t onLine = 0;
            for (std::size_t i = 1; i < s.size(); ++i) {
                const P3 p = xyz(flangePose(s[i].command)), prev = xyz(flangePose(s[i - 1].command));
                nearestCorner = std::min(nearestCorner, dist3(p, a));
                if (s[i].stampNs - s[i - 1].stampNs > kGapNs || offLine(p) > kOnLine || offLine(prev) > kOnLine)
                    continue;
                ++onLine;
                worst = std::max(worst, dist3(p, prev) / kTick / kSpeed);
            }
            EXPECT_GT(nearestCorner, kOnLine) << "the corner was run through: no blend";
            EXPECT_GT(onLine, 10u) << "the flange never ran on the line";
            EXPECT_LE(worst, kLimitSlack) << "flange path speed on the line / requested speed";
        }
        backTo(q0);
        if (HasFatalFailure()) return;
    }
}

// The same joint moves blended into lines keep every joint within the
// motion parameters' speed, acceleration and jerk limits, the 4 ms
// set-points differenced: the blend curve's law is slowed where the joints
// could not follow it, and the joint move decelerates into it.
TEST_F(BlendedMotionTest, JointMoveBlendsIntoALineWithinTheJointLimits) {
    for (const JointIntoLineCase& c : kJointIntoLine) {
        SCOPED_TRACE(c.name);
        const BlendedRun& run = jointIntoLineRun(c);
        const std::vector<RCError>& records = run.records;
        EXPECT_EQ(run.ends, allFinished(2)) << describe(records);
        EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
        const std::vector<Sample>& s = run.samples;
        const JointWorst w = jointExtremes(s, moveLimits());
        std::printf("joint move into a line, %s: joint speed %.3f, acceleration %.3f, jerk %.3f of the limits\n",
                    c.name, w.v, w.a, w.j);
        expectJointLimits(s, moveLimits(), c.name);
        backTo(run.start);
        if (HasFatalFailure()) return;
    }
}

// A line blended into a joint move: the joint move takes the arm over at
// the blend's end while the joints accelerate, and from the state the
// set-points reached there, so no joint's acceleration steps where it does.
// The faster joint moves accelerate the flange harder at the curve's end
// than the line's own bounds allow: the blend still ends in that state, so
// the wrist's speed does not jump where the joint move takes over.
struct LineIntoJointCase {
    const char* name;
    double along[3];                   // line from the rest pose, m
    std::array<double, kJoints> turn;  // joint move from the line's end, deg
    double percent;                    // joint move speed
};
const LineIntoJointCase kLineIntoJoint[] = {
    {"back, then a slow turn", {-0.08, 0.0, 0.0}, {-15, 10, -10, 5, 0, 0}, 30.0},
    {"down, then a slow turn", {0.0, 0.0, -0.06}, {-15, 10, -10, 5, 0, 0}, 30.0},
    {"back, then a faster turn", {-0.08, 0.0, 0.0}, {-15, 10, -10, 5, 0, 0}, 60.0},
    {"sideways, then the base and shoulder turn fast", {0.08, 0.0, 0.0}, {20, -10, 10, 0, 0, 0}, 60.0},
    {"down, then every joint turns fast", {0.0, 0.0, -0.06}, {15, 10, -10, 5, 5, 10}, 60.0}};

TEST_F(BlendedMotionTest, LineBlendsIntoAJointMoveWithinTheJointLimits) {
    for (const LineIntoJointCase& c : kLineIntoJoint) {
        SCOPED_TRACE(c.name);
        const Joints q0 = commandAtRest();
        const Pose p1 = offset(flangePose(q0), c.along[0], c.along[1], c.along[2]);
        // The joint move's target: its turn from the joints at the line's end.
        const std::vector<TaskPtr> line{movel(p1, kJointIntoLineSpeed, 0.0)};
        ASSERT_EQ(sendAsProgram(line), allFinished(1)) << describe(drainErrors());
        const Joints q1 = commandAtRest();
        const Joints q2 = plusDeg(q1, c.turn);
        ASSERT_EQ(submitAndWait(movej(q0, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        commandAtRest();

        const std::size_t blended = recorder().size();
        const std::vector<TaskPtr> moves{movel(p1, kJointIntoLineSpeed, 0.02), movej(q2, c.percent, 0.0)};
        const std::vector<int> ends = sendAsProgram(moves);
        const Joints reached = commandAtRest();
        const std::vector<RCError> records = drainErrors();
        EXPECT_EQ(ends, allFinished(moves.size())) << describe(records);
        EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
        for (std::size_t j = 0; j < kJoints; ++j) EXPECT_NEAR(reached[j], q2[j], kJointTolerance) << "joint " << j + 1;
        const std::vector<Sample> s = recorder().since(blended);
        double nearestCorner = 1e9;
        for (const Sample& x : s) nearestCorner = std::min(nearestCorner, dist3(xyz(flangePose(x.command)), xyz(p1)));
        EXPECT_GT(nearestCorner, kPathTolerance) << "the corner was run through: no blend (m)";
        const JointWorst w = jointExtremes(s, moveLimits());
        std::printf("line into a joint move, %s: joint speed %.3f, acceleration %.3f, jerk %.3f of the limits\n",
                    c.name, w.v, w.a, w.j);
        expectJointLimits(s, moveLimits(), c.name);
        ASSERT_EQ(submitAndWait(movej(q0, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
    }
}

// Blends the planner cannot build are given up with their notice (no stop
// error): the first move ends exactly at its corner, the next one runs from
// there to its target.
TEST_F(BlendedMotionTest, BlendsThatCannotBeBuiltAreGivenUpWithANotice) {
    constexpr double kSpeed = 0.1;    // m/s
    constexpr double kRadius = 0.02;  // m
    struct Case {
        const char* name;
        const char* notice;  // the detail of the blend notice
        bool jointFirst;     // the first move is a joint move
        std::vector<TaskPtr> (*moves)(const Pose& start, const Joints& q0, std::vector<Track>& tracks, Pose& corner,
                                      Pose& end);
        bool constantSpeedSplines = true;  // the motion parameters' spline switch for the case
    };
    const Case cases[] = {
        // A joint move that only turns the flange about its own axis moves
        // the flange's origin by less than the smallest blend (1 mm).
        {"joint move turning the flange only", "code:0xD04103", true,
         [](const Pose&, const Joints& q0, std::vector<Track>& tracks, Pose& corner, Pose& end) {
             const Joints q1 = plusDeg(q0, {0, 0, 0, 0, 0, 30});
             corner = flangePose(q1);
             end = offset(corner, 0.0, 0.05, 0.0);
             tracks = {jointTrack(q0, q1, &flangePose), lineTrack(corner, end)};
             return std::vector<TaskPtr>{movej(q1, 30, 20), movel(end, kSpeed, 0.0)};
         }},
        // The second line runs back along the first: the blend would start
        // and end at the same point, the radius back from the corner, so
        // its two ends are closer than the smallest blend (1 mm).
        {"antiparallel line", "code:0xD04107", false,
         [](const Pose& p0, const Joints&, std::vector<Track>& tracks, Pose& corner, Pose& end) {
             corner = offset(p0, -0.06, 0.0, 0.0);
             end = offset(p0, -0.01, 0.0, 0.0);
             tracks = {lineTrack(p0, corner)};
             return std::vector<TaskPtr>{movel(corner, kSpeed, kRadius), movel(end, kSpeed, 0.0)};
         }},
        // A joint move and a spline form no blend type.
        {"joint move into a spline", "code:0xD0410C", true,
         [](const Pose&, const Joints& q0, std::vector<Track>& tracks, Pose& corner, Pose& end) {
             const Joints q1 = plusDeg(q0, {5, 5, -5, 0, 0, 0});
             corner = flangePose(q1);
             std::vector<MovePose> points;
             const double offsets[3][3] = {{-0.02, 0.02, 0.0}, {-0.04, 0.0, 0.02}, {-0.06, -0.02, 0.0}};
             for (const auto& o : offsets) points.push_back(offset(corner, o[0], o[1], o[2]));
             end = points.back();
             tracks = {jointTrack(q0, q1, &flangePose), splineBox(corner, points)};
             return std::vector<TaskPtr>{movej(q1, 30, 20), spline(points, kSpeed, 0.0)};
         }},
        // A spline not run at constant speed has no path speed for the
        // blend to hand over to.
        {"line into a spline not at constant speed", "code:0xD04115", false,
         [](const Pose& p0, const Joints&, std::vector<Track>& tracks, Pose& corner, Pose& end) {
             corner = offset(p0, -0.05, 0.0, 0.0);
             std::vector<MovePose> points;
             const double offsets[3][3] = {{-0.02, 0.02, 0.0}, {-0.04, 0.0, 0.02}, {-0.06, -0.02, 0.0}};
             for (const auto& o : offsets) points.push_back(offset(corner, o[0], o[1], o[2]));
             end = points.back();
             tracks = {lineTrack(p0, corner), splineBox(corner, points)};
             return std::vector<TaskPtr>{movel(corner, kSpeed, kRadius), spline(points, kSpeed, 0.0)};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Joints q0 = commandAtRest();
        const Pose p0 = flangePose(q0);
        std::vector<Track> tracks;
        Pose corner{}, end{};
        const std::vector<TaskPtr> moves = c.moves(p0, q0, tracks, corner, end);
        const std::size_t from = recorder().size();
        bool window = false;
        const bool splineConst = model().motionPara.spline_const;
        model().motionPara.spline_const = c.constantSpeedSplines;
        EXPECT_EQ(sendAsProgram(moves, &window), allFinished(moves.size())) << describe(drainErrors());
        model().motionPara.spline_const = splineConst;
        EXPECT_TRUE(window) << "the first move never offered its blend window";
        expectAt(end, c.name);
        const std::vector<Sample> samples = recorder().since(from);
        expectNoticeOnly(drainErrors(), c.notice, c.name);
        // A percent joint move has no flange speed to keep.
        if (c.constantSpeedSplines) {
            checkLimits(samples, c.jointFirst ? 0.0 : kSpeed, c.name);
        } else {
            // A spline's own law runs a little above its programmed speed,
            // and its joints' jerk is held over the planner's window, as in
            // the blended sequences with a spline.
            checkLimits(samples, 0.0, c.name, moveLimits(), kPlannerJerkWindow);
            checkPathSpeed(samples, kSpeed, kSplinePathSpeedSlack, c.name);
        }
        checkPath(samples, tracks, {{xyz(corner), 0.0}}, c.name);

        EXPECT_TRUE(waitStop1Ended());
        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        drainErrors();
    }
}

// A line that turns back by 150 degrees: the joints follow the blend curve
// at a fraction of the lines' speed only. From a line slow enough to slow
// to that speed between the blend window and the curve the corner is
// blended at it; a line too fast for that runs to the corner instead, with
// the notice of a blend given up. Either way every joint keeps its speed,
// acceleration and jerk limits, the 4 ms set-points differenced, and the
// flange never runs faster than the lines.
TEST_F(BlendedMotionTest, TightLineCornerKeepsTheJointLimitsOrIsGivenUp) {
    constexpr double kRadius = 0.02;  // m
    struct Case {
        const char* name;
        double speed;        // m/s of both lines
        const char* notice;  // the detail of the blend notice; none when blended
    };
    const Case cases[] = {{"slowed in time", 0.1, nullptr}, {"too fast to slow in time", 0.25, "code:0xD04101"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pose p0 = flangePose(commandAtRest());
        const Pose corner = offset(p0, 0.08, 0.0, 0.0);
        const Pose end = offset(corner, -0.06928, 0.04, 0.0);
        const std::vector<Track> tracks{lineTrack(p0, corner), lineTrack(corner, end)};
        const std::vector<TaskPtr> moves{movel(corner, c.speed, kRadius), movel(end, c.speed, 0.0)};
        const std::size_t from = recorder().size();
        EXPECT_EQ(sendAsProgram(moves), allFinished(moves.size())) << describe(drainErrors());
        commandAtRest();
        expectAt(end, c.name);
        const std::vector<Sample> samples = recorder().since(from);
        const std::vector<RCError> records = drainErrors();
        const JointWorst w = jointExtremes(samples, moveLimits());
        const JointWorst held = jointExtremes(samples, moveLimits(), GapStep::Differenced, kPlannerJerkWindow);
        std::printf("tight line corner, %s: joint speed %.3f, acceleration %.3f, jerk %.3f (%.3f over the planner's "
                    "window) of the limits\n",
                    c.name, w.v, w.a, w.j, held.j);
        if (c.notice != nullptr) {
            expectNoticeOnly(records, c.notice, c.name);
            checkPath(samples, tracks, {{xyz(corner), 0.0}}, c.name);
            checkLimits(samples, c.speed, c.name);
        } else {
            EXPECT_FALSE(hasBlendNotice(records)) << describe(records);
            checkNoCartesianStop(samples, c.name);
            checkPath(samples, tracks, {{xyz(corner), kRadius}}, c.name);
            // The jerk over the planner's window, as in the other Cartesian
            // blends: where the curve hands over to the second line, the
            // tick the handover falls in decides a single tick's jerk.
            expectJointLimits(samples, moveLimits(), c.name, kSpeedChecked | kAccelerationChecked);
            expectJointLimits(samples, moveLimits(), c.name, kJerkChecked, GapStep::Differenced, kPlannerJerkWindow);
            checkPathSpeed(samples, c.speed, kLimitSlack, c.name);
        }

        EXPECT_TRUE(waitStop1Ended());
        ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
        drainErrors();
    }
}

// Path vibration shaping that fails while a line runs (the next move takes
// the shaper's modes away in the line's blend window): no set-point of the
// failed planning step reaches the drives. The line ends with its error and
// the arm comes to rest on the stop ramp from where it was: every tick's
// step, differenced, within the stop's joint limits, and the flange close to
// the line, never jumping away from it.
TEST_F(BlendedMotionTest, FailedPathShapingStopsTheArmFromWhereItWas) {
    constexpr double kSpeed = 0.1;    // m/s
    constexpr double kRadius = 0.02;  // m
    // The stop ramps bring each joint to rest on its own: from 0.1 m/s the
    // flange leaves the line by a fraction of a millimetre.
    constexpr double kStopSpread = 0.002;  // m
    constexpr int kPathShaping = 1;
    RobotMotionPara::VibrationControlPara& vib = model().motionPara.vibration_control_para;
    const RobotMotionPara::VibrationControlPara saved = vib;
    vib.mode = kPathShaping;
    vib.wn = {8.0, 12.0};  // Hz
    vib.damp = {0.05, 0.05};
    vib.slope = {-0.01, -0.01};
    GlobalValue::s_vibration_control_active = true;

    const Pose p0 = flangePose(commandAtRest());
    const Pose corner = offset(p0, -0.1, 0.0, 0.0);
    const Pose end = offset(corner, 0.0, 0.05, 0.0);
    const std::size_t from = recorder().size();
    auto first = movel(corner, kSpeed, kRadius);
    auto next = movel(end, kSpeed, 0.0);
    ASSERT_EQ(RobotService::call(first, Task::Program, -1, -1), 0);
    const bool window = waitUntil([&] { return first->isEnded() || first->getTaskState() == Task::Interrupt; },
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit)) &&
                        !first->isEnded();
    vib.wn = {0.0, 0.0};
    if (window) RobotService::call(next, Task::Program, -1, -1);
    waitUntil([&] { return first->isEnded() && (!window || next->isEnded()); },
              std::chrono::duration_cast<std::chrono::milliseconds>(kTaskLimit));
    commandAtRest();
    const std::vector<Sample> samples = recorder().since(from);
    const std::vector<RCError> records = drainErrors();
    vib = saved;
    GlobalValue::s_vibration_control_active = false;

    ASSERT_TRUE(window) << "the shaped line never offered its blend window; state " << first->getTaskState() << "\n"
                        << describe(records);
    EXPECT_EQ(first->getTaskState(), Task::Error) << describe(records);
    EXPECT_NE(next->getTaskState(), Task::Finished) << describe(records);
    bool stopError = false;
    for (const RCError& e : records) stopError = stopError || e.getRCErrorEvent() == RCError::STOP;
    EXPECT_TRUE(stopError) << "the failed shaping step raised no stop error\n" << describe(records);

    // A shaped line: its joints' jerk is held over the planner's window, as
    // in every Cartesian move here; a jump into the failed step would break
    // the speed and acceleration limits many times over.
    checkLimits(samples, 0.0, "failed shaping", stopLimits(), kPlannerJerkWindow);
    double worstOff = 0.0, nearestCorner = 1e9;
    for (const Sample& s : withoutHeldTicks(samples)) {
        const P3 p = xyz(flangePose(s.command));
        worstOff = std::max(worstOff, distToSegment(p, xyz(p0), xyz(corner)));
        nearestCorner = std::min(nearestCorner, dist3(p, xyz(corner)));
    }
    EXPECT_LE(worstOff, kStopSpread) << "largest distance of the flange from the shaped line (m)";
    EXPECT_GT(nearestCorner, kStopSpread) << "the arm ran on to the corner: the move did not stop";

    EXPECT_TRUE(waitStop1Ended());
    ASSERT_EQ(submitAndWait(movej(kStart, 50, 0), Task::WebUI), Task::Finished) << describe(drainErrors());
    drainErrors();
}

// The speed override drops from 100 % to 30 % while a line runs: the arm
// slows within its limits, keeps to the line and ends at the target.
TEST_F(BlendedMotionTest, OverrideChangeMidMoveKeepsThePath) {
    constexpr double kSpeed = 0.1;        // m/s
    constexpr double kLowOverride = 30.0;  // percent
    // The new speed is reached within the deceleration of the move and the
    // planning steps that take the change: half a second is ample.
    constexpr double kSlowDownTime = 0.5;  // s
    constexpr double kSpeedSlack = 1.01;
    const Pose p0 = flangePose(commandAtRest());
    const Pose target = offset(p0, -0.12, 0.0, 0.0);
    const std::size_t from = recorder().size();
    auto move = movel(target, kSpeed, 0.0);
    ASSERT_EQ(RobotService::call(move, Task::Program, -1, -1), 0);
    // A third of the way along, the override changes.
    ASSERT_TRUE(waitUntil([&] { return dist3(xyz(flangePose(recorder().last().command)), xyz(p0)) > 0.04; },
                          std::chrono::milliseconds(5000)));
    // As a program's speed command: the override task by its name.
    const std::shared_ptr<Task> change =
        taskByName("changeSpeed", R"({"task":"changeSpeed","req":{"speed":30}})");
    ASSERT_TRUE(change);
    ASSERT_EQ(e2e::submitAndWait(change, Task::Program, std::chrono::milliseconds(2000)), Task::Finished)
        << describe(drainErrors());
    EXPECT_DOUBLE_EQ(model().globalSpeed, kLowOverride);
    const std::size_t changed = recorder().size();
    EXPECT_TRUE(waitUntil([&] { return move->isEnded(); }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(move->getTaskState(), Task::Finished) << describe(drainErrors());
    expectAt(target, "override change");
    const std::vector<Sample> samples = recorder().since(from);
    const std::vector<RCError> records = drainErrors();
    for (const RCError& e : records) EXPECT_EQ(e.getRCErrorEvent(), RCError::NONE) << e.compose();

    checkLimits(samples, kSpeed, "override change");
    checkPath(samples, {lineTrack(p0, target)}, {}, "override change");

    // After the slow-down the flange runs at no more than 30 % of the
    // requested speed, and it did not stop on the way.
    const std::size_t settled = changed - from + static_cast<std::size_t>(kSlowDownTime / kTick);
    const std::vector<Sample> late = withoutHeldTicks(
        std::vector<Sample>(samples.begin() + static_cast<std::ptrdiff_t>(std::min(settled, samples.size())),
                            samples.end()));
    ASSERT_GT(late.size(), 10u) << "the move ended before the new speed could be seen";
    double fastest = 0.0;
    for (std::size_t i = 1; i < late.size(); ++i)
        fastest = std::max(fastest,
                           dist3(xyz(flangePose(late[i].command)), xyz(flangePose(late[i - 1].command))) / kTick);
    EXPECT_LE(fastest, kLowOverride / kFullOverride * kSpeed * kSpeedSlack)
        << "flange speed after the override change (m/s)";
    EXPECT_GT(fastest, 0.5 * kLowOverride / kFullOverride * kSpeed) << "the arm did not go on at the new speed";
    checkNoCartesianStop(samples, "override change");
}

// A protective stop (the safety board's protective-stop input) while a line
// runs: the arm comes to rest on the line within the stop time and the move
// waits, paused.
TEST_F(BlendedMotionTest, ProtectiveStopMidMoveStopsOnThePath) {
    constexpr double kSpeed = 0.1;  // m/s
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";

    const Pose p0 = flangePose(commandAtRest());
    const Pose target = offset(p0, -0.1, 0.0, 0.0);
    const std::size_t from = recorder().size();
    auto move = movel(target, kSpeed, 0.0);
    waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
    const std::size_t raised = submitWithProtectiveStop(move, p0, 0.03, *board);
    // The move pauses; what it does next is the recovery move's (the paused
    // state lasts until the next planning step takes the recovery branch),
    // so the test holds to what the stop itself must do: never finish the
    // move, come to rest on the line within the stop time.
    const bool stopped = waitUntil([&] { return move->getTaskState() == Task::Paused || move->isEnded(); },
                                   std::chrono::milliseconds(3000)) &&
                         move->getTaskState() != Task::Finished;
    const Joints rest = commandAtRest();
    const std::size_t restAt = recorder().size();
    board->setProtectiveStop(false);
    EXPECT_TRUE(stopped) << "the move was not stopped; state " << move->getTaskState() << "\n"
                         << describe(drainErrors());

    checkStop(recorder().slice(raised, restAt), kSpeed);
    EXPECT_GT(dist3(xyz(flangePose(rest)), xyz(target)), 0.01) << "the arm had reached its target before the stop";
    checkPath(recorder().slice(from, restAt), {lineTrack(p0, target)}, {}, "protective stop");

    // Leave nothing running for the next case.
    submitByName("stop");
    waitUntil([&] { return move->isEnded(); }, std::chrono::milliseconds(5000));
    drainErrors();
}

// The stop keeps the joint limits: the move's before the stop, the stop
// ramp's while stopping.
TEST_F(BlendedMotionTest, ProtectiveStopKeepsTheJointLimits) {
    constexpr double kSpeed = 0.1;  // m/s
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";
    const Pose p0 = flangePose(commandAtRest());
    const std::size_t from = recorder().size();
    auto move = movel(offset(p0, -0.1, 0.0, 0.0), kSpeed, 0.0);
    waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
    const std::size_t raised = submitWithProtectiveStop(move, p0, 0.03, *board);
    waitUntil([&] { return move->getTaskState() == Task::Paused || move->isEnded(); }, std::chrono::milliseconds(3000));
    commandAtRest();
    const std::size_t restAt = recorder().size();
    board->setProtectiveStop(false);
    checkLimits(recorder().slice(from, raised), kSpeed, "before the protective stop");
    checkLimits(recorder().slice(from, restAt), kSpeed, "protective stop", stopLimits());
    submitByName("stop");
    waitUntil([&] { return move->isEnded(); }, std::chrono::milliseconds(5000));
    drainErrors();
}

// After a protective stop the input is released, the operator pauses and
// resumes: the move goes on along the same line to its target.
TEST_F(BlendedMotionTest, ProtectiveStopResumeContinuesOnThePath) {
    constexpr double kSpeed = 0.1;  // m/s
    v::busdevice::SimSafetyBoard* board = safetyBoard();
    ASSERT_NE(board, nullptr) << "no simulated safety board on the bus";

    const Pose p0 = flangePose(commandAtRest());
    const Pose target = offset(p0, -0.1, 0.0, 0.0);
    const std::size_t from = recorder().size();
    auto move = movel(target, kSpeed, 0.0);
    waitUntil([] { return GlobalValue::s_state_program.load() == kProgramIdle; }, std::chrono::milliseconds(1000));
    submitWithProtectiveStop(move, p0, 0.03, *board);
    EXPECT_TRUE(waitUntil([&] { return move->getTaskState() == Task::Paused || move->isEnded(); },
                          std::chrono::milliseconds(3000)));
    commandAtRest();
    const std::size_t restAt = recorder().size();
    board->setProtectiveStop(false);

    // The stop ends once the move is paused by the operator, who then
    // resumes it.
    EXPECT_EQ(submitByName("pause"), Task::Finished) << describe(drainErrors());
    EXPECT_TRUE(waitUntil([] { return !GlobalValue::s_safety_stop2.load(); }, std::chrono::milliseconds(3000)))
        << "the protective stop did not end after release";
    EXPECT_FALSE(move->isEnded()) << "the paused move ended; state " << move->getTaskState() << "\n"
                                  << describe(drainErrors());
    EXPECT_EQ(submitByName("resume"), Task::Finished) << describe(drainErrors());
    EXPECT_TRUE(waitUntil([&] { return move->isEnded(); }, std::chrono::milliseconds(20000)));
    EXPECT_EQ(move->getTaskState(), Task::Finished) << describe(drainErrors());
    expectAt(target, "resumed");
    checkLimits(recorder().since(restAt), kSpeed, "resumed move");
    checkPath(recorder().since(from), {lineTrack(p0, target)}, {}, "protective stop and resume");
    drainErrors();
}

}  // namespace
}}  // namespace BRIX_UNITY_ID, namespace
}  // namespace rc::control
