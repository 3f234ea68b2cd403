#pragma once
// The kinematics and path calculation functions: forward and inverse
// kinematics through the calculation task (cal_fkine, cal_ikine), the
// current pose of the arm in a chosen tool and work object
// (get_tcp_pose_coord), the TCP force carried to a chosen tool
// (get_tcp_force_tool), the home position (get_home_position) and the path
// calculation tasks' answers (arc_info_cal, ...). Poses are x, y, z (m), rx,
// ry, rz (rad, R = Rz Ry Rx); joints in radians; forces N and N m.
//
// cal_ikine and cal_fkine hand their task to the dispatcher with block 1 and
// wait for its end with the interpreter mutex held (the host's other states
// do not run meanwhile); a task that does not finish (no solution, a
// refusal) raises "Kinematics calculation error" rather than answering the
// reference joints or zeros as if they were a result. The other three
// compute in place from the status snapshot, the workcell and the robot
// model; get_tcp_pose_coord uses one solver for the process, built on its
// first call from the arm's chain and used under a lock.
//
// Threading: the calling state's thread with the interpreter mutex held.
#include <lua.hpp>

namespace rc::control {

int cal_ikine(lua_State* state);
int cal_fkine(lua_State* state);
int get_tcp_pose_coord(lua_State* state);
int get_tcp_force_tool(lua_State* state);
int get_home_position(lua_State* state);
// path_offset_cal(path_type, points, wobj, tool, path_offset, path_retract,
// tool_rotation, path_rotation [, weld_rotation, tool_z_offset
// [, path_type_list, plane_normals, average_height]]): the offset pass
// through the path offset task (8, 10 or 13 arguments; the names are looked
// up only in the longer forms); a pass it cannot compute answers the taught
// poses.
int path_offset_cal(lua_State* state);
// arc_info_cal(path_type, {p1, p2, p3}): length, radius and centre of the arc
// (1) or full circle (2) through three poses, through the arc calculation
// task; an arc it cannot compute answers (0, 0, x, y, z) of p1.
int arc_info_cal(lua_State* state);
// path_waypoint_cal(path_type, points, posture_mode, distances): the poses at
// the distances (m) along a line (0, two poses), arc (1) or full circle (2,
// three poses each), through the way-point task; a path or distance it
// cannot compute answers the taught poses.
int path_waypoint_cal(lua_State* state);
// path_pose_cal(path_type, points, plane_normal, tcp_name, work_angle,
// travel_angle): the taught poses of a line (0) or arc (1) turned onto the
// torch direction, through the path pose task; a path it cannot compute
// answers the taught poses. The tool is looked up only when a seventh
// argument is given.
int path_pose_cal(lua_State* state);
// reach_check(base, tool, wobj, ref_joints, {p1, ...}): {reachable, index of
// the first point not reached (0: none), the solver's singularity kind};
// main state only.
int reach_check(lua_State* state);

// Adds this file's functions to the system function registry.
void registerKinematicsScript();

}  // namespace rc::control
