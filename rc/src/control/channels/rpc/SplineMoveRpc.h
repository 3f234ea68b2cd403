#pragma once
// The RPC service's spline moves of the tool centre point through a list of
// way points, each with a trigger record of its own (none for spline, the
// point's own for spline_op). Each decodes its Thrift fields into the
// shared move operation's values (task/motion/MotionOperations.h, the
// service's rules) and submits the task through the common task call, or
// answers a refusal (a value out of its bound, a point that is not six
// finite values, more way points than the planner's path table holds, an
// unknown tool or work-object name) with 8 and the "Task refused" record
// naming the method.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class Op;
class PointOp;

class SplineMoveRpc {
public:
    int32_t spline(const std::vector<std::vector<double>>& points, double v, double a, const std::string& tool,
                   const std::string& wobj, bool block, const Op& op, double r, bool defAcc) const;
    int32_t splineOp(const std::vector<PointOp>& points, double v, double a, const std::string& tool,
                     const std::string& wobj, bool block, const Op& op, double r, bool defAcc) const;
};

}  // namespace rc::rpc
