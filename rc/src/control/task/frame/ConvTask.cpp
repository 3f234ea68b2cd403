/*
 * Turns a conveyor task's fields into the parameter block of the tracking controller, starts
 * tracking with it and prints the same fields as text. startTracking builds the block through
 * controllerConfig, which works on a copy and leaves the task's own metres and radians untouched.
 * The port it configures is the one registered in ConveyorTrackLinks, and the conveyor flag it
 * shows lives in the shared robot data.
 */
#include "control/task/frame/ConvTask.h"

#include "control/base/GlobalValue.h"
#include "control/model/DataBlock.h"
#include "mbl/PoseArray.h"

namespace rc::control {

namespace {

// A pose of 0.5 m and pi/2 rad comes out as 500 mm and 90 degrees.
ConveyorConfigParam::Pose controllerPose(const ConvTask::Pose& p) { return v::mbl::arrayOf(v::mbl::toMmDeg(p)); }

}  // namespace

std::string ConvTask::getDescribe() {
    // The rest of the array is zero-filled, so the text is terminated before the first append.
    char text[kConveyorDescribeSize] = "ConvTask:";
    appendDescribePose(text, "conv_base:", conv_base.data());
    appendDescribe(text, "conv_type:%u ", static_cast<unsigned>(conv_type));
    appendDescribePose(text, "conv_direction1:", conv_direction1.data());
    appendDescribe(text, "using_encoder:%d ", using_encoder ? 1 : 0);
    appendDescribe(text, "encoder_record1:%f ", encoder_record1);
    appendDescribePose(text, "conv_direction2:", conv_direction2.data());
    appendDescribe(text, "encoder_record2:%f ", encoder_record2);
    appendDescribePose(text, "conv_direction3:", conv_direction3.data());
    appendDescribe(text, "encoder_record3:%f ", encoder_record3);
    appendDescribe(text, "conv_speed:%f ", conv_speed);
    appendDescribe(text, "encoder_revolution:%f ", encoder_revolution);
    appendDescribe(text, "track_distance:%f ", track_distance);
    appendDescribe(text, "limit_distance:%f ", limit_distance);
    appendDescribe(text, "digital_input_channel:%d ", static_cast<int>(digital_input_channel));
    appendDescribe(text, "wait_delay_time:%f ", wait_delay_time);
    appendDescribe(text, "wait_delay_distance:%f ", wait_delay_distance);
    appendDescribe(text, "use_tcp:%d ", use_tcp ? 1 : 0);
    // Name and bias are printed only when the tool is in use; the work object below follows the
    // same rule.
    if (use_tcp) {
        appendDescribe(text, "tcp_name:%s ", tcp_name.data());
        appendDescribePose(text, "tcp_bias:", tcp_bias.data());
    }
    appendDescribe(text, "use_wobj:%d ", use_wobj ? 1 : 0);
    if (use_wobj) {
        appendDescribe(text, "wobj_name:%s ", wobj_name.data());
        appendDescribePose(text, "wobj_bias:", wobj_bias.data());
    }
    return text;
}

ConveyorConfigParam ConvTask::controllerConfig() const {
    ConveyorConfigParam c;
    c.enabled = 1;
    c.convDirection1 = controllerPose(conv_direction1);
    c.convDirection2 = controllerPose(conv_direction2);
    c.convDirection3 = controllerPose(conv_direction3);
    // Passed on unchecked: a task left at its default 0 overrides the block's default 1, and init
    // refuses it.
    c.convType = static_cast<std::int32_t>(conv_type);
    c.usingEncoder = using_encoder;
    c.encoderRevolution = encoder_revolution;
    // Toward zero, as the conversion to an integer does.
    c.encoderRecord1 = static_cast<std::int32_t>(encoder_record1);
    // A record of 1200.9 becomes 1200, and -2.7 becomes -2.
    c.encoderRecord2 = static_cast<std::int32_t>(encoder_record2);
    c.encoderRecord3 = static_cast<std::int32_t>(encoder_record3);
    c.rampUpTime = track_distance * v::mbl::m2mm;
    c.rampDownTime = track_distance * v::mbl::m2mm;
    c.convSpeed = conv_speed * v::mbl::m2mm;
    c.limitDistance = limit_distance * v::mbl::m2mm;
    // Here m2mm serves as a plain factor of 1000 to reach milliseconds: 0.5 becomes 500.
    c.waitDelayTime = wait_delay_time * v::mbl::m2mm;
    c.waitDelayDistance = wait_delay_distance * v::mbl::m2mm;
    c.rotateWithConveyor = mode == 1;
    c.limitAction = limit_distance_action;
    c.limitReserved = limit_reserved;
    c.limitTrigIo = limit_distance_trig_io;
    c.limitTrigIoValue = limit_distance_trig_io_value;
    c.limitReservedValues = limit_reserved_values;
    copyLimitEvent(c.limitTrigEvent);
    // 0 is a real input and the task's field starts there, so a task without a trigger has to
    // carry 255.
    c.digitalInputChannel = digital_input_channel;
    c.convBase = controllerPose(conv_base);
    return c;
}

ConveyorTrackPort* ConvTask::trackerPort() const { return ConveyorTrackLinks::port(); }

void ConvTask::showTracking(bool on) const { GlobalValue::s_data_robot.conveyorTrackingActive = on; }

bool ConvTask::startTracking(ConveyorTrackPort& port) {
    // This false sets no error and leaves tracking_started alone, unlike a refused description,
    // which also ends the task with Error.
    if (GlobalValue::s_moving_with_force_control.load()) return false;
    const ConveyorConfigParam config = controllerConfig();
    if (use_wobj) makeWobjActive();
    // Once, at the start: the reason's copy allocates, which the slow cycle
    // allows on this one-off path.
    if (std::string why; port.configure(config, &why) != 0) {
        setErrorCode(why);
        setToEnd(Error);
        return false;
    }
    // Set only after configure returned 0, by which time the port has posted the start's fold.
    tracking_started = true;
    return true;
}

}  // namespace rc::control
