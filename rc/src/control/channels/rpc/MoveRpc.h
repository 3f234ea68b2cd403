#pragma once
// The RPC service's planned moves: movej, movej2, movej_pose, movej_pose2,
// movel, movec and move_circle. Each decodes its Thrift fields into the
// shared move operation's values (task/motion/MotionOperations.h, the
// service's rules), submits the task through the common task call, or
// answers a refusal with 8 and the "Task refused" record naming the method;
// nothing is submitted then. No unit changes: the operation takes the
// interface's units.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class Op;

class MoveRpc {
public:
    int32_t movej(const std::vector<double>& joints, double v, double a, double r, bool block, const Op& op,
                  bool defAcc) const;
    int32_t movej2(const std::vector<double>& joints, double v, double a, double r, bool block, const Op& op,
                   bool defAcc) const;
    int32_t movejPose(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                      const std::string& tool, const std::string& wobj, bool block, const Op& op, bool defAcc) const;
    int32_t movejPose2(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                       const std::string& tool, const std::string& wobj, bool block, const Op& op,
                       bool defAcc) const;
    int32_t movel(const std::vector<double>& p, double v, double a, double r, const std::vector<double>& qNear,
                  const std::string& tool, const std::string& wobj, bool block, const Op& op, bool defAcc) const;
    int32_t movec(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                  int32_t mode, const std::vector<double>& qNear, const std::string& tool, const std::string& wobj,
                  bool block, const Op& op, bool defAcc, double arcRad) const;
    int32_t moveCircle(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                       int32_t mode, const std::vector<double>& qNear, const std::string& tool,
                       const std::string& wobj, bool block, const Op& op, bool defAcc) const;
};

}  // namespace rc::rpc
