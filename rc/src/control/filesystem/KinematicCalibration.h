#pragma once
// Result of the arm's kinematic calibration: per joint the corrections of the
// link's four DH parameters and of its parallel-axis twist, and the joint's
// zero offset. Entry i belongs to joint i+1 (link i+1; link 0 is the base).
// File: <util>/<configuration name>/config/KinematicCalibration.json.
#include <array>
#include <cstdint>
#include <vector>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class KinematicCalibration : public SerializeInterface {
public:
    struct LinkKinematicCalibration {
        std::array<double, 4> delta_dh{0.0, 0.0, 0.0, 0.0};  // a (m), alpha (rad), d (m), theta (rad)
        double delta_dh_beta = 0.0;                           // rad
        double pos_bias = 0.0;                                // rad
    };

    KinematicCalibration() = default;

    void toDom(rapidjson::Document& doc) override;
    // An element without a "delta_dh" of four numbers fails the read ("File
    // parse error" raised, RCRunException thrown); entries read before it stay.
    void fromDom(rapidjson::Document& doc) override;

    void setLinkKinematicCalibration(std::vector<LinkKinematicCalibration> list);
    // The list as it is now: a task or a read of the file may replace it at
    // any time, so readers beside them take it here, not from `links`.
    std::vector<LinkKinematicCalibration> linkKinematicCalibration() const;

    std::int32_t check = 0;  // held only; written as 0
    std::vector<LinkKinematicCalibration> links;
};

}  // namespace rc::control
