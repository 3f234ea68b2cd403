#pragma once
// The RPC service's moves by an offset: tcp_move and wobj_move, and their
// two-pose forms tcp_move_2p and wobj_move_2p. Each decodes its Thrift
// fields into the shared operation's values (task/motion/MotionOperations.h,
// the service's rules) and submits the task through the common task call, or
// answers a refusal with 8 and the "Task refused" record naming the method.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class Op;

class RelativeMoveRpc {
public:
    int32_t tcpMove(const std::vector<double>& offset, double v, double a, double r, const std::string& tool,
                    bool block, const Op& op, bool defAcc) const;
    int32_t tcpMove2p(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                      const std::string& tool, const std::string& wobj, bool block, const Op& op,
                      bool defAcc) const;
    int32_t wobjMove(const std::vector<double>& offset, double v, double a, double r, const std::string& wobj,
                     bool block, const Op& op, bool defAcc) const;
    int32_t wobjMove2p(const std::vector<double>& p1, const std::vector<double>& p2, double v, double a, double r,
                       const std::string& tool, const std::string& wobj, bool block, const Op& op,
                       bool defAcc) const;
};

}  // namespace rc::rpc
