#pragma once
// The RPC service's moves without a fixed path: the jog and its stop, the
// speed moves and their stop, the servo set-points (the shared servo
// operation's, MotionOperations.h) and the tracking moves with their queue
// (JogTrackRpc.cpp gives each rule). A refusal answers 8 with the "Task
// refused" record naming the method.
//
// Threads: any connection thread, several at once; the class holds only
// the process's logger, looked up once ("global_logger").
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace rc::rpc {

class MoveJogTaskParam;
class PointOp;

class JogTrackRpc {
public:
    JogTrackRpc();
    ~JogTrackRpc();
    JogTrackRpc(const JogTrackRpc&) = delete;
    JogTrackRpc& operator=(const JogTrackRpc&) = delete;

    int32_t moveJog(const MoveJogTaskParam& param, const bool block) const;
    int32_t stopManualMove(const bool block) const;
    int32_t speedj(const std::vector<double>& joints_list, const double a, const int32_t time, const bool block) const;
    int32_t speedl(const std::vector<double>& pose_list, const double a, const int32_t time, const bool block) const;
    int32_t speedStop(const bool block) const;
    int32_t servoj(const std::vector<double>& joints_list, const double v, const double a, const bool block,
                   const double kp, const double kd, const double smooth_vel, const double smooth_acc) const;
    int32_t servojPose(const std::vector<double>& pose_list, const double v, const double a,
                       const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                       const bool block, const double kp, const double kd, const double smooth_vel,
                       const double smooth_acc) const;
    int32_t servol(const std::vector<double>& pose_list, const double v, const double a,
                   const std::vector<double>& q_near, const std::string& tool, const std::string& wobj,
                   const bool block, const double kp, const double kd, const double smooth_vel,
                   const double smooth_acc) const;
    int32_t servoTcp(const std::vector<double>& pose_offset, const double v, const double a, const std::string& tool,
                     const bool block, const double kp, const double kd, const double smooth_vel,
                     const double smooth_acc) const;
    int32_t trackEnqueue(const std::vector<std::vector<double>>& track, const bool block) const;
    int32_t trackEnqueueOp(const std::vector<PointOp>& track, const bool block) const;
    int32_t trackEnqueueOpVel(const std::vector<PointOp>& track, const bool block) const;
    int32_t trackClearQueue() const;
    int32_t getQueueSize() const;
    int32_t trackJointMotion(const double speed, const double acc, const bool block) const;
    int32_t trackCartMotion(const double speed, const double acc, const bool block, const std::string& tool,
                            const std::string& wobj, const double radius) const;
    int32_t trackCartVelMotion(const double acc, const std::string& tool, const std::string& wobj,
                               const bool block) const;

private:
    std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace rc::rpc
