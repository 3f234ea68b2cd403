#include "control/task/frame/ConvTask.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "control/model/RobotModel.h"

namespace rc::control {

namespace {

constexpr std::size_t kDescribeSize = 2048;

ConveyorConfigParam::Pose controllerPose(const ConvTask::Pose& p) {
    return {p[0] * v::mbl::m2mm, p[1] * v::mbl::m2mm, p[2] * v::mbl::m2mm,
            p[3] * v::mbl::rad2deg, p[4] * v::mbl::rad2deg, p[5] * v::mbl::rad2deg};
}

template <class T>
void append(char* text, const char* format, T v) {
    const std::size_t used = std::strlen(text);
    if (used < kDescribeSize) std::snprintf(text + used, kDescribeSize - used, format, v);
}

void appendText(char* text, const char* s) {
    const std::size_t used = std::strlen(text);
    if (used < kDescribeSize) std::snprintf(text + used, kDescribeSize - used, "%s", s);
}

void appendPose(char* text, const char* key, const double* v) {
    appendText(text, key);
    for (int i = 0; i < 6; ++i) append(text, i == 0 ? "%f" : ",%f", v[i]);
    appendText(text, " ");
}

void setFlag(bool on) { GlobalValue::s_data_robot.conveyorTrackingActive = on; }

bool safetyStopped() {
    return GlobalValue::s_safety_stop0.load() || GlobalValue::s_safety_stop1.load() ||
           GlobalValue::s_safety_zfstop.load();
}

}  // namespace

std::string ConvTask::getDescribe() {
    char text[kDescribeSize] = "ConvTask:";
    appendPose(text, "conv_base:", conv_base.data());
    append(text, "conv_type:%u ", static_cast<unsigned>(conv_type));
    appendPose(text, "conv_direction1:", conv_direction1.data());
    append(text, "using_encoder:%d ", using_encoder ? 1 : 0);
    append(text, "encoder_record1:%f ", encoder_record1);
    appendPose(text, "conv_direction2:", conv_direction2.data());
    append(text, "encoder_record2:%f ", encoder_record2);
    appendPose(text, "conv_direction3:", conv_direction3.data());
    append(text, "encoder_record3:%f ", encoder_record3);
    append(text, "conv_speed:%f ", conv_speed);
    append(text, "encoder_revolution:%f ", encoder_revolution);
    append(text, "track_distance:%f ", track_distance);
    append(text, "limit_distance:%f ", limit_distance);
    append(text, "digital_input_channel:%d ", static_cast<int>(digital_input_channel));
    append(text, "wait_delay_time:%f ", wait_delay_time);
    append(text, "wait_delay_distance:%f ", wait_delay_distance);
    append(text, "use_tcp:%d ", use_tcp ? 1 : 0);
    if (use_tcp) {
        appendText(text, "tcp_name:");
        appendText(text, tcp_name.data());
        appendText(text, " ");
        appendPose(text, "tcp_bias:", tcp_bias.data());
    }
    append(text, "use_wobj:%d ", use_wobj ? 1 : 0);
    if (use_wobj) {
        appendText(text, "wobj_name:");
        appendText(text, wobj_name.data());
        appendText(text, " ");
        appendPose(text, "wobj_bias:", wobj_bias.data());
    }
    return text;
}

ConveyorConfigParam ConvTask::controllerConfig() const {
    ConveyorConfigParam c;
    c.enabled = 1;
    c.convDirection1 = controllerPose(conv_direction1);
    c.convDirection2 = controllerPose(conv_direction2);
    c.convDirection3 = controllerPose(conv_direction3);
    c.convType = static_cast<std::int32_t>(conv_type);
    c.usingEncoder = using_encoder;
    c.encoderRevolution = encoder_revolution;
    // Toward zero, as the conversion to an integer does.
    c.encoderRecord1 = static_cast<std::int32_t>(encoder_record1);
    c.encoderRecord2 = static_cast<std::int32_t>(encoder_record2);
    c.encoderRecord3 = static_cast<std::int32_t>(encoder_record3);
    c.rampUpTime = track_distance * v::mbl::m2mm;
    c.rampDownTime = track_distance * v::mbl::m2mm;
    c.convSpeed = conv_speed * v::mbl::m2mm;
    c.limitDistance = limit_distance * v::mbl::m2mm;
    c.waitDelayTime = wait_delay_time * v::mbl::m2mm;
    c.waitDelayDistance = wait_delay_distance * v::mbl::m2mm;
    c.rotateWithConveyor = mode == 1;
    c.limitAction = limit_distance_action;
    c.limitReserved = limit_reserved;
    c.limitTrigIo = limit_distance_trig_io;
    c.limitTrigIoValue = limit_distance_trig_io_value;
    c.limitReservedValues = limit_reserved_values;
    const std::size_t n = std::min(limit_distance_trig_event.size(), c.limitTrigEvent.size() - 1);
    std::memcpy(c.limitTrigEvent.data(), limit_distance_trig_event.data(), n);
    c.limitTrigEvent[n] = '\0';
    c.digitalInputChannel = digital_input_channel;
    c.convBase = controllerPose(conv_base);
    return c;
}

void ConvTask::makeWobjActive() const {
    RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire);
    if (!model || !model->coordinate) return;
    model->coordinate.update([&](RobotModel::CoordinateRecord& r) {
        v::rtl::Coordinate& user = r.userCoordinate();
        user.name.assign(wobj_name.data());
        user.pose = wobj_bias;
    });
}

bool ConvTask::startTracking(ConveyorTrackPort& port) {
    if (GlobalValue::s_moving_with_force_control.load()) return false;
    const ConveyorConfigParam config = controllerConfig();
    if (use_wobj) makeWobjActive();
    if (port.configure(config) != 0) {
        setToEnd(Error);
        return false;
    }
    port.resyncMotion();
    setFlag(true);
    tracking_started = true;
    return true;
}

bool ConvTask::endOnSafetyStop(ConveyorTrackPort& port) {
    if (!safetyStopped()) return false;
    beginEnd(port, Error);
    return true;
}

void ConvTask::followController(ConveyorTrackPort& port) {
    if (GlobalValue::s_safety_stop2.load()) setTaskStateCommand(TSC_Pause);
    if (!isEnded()) port.listen(shared_from_this());
    const bool mayEnd =
        !GlobalValue::s_moving_with_force_control.load() && GlobalValue::s_move_recovery_finish.load();
    if (!mayEnd) return;
    if (getTaskState() == Finished) {
        beginEnd(port, Finished);
    } else if (getTaskState() == Error) {
        beginEnd(port, Error);
    }
}

void ConvTask::beginEnd(ConveyorTrackPort& port, StateTask state) {
    // The flag first: the arm cycle stops stepping the controller before
    // it folds the offsets.
    setFlag(false);
    tracking_started = false;
    folding = true;
    endingState = state;
    port.requestFold();
    completeEnd(port);
}

void ConvTask::completeEnd(ConveyorTrackPort& port) {
    if (!port.completeFold()) return;
    folding = false;
    setToEnd(endingState);
}

void ConvTask::run(void*) {
    if (isEnded()) return;
    ConveyorTrackPort* port = ConveyorTrackLinks::port();
    if (!port) {
        setToEnd(Error);
        return;
    }
    if (folding) {
        completeEnd(*port);
        return;
    }
    if (!tracking_started && !startTracking(*port)) return;
    if (endOnSafetyStop(*port)) return;
    followController(*port);
}

}  // namespace rc::control
