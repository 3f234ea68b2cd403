#pragma once
// Everything the controller knows about one joint of the arm: motor, encoders,
// gear, brake, limits, friction, stiffness and temperature models, feed-forward
// scaling and the servo drive parameters. One JSON file per joint in the
// model's configuration folder, named in device.json; the tasks that change a
// joint write the file back (rewriteFile), so the writer writes every key the
// reader accepts.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "busdevice/control/AxisControl.h"
#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class WorkcellJoint : public SerializeInterface {
public:
    // Coefficients of the joint's friction model; also the entry type of the
    // dynamic calibration document.
    struct JointDynamicCalibration {
        double fc = 0.0;
        double fv = 0.0;
        double fvv = 0.0;
        double fvvv = 0.0;
        double tfcp = 0.0;
        double tfcn = 0.0;
        double tfvp = 0.0;
        double tfvn = 0.0;
        double th = 0.0;
    };

    struct TemperatureModel {
        double a = 0.0;
        double b = 0.0;
        double c = 0.0;
        double d = 0.0;
    };

    struct ReducerStiffness {
        double a1 = 0.0;
        double b1 = 0.0;
        double c1 = 0.0;
        double d1 = 0.0;
        double a2 = 0.0;
        double b2 = 0.0;
        double c2 = 0.0;
        double d2 = 0.0;
        double e = 0.0;
    };

    struct StiffParam {
        double kt1 = 0.0;
        double kt2 = 0.0;
        double kv = 0.0;
    };

    WorkcellJoint() = default;

    // How a rewriteFile ended.
    enum class Rewrite {
        kUnreadable,  // the file did not read (its record raised, its reason in `readFailure`); nothing written
        kUnchanged,   // `change` returned false; nothing written
        kSaved,
        kNotSaved,    // the save failed (its record raised); the file is as it was
    };
    // The joint file at `path` read into a document of its own, so that every
    // key keeps what the file holds, changed by `change` and saved when
    // `change` returns true. RPC connections and the task handlers change
    // joint files from threads of their own: each whole read, change and save
    // runs under one lock of the process, else two writers at once both save
    // their own copy of the file and one change is lost while both succeed.
    static Rewrite rewriteFile(const std::string& path, const std::function<bool(WorkcellJoint&)>& change,
                               std::string* readFailure = nullptr);

    void toDom(rapidjson::Document& doc) override;
    // Throws RCRunException after raising "File parse error" when
    // "joint_model" is not a string, "posrange" is not two numbers or a
    // "servo_list" element has no string "name".
    void fromDom(rapidjson::Document& doc) override;

    std::string joint_model;
    std::int32_t ABSencoderbits = 0;   // one count is 2 pi / 2^ABSencoderbits
    std::int32_t INCencoderlines = 0;  // lines per motor turn
    double frequencymulti = 0.0;
    double ratio = 0.0;  // motor turns per joint turn
    double ratedtorque = 0.0;
    double maxtorque = 0.0;
    double ratedcurrent = 0.0;
    double maxcurrent = 0.0;
    double ratedspeed = 0.0;
    double kt = 0.0;
    double inertia = 0.0;
    double brakemaxtorque = 0.0;
    double brakequalifiedtorque = 0.0;
    double brakequalifiedtorquefactor = 0.0;
    double stop1speedtolerance = 0.0;  // rad/s
    std::array<double, 2> posrange{0.0, 0.0};  // lower, upper (rad)
    double max_pos_err = 0.0;                   // rad
    std::uint8_t motor_pole_pair = 0;
    std::uint8_t stator_slots = 0;
    JointDynamicCalibration dynamic_calibration;
    TemperatureModel temperature_model_parameters;
    ReducerStiffness reducer_stiffness_calibration;
    std::vector<v::busdevice::AxisControl::ServoParam> servo_list;
    // Derived from servo_list on every read; never written.
    v::busdevice::AxisControl::ServoKeyParam servo_key_param;
    StiffParam stiff_param;
    double abs_fluc_coe = 0.0;
    double inc_fluc_coe = 0.0;
    double ff_torque_scale = 0.0;
    double ff_torque_delay = 0.0;
    double ff_current_inertia_scale = 0.0;
    double ff_current_fric_scale = 0.0;
    double ff_current_scale = 0.0;
    double ff_current_delay = 0.0;
};

}  // namespace rc::control
