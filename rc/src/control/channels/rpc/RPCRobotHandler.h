/*
 * Declares the object behind the generated service interface, together with the record conversions
 * its operations need. A request arrives on a connection thread at one of the overrides, goes on
 * to the family member that does the work, and is answered by the return value or through the
 * leading reference argument. Heartbeats take another path: rpc_heartbeat raises a flag, the
 * watchdog thread lowers it, and that thread itself calls stop(false) when the beats cease. The
 * members must therefore exist before the thread starts and outlive its join.
 */
#pragma once
// The one object that carries out every operation of the RPC service: the
// server shares it among all connections, so every operation may run on
// several connection threads at once.
//
// What the operations share lives here: the common task call (source RPC,
// device and index -1; blocking calls return the task's end state,
// non-blocking ones its id), the lookup of a non-blocking task's state, and
// the heartbeat watchdog, a thread of this object that stops the robot when
// a client that has sent heartbeats falls silent for three polls.
//
// Threads: connection threads call the operations; the watchdog thread
// ("rpc_watchdog") polls the beat flag every poll interval (1000 ms at
// start, the last positive interval a client sent). The beat flag and the
// stop flag are atomics; the interval is guarded by its own mutex, never held
// across a task call or a sleep. Nothing here holds a lock while a task runs.
//
// This header includes the generated interface: only the RPC service's own
// .cpp files include it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/logger.h>

#include "RPCRobot.h"
#include "control/channels/rpc/BusPortRpc.h"
#include "control/channels/rpc/CalibrationRpc.h"
#include "control/channels/rpc/EAxisRpc.h"
#include "control/channels/rpc/ForceServoRpc.h"
#include "control/channels/rpc/InfoRpc.h"
#include "control/channels/rpc/InstallRecipeRpc.h"
#include "control/channels/rpc/IoRpc.h"
#include "control/channels/rpc/JogTrackRpc.h"
#include "control/channels/rpc/KinematicsRpc.h"
#include "control/channels/rpc/ModbusRpc.h"
#include "control/channels/rpc/MoveRpc.h"
#include "control/channels/rpc/OptionSeamRpc.h"
#include "control/channels/rpc/RealtimeRpc.h"
#include "control/channels/rpc/RelativeMoveRpc.h"
#include "control/channels/rpc/RobotControlRpc.h"
#include "control/channels/rpc/RpcCalls.h"
#include "control/channels/rpc/SplineMoveRpc.h"
#include "control/channels/rpc/StatusRpc.h"
#include "control/channels/rpc/SystemValueRpc.h"
#include "control/channels/rpc/ToolRpc.h"
#include "control/task/Task.h"
#include "control/task/motion/Op.h"

namespace rc::control {
// The declaration is enough here because convert_data takes the record by reference; code that
// creates one needs the full definition. The interface's own record differs only in one capital
// letter, RealTimeControlData, and lives in rc::rpc.
struct RealtimeControlData;
}

namespace rc::rpc {

// The interface trigger record into the controller's: start, finish and
// pause trigger; the pause trigger's members only where their optional
// fields are present (the others keep what `out` holds). No unit changes.
void convert_data(rc::control::Op& out, const Op& in);
// An interface set-point record into the controller's: each list into the
// first positions of its block, the rest zero; empty when converted. Else,
// with `out` not to be used, why, naming the list as the interface does:
// longer than its block ("joint_pos_cmd has 11 values, more than its 10")
// or a value not finite ("joint_torq_cmd[4] nan is not finite", counted
// from 1). Such a record must never reach the stream.
std::string convert_data(rc::control::RealtimeControlData& out, const RealTimeControlData& in);

// Implements the generated interface method by method. The override on each operation makes the
// compiler reject a signature that no longer matches the interface after it is generated again. An
// operation that touches state of this object has to guard it, since two connections may be inside
// the same method at once.
class PRCRobotHandler : public RPCRobotIf {
public:
    // Heartbeat watchdog: silent polls after a beat that stop the robot.
    static constexpr int kSilentPollsToStop = 3;
    // Holds until a client sends a positive interval. With three silent polls this gives a client
    // that sends 0 about three to four seconds between beats before the robot stops.
    static constexpr int kInitialPollIntervalMs = 1000;
    // The silent-poll count wraps here while disarmed.
    static constexpr int kSilentPollWrap = 20001;
    // modbus_read's answer for a signal no device has.
    static constexpr int32_t kModbusNoSignal = ModbusRpc::kNoSignal;

    // Looks up "global_logger", then starts the watchdog thread.
    PRCRobotHandler();
    // Stops the watchdog (it ends at its next poll, at once when sleeping).
    ~PRCRobotHandler() override;
    // The watchdog thread holds this object's address, so a copy would have no thread of its own
    // and a moved object would leave the thread behind. Deleting the copies also keeps the
    // compiler from supplying moves.
    PRCRobotHandler(const PRCRobotHandler&) = delete;
    PRCRobotHandler& operator=(const PRCRobotHandler&) = delete;

    // The watchdog's current poll interval (ms).
    int pollIntervalMs() const;

    // Where an operation has a block flag, the flag decides how to read the number that comes
    // back: callAndExtractTaskRet gives the task's state when it is true and the task's id when it
    // is false. The client has to remember which of the two it asked for.
    int32_t power_on(const bool block) override;
    int32_t power_off(const bool block) override;
    int32_t enable(const bool block) override;
    int32_t disable(const bool block) override;
    int32_t shutdown(const bool block) override;
    // Also called by the watchdog, with block false, when the heartbeat is lost. It must therefore
    // work beside a connection thread that is inside any other operation. If the false form
    // waited, the watchdog could not poll meanwhile, and the destructor's join would wait with it.
    int32_t stop(const bool block) override;
    int32_t pause(const bool block) override;
    int32_t resume(const bool block) override;
    // The arguments belong to the request and end with the call. What a task started with block
    // false still needs after the answer must be held by the task, not referenced from here.
    int32_t run_program(const std::string& name, const bool block) override;
    // There is no block flag here, so the client has no choice between waiting and getting an id.
    // The three lists share one type, and the compiler does not notice when offset, payload and
    // tensor change places.
    int32_t set_tool_data(const std::string& name, const std::vector<double> & tool_offset, const std::vector<double> & payload, const std::vector<double> & inertia_tensor) override;
    // Lists, strings and records come back through the leading _return, as Thrift generates them,
    // while plain numbers and flags are return values. The server passes in an empty list, so a
    // method that returns without filling it answers an empty list rather than an error code.
    void get_tcp_offset(std::vector<double> & _return) override;
    int32_t set_wobj(const std::string& name, const std::vector<double> & wobj) override;
    int32_t set_wobj_offset(const std::vector<double> & wobj, const bool active) override;
    // Tool and wobj are lists of numbers here, not names as in movel. The caller supplies the
    // frames themselves.
    void cal_fkine(std::vector<double> & _return, const std::vector<double> & joints_position, const std::vector<double> & tool, const std::vector<double> & wobj) override;
    // All four inputs have the same type, so only their order separates p from q_near and tool
    // from wobj. The order tool, then wobj, is the same as in cal_fkine but the reverse of
    // reach_check.
    void cal_ikine(std::vector<double> & _return, const std::vector<double> & p, const std::vector<double> & q_near, const std::vector<double> & tool, const std::vector<double> & wobj) override;
    int32_t set_digital_output_mode(const int16_t num, const int16_t type, const int32_t freq, const int32_t duty_cycle) override;
    int32_t set_standard_digital_out(const int16_t num, const bool value, const bool block) override;
    int32_t set_tool_digital_out(const int16_t num, const bool value, const bool block) override;
    // A bool answer has no spare value for a refusal, unlike the int32_t operations, which can
    // answer ParameterMismatch. The same holds for the other digital reads below.
    bool get_standard_digital_in(const int16_t num) override;
    bool get_standard_digital_out(const int16_t num) override;
    bool get_tool_digital_in(const int16_t num) override;
    bool get_tool_digital_out(const int16_t num) override;
    bool get_config_digital_in(const int16_t num) override;
    double get_standard_analog_voltage_in(const int16_t num) override;
    double get_tool_analog_voltage_in(const int16_t num) override;
    double get_standard_analog_current_in(const int16_t num) override;
    // The writes take value before block. A double converts silently to bool and a bool to double,
    // so exchanging the two would compile.
    int32_t set_standard_analog_voltage_out(const int16_t num, const double value, const bool block) override;
    int32_t set_standard_analog_current_out(const int16_t num, const double value, const bool block) override;
    // Bytes travel as signed int8_t: 0xFF arrives as -1 and 200 as -56. Code that widens one for a
    // comparison or a checksum has to go through uint8_t first, as convert_data does for output
    // numbers.
    void read_data_485(std::vector<int8_t> & _return) override;
    void read_raw_data_485(std::vector<int8_t> & _return, const int32_t len) override;
    // The suffix tells which bounds the client gives: _ht takes head and tail, _h takes head and a
    // length, and the plain raw read takes a length alone.
    void read_raw_data_485_ht(std::vector<int8_t> & _return, const std::vector<int8_t> & head, const std::vector<int8_t> & tail) override;
    void read_raw_data_485_h(std::vector<int8_t> & _return, const std::vector<int8_t> & head, const int32_t len) override;
    bool write_data_485(const std::vector<int8_t> & data) override;
    bool write_raw_data_485(const std::vector<int8_t> & data) override;
    bool write_raw_data_485_h(const std::vector<int8_t> & data, const std::vector<int8_t> & head) override;
    // Data comes first, then head, then tail, although that is not their order in a frame. All
    // three have one type, so a call written in frame order would compile.
    bool write_raw_data_485_ht(const std::vector<int8_t> & data, const std::vector<int8_t> & head, const std::vector<int8_t> & tail) override;
    // The tool_ operations repeat the argument lists of the eight above exactly. A call forwarded
    // to the wrong set compiles, so check the prefix on both sides.
    void tool_read_data_485(std::vector<int8_t> & _return) override;
    void tool_read_raw_data_485(std::vector<int8_t> & _return, const int32_t len) override;
    void tool_read_raw_data_485_h(std::vector<int8_t> & _return, const std::vector<int8_t> & head, const int32_t len) override;
    void tool_read_raw_data_485_ht(std::vector<int8_t> & _return, const std::vector<int8_t> & head, const std::vector<int8_t> & tail) override;
    bool tool_write_data_485(const std::vector<int8_t> & data) override;
    bool tool_write_raw_data_485(const std::vector<int8_t> & data) override;
    bool tool_write_raw_data_485_h(const std::vector<int8_t> & data, const std::vector<int8_t> & head) override;
    bool tool_write_raw_data_485_ht(const std::vector<int8_t> & data, const std::vector<int8_t> & head, const std::vector<int8_t> & tail) override;
    void read_data_can(std::vector<int8_t> & _return) override;
    // Neither CAN read takes an id, while both writes do. A client cannot ask for the frames of
    // one sender through these arguments.
    void read_raw_data_can(std::vector<int8_t> & _return) override;
    bool write_data_can(const int32_t id, const std::vector<int8_t> & data) override;
    bool write_raw_data_can(const int32_t id, const std::vector<int8_t> & data) override;
    bool get_function_digital_in(const int16_t num) override;
    bool get_function_digital_out(const int16_t num) override;
    // The number is an int16_t here, so values above 127 arrive as they are. An output number
    // inside an Op travels as a signed byte instead and gets its unsigned value back in
    // convert_data.
    bool read_bool_reg(const int16_t num) override;
    int32_t read_word_reg(const int16_t num) override;
    double read_float_reg(const int16_t num) override;
    int32_t write_bool_reg(const int16_t num, const bool value) override;
    int32_t write_word_reg(const int16_t num, const int32_t value) override;
    int32_t write_float_reg(const int16_t num, const double value) override;
    bool get_function_reg_in(const int16_t num) override;
    bool get_function_reg_out(const int16_t num) override;
    // The Op carries the start, finish and pause triggers. On conversion the start and finish
    // members are overwritten even if the client left them alone, so their interface defaults
    // count; the pause members are taken only where they were set.
    int32_t movej(const std::vector<double> & joints_list, const double v, const double a, const double r, const bool block, const Op& op, const bool def_acc) override;
    // The argument list is the same as movel's, type for type. Only the method name separates the
    // two motions, so a call forwarded to the wrong one would not be caught by the compiler.
    int32_t movej_pose(const std::vector<double> & p, const double v, const double a, const double r, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    int32_t movej2(const std::vector<double> & joints_list, const double v, const double a, const double r, const bool block, const Op& op, const bool def_acc) override;
    int32_t movej_pose2(const std::vector<double> & p, const double v, const double a, const double r, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    int32_t movel(const std::vector<double> & p, const double v, const double a, const double r, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    // Shares its list with move_circle up to def_acc, then adds arc_rad at the end. The int32_t
    // mode sits between r and q_near.
    int32_t movec(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double r, const int32_t mode, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc, const double arc_rad) override;
    int32_t move_circle(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double r, const int32_t mode, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    // Names a tool but no wobj, while wobj_move names a wobj but no tool. The two _2p forms take
    // both names, tool first.
    int32_t tcp_move(const std::vector<double> & pose_offset, const double v, const double a, const double r, const std::string& tool, const bool block, const Op& op, const bool def_acc) override;
    int32_t tcp_move_2p(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double r, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    int32_t wobj_move(const std::vector<double> & pose_offset, const double v, const double a, const double r, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    int32_t wobj_move_2p(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double r, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    // Here r follows op instead of a, so the speed arguments cannot be copied over from a movel
    // call by position.
    int32_t spline(const std::vector<std::vector<double> > & pose_list, const double v, const double a, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const double r, const bool def_acc) override;
    int32_t spline_op(const std::vector<PointOp> & pose_list, const double v, const double a, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const double r, const bool def_acc) override;
    // There is no v in the speed operations: beside the list they take one acceleration and an
    // integer time. A fractional time would be cut to a whole number.
    int32_t speedj(const std::vector<double> & joints_list, const double a, const int32_t time, const bool block) override;
    int32_t speedl(const std::vector<double> & pose_list, const double a, const int32_t time, const bool block) override;
    int32_t speed_stop(const bool block) override;
    // The four tuning values follow the block flag. Numbers and flags convert into each other
    // silently, so a value left out or moved across block shifts the rest without an error when
    // the count still fits.
    int32_t servoj(const std::vector<double> & joints_list, const double v, const double a, const bool block, const double kp, const double kd, const double smooth_vel, const double smooth_acc) override;
    int32_t servoj_pose(const std::vector<double> & pose_list, const double v, const double a, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const double kp, const double kd, const double smooth_vel, const double smooth_acc) override;
    // Unlike servoj_pose and servol this one has no q_near and no wobj; the input is an offset
    // rather than a list of positions.
    int32_t servo_tcp(const std::vector<double> & pose_offset, const double v, const double a, const std::string& tool, const bool block, const double kp, const double kd, const double smooth_vel, const double smooth_acc) override;
    int32_t servol(const std::vector<double> & pose_list, const double v, const double a, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const double kp, const double kd, const double smooth_vel, const double smooth_acc) override;
    int32_t teach_mode(const bool block) override;
    int32_t end_teach_mode(const bool block) override;
    // Three int32_t in a row: slave number, then address, then type. The other signal operations
    // refer to the entry by signal_name alone.
    int32_t modbus_add_signal(const std::string& ip, const int32_t slave_number, const int32_t signal_address, const int32_t signal_type, const std::string& signal_name) override;
    int32_t modbus_delete_signal(const std::string& signal_name) override;
    // The return value holds either the signal's value or kModbusNoSignal, so compare with that
    // constant before using it as data.
    int32_t modbus_read(const std::string& signal_name) override;
    int32_t modbus_write(const std::string& signal_name, const int32_t value) override;
    // Returns nothing, so the client gets no code back from which it could tell whether the
    // frequency was taken.
    void modbus_set_frequency(const std::string& signal_name, const int32_t frequence) override;
    void get_last_error(std::vector<std::string> & _return) override;
    // Takes the id that a call with block false returned. Idle is the answer for a task in that
    // state, for an id the dispatcher does not find and when there is no dispatcher yet, so Idle
    // alone does not prove that the task ran.
    int32_t get_noneblock_taskstate(const int32_t id) override;
    void log_info(const std::string& message) override;
    void log_error(const std::string& message) override;
    int32_t simulation(const bool sim, const bool block) override;
    int32_t speed(const double val) override;
    void get_robot_state(std::vector<int8_t> & _return) override;
    // Each of these getters is a separate request. A client that reads pose, speed and
    // acceleration one after another gets values from different moments while the arm moves.
    void get_flange_pose(std::vector<double> & _return) override;
    void get_flange_speed(std::vector<double> & _return) override;
    void get_flange_acceleration(std::vector<double> & _return) override;
    void get_tcp_pose(std::vector<double> & _return) override;
    void get_tcp_speed(std::vector<double> & _return) override;
    void get_tcp_acceleration(std::vector<double> & _return) override;
    void get_tcp_force(std::vector<double> & _return) override;
    void get_actual_joints_position(std::vector<double> & _return) override;
    void get_target_joints_position(std::vector<double> & _return) override;
    void get_actual_joints_speed(std::vector<double> & _return) override;
    void get_target_joints_speed(std::vector<double> & _return) override;
    void get_actual_joints_acceleration(std::vector<double> & _return) override;
    void get_target_joints_acceleration(std::vector<double> & _return) override;
    void get_actual_joints_torque(std::vector<double> & _return) override;
    void get_target_joints_torque(std::vector<double> & _return) override;
    // Start and stop answer a task id although neither has a block flag. The outcome has to be
    // asked for with get_noneblock_taskstate.
    int32_t stop_record_track() override;
    int32_t start_record_track(const std::string& name, const int32_t mode, const std::string& tool, const std::string& wobj, const double interval) override;
    int32_t collision_detect(const int32_t value) override;
    // Holds its connection thread until the move is over, so a client that needs to send
    // heartbeats meanwhile has to do so on another connection, or the watchdog may stop the
    // replay.
    int32_t replay(const std::string& name, const int32_t value, const int32_t mode) override;
    int32_t set_load_data(const std::vector<double> & value) override;
    int32_t fc_start() override;
    int32_t fc_stop() override;
    // The four lists from ref_ft to number_list share one type and are told apart by position
    // only. direction is a vector of bool, which packs its elements, so it has no array of bool to
    // hand on by pointer.
    int32_t fc_config(const std::vector<bool> & direction, const std::vector<double> & ref_ft, const std::vector<double> & damp, const std::vector<double> & max_vel, const std::vector<double> & number_list, const std::string& tool, const std::string& wobj, const int32_t value) override;
    int32_t fc_move(const bool block) override;
    int32_t fc_guard_act(const std::vector<bool> & direction, const std::vector<double> & ref_ft, const std::string& tool, const std::string& wobj, const int32_t type, const int32_t force_property) override;
    int32_t fc_guard_deact() override;
    int32_t fc_force_set_value(const std::vector<bool> & direction, const std::vector<double> & ref_ft) override;
    // The three waits on pos, vel and ft have identical argument lists, and duration stands
    // directly before timeout in the same type. Check both when forwarding.
    int32_t fc_wait_pos(const std::vector<double> & middle, const std::vector<double> & range, const bool absolute, const int32_t duration, const int32_t timeout) override;
    int32_t fc_wait_vel(const std::vector<double> & middle, const std::vector<double> & range, const bool absolute, const int32_t duration, const int32_t timeout) override;
    int32_t fc_wait_ft(const std::vector<double> & middle, const std::vector<double> & range, const bool absolute, const int32_t duration, const int32_t timeout) override;
    int32_t fc_wait_logic(const std::vector<int32_t> & value) override;
    void fc_get_ft(std::vector<double> & _return) override;
    bool fc_mode_is_active() override;
    int32_t start_realtime_mode(const int32_t mode, const double fileter_bandwidth, const double com_lost_time) override;
    int32_t end_realtime_mode() override;
    // The records are the client's and must pass convert_data before they are queued. A list
    // shorter than its block is accepted and filled up with zeros: 3 values in joint_pos_cmd,
    // whose block has 10, leave the last 7 at zero, which are values and not gaps.
    int32_t realtime_data_enqueue(const std::vector<RealTimeControlData> & realtime_data, const bool block) override;
    int32_t clear_realtime_data_queue() override;
    // A snapshot only: another connection may enqueue or clear before the answer reaches the
    // client.
    int32_t get_realtime_data_queue_size() override;
    // Waits for the option task without offering a block flag, so the answer is an end state and
    // not an id. The other optimization, combine, singularity and vibration switches work the same
    // way.
    int32_t enable_speed_optimization() override;
    int32_t disable_speed_optimization() override;
    int32_t change_recipe() override;
    // One setter and one getter per type. The type is part of the method name, since the interface
    // has no variant value. get_system_value_lists, further down, has no setter beside it.
    int32_t set_system_value_bool(const std::string& name, const bool value) override;
    int32_t set_system_value_double(const std::string& name, const double value) override;
    int32_t set_system_value_str(const std::string& name, const std::string& value) override;
    int32_t set_system_value_list(const std::string& name, const std::vector<double> & value) override;
    bool get_system_value_bool(const std::string& name) override;
    double get_system_value_double(const std::string& name) override;
    void get_system_value_str(std::string& _return, const std::string& name) override;
    void get_system_value_list(std::vector<double> & _return, const std::string& name) override;
    // The queue is filled by these calls, while trackJointMotion and trackCartMotion carry no
    // points of their own. It is not tied to a connection in the arguments, so two clients name
    // the same queue.
    int32_t trackEnqueue(const std::vector<std::vector<double> > & track, const bool block) override;
    int32_t trackEnqueueOp(const std::vector<PointOp> & track, const bool block) override;
    int32_t trackClearQueue() override;
    int32_t getQueueSize() override;
    int32_t trackJointMotion(const double speed, const double acc, const bool block) override;
    // block stands before tool and wobj here and radius comes last, unlike the point moves, where
    // r follows a.
    int32_t trackCartMotion(const double speed, const double acc, const bool block, const std::string& tool, const std::string& wobj, const double radius) override;
    // The first beat arms the watchdog; a client that never sends one is not watched. There is one
    // flag and one interval for all connections, so a beat from any client counts for all, and the
    // last positive time applies to all. With 200 the stop comes about 600 to 800 ms after the
    // last beat. Zero or a negative time still counts as a beat but keeps the interval.
    void rpc_heartbeat(const int32_t time) override;
    // Here r comes before v and a, after rev and len. Five doubles surround the integer mode, so a
    // call in movel's order would compile with the speed in the wrong place.
    int32_t move_spiral(const std::vector<double> & p1, const std::vector<double> & p2, const double rev, const double len, const double r, const int32_t mode, const double v, const double a, const std::vector<double> & q_near, const std::string& tool, const std::string& wobj, const bool block, const Op& op, const bool def_acc) override;
    int32_t enable_acc_optimization() override;
    int32_t disable_acc_optimization() override;
    int32_t set_baudrate_485(const int32_t value, const bool block) override;
    int32_t set_baudrate_can(const int32_t value, const bool block) override;
    int32_t set_analog_output_mode(const int16_t num, const int32_t mode, const bool block) override;
    bool robotmoving() override;
    // len travels beside the list and is set by the client, so the two can disagree. Code that
    // loops to len has to compare it with the list's size first.
    int32_t modbus_write_multiple_coils(const int32_t slave_num, const std::string& name, const int32_t len, const std::vector<int8_t> & byte_list) override;
    int32_t modbus_write_multiple_regs(const int32_t slave_num, const std::string& name, const int32_t len, const std::vector<int16_t> & word_list) override;
    void get_current_project(std::string& _return) override;
    // A map, so each name occurs once and the entries arrive sorted by name.
    void get_files_list(std::map<std::string, int32_t> & _return, const std::string& path) override;
    void getRobotStatus(RobotStatus& _return) override;
    void getRobotIOStatus(IOStatus& _return) override;
    void get_tcp_pose_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void get_tcp_force_tool(std::vector<double> & _return, const std::string& tool) override;
    int32_t restart(const bool block) override;
    // Four int32_t in a row, so only position separates axis, id, value and qfmt. In
    // set_servo_file_params value and qfmt are doubles instead.
    int32_t set_servo_config(const int32_t axis_num, const int32_t id, const int32_t value, const int32_t qfmt, const bool block) override;
    int32_t apply_servo_config(const int32_t axis_num, const bool block) override;
    void get_motor_pole_pair_number(std::vector<int16_t> & _return) override;
    void get_motor_stator_slots(std::vector<int16_t> & _return) override;
    void get_axis_ratio(std::vector<int16_t> & _return) override;
    int32_t collision_detection_reset() override;
    int32_t set_servo_file_params(const int32_t axis_num, const int32_t id, const std::string& name, const double value, const double qfmt) override;
    // Forwarded to combineMotionConfig with the arguments in the same order. Each entry of op_list
    // is a full Op, so the rule for its optional pause members holds per entry.
    int32_t combine_motion_config(const int32_t type, const int32_t ref_plane, const double fq, const double amp, const double el_offset, const double az_offset, const double up_height, const std::vector<int32_t> & time, const bool path_dwell, const std::vector<Op> & op_list) override;
    int32_t set_eaxis_param(const int32_t num, const EAxisParam& param, const bool block) override;
    // Adding, deleting and setting parameters go by number, but enabling and disabling go by
    // scheme name, as do the moves below.
    int32_t add_eaxis_scheme(const int32_t num, const bool block) override;
    int32_t delete_eaxis_scheme(const int32_t num, const bool block) override;
    int32_t enable_eaxis_scheme(const std::string& scheme_name) override;
    int32_t disable_eaxis_scheme(const std::string& scheme_name) override;
    int32_t set_eaxiss_scheme_param(const int32_t num, const EAxisSchemeParam& param, const bool block) override;
    int32_t move_jog(const MoveJogTaskParam& param, const bool block) override;
    int32_t stop_manual_move(const bool block) override;
    void get_robot_version(std::string& _return) override;
    int32_t set_teach_pendant(const bool enable) override;
    int32_t get_teach_speed() override;
    int32_t get_global_speed() override;
    int32_t set_teach_speed(const int32_t v) override;
    int32_t enable_combine_motion() override;
    int32_t disable_combine_motion() override;
    int32_t enable_singularity_control() override;
    int32_t disable_singularity_control() override;
    int32_t enable_vibration_control() override;
    int32_t disable_vibration_control() override;
    // The names, positions and speeds arrive as three separate lists, and nothing in the interface
    // makes their lengths agree.
    int32_t move_eaxis(const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & v, const bool block, const Op& op) override;
    int32_t movej2_eaxis(const std::vector<double> & joints_list, const double v, const double a, const double rad, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc) override;
    int32_t movej2_pose_eaxis(const std::vector<double> & p, const double v, const double a, const double rad, const std::vector<double> & qnear, const std::string& tool, const std::string& wobj, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc) override;
    int32_t movel_eaxis(const std::vector<double> & p, const double v, const double a, const double rad, const std::vector<double> & qnear, const std::string& tool, const std::string& wobj, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc) override;
    // Here mode and arc_rad are the last two arguments, while move_circle_eaxis has mode right
    // after rad. The plain movec keeps it after r as well.
    int32_t movec_eaxis(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double rad, const std::vector<double> & qnear, const std::string& tool, const std::string& wobj, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc, const int32_t mode, const double arc_rad) override;
    int32_t move_circle_eaxis(const std::vector<double> & p1, const std::vector<double> & p2, const double v, const double a, const double rad, const int32_t mode, const std::vector<double> & qnear, const std::string& tool, const std::string& wobj, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc) override;
    // The order is base, wobj, tool, with wobj before tool, the reverse of cal_fkine. All are
    // number lists, so the compiler does not notice an exchange.
    void reach_check(ReachabilityParam& _return, const std::vector<double> & base, const std::vector<double> & wobj, const std::vector<double> & tool, const std::vector<double> & ref_pos, const std::vector<std::vector<double> > & check_points) override;
    int32_t move_jog_eaxis(const std::string& name, const int32_t direction, const double vel, const bool block) override;
    void get_eaxis_info(std::vector<EAxissInfo> & _return) override;
    int32_t set_hand_teach_parameter(const int32_t space, const std::vector<int32_t> & joint_scale, const std::vector<int32_t> & cart_scale, const int32_t coord_type, const std::vector<bool> & direction) override;
    int32_t set_pendant_type(const int32_t type) override;
    int32_t set_blend_ahead(const int32_t per, const int32_t num) override;
    int32_t switch_mode(const int32_t mode) override;
    int64_t read_encoder_count() override;
    int32_t set_kinematic_calibration_params(const std::vector<std::vector<double> > & params) override;
    void get_pos_bias(std::vector<double> & _return) override;
    void get_system_value_lists(std::vector<std::vector<double> > & _return, const std::string& name) override;
    void get_origin_DH(std::vector<std::vector<double> > & _return) override;
    void get_calib_DH(std::vector<std::vector<double> > & _return) override;
    void get_robot_type(std::vector<std::string> & _return) override;
    void get_ext_torque(std::vector<double> & _return) override;
    int32_t set_dynamic_calibration_params(const std::vector<std::vector<double> > & params) override;
    void get_dynamic_calibration_params(std::vector<std::vector<double> > & _return) override;
    int32_t upload_robot_param_to_toolboard(const std::string& passwd) override;
    int32_t set_kinematic_calibration_info(const std::string& passwd, const std::string& info) override;
    int32_t set_dynamic_calibration_info(const std::string& passwd, const std::string& info) override;
    int32_t set_vibration_calibration_info(const std::string& passwd, const std::string& info) override;
    void get_axis_motor_rated_current(std::vector<double> & _return) override;
    void get_axis_motor_kt(std::vector<double> & _return) override;
    int32_t abort(const bool block) override;
    void get_vibration_calibration_params(std::vector<std::vector<double> > & _return) override;
    int32_t save_kinematic_calibration_params(const std::string& passwd) override;
    int32_t save_dynamic_calibration_params(const std::string& passwd) override;
    void get_flange_pose_cmd(std::vector<double> & _return) override;
    void get_flange_speed_cmd(std::vector<double> & _return) override;
    void get_flange_acceleration_cmd(std::vector<double> & _return) override;
    void get_tcp_pose_command(std::vector<double> & _return) override;
    void get_tcp_speed_command(std::vector<double> & _return) override;
    void get_tcp_acceleration_command(std::vector<double> & _return) override;
    // Both frames are given by name, tool first. The names share one type, so an exchange shows
    // only at run time.
    void get_tcp_pose_command_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void get_tcp_speed_command_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void get_tcp_acceleration_command_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void get_tcp_speed_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void get_tcp_acceleration_coord(std::vector<double> & _return, const std::string& tool, const std::string& wobj) override;
    void clear_error_message() override;
    int64_t cal_traj_time(const TrajTimeParam& param) override;
    int64_t get_hardware_clock() override;
    void get_tool_data(std::vector<double> & _return, const std::string& name) override;
    void get_tool_load(std::vector<double> & _return, const std::string& name) override;
    void get_wobj(std::vector<double> & _return, const std::string& name) override;
    void get_base(std::vector<double> & _return) override;
    void get_home_pose(std::vector<double> & _return) override;
    int32_t set_tool_data_workcell(const std::string& name, const std::vector<double> & tool, const std::vector<double> & payload, const std::vector<double> & inertia_tensor) override;
    int32_t set_wobj_workcell(const std::string& name, const std::vector<double> & wobj) override;
    bool get_simulation_state() override;
    int32_t save_stiffness_calibration_params(const std::string& passwd) override;
    void get_stiffness_calibration_params(std::vector<std::vector<double> > & _return) override;
    int32_t set_stiffness_calibration_params(const std::vector<std::vector<double> > & params) override;
    void get_joint_motion_params(std::vector<std::vector<double> > & _return) override;
    int32_t move_fixed(const std::string& tool, const std::string& wobj, const int32_t axis, const int32_t timer, const std::vector<std::string> & scheme_name, const std::vector<std::vector<double> > & epose, const std::vector<double> & eaxis_v, const bool block, const Op& op, const bool def_acc) override;
    int32_t track_enqueue_op_vel(const std::vector<PointOp> & track, const bool block) override;
    int32_t track_cart_vel_motion(const double acc, const std::string& tool, const std::string& wobj, const bool block) override;
    // tool_z_offset is an int32_t among doubles, so a fraction is lost before the calculation sees
    // it. path_type is one number for the call, path_type_list a list beside it. The result is a
    // record filled through _return.
    void path_offset_cal(PathOffsetResult& _return, const int32_t path_type, const std::vector<std::vector<double> > & path_point, const std::string& tool, const std::string& wobj, const std::vector<double> & path_offset, const std::vector<double> & path_retract, const std::vector<double> & tool_rotation, const double path_rotation, const std::vector<double> & weld_rotation, const int32_t tool_z_offset, const std::vector<int32_t> & path_type_list, const std::vector<double> & plane_normals, const bool average_height) override;
    int32_t set_installation(const std::vector<double> & installation) override;
    void get_installation(std::vector<double> & _return) override;
    // Answers the id of a task that stays active as long as tracking runs, so an active state from
    // get_noneblock_taskstate is the normal case here and no sign of a stuck task.
    int32_t enable_laser_track() override;
    // Six lists of doubles follow each other, from active to filter_coe. active is a list of
    // numbers too, not of flags.
    int32_t set_laser_track_params(const int32_t plane, const int32_t freq, const int32_t lead_len, const std::vector<double> & active, const std::vector<double> & kp, const std::vector<double> & kd, const std::vector<double> & offset, const std::vector<double> & offset_vel, const std::vector<double> & filter_coe, const bool path_length_correction, const bool track_type) override;
    int32_t disable_laser_track() override;
    // The answer can arrive before the reset has taken effect, because the arm cycle picks it up
    // at its next step. Samples written right after the answer may still meet the tracker's old
    // state.
    int32_t reset_laser_track() override;
    int32_t write_laser_search_pos(const std::vector<double> & p) override;

private:
    // Body of the watchdog thread and run by it alone. The silent count and the armed flag are its
    // local variables, which is why they need no lock.
    void thread_fun();

    // Null when no logger of that name was registered before construction, so it is tested before
    // use. The destructor releases it only after the join, since the watchdog logs through it.
    std::shared_ptr<spdlog::logger> logger_;
    // A flag rather than a count: connection threads store 1 and the watchdog exchanges it for 0.
    std::atomic<int> beat_{0};
    // Atomic because the loop tests it without a lock, yet the destructor sets it under sleepMu_
    // so that the wake-up cannot be missed.
    std::atomic<bool> stop_{false};
    // Mutable so that the const pollIntervalMs() can lock it.
    mutable std::mutex intervalMu_;
    // Guarded by intervalMu_. A new value takes effect after the sleep in progress: going from
    // 1000 to 100 may still cost one wait of up to 1000 ms.
    int pollIntervalMs_ = kInitialPollIntervalMs;
    // Wakes a sleeping watchdog for the destructor.
    std::mutex sleepMu_;
    // Waited on with a test of stop_, so a spurious wake-up goes back to sleep and does not count
    // as a silent poll.
    std::condition_variable sleepCv_;
    // The operation families, one class each; each generated method of a
    // family is a one-line call into it. What a family keeps (a logger, the
    // status family's coordinate solvers) it owns itself.
    MoveRpc moves_;
    EAxisRpc eaxis_;
    ForceServoRpc forceServo_;
    JogTrackRpc jogTrack_;
    RealtimeRpc realtime_;
    KinematicsRpc kinematics_;
    RelativeMoveRpc relativeMoves_;
    SplineMoveRpc splines_;
    IoRpc io_;
    RobotControlRpc control_;
    SystemValueRpc values_;
    ModbusRpc modbus_;
    InstallRecipeRpc install_;
    OptionSeamRpc options_;
    CalibrationRpc calibration_;
    BusPortRpc busPorts_;
    ToolRpc tools_;
    StatusRpc status_;
    InfoRpc info_;
    // Empty until the constructor's body assigns it, when the members above are complete. The
    // destructor has to join it before any of them is destroyed; destroying a thread that is still
    // joinable would end the program.
    std::thread watchdog_;
};

}  // namespace rc::rpc
