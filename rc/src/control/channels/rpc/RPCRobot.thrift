// The controller's RPC service: SDK clients command and query the robot
// through these 261 operations on TCP port 7003, binary protocol over a
// buffered (unframed) transport. No method is oneway and none declares an
// exception. The method order is the order of the generated interface and of
// the handler's operations; clients are generated from this file, so names,
// field ids and types are the wire contract.
namespace cpp rc.rpc

enum StateRobot {
  SR_Start = 0,
  SR_Initialize = 1,
  SR_Logout = 2,
  SR_Login = 3,
  SR_PowerOff = 4,
  SR_Disable = 5,
  SR_Enable = 6,
}

enum StateProgram {
  SP_Stopped = 0,
  SP_Stopping = 1,
  SP_Running = 2,
  SP_Paused = 3,
  SP_Pausing = 4,
}

enum OperationMode {
  kManual = 0,
  kAuto = 1,
  kRemote = 2,
}

enum TaskState {
  ST_Idle = 0,
  ST_Running = 1,
  ST_Paused = 2,
  ST_Stopped = 3,
  ST_Finished = 4,
  ST_Interrupt = 5,
  ST_Error = 6,
  ST_Illegal = 7,
  ST_ParameterMismatch = 8,
}

enum SafetyState {
  SS_INIT = 0,
  SS_WAIT = 2,
  SS_CONFIG = 3,
  SS_POWER_OFF = 4,
  SS_RUN = 5,
  SS_RECOVERY = 6,
  SS_STOP2 = 7,
  SS_STOP1 = 8,
  SS_STOP0 = 9,
  SS_MODEL = 10,
  SS_REDUCE = 12,
  SS_BOOT = 13,
  SS_FAIL = 14,
  SS_UPDATE = 99,
}

struct Op {
  1: required byte time_or_dist_1,
  2: required byte trig_io_1,
  3: required bool trig_value_1,
  4: required double trig_time_1,
  5: required double trig_dist_1,
  6: required string trig_event_1,
  7: required byte time_or_dist_2,
  8: required byte trig_io_2,
  9: required bool trig_value_2,
  10: required double trig_time_2,
  11: required double trig_dist_2,
  12: required string trig_event_2,
  13: optional byte time_or_dist_3,
  14: optional byte trig_io_3,
  15: optional bool trig_value_3,
  16: optional double trig_time_3,
  17: optional double trig_dist_3,
  18: optional string trig_event_3,
}

struct PointOp {
  1: required list<double> pos,
  2: required Op op,
  3: optional double vel,
  4: optional double blend_time,
  5: optional double dwell_time,
}

struct RobotStatus {
  1: required list<double> jointExpectPosition,
  2: required list<double> jointExpectVelocity,
  3: required list<double> jointExpectAccelera,
  4: required list<double> jointActualPosition,
  5: required list<double> jointActualVelocity,
  6: required list<double> jointActualAccelera,
  7: required list<double> jointActualCurrent,
  8: required list<double> jointTemperature,
  9: required list<double> driverTemperature,
  10: required list<double> cartExpectPosition,
  11: required list<double> cartExpectVelocity,
  12: required list<double> cartExpectAccelera,
  13: required list<double> cartActualPosition,
  14: required list<double> cartActualVelocity,
  15: required list<double> cartActualAccelera,
  16: required list<bool> slaveReady,
  17: required bool collision,
  18: required byte collisionAxis,
  19: required bool emcStopSignal,
  20: required byte robotState,
  21: required i32 robotError,
  22: optional list<double> jointAuxiliaryPosition,
  23: optional list<double> jointDynamicTorque,
  24: optional list<double> jointGravityTorque,
  25: optional list<double> jointActualTorque,
  26: optional list<double> jointExtraTorque,
}

struct IOStatus {
  1: required list<double> analogCurrentOutputs,
  2: required list<double> analogVoltageOutputs,
  3: required list<double> analogCurrentInputs,
  4: required list<double> analogVoltageInputs,
  5: required list<bool> digitalInputs,
  6: required list<bool> digitalOutputs,
  7: required list<bool> toolIOIn,
  8: required list<bool> toolIOOut,
  9: required list<bool> toolButton,
  10: required list<bool> funRegisterInputs,
  11: required list<bool> funRegisterOutputs,
  12: required list<bool> boolRegisterInputs,
  13: required list<bool> boolRegisterOutputs,
  14: required list<i16> wordRegisterInputs,
  15: required list<i16> wordRegisterOutputs,
  16: required list<double> floatRegisterInputs,
  17: required list<double> floatRegisterOutputs,
}

struct TrajTimeParam {
  1: required list<double> start,
  2: required list<double> target,
  3: required list<double> middle,
  4: required list<double> qnear,
  5: required i32 type,
  6: required double vel,
  7: required double acc,
  8: required bool circle,
  9: required i32 scale,
  10: required string tool,
  11: required string wobj,
}

struct EAxisParam {
  1: required i32 type,
  2: required i32 mode,
  3: required double ref_velo,
  4: required double ref_acc,
  5: required double ref_jerk,
  6: required double max_velo,
  7: required double max_acc,
  8: required i32 encoder_type,
  9: required i32 encoder_resolution,
  10: required double position_bias,
  11: required double screw_lead,
  12: required bool invert,
  13: required list<double> position_limit,
}

struct EAxisSchemeParam {
  1: required i32 type,
  2: required list<i32> axis_link,
  3: required list<double> base,
  4: required list<list<double>> dh,
  5: required i32 install,
}

struct MoveJogTaskParam {
  1: required i32 jog_direction,
  2: required i32 jog_type,
  3: required i32 axis_num,
  4: required double vel,
  5: required i32 jog_coordinate,
  6: required bool use_step,
  7: required double step_jointValue,
  8: required double step_cartvalue,
}

struct RealTimeControlData {
  1: required list<double> joint_pos_cmd,
  2: required list<double> joint_vel_cmd,
  3: required list<double> joint_torq_cmd,
  4: required list<double> cart_pos_tool_wobj_cmd,
  5: required list<double> cart_vel_tool_wobj_cmd,
  6: required list<double> cart_ft_cmd,
  7: required bool status,
}

struct PathOffsetResult {
  1: required list<list<double>> path_result,
  2: required i32 status_code,
}

struct ReachabilityParam {
  1: required bool result,
  2: required i32 index,
  3: required i32 singularity_type,
}

struct EAxissInfo {
  1: required string scheme_name,
  2: required i32 status,
  3: required double pos,
  4: required double vel,
  5: required double acc,
}

service RPCRobot {
  /**
   * Powers the arm on. Here and in the other calls with a block argument:
   * block true returns the task's end state (a TaskState: 4 finished,
   * 3 stopped, 6 error, 7 refused in the robot's present state, 8 wrong
   * arguments), block false the task's id, whose state
   * get_noneblock_taskstate reports.
   */
  i32 power_on(1: bool block),
  i32 power_off(1: bool block),
  i32 enable(1: bool block),
  i32 disable(1: bool block),
  i32 shutdown(1: bool block),
  i32 stop(1: bool block),
  i32 pause(1: bool block),
  i32 resume(1: bool block),
  /**
   * Runs a program of the current project's program folder: name relative
   * to that folder ("sample.lua", a block program "sample_blocks.jspf").
   */
  i32 run_program(1: string name, 2: bool block),
  i32 set_tool_data(1: string name, 2: list<double> tool_offset, 3: list<double> payload, 4: list<double> inertia_tensor),
  list<double> get_tcp_offset(),
  i32 set_wobj(1: string name, 2: list<double> wobj),
  i32 set_wobj_offset(1: list<double> wobj, 2: bool active),
  list<double> cal_fkine(1: list<double> joints_position, 2: list<double> tool, 3: list<double> wobj),
  list<double> cal_ikine(1: list<double> p, 2: list<double> q_near, 3: list<double> tool, 4: list<double> wobj),
  i32 set_digital_output_mode(1: i16 num, 2: i16 type, 3: i32 freq, 4: i32 duty_cycle),
  /**
   * I/O numbers (num) start at 1 here and in every I/O and register call
   * below: digital output 1 is the first. A number out of range returns 8
   * (or reads false, 0 or 0.0).
   */
  i32 set_standard_digital_out(1: i16 num, 2: bool value, 3: bool block),
  i32 set_tool_digital_out(1: i16 num, 2: bool value, 3: bool block),
  bool get_standard_digital_in(1: i16 num),
  bool get_standard_digital_out(1: i16 num),
  bool get_tool_digital_in(1: i16 num),
  bool get_tool_digital_out(1: i16 num),
  bool get_config_digital_in(1: i16 num),
  /** Analog voltage input num (from 1), volts. */
  double get_standard_analog_voltage_in(1: i16 num),
  double get_tool_analog_voltage_in(1: i16 num),
  /** Analog current input num (from 1), milliamperes. */
  double get_standard_analog_current_in(1: i16 num),
  /** Analog output num (from 1) to value volts. */
  i32 set_standard_analog_voltage_out(1: i16 num, 2: double value, 3: bool block),
  /** Analog output num (from 1) to value milliamperes. */
  i32 set_standard_analog_current_out(1: i16 num, 2: double value, 3: bool block),
  list<byte> read_data_485(),
  list<byte> read_raw_data_485(1: i32 len),
  list<byte> read_raw_data_485_ht(1: list<byte> head, 2: list<byte> tail),
  list<byte> read_raw_data_485_h(1: list<byte> head, 2: i32 len),
  bool write_data_485(1: list<byte> data),
  bool write_raw_data_485(1: list<byte> data),
  bool write_raw_data_485_h(1: list<byte> data, 2: list<byte> head),
  bool write_raw_data_485_ht(1: list<byte> data, 2: list<byte> head, 3: list<byte> tail),
  list<byte> tool_read_data_485(),
  list<byte> tool_read_raw_data_485(1: i32 len),
  list<byte> tool_read_raw_data_485_h(1: list<byte> head, 2: i32 len),
  list<byte> tool_read_raw_data_485_ht(1: list<byte> head, 2: list<byte> tail),
  bool tool_write_data_485(1: list<byte> data),
  bool tool_write_raw_data_485(1: list<byte> data),
  bool tool_write_raw_data_485_h(1: list<byte> data, 2: list<byte> head),
  bool tool_write_raw_data_485_ht(1: list<byte> data, 2: list<byte> head, 3: list<byte> tail),
  list<byte> read_data_can(),
  list<byte> read_raw_data_can(),
  bool write_data_can(1: i32 id, 2: list<byte> data),
  bool write_raw_data_can(1: i32 id, 2: list<byte> data),
  bool get_function_digital_in(1: i16 num),
  bool get_function_digital_out(1: i16 num),
  /** Registers shared with the field-bus masters, num from 1: the read calls read the input side, the write calls the output side. */
  bool read_bool_reg(1: i16 num),
  i32 read_word_reg(1: i16 num),
  double read_float_reg(1: i16 num),
  i32 write_bool_reg(1: i16 num, 2: bool value),
  i32 write_word_reg(1: i16 num, 2: i32 value),
  i32 write_float_reg(1: i16 num, 2: double value),
  bool get_function_reg_in(1: i16 num),
  bool get_function_reg_out(1: i16 num),
  /**
   * Joint move to joints_list (one angle per joint, radians). v and a in
   * percent of each joint's speed and acceleration limit (0 < v, a <= 100),
   * r a blend value below 50 (0: stop at the target). def_acc true takes
   * the robot's configured acceleration instead of a. Targets beyond the
   * joint ranges of the robot's joint files are refused.
   */
  i32 movej(1: list<double> joints_list, 2: double v, 3: double a, 4: double r, 5: bool block, 6: Op op, 7: bool def_acc),
  /**
   * Joint move to the pose p (x, y, z metres; rx, ry, rz radians,
   * R = Rz * Ry * Rx) of the tool in the work object (names of the current
   * project's work cell; empty: the active ones). v and a in percent as
   * for movej; q_near (radians, six values) picks the joint solution.
   */
  i32 movej_pose(1: list<double> p, 2: double v, 3: double a, 4: double r, 5: list<double> q_near, 6: string tool, 7: string wobj, 8: bool block, 9: Op op, 10: bool def_acc),
  /**
   * As movej with v in rad/s (0.01 to 500 degrees per second), a in
   * rad/s^2 and r a blend radius in metres.
   */
  i32 movej2(1: list<double> joints_list, 2: double v, 3: double a, 4: double r, 5: bool block, 6: Op op, 7: bool def_acc),
  /** As movej_pose with v in rad/s, a in rad/s^2 and r a blend radius in metres. */
  i32 movej_pose2(1: list<double> p, 2: double v, 3: double a, 4: double r, 5: list<double> q_near, 6: string tool, 7: string wobj, 8: bool block, 9: Op op, 10: bool def_acc),
  /**
   * Linear move of the tool to the pose p (metres, radians, as movej_pose):
   * v tool speed in m/s (0.00001 to 5), a in m/s^2, r blend radius in
   * metres.
   */
  i32 movel(1: list<double> p, 2: double v, 3: double a, 4: double r, 5: list<double> q_near, 6: string tool, 7: string wobj, 8: bool block, 9: Op op, 10: bool def_acc),
  i32 movec(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double r, 6: i32 mode, 7: list<double> q_near, 8: string tool, 9: string wobj, 10: bool block, 11: Op op, 12: bool def_acc, 13: double arc_rad),
  i32 move_circle(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double r, 6: i32 mode, 7: list<double> q_near, 8: string tool, 9: string wobj, 10: bool block, 11: Op op, 12: bool def_acc),
  i32 tcp_move(1: list<double> pose_offset, 2: double v, 3: double a, 4: double r, 5: string tool, 6: bool block, 7: Op op, 8: bool def_acc),
  i32 tcp_move_2p(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double r, 6: string tool, 7: string wobj, 8: bool block, 9: Op op, 10: bool def_acc),
  i32 wobj_move(1: list<double> pose_offset, 2: double v, 3: double a, 4: double r, 5: string wobj, 6: bool block, 7: Op op, 8: bool def_acc),
  i32 wobj_move_2p(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double r, 6: string tool, 7: string wobj, 8: bool block, 9: Op op, 10: bool def_acc),
  i32 spline(1: list<list<double>> pose_list, 2: double v, 3: double a, 4: string tool, 5: string wobj, 6: bool block, 7: Op op, 8: double r, 9: bool def_acc),
  i32 spline_op(1: list<PointOp> pose_list, 2: double v, 3: double a, 4: string tool, 5: string wobj, 6: bool block, 7: Op op, 8: double r, 9: bool def_acc),
  i32 speedj(1: list<double> joints_list, 2: double a, 3: i32 time, 4: bool block),
  i32 speedl(1: list<double> pose_list, 2: double a, 3: i32 time, 4: bool block),
  i32 speed_stop(1: bool block),
  i32 servoj(1: list<double> joints_list, 2: double v, 3: double a, 4: bool block, 5: double kp, 6: double kd, 7: double smooth_vel, 8: double smooth_acc),
  i32 servoj_pose(1: list<double> pose_list, 2: double v, 3: double a, 4: list<double> q_near, 5: string tool, 6: string wobj, 7: bool block, 8: double kp, 9: double kd, 10: double smooth_vel, 11: double smooth_acc),
  i32 servo_tcp(1: list<double> pose_offset, 2: double v, 3: double a, 4: string tool, 5: bool block, 6: double kp, 7: double kd, 8: double smooth_vel, 9: double smooth_acc),
  i32 servol(1: list<double> pose_list, 2: double v, 3: double a, 4: list<double> q_near, 5: string tool, 6: string wobj, 7: bool block, 8: double kp, 9: double kd, 10: double smooth_vel, 11: double smooth_acc),
  i32 teach_mode(1: bool block),
  i32 end_teach_mode(1: bool block),
  i32 modbus_add_signal(1: string ip, 2: i32 slave_number, 3: i32 signal_address, 4: i32 signal_type, 5: string signal_name),
  i32 modbus_delete_signal(1: string signal_name),
  i32 modbus_read(1: string signal_name),
  i32 modbus_write(1: string signal_name, 2: i32 value),
  void modbus_set_frequency(1: string signal_name, 2: i32 frequence),
  list<string> get_last_error(),
  i32 get_noneblock_taskstate(1: i32 id),
  void log_info(1: string message),
  void log_error(1: string message),
  i32 simulation(1: bool sim, 2: bool block),
  /** The speed override of all motion, percent. */
  i32 speed(1: double val),
  list<byte> get_robot_state(),
  list<double> get_flange_pose(),
  list<double> get_flange_speed(),
  list<double> get_flange_acceleration(),
  /** Poses: x, y, z metres, rx, ry, rz radians (R = Rz * Ry * Rx); speeds m/s and rad/s. */
  list<double> get_tcp_pose(),
  list<double> get_tcp_speed(),
  list<double> get_tcp_acceleration(),
  list<double> get_tcp_force(),
  /** Joint values: radians, rad/s, rad/s^2; torques N m. */
  list<double> get_actual_joints_position(),
  list<double> get_target_joints_position(),
  list<double> get_actual_joints_speed(),
  list<double> get_target_joints_speed(),
  list<double> get_actual_joints_acceleration(),
  list<double> get_target_joints_acceleration(),
  list<double> get_actual_joints_torque(),
  list<double> get_target_joints_torque(),
  i32 stop_record_track(),
  i32 start_record_track(1: string name, 2: i32 mode, 3: string tool, 4: string wobj, 5: double interval),
  i32 collision_detect(1: i32 value),
  i32 replay(1: string name, 2: i32 value, 3: i32 mode),
  i32 set_load_data(1: list<double> value),
  i32 fc_start(),
  i32 fc_stop(),
  i32 fc_config(1: list<bool> direction, 2: list<double> ref_ft, 3: list<double> damp, 4: list<double> max_vel, 5: list<double> number_list, 6: string tool, 7: string wobj, 8: i32 value),
  i32 fc_move(1: bool block),
  i32 fc_guard_act(1: list<bool> direction, 2: list<double> ref_ft, 3: string tool, 4: string wobj, 5: i32 type, 6: i32 force_property),
  i32 fc_guard_deact(),
  i32 fc_force_set_value(1: list<bool> direction, 2: list<double> ref_ft),
  i32 fc_wait_pos(1: list<double> middle, 2: list<double> range, 3: bool absolute, 4: i32 duration, 5: i32 timeout),
  i32 fc_wait_vel(1: list<double> middle, 2: list<double> range, 3: bool absolute, 4: i32 duration, 5: i32 timeout),
  i32 fc_wait_ft(1: list<double> middle, 2: list<double> range, 3: bool absolute, 4: i32 duration, 5: i32 timeout),
  i32 fc_wait_logic(1: list<i32> value),
  list<double> fc_get_ft(),
  bool fc_mode_is_active(),
  i32 start_realtime_mode(1: i32 mode, 2: double fileter_bandwidth, 3: double com_lost_time),
  i32 end_realtime_mode(),
  i32 realtime_data_enqueue(1: list<RealTimeControlData> realtime_data, 2: bool block),
  i32 clear_realtime_data_queue(),
  i32 get_realtime_data_queue_size(),
  i32 enable_speed_optimization(),
  i32 disable_speed_optimization(),
  i32 change_recipe(),
  i32 set_system_value_bool(1: string name, 2: bool value),
  i32 set_system_value_double(1: string name, 2: double value),
  i32 set_system_value_str(1: string name, 2: string value),
  i32 set_system_value_list(1: string name, 2: list<double> value),
  bool get_system_value_bool(1: string name),
  double get_system_value_double(1: string name),
  string get_system_value_str(1: string name),
  list<double> get_system_value_list(1: string name),
  i32 trackEnqueue(1: list<list<double>> track, 2: bool block),
  i32 trackEnqueueOp(1: list<PointOp> track, 2: bool block),
  i32 trackClearQueue(),
  i32 getQueueSize(),
  /**
   * Joint track through the queued points (radians): speed in rad/s (0.01
   * to 225 degrees per second) and acc in rad/s^2 (from 0.01 degrees per
   * second^2), ceilings that the track holds to each joint's own limits.
   */
  i32 trackJointMotion(1: double speed, 2: double acc, 3: bool block),
  i32 trackCartMotion(1: double speed, 2: double acc, 3: bool block, 4: string tool, 5: string wobj, 6: double radius),
  void rpc_heartbeat(1: i32 time),
  i32 move_spiral(1: list<double> p1, 2: list<double> p2, 3: double rev, 4: double len, 5: double r, 6: i32 mode, 7: double v, 8: double a, 9: list<double> q_near, 10: string tool, 11: string wobj, 12: bool block, 13: Op op, 14: bool def_acc),
  i32 enable_acc_optimization(),
  i32 disable_acc_optimization(),
  i32 set_baudrate_485(1: i32 value, 2: bool block),
  i32 set_baudrate_can(1: i32 value, 2: bool block),
  i32 set_analog_output_mode(1: i16 num, 2: i32 mode, 3: bool block),
  bool robotmoving(),
  i32 modbus_write_multiple_coils(1: i32 slave_num, 2: string name, 3: i32 len, 4: list<byte> byte_list),
  i32 modbus_write_multiple_regs(1: i32 slave_num, 2: string name, 3: i32 len, 4: list<i16> word_list),
  string get_current_project(),
  map<string, i32> get_files_list(1: string path),
  RobotStatus getRobotStatus(),
  IOStatus getRobotIOStatus(),
  list<double> get_tcp_pose_coord(1: string tool, 2: string wobj),
  list<double> get_tcp_force_tool(1: string tool),
  i32 restart(1: bool block),
  i32 set_servo_config(1: i32 axis_num, 2: i32 id, 3: i32 value, 4: i32 qfmt, 5: bool block),
  i32 apply_servo_config(1: i32 axis_num, 2: bool block),
  list<i16> get_motor_pole_pair_number(),
  list<i16> get_motor_stator_slots(),
  list<i16> get_axis_ratio(),
  i32 collision_detection_reset(),
  i32 set_servo_file_params(1: i32 axis_num, 2: i32 id, 3: string name, 4: double value, 5: double qfmt),
  i32 combine_motion_config(1: i32 type, 2: i32 ref_plane, 3: double fq, 4: double amp, 5: double el_offset, 6: double az_offset, 7: double up_height, 8: list<i32> time, 9: bool path_dwell, 10: list<Op> op_list),
  i32 set_eaxis_param(1: i32 num, 2: EAxisParam param, 3: bool block),
  i32 add_eaxis_scheme(1: i32 num, 2: bool block),
  i32 delete_eaxis_scheme(1: i32 num, 2: bool block),
  i32 enable_eaxis_scheme(1: string scheme_name),
  i32 disable_eaxis_scheme(1: string scheme_name),
  i32 set_eaxiss_scheme_param(1: i32 num, 2: EAxisSchemeParam param, 3: bool block),
  i32 move_jog(1: MoveJogTaskParam param, 2: bool block),
  i32 stop_manual_move(1: bool block),
  string get_robot_version(),
  i32 set_teach_pendant(1: bool enable),
  i32 get_teach_speed(),
  i32 get_global_speed(),
  i32 set_teach_speed(1: i32 v),
  i32 enable_combine_motion(),
  i32 disable_combine_motion(),
  i32 enable_singularity_control(),
  i32 disable_singularity_control(),
  i32 enable_vibration_control(),
  i32 disable_vibration_control(),
  i32 move_eaxis(1: list<string> scheme_name, 2: list<list<double>> epose, 3: list<double> v, 4: bool block, 5: Op op),
  i32 movej2_eaxis(1: list<double> joints_list, 2: double v, 3: double a, 4: double rad, 5: list<string> scheme_name, 6: list<list<double>> epose, 7: list<double> eaxis_v, 8: bool block, 9: Op op, 10: bool def_acc),
  i32 movej2_pose_eaxis(1: list<double> p, 2: double v, 3: double a, 4: double rad, 5: list<double> qnear, 6: string tool, 7: string wobj, 8: list<string> scheme_name, 9: list<list<double>> epose, 10: list<double> eaxis_v, 11: bool block, 12: Op op, 13: bool def_acc),
  i32 movel_eaxis(1: list<double> p, 2: double v, 3: double a, 4: double rad, 5: list<double> qnear, 6: string tool, 7: string wobj, 8: list<string> scheme_name, 9: list<list<double>> epose, 10: list<double> eaxis_v, 11: bool block, 12: Op op, 13: bool def_acc),
  i32 movec_eaxis(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double rad, 6: list<double> qnear, 7: string tool, 8: string wobj, 9: list<string> scheme_name, 10: list<list<double>> epose, 11: list<double> eaxis_v, 12: bool block, 13: Op op, 14: bool def_acc, 15: i32 mode, 16: double arc_rad),
  i32 move_circle_eaxis(1: list<double> p1, 2: list<double> p2, 3: double v, 4: double a, 5: double rad, 6: i32 mode, 7: list<double> qnear, 8: string tool, 9: string wobj, 10: list<string> scheme_name, 11: list<list<double>> epose, 12: list<double> eaxis_v, 13: bool block, 14: Op op, 15: bool def_acc),
  ReachabilityParam reach_check(1: list<double> base, 2: list<double> wobj, 3: list<double> tool, 4: list<double> ref_pos, 5: list<list<double>> check_points),
  i32 move_jog_eaxis(1: string name, 2: i32 direction, 3: double vel, 4: bool block),
  list<EAxissInfo> get_eaxis_info(),
  i32 set_hand_teach_parameter(1: i32 space, 2: list<i32> joint_scale, 3: list<i32> cart_scale, 4: i32 coord_type, 5: list<bool> direction),
  i32 set_pendant_type(1: i32 type),
  i32 set_blend_ahead(1: i32 per, 2: i32 num),
  i32 switch_mode(1: i32 mode),
  i64 read_encoder_count(),
  i32 set_kinematic_calibration_params(1: list<list<double>> params),
  list<double> get_pos_bias(),
  list<list<double>> get_system_value_lists(1: string name),
  list<list<double>> get_origin_DH(),
  list<list<double>> get_calib_DH(),
  list<string> get_robot_type(),
  list<double> get_ext_torque(),
  i32 set_dynamic_calibration_params(1: list<list<double>> params),
  list<list<double>> get_dynamic_calibration_params(),
  i32 upload_robot_param_to_toolboard(1: string passwd),
  i32 set_kinematic_calibration_info(1: string passwd, 2: string info),
  i32 set_dynamic_calibration_info(1: string passwd, 2: string info),
  i32 set_vibration_calibration_info(1: string passwd, 2: string info),
  list<double> get_axis_motor_rated_current(),
  list<double> get_axis_motor_kt(),
  i32 abort(1: bool block),
  list<list<double>> get_vibration_calibration_params(),
  i32 save_kinematic_calibration_params(1: string passwd),
  i32 save_dynamic_calibration_params(1: string passwd),
  list<double> get_flange_pose_cmd(),
  list<double> get_flange_speed_cmd(),
  list<double> get_flange_acceleration_cmd(),
  list<double> get_tcp_pose_command(),
  list<double> get_tcp_speed_command(),
  list<double> get_tcp_acceleration_command(),
  list<double> get_tcp_pose_command_coord(1: string tool, 2: string wobj),
  list<double> get_tcp_speed_command_coord(1: string tool, 2: string wobj),
  list<double> get_tcp_acceleration_command_coord(1: string tool, 2: string wobj),
  list<double> get_tcp_speed_coord(1: string tool, 2: string wobj),
  list<double> get_tcp_acceleration_coord(1: string tool, 2: string wobj),
  void clear_error_message(),
  i64 cal_traj_time(1: TrajTimeParam param),
  i64 get_hardware_clock(),
  list<double> get_tool_data(1: string name),
  list<double> get_tool_load(1: string name),
  list<double> get_wobj(1: string name),
  list<double> get_base(),
  list<double> get_home_pose(),
  i32 set_tool_data_workcell(1: string name, 2: list<double> tool, 3: list<double> payload, 4: list<double> inertia_tensor),
  i32 set_wobj_workcell(1: string name, 2: list<double> wobj),
  bool get_simulation_state(),
  i32 save_stiffness_calibration_params(1: string passwd),
  list<list<double>> get_stiffness_calibration_params(),
  i32 set_stiffness_calibration_params(1: list<list<double>> params),
  list<list<double>> get_joint_motion_params(),
  i32 move_fixed(1: string tool, 2: string wobj, 3: i32 axis, 4: i32 timer, 5: list<string> scheme_name, 6: list<list<double>> epose, 7: list<double> eaxis_v, 8: bool block, 9: Op op, 10: bool def_acc),
  i32 track_enqueue_op_vel(1: list<PointOp> track, 2: bool block),
  i32 track_cart_vel_motion(1: double acc, 2: string tool, 3: string wobj, 4: bool block),
  PathOffsetResult path_offset_cal(1: i32 path_type, 2: list<list<double>> path_point, 3: string tool, 4: string wobj, 5: list<double> path_offset, 6: list<double> path_retract, 7: list<double> tool_rotation, 8: double path_rotation, 9: list<double> weld_rotation, 10: i32 tool_z_offset, 11: list<i32> path_type_list, 12: list<double> plane_normals, 13: bool average_height),
  i32 set_installation(1: list<double> installation),
  list<double> get_installation(),
  i32 enable_laser_track(),
  i32 set_laser_track_params(1: i32 plane, 2: i32 freq, 3: i32 lead_len, 4: list<double> active, 5: list<double> kp, 6: list<double> kd, 7: list<double> offset, 8: list<double> offset_vel, 9: list<double> filter_coe, 10: bool path_length_correction, 11: bool track_type),
  i32 disable_laser_track(),
  i32 reset_laser_track(),
  i32 write_laser_search_pos(1: list<double> p),
}
