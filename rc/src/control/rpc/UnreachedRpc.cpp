// The operations whose controller side is not reachable from the RPC
// service yet. Each answers as the operation does when it refuses: a task
// operation 8 without submitting anything, a getter its empty value (false,
// 0, an empty list or text, the default record), the void ones nothing;
// cal_traj_time -1.
#include "control/rpc/RPCRobotHandler.h"

namespace rc::rpc {

using rc::control::Task;

// clang-format off
void PRCRobotHandler::change_recipe() {}
int32_t PRCRobotHandler::add_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::delete_eaxis_scheme(const int32_t, const bool) { return Task::ParameterMismatch; }
int32_t PRCRobotHandler::set_eaxiss_scheme_param(const int32_t, const EAxisSchemeParam&, const bool) { return Task::ParameterMismatch; }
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
int32_t PRCRobotHandler::save_stiffness_calibration_params(const std::string&) { return Task::ParameterMismatch; }
void PRCRobotHandler::get_stiffness_calibration_params(std::vector<std::vector<double> >& _return) { _return.clear(); }
int32_t PRCRobotHandler::set_stiffness_calibration_params(const std::vector<std::vector<double> > &) { return Task::ParameterMismatch; }
// clang-format on

}  // namespace rc::rpc
