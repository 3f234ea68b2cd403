// How the tracking moves cut the stream into segments: the joint and the
// Cartesian kinds take what is queued up to their segment size; the timed
// Cartesian kind also closes a segment where the timing changes or the path
// turns back.
#include <algorithm>
#include <cmath>

#include "control/base/GlobalValue.h"
#include "common/CartesianAxes.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"
#include "control/task/motion/MoveTrackTasks.h"
#include "mbl/Constants.h"

namespace rc::control {

namespace {

constexpr std::size_t kPoseValues = TrackPathPoint::kUsedValues;
using v::common::kTranslationAxes;
using v::mbl::rad2deg;

TrackPathQueue& ring() { return GlobalValue::s_move_track_path_points; }

MovePose poseOf(const TrackPathPoint& p) {
    MovePose pose{};
    std::copy_n(p.point.begin(), kPoseValues, pose.begin());
    return pose;
}

std::array<double, kTranslationAxes> positionOf(const MovePose& pose) { return {pose[0], pose[1], pose[2]}; }

// The tool and work object the tracking move names, always used by its
// segments.
void copyFrames(const MoveData& from, MoveData& to) {
    to.tcp = from.tcp;
    to.wobj = from.wobj;
    to.use_tcp = true;
    to.use_wobj = true;
}

void normalise(std::array<double, kTranslationAxes>& v) {
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (squared > 0.0) {
        const double length = std::sqrt(squared);
        for (double& c : v) c /= length;
    }
}

// The path from `reference` through `from` turns back by more than the
// allowed angle at `from` when it goes on to `to` (x, y, z only).
bool turnsBack(const std::array<double, kTranslationAxes>& reference, const MovePose& from, const MovePose& to) {
    std::array<double, kTranslationAxes> a{};
    std::array<double, kTranslationAxes> b{};
    for (std::size_t k = 0; k < kTranslationAxes; ++k) {
        a[k] = from[k] - reference[k];
        b[k] = to[k] - from[k];
    }
    normalise(a);
    normalise(b);
    double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    if (std::isnan(c)) c = 0.0;
    c = std::clamp(c, -1.0, 1.0);
    const double angle = std::acos(c) * rad2deg;
    return angle > MoveTrackCartVelTask::kMaxTurnDeg || angle < -MoveTrackCartVelTask::kMaxTurnDeg;
}

std::int32_t maxCartTrackNum() {
    const RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    return model != nullptr ? model->motionPara.max_cart_track_num : MoveTrackCartVelTask::kDefaultMaxCartTrackNum;
}

}  // namespace

// --- joint tracking ---------------------------------------------------------

bool MoveTrackJointTask::hasPendingPoints() const { return !ring().is_empty(); }

MoveTrackJointTask::SegmentPtr MoveTrackJointTask::takeSegment(bool) {
    SegmentPtr segment = freeSegment();
    if (!segment) return nullptr;
    MoveSJointTask::DataType& d = segment->getData();
    while (d.points.size() < kSegmentPoints && !ring().is_empty()) {
        TrackPathPoint record;
        // A cell claimed but not yet published: its producer finishes
        // without waiting, so trying again at once ends.
        if (!ring().dequeue(record)) continue;
        MoveSJointTask::JointData point;  // seventh joint, speeds and time 0
        std::copy_n(record.point.begin(), kPoseValues, point.pos.begin());
        d.points.push_back(point);
        d.point_ops.push_back(std::move(record.op));
        // The controller reads the first point's speeds for the whole segment.
        d.points.front().vel = data.vel;
        d.points.front().acc = data.acc;
    }
    if (d.points.empty()) return nullptr;
    return segment;
}

// --- Cartesian tracking -----------------------------------------------------

bool MoveTrackCartTask::hasPendingPoints() const { return !ring().is_empty(); }

MoveTrackCartTask::SegmentPtr MoveTrackCartTask::takeSegment(bool) {
    SegmentPtr segment = freeSegment();
    if (!segment) return nullptr;
    MoveData& d = segment->getData();
    while (d.pose_data.size() < kSegmentPoints && !ring().is_empty()) {
        TrackPathPoint record;
        if (!ring().dequeue(record)) continue;
        d.pose_data.push_back(poseOf(record));
        d.point_ops.push_back(std::move(record.op));
    }
    if (d.pose_data.empty()) return nullptr;
    d.vel = data.vel;
    d.acc = data.acc;
    d.rad = data.rad;
    copyFrames(data, d);
    return segment;
}

// --- timed Cartesian tracking -----------------------------------------------

bool MoveTrackCartVelTask::hasPendingPoints() const { return b_last || !ring().is_empty(); }

MoveTrackCartVelTask::SegmentPtr MoveTrackCartVelTask::takeSegment(bool starting) {
    SegmentPtr segment = freeSegment();
    if (!segment) return nullptr;
    if (starting) {
        const FloatPose& tcp = GlobalValue::s_data_robot.tcpPose;
        last_path_point = {tcp[0], tcp[1], tcp[2]};
    }
    // Unsigned on purpose: a setting of 0 wraps round to no limit.
    const std::uint32_t limit = static_cast<std::uint32_t>(maxCartTrackNum()) - 1u;
    MoveData& d = segment->getData();

    double speed = 0.0;  // of the segment's latest point
    double blend = 0.0;
    auto append = [&d, &speed, &blend](TrackPathPoint& p) {
        d.pose_data.push_back(poseOf(p));
        d.point_ops.push_back(std::move(p.op));
        d.dwell_time.push_back(p.dwell_time);
        speed = p.vel;
        blend = p.blend_time;
    };

    std::uint32_t j = 0;
    if (b_last) {
        b_last = false;
        append(last_move_track_path_points);
        j = 1;
    }
    while (!ring().is_empty()) {
        TrackPathPoint record;
        if (ring().dequeue(record)) {
            const bool retimed =
                j > 0 && (std::fabs(record.vel - speed) > kSameTiming || std::fabs(record.blend_time - blend) > kSameTiming);
            if (retimed || (j > 0 && turnsBack(last_path_point, d.pose_data[j - 1], poseOf(record)))) {
                // The point opens the next segment.
                last_move_track_path_points = std::move(record);
                b_last = true;
                last_path_point = positionOf(d.pose_data[j - 1]);
                break;
            }
            append(record);
            if (j > 0) last_path_point = positionOf(d.pose_data[j - 1]);
            ++j;
        }
        if (j >= limit) break;
    }
    if (d.pose_data.empty()) return nullptr;

    copyFrames(data, d);
    d.vel = speed;
    d.acc = data.acc;
    d.rad = blend;  // ms: timed_points makes the controller read it as a blend time
    d.timed_points = true;
    return segment;
}

}  // namespace rc::control
