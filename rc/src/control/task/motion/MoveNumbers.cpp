#include "control/task/motion/MoveNumbers.h"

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

// One walk over a record's values; the first unusable value sets the fault,
// later ones are still looked at but change nothing.
class NumberWalk {
public:
    // A length, angle, speed or acceleration.
    void quantity(double v, Fault kind) { note(std::isfinite(v) && std::fabs(v) <= kMaxMoveMagnitude, kind); }
    template <std::size_t N>
    void quantities(const std::array<double, N>& values, Fault kind) {
        for (double v : values) quantity(v, kind);
    }
    template <std::size_t N>
    void rows(const std::vector<std::array<double, N>>& list, Fault kind) {
        for (const std::array<double, N>& row : list) quantities(row, kind);
    }
    void quantities(const std::vector<double>& values, Fault kind) {
        for (double v : values) quantity(v, kind);
    }
    // A time or a trigger value: any finite number.
    void finite(double v) { note(std::isfinite(v), Fault::kSetting); }
    void finite(const std::vector<double>& values) {
        for (double v : values) finite(v);
    }
    void trigger(const Op& op) {
        for (const SingleOp* s : {&op.start_op, &op.finish_op, &op.pause_op}) {
            finite(s->value);
            finite(s->time);
            finite(s->dist);
        }
    }
    void triggers(const std::vector<Op>& ops) {
        for (const Op& op : ops) trigger(op);
    }
    // A move may carry a tool or work object of its own (the websocket's
    // request names one the cell lacks): it becomes the active frame and
    // payload, so it holds the bounds every frame setter holds.
    void tool(const Tool& t) {
        quantities(t.bias, Fault::kTarget);
        quantity(t.mass, Fault::kTarget);
        quantities(t.centroid, Fault::kTarget);
        note(bounds::framePose(t.bias) && bounds::payload(t.mass, t.centroid), Fault::kTarget);
    }
    void wobj(const Wobj& w) {
        quantities(w.bias, Fault::kTarget);
        note(bounds::framePose(w.bias), Fault::kTarget);
    }

    Fault fault() const { return fault_; }

private:
    void note(bool usable, Fault kind) {
        if (!usable && fault_ == Fault::kNone) fault_ = kind;
    }

    Fault fault_ = Fault::kNone;
};

}  // namespace

MoveNumberFault moveNumberFault(const MoveData& d) {
    NumberWalk w;
    w.quantities(d.target_pos, Fault::kTarget);
    w.quantities(d.target_pose, Fault::kTarget);
    w.quantities(d.cross_pose, Fault::kTarget);
    w.quantity(d.arc_rad, Fault::kTarget);
    w.rows(d.eaxis_pos, Fault::kTarget);
    w.rows(d.joints_data, Fault::kTarget);
    w.rows(d.pose_data, Fault::kTarget);
    w.rows(d.eaxis_pos_data, Fault::kTarget);
    w.quantities(d.q_near, Fault::kTarget);
    w.rows(d.q_eaxis_near, Fault::kTarget);
    w.tool(d.tcp);
    w.wobj(d.wobj);
    w.quantity(d.vel, Fault::kSpeed);
    w.quantities(d.eaxis_vel, Fault::kSpeed);
    w.quantity(d.acc, Fault::kAcc);
    w.quantity(d.rad, Fault::kBlend);
    w.finite(d.interval);
    w.finite(d.dwell_time);
    w.trigger(d.op);
    w.triggers(d.point_ops);
    return w.fault();
}

MoveNumberFault moveNumberFault(const MoveSJointTask& task) {
    NumberWalk w;
    const MoveSJointTask::DataType& d = task.getData();
    for (const MoveSJointTask::JointData& p : d.points) w.quantities(p.pos, Fault::kTarget);
    for (const MoveSJointTask::JointData& p : d.points) w.quantity(p.vel, Fault::kSpeed);
    for (const MoveSJointTask::JointData& p : d.points) w.quantity(p.acc, Fault::kAcc);
    for (const MoveSJointTask::JointData& p : d.points) w.finite(p.time);
    w.trigger(d.op);
    w.triggers(d.point_ops);
    return w.fault();
}

MoveNumberFault moveNumberFault(const MoveSpiralTask& t) {
    NumberWalk w;
    w.quantities(t.center_pose, Fault::kTarget);
    w.quantities(t.target_pose, Fault::kTarget);
    w.quantities(t.q_near, Fault::kTarget);
    w.quantity(t.rev, Fault::kTarget);
    w.quantity(t.axis_length, Fault::kTarget);
    w.quantity(t.target_radius, Fault::kTarget);
    w.tool(t.tool);
    w.wobj(t.wobj);
    w.quantity(t.vel, Fault::kSpeed);
    w.quantity(t.acc, Fault::kAcc);
    w.trigger(t.op);
    return w.fault();
}

MoveNumberFault moveNumberFault(const MoveSpeedTask& t) {
    NumberWalk w;
    w.quantities(t.target_vel, Fault::kSpeed);
    w.quantity(t.acc, Fault::kAcc);
    w.finite(t.time);
    return w.fault();
}

MoveNumberFault moveNumberFault(const MoveJogTask& t) {
    NumberWalk w;
    w.quantity(t.step_jointValue, Fault::kTarget);
    w.quantity(t.step_cartvalue, Fault::kTarget);
    w.quantity(t.vel, Fault::kSpeed);
    return w.fault();
}

MoveNumberFault moveNumberFault(const MoveJogEAxisTask& t) {
    NumberWalk w;
    w.quantity(t.vel, Fault::kSpeed);
    return w.fault();
}

}  // namespace rc::control
