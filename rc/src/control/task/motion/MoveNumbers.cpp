/*
 * Checks the numbers a move record carries and reports the first one that cannot be used. Each
 * unusableNumber overload makes a fresh NumberWalk, feeds it the record's fields in a fixed order
 * and returns what the walk kept. The calls do not stop at a bad value, so their order alone
 * decides which of several bad values is reported: targets where the record has them, then speed,
 * acceleration and the settings. Rows and elements count from 1; a 0 means the field has none or
 * the fault belongs to the field as a whole.
 */
#include "control/task/motion/MoveNumbers.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "control/model/PhysicalBounds.h"
#include "control/task/motion/MoveJogTasks.h"
#include "control/task/motion/MoveSJointTask.h"
#include "control/task/motion/MoveSpeedTask.h"
#include "control/task/motion/MoveSpiralTask.h"

namespace rc::control {

namespace {

using Fault = MoveNumberFault;

constexpr const char* kNotFinite = "is not finite";
// The limit is spelled out in the text, so it has to change together with kMaxMoveMagnitude.
constexpr const char* kBeyondMagnitude = "is beyond the +-1e+06 no move comes near";
constexpr const char* kBeyondFrame = "is beyond the bounds of a frame";
constexpr const char* kBeyondPayload = "is beyond the bounds of a payload";

// One walk over a record's values; the first unusable value is kept, later
// ones are still looked at but change nothing.
class NumberWalk {
public:
    // A length, angle, speed or acceleration.
    void quantity(double v, Fault kind, const char* field, std::size_t row = 0, std::size_t element = 0) {
        // The finite test comes first because a NaN compares false with the limit and would slip
        // through the second test. The limit itself is allowed: 1e6 and -1e6 pass, while -1000001
        // is noted with its sign.
        if (!std::isfinite(v)) note(kind, field, row, element, v, kNotFinite);
        else if (std::fabs(v) > kMaxMoveMagnitude) note(kind, field, row, element, v, kBeyondMagnitude);
    }
    template <std::size_t N>
    void quantities(const std::array<double, N>& values, Fault kind, const char* field, std::size_t row = 0) {
        // A bad third value of a pose is noted as element 3. The row stays 0 unless the caller is
        // walking a list of such arrays.
        for (std::size_t i = 0; i < N; ++i) quantity(values[i], kind, field, row, i + 1);
    }
    template <std::size_t N>
    void rows(const std::vector<std::array<double, N>>& list, Fault kind, const char* field) {
        // A bad fifth value in the second entry is noted as row 2, element 5. An empty list notes
        // nothing; whether the move needs entries is not judged here.
        for (std::size_t r = 0; r < list.size(); ++r) quantities(list[r], kind, field, r + 1);
    }
    void quantities(const std::vector<double>& values, Fault kind, const char* field) {
        for (std::size_t i = 0; i < values.size(); ++i) quantity(values[i], kind, field, 0, i + 1);
    }
    // A time or a trigger value: any finite number.
    void finite(double v, const char* field, std::size_t row = 0) {
        if (!std::isfinite(v)) note(Fault::kSetting, field, row, 0, v, kNotFinite);
    }
    void finite(const std::vector<double>& values, const char* field) {
        // In a flat list the position goes into the element and the row stays 0, unlike the
        // single-value overload, where the row comes from the caller.
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!std::isfinite(values[i])) note(Fault::kSetting, field, 0, i + 1, values[i], kNotFinite);
    }
    void trigger(const Op& op, const char* const (&names)[9], std::size_t row = 0) {
        // This order must match the name tables: operation i takes names 3*i to 3*i+2 for value,
        // time and dist. For finish_op i is 1, so it uses entries 3, 4 and 5.
        const SingleOp* const ops[] = {&op.start_op, &op.finish_op, &op.pause_op};
        for (std::size_t i = 0; i < 3; ++i) {
            finite(ops[i]->value, names[3 * i], row);
            finite(ops[i]->time, names[3 * i + 1], row);
            finite(ops[i]->dist, names[3 * i + 2], row);
        }
    }
    void trigger(const Op& op) { trigger(op, kOpNames); }
    void triggers(const std::vector<Op>& ops) {
        for (std::size_t r = 0; r < ops.size(); ++r) trigger(ops[r], kPointOpNames, r + 1);
    }
    // A move may carry a tool or work object of its own (the websocket's
    // request names one the cell lacks): it becomes the active frame and
    // payload, so it holds the bounds every frame setter holds.
    void tool(const Tool& t) {
        // The single values are walked before the bounds, so that a NaN is reported with its
        // element and not as a frame out of bounds. A length of 9000 passes the magnitude limit
        // and is left to the frame bounds.
        quantities(t.bias, Fault::kTarget, "tcp.bias");
        quantity(t.mass, Fault::kTarget, "tcp.mass");
        quantities(t.centroid, Fault::kTarget, "tcp.centroid");
        if (!bounds::framePose(t.bias)) note(Fault::kTarget, "tcp.bias", 0, 0, farthest(t.bias), kBeyondFrame);
        if (!bounds::payload(t.mass, t.centroid)) {
            // The mass is tried again with its centre at zero to find which value is at fault:
            // still refused, the mass is named; accepted, the centroid is.
            if (!bounds::payload(t.mass, std::array<double, 3>{}))
                note(Fault::kTarget, "tcp.mass", 0, 0, t.mass, kBeyondPayload);
            else
                note(Fault::kTarget, "tcp.centroid", 0, 0, farthest(t.centroid), kBeyondPayload);
        }
    }
    void wobj(const Wobj& w) {
        quantities(w.bias, Fault::kTarget, "wobj.bias");
        if (!bounds::framePose(w.bias)) note(Fault::kTarget, "wobj.bias", 0, 0, farthest(w.bias), kBeyondFrame);
    }

    // With nothing noted this is the default record, whose fault is kNone.
    UnusableNumber found() const { return found_; }

private:
    static constexpr const char* kOpNames[9] = {
        "op.start_op.value",  "op.start_op.time",  "op.start_op.dist",  "op.finish_op.value", "op.finish_op.time",
        "op.finish_op.dist",  "op.pause_op.value", "op.pause_op.time",  "op.pause_op.dist"};
    // Same layout as kOpNames, since trigger() indexes both alike; the row passed by triggers()
    // tells which point is meant.
    static constexpr const char* kPointOpNames[9] = {
        "point_ops.start_op.value", "point_ops.start_op.time",  "point_ops.start_op.dist",
        "point_ops.finish_op.value", "point_ops.finish_op.time", "point_ops.finish_op.dist",
        "point_ops.pause_op.value",  "point_ops.pause_op.time",  "point_ops.pause_op.dist"};

    // The position value farthest from 0: the one a frame's or centre's
    // length bound refuses.
    template <std::size_t N>
    static double farthest(const std::array<double, N>& values) {
        // Keeps the sign and, among equals, the first: {0.5, -9000, 3, ...} gives -9000. Values
        // from index 3 on are the rotations of a pose and are skipped.
        double far = 0.0;
        for (std::size_t i = 0; i < N && i < 3; ++i)
            if (std::fabs(values[i]) > std::fabs(far)) far = values[i];
        return far;
    }

    void note(Fault kind, const char* field, std::size_t row, std::size_t element, double value, const char* rule) {
        // The fault doubles as the mark that a value is kept, so `kind` must never be kNone: the
        // next note would overwrite the first.
        if (found_.fault != Fault::kNone) return;
        found_ = UnusableNumber{kind, UnusableValue{field, row, element, value, rule}};
    }

    UnusableNumber found_;
};

}  // namespace

UnusableNumber unusableNumber(const MoveData& d) {
    NumberWalk w;
    w.quantities(d.target_pos, Fault::kTarget, "target_pos");
    w.quantities(d.target_pose, Fault::kTarget, "target_pose");
    w.quantities(d.cross_pose, Fault::kTarget, "cross_pose");
    w.quantity(d.arc_rad, Fault::kTarget, "arc_rad");
    w.rows(d.eaxis_pos, Fault::kTarget, "eaxis_pos");
    w.rows(d.joints_data, Fault::kTarget, "joints_data");
    w.rows(d.pose_data, Fault::kTarget, "pose_data");
    w.rows(d.eaxis_pos_data, Fault::kTarget, "eaxis_pos_data");
    w.quantities(d.q_near, Fault::kTarget, "q_near");
    w.rows(d.q_eaxis_near, Fault::kTarget, "q_eaxis_near");
    // Walked without a look at use_tcp or use_wobj, so both frames must hold usable values even in
    // a record that does not use them.
    w.tool(d.tcp);
    w.wobj(d.wobj);
    w.quantity(d.vel, Fault::kSpeed, "vel");
    w.quantities(d.eaxis_vel, Fault::kSpeed, "eaxis_vel");
    w.quantity(d.acc, Fault::kAcc, "acc");
    w.quantity(d.rad, Fault::kBlend, "rad");
    // Times have no magnitude limit: 2e6 passes here but would be refused as a speed.
    w.finite(d.interval, "interval");
    w.finite(d.dwell_time, "dwell_time");
    w.trigger(d.op);
    w.triggers(d.point_ops);
    return w.found();
}

UnusableNumber unusableNumber(const MoveSJointTask& task) {
    NumberWalk w;
    const MoveSJointTask::DataType& d = task.getData();
    // One loop per field rather than one per point keeps targets ahead of speeds across the whole
    // list: with a bad vel in point 1 and a bad pos in point 3, the pos of row 3 is reported.
    for (std::size_t r = 0; r < d.points.size(); ++r) w.quantities(d.points[r].pos, Fault::kTarget, "points.pos", r + 1);
    for (std::size_t r = 0; r < d.points.size(); ++r) w.quantity(d.points[r].vel, Fault::kSpeed, "points.vel", r + 1);
    for (std::size_t r = 0; r < d.points.size(); ++r) w.quantity(d.points[r].acc, Fault::kAcc, "points.acc", r + 1);
    for (std::size_t r = 0; r < d.points.size(); ++r) w.finite(d.points[r].time, "points.time", r + 1);
    w.trigger(d.op);
    w.triggers(d.point_ops);
    return w.found();
}

UnusableNumber unusableNumber(const MoveSpiralTask& t) {
    NumberWalk w;
    w.quantities(t.center_pose, Fault::kTarget, "center_pose");
    w.quantities(t.target_pose, Fault::kTarget, "target_pose");
    w.quantities(t.q_near, Fault::kTarget, "q_near");
    // The scalars that shape the path share kTarget with the poses; only the field name tells them
    // apart.
    w.quantity(t.rev, Fault::kTarget, "rev");
    w.quantity(t.axis_length, Fault::kTarget, "axis_length");
    w.quantity(t.target_radius, Fault::kTarget, "target_radius");
    w.tool(t.tool);
    w.wobj(t.wobj);
    w.quantity(t.vel, Fault::kSpeed, "vel");
    w.quantity(t.acc, Fault::kAcc, "acc");
    w.trigger(t.op);
    return w.found();
}

UnusableNumber unusableNumber(const MoveSpeedTask& t) {
    NumberWalk w;
    // The target of this move is itself a velocity, so it counts as kSpeed and no kTarget fault
    // can come from this record.
    w.quantities(t.target_vel, Fault::kSpeed, "target_vel");
    w.quantity(t.acc, Fault::kAcc, "acc");
    w.finite(t.time, "time");
    return w.found();
}

UnusableNumber unusableNumber(const MoveJogTask& t) {
    NumberWalk w;
    // Both steps are walked unconditionally, so each must hold a usable number.
    w.quantity(t.step_jointValue, Fault::kTarget, "step_jointValue");
    w.quantity(t.step_cartvalue, Fault::kTarget, "step_cartvalue");
    w.quantity(t.vel, Fault::kSpeed, "vel");
    return w.found();
}

UnusableNumber unusableNumber(const MoveJogEAxisTask& t) {
    NumberWalk w;
    w.quantity(t.vel, Fault::kSpeed, "vel");
    return w.found();
}

}  // namespace rc::control
