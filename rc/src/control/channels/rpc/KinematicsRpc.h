#pragma once
// The RPC service's calculations that do not move the arm: forward and
// inverse kinematics, a move's duration, the reachability of a pose sequence
// and a seam's offset path (KinematicsRpc.cpp gives each rule); a failed
// check answers the empty value (-1 for a duration) and submits nothing, and
// its "Task refused" record names the field at fault.
//
// Threads: any connection thread, several at once; the class holds no state.
#include <cstdint>
#include <string>
#include <vector>

namespace rc::rpc {

class PathOffsetResult;
class ReachabilityParam;
class TrajTimeParam;

class KinematicsRpc {
public:
    void calFkine(std::vector<double>& _return, const std::vector<double>& joints_position,
                  const std::vector<double>& tool, const std::vector<double>& wobj) const;
    void calIkine(std::vector<double>& _return, const std::vector<double>& p, const std::vector<double>& q_near,
                  const std::vector<double>& tool, const std::vector<double>& wobj) const;
    int64_t calTrajTime(const TrajTimeParam& param) const;
    void reachCheck(ReachabilityParam& _return, const std::vector<double>& base, const std::vector<double>& wobj,
                    const std::vector<double>& tool, const std::vector<double>& ref_pos,
                    const std::vector<std::vector<double>>& check_points) const;
    void pathOffsetCal(PathOffsetResult& _return, const int32_t path_type,
                       const std::vector<std::vector<double>>& path_point, const std::string& tool,
                       const std::string& wobj, const std::vector<double>& path_offset,
                       const std::vector<double>& path_retract, const std::vector<double>& tool_rotation,
                       const double path_rotation, const std::vector<double>& weld_rotation,
                       const int32_t tool_z_offset, const std::vector<int32_t>& path_type_list,
                       const std::vector<double>& plane_normals, const bool average_height) const;
};

}  // namespace rc::rpc
