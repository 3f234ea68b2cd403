#pragma once
// The RPC service's status family: pose, joint and status getters, the
// robot and I/O status records, and the coordinate getters. The fields are
// read through the status field table (model/StatusFields.h), the same rows
// the script getters and the other status channels read.
//
// Copies come out of the status snapshot under its mutex (a reply never
// mixes two publications) and out of the robot's live state element by
// element, each a whole relaxed load (the 4 ms cycle rewrites it without a
// lock).
//
// Threads: any connection thread; calls may run at once. The coordinate
// getters' solvers are made on first use, one per getter, each used under
// its own mutex. Nothing here waits on a task.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/model/StatusFields.h"

namespace rc::rpc {

class RobotStatus;
class IOStatus;

class StatusRpc {
public:
    // Which quantity a coordinate getter converts.
    enum class Quantity { Pose = 0, Speed = 1, Acceleration = 2 };

    StatusRpc();
    ~StatusRpc();
    StatusRpc(const StatusRpc&) = delete;
    StatusRpc& operator=(const StatusRpc&) = delete;

    // A Pose field's six values, a PerJoint field's value of each joint the
    // robot has (joint 1 first), or a Scalar field's one value; `out` is
    // replaced.
    void field(std::vector<double>& out, rc::control::StatusField f) const;
    // The force sensor's raw wrench at the flange (fc_get_ft).
    void rawWrench(std::vector<double>& out) const;
    void robotStatus(RobotStatus& out) const;
    void ioStatus(IOStatus& out) const;

    // The tool or work object named (empty: the active one) as 6 values;
    // 4 when found, 8 ("Task refused" naming `method`, the call the client
    // made, and the name it gave) when not, the pose then zero.
    int getToolData(const char* method, const std::string& name, std::vector<double>& pose) const;
    int getWobjData(const char* method, const std::string& name, std::vector<double>& pose) const;

    // The TCP's pose, speed or acceleration, actual or commanded, in the tool
    // and work object named; empty when either is unknown (refused for
    // `method`) or the robot model is not there yet.
    void tcpInFrames(const char* method, std::vector<double>& out, const std::string& tool, const std::string& wobj,
                     Quantity quantity, bool commanded);
    // The TCP wrench in the frame of the tool named; empty when unknown.
    void tcpForceInTool(std::vector<double>& out, const std::string& tool) const;

private:
    class CoordSolvers;
    std::unique_ptr<CoordSolvers> solvers_;
};

}  // namespace rc::rpc
