// The operations whose controller side is not reachable from the RPC
// service yet. Each answers as the operation does when it refuses: a task
// operation 8 without submitting anything, a getter its empty value (false,
// 0, an empty list or text, the default record), the void ones nothing;
// cal_traj_time -1.
#include "control/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::Task;

// clang-format off
void PRCRobotHandler::read_data_485(std::vector<int8_t>& _return) { _return.clear(); }
void PRCRobotHandler::read_raw_data_485(std::vector<int8_t>& _return, const int32_t) { _return.clear(); }
void PRCRobotHandler::read_raw_data_485_ht(std::vector<int8_t>& _return, const std::vector<int8_t> &, const std::vector<int8_t> &) { _return.clear(); }
void PRCRobotHandler::read_raw_data_485_h(std::vector<int8_t>& _return, const std::vector<int8_t> &, const int32_t) { _return.clear(); }
bool PRCRobotHandler::write_data_485(const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::write_raw_data_485(const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::write_raw_data_485_h(const std::vector<int8_t> &, const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::write_raw_data_485_ht(const std::vector<int8_t> &, const std::vector<int8_t> &, const std::vector<int8_t> &) { return false; }
void PRCRobotHandler::tool_read_data_485(std::vector<int8_t>& _return) { _return.clear(); }
void PRCRobotHandler::tool_read_raw_data_485(std::vector<int8_t>& _return, const int32_t) { _return.clear(); }
void PRCRobotHandler::tool_read_raw_data_485_h(std::vector<int8_t>& _return, const std::vector<int8_t> &, const int32_t) { _return.clear(); }
void PRCRobotHandler::tool_read_raw_data_485_ht(std::vector<int8_t>& _return, const std::vector<int8_t> &, const std::vector<int8_t> &) { _return.clear(); }
bool PRCRobotHandler::tool_write_data_485(const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::tool_write_raw_data_485(const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::tool_write_raw_data_485_h(const std::vector<int8_t> &, const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::tool_write_raw_data_485_ht(const std::vector<int8_t> &, const std::vector<int8_t> &, const std::vector<int8_t> &) { return false; }
void PRCRobotHandler::read_data_can(std::vector<int8_t>& _return) { _return.clear(); }
void PRCRobotHandler::read_raw_data_can(std::vector<int8_t>& _return) { _return.clear(); }
bool PRCRobotHandler::write_data_can(const int32_t, const std::vector<int8_t> &) { return false; }
bool PRCRobotHandler::write_raw_data_can(const int32_t, const std::vector<int8_t> &) { return false; }
int32_t PRCRobotHandler::speedj(const std::vector<double> &, const double, const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::speedl(const std::vector<double> &, const double, const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::speed_stop(const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::servoj(const std::vector<double> &, const double, const double, const bool, const double, const double, const double, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::servoj_pose(const std::vector<double> &, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const bool, const double, const double, const double, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::servo_tcp(const std::vector<double> &, const double, const double, const std::string&, const bool, const double, const double, const double, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::servol(const std::vector<double> &, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const bool, const double, const double, const double, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::stop_record_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::start_record_track(const std::string&, const int32_t, const std::string&, const std::string&, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::replay(const std::string&, const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_speed_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_speed_optimization() { return Task::ParameterMismatch; }
void PRCRobotHandler::change_recipe() {}
int32_t PRCRobotHandler::trackEnqueue(const std::vector<std::vector<double> > &, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::trackEnqueueOp(const std::vector<PointOp> &, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::trackClearQueue() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::getQueueSize() { return 0; }
int32_t PRCRobotHandler::trackJointMotion(const double, const double, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::trackCartMotion(const double, const double, const bool, const std::string&, const std::string&, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_spiral(const std::vector<double> &, const std::vector<double> &, const double, const double, const double, const int32_t, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_acc_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_acc_optimization() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_baudrate_485(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_baudrate_can(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_analog_output_mode(const int16_t, const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::combine_motion_config(const int32_t, const int32_t, const double, const double, const double, const double, const double, const std::vector<int32_t> &, const bool, const std::vector<Op> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_eaxis_param(const int32_t, const EAxisParam&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_eaxis_scheme(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_eaxis_scheme(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t, const EAxisSchemeParam&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_jog(const MoveJogTaskParam&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::stop_manual_move(const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_combine_motion() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_combine_motion() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_singularity_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_singularity_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_vibration_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_vibration_control() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_eaxis(const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::movej2_eaxis(const std::vector<double> &, const double, const double, const double, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::movej2_pose_eaxis(const std::vector<double> &, const double, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::movel_eaxis(const std::vector<double> &, const double, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::movec_eaxis(const std::vector<double> &, const std::vector<double> &, const double, const double, const double, const std::vector<double> &, const std::string&, const std::string&, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool, const int32_t, const double) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_circle_eaxis(const std::vector<double> &, const std::vector<double> &, const double, const double, const double, const int32_t, const std::vector<double> &, const std::string&, const std::string&, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_jog_eaxis(const std::string&, const int32_t, const double, const bool) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_eaxis_info(std::vector<EAxissInfo>& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_hand_teach_parameter(const int32_t, const std::vector<int32_t> &, const std::vector<int32_t> &, const int32_t, const std::vector<bool> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_blend_ahead(const int32_t, const int32_t) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_kinematic_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_pos_bias(std::vector<double>& _return) { _return.clear(); }
void PRCRobotHandler::get_origin_DH(std::vector<std::vector<double> >& _return) { _return.clear(); }
void PRCRobotHandler::get_calib_DH(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_dynamic_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_dynamic_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::upload_robot_param_to_toolboard(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_kinematic_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_dynamic_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_vibration_calibration_info(const std::string&, const std::string&) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_vibration_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::save_kinematic_calibration_params(const std::string&) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::save_dynamic_calibration_params(const std::string&) { return Task::ParameterMismatch; }
int64_t PRCRobotHandler::cal_traj_time(const TrajTimeParam&) { return -1; }
int32_t PRCRobotHandler::set_tool_data_workcell(const std::string&, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_wobj_workcell(const std::string&, const std::vector<double> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::save_stiffness_calibration_params(const std::string&) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_stiffness_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_stiffness_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::move_fixed(const std::string&, const std::string&, const int32_t, const int32_t, const std::vector<std::string> &, const std::vector<std::vector<double> > &, const std::vector<double> &, const bool, const Op&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::track_enqueue_op_vel(const std::vector<PointOp> &, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::track_cart_vel_motion(const double, const std::string&, const std::string&, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_installation(const std::vector<double> &) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::enable_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_laser_track_params(const int32_t, const int32_t, const int32_t, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const std::vector<double> &, const bool, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::disable_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::reset_laser_track() { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::write_laser_search_pos(const std::vector<double> &) { return Task::ParameterMismatch; }
// clang-format on

}  // namespace rc::rpc
