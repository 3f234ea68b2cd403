#pragma once
// Cloud push-variable list (<util>/cloudVarListV2.json for the first cloud
// link, <util>/cloudVarListV2_m.json for the second): the push period, the
// master switch, the message switches and one flag per statistic. A switch
// or flag is on when it is not 0. The connector reads the fields directly
// and does its own locking; a whole copy of the values (`values()`) is what
// it takes under its lock once per pass.
#include <cstdint>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

// The values of the document, copyable.
struct CloudPushValues {
    std::int32_t freq = 3;  // seconds
    std::int32_t e_push = 0;
    std::int32_t error_log = 0;
    std::int32_t ri_push = 0;
    std::int32_t si_push = 0;
    std::int32_t robot_state = 0;
    std::int32_t program_state = 0;
    std::int32_t robot_control_mode = 0;
    std::int32_t robot_safety_mode = 0;
    std::int32_t tool_load = 0;
    std::int32_t current_program = 0;
    std::int32_t current_project = 0;
    std::int32_t program_time = 0;
    std::int32_t power_peek = 0;
    std::int32_t power_average = 0;
    std::int32_t power_standby = 0;
    std::int32_t arm_run_time_all = 0;
    std::int32_t controller_run_time_all = 0;
    std::int32_t joint_run_time = 0;
    std::int32_t joint_tem = 0;
    std::int32_t time_stamp = 0;
    std::int32_t arm_time = 0;
    std::int32_t arm_rate = 0;
    std::int32_t joints_rate = 0;
    std::int32_t joints_time = 0;
    std::int32_t fault_time = 0;
    std::int32_t update = 0;  // master switch of the periodic push
};

class CloudParam : public SerializeInterface, public CloudPushValues {
public:
    // "freq", "ri", "si", "e", "update", every value an integer.
    void toDom(rapidjson::Document& doc) override;
    // Sets every field: a missing key (or enclosing object), or a value that
    // is no 32-bit integer, reads 0.
    void fromDom(rapidjson::Document& doc) override;

    const CloudPushValues& values() const { return *this; }
};

}  // namespace rc::control
