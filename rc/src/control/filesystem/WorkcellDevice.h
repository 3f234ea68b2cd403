#pragma once
// The mechanics of the arm as device.json describes it: structure code, the
// joint files, links with their modified-DH data and mass properties, joint
// direction flags, the packing position, the rated payload and the flange. Read at start-up from
// <util>/<configuration name>/config/device.json; reading it also reads every
// joint file and, when present, DynamicCalibration.json, whose entries replace
// the joints' friction coefficients. The controller never writes device.json.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/filesystem/SerializeInterface.h"
#include "control/filesystem/WorkcellJoint.h"
#include "kdl/KdlTypes.h"

namespace rc::control {

class WorkcellDevice : public SerializeInterface {
public:
    // Lengths in metres, angles in radians. dh is [a, alpha, d, theta].
    struct Link {
        std::string name;
        std::string refframe;
        std::string mesh;
        v::kdl::Vector3 rpy;
        v::kdl::Vector3 xyz;
        v::kdl::Vector4 dh;
        double dh_beta = 0.0;
        double link_mass = 0.0;
        v::kdl::Vector3 link_length;
        v::kdl::Vector3 link_COG;
        v::kdl::Matrix3 link_tensor;  // "link_tensor" holds it in row order
        // balance cylinder
        double l_ab = 0.0;
        double k = 0.0;
        double f0 = 0.0;
        double a = 0.0;
        std::array<double, 12> NF{};
        std::array<double, 8> FL{};
    };

    struct Flange {
        std::string refframe;
        v::kdl::Vector3 rpy;
        v::kdl::Vector3 xyz;
        std::array<double, 12> NF{};
    };

    // The member Flange hides the record's name inside the class; use FlangeType.
    using FlangeType = struct Flange;

    WorkcellDevice() = default;

    // The document exactly as last read (null before the first read).
    void toDom(rapidjson::Document& doc) override;
    // Replaces the whole content. Any failure outside the dynamic calibration
    // step raises "Load device file error" (1/1537) and throws RCRunException;
    // the lists then hold what was read before the failure.
    void fromDom(rapidjson::Document& doc) override;
    // device.json is never written.
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;

    std::vector<bool> getJointsInvert();

    std::int32_t robot_structure = 0;
    std::vector<std::shared_ptr<WorkcellJoint>> joint_list;
    std::vector<bool> joint_invert;
    v::kdl::Vector7 packing_position;
    // "rated_payload": the payload the arm is rated for, kg; the model's
    // bounds (PhysicalBounds.h) allow ten times it. Absent: the default
    // there.
    double rated_payload = 0.0;
    std::vector<std::shared_ptr<Link>> link_list;  // element 0 is the base
    std::shared_ptr<FlangeType> Flange;  // null until the first read

    // Fills `link` from one element of "link_list"; throws when a required
    // key is missing or of the wrong kind.
    void LinkFromObject(const rapidjson::Value& obj, std::shared_ptr<Link> link);

private:
    void readContent(rapidjson::Document& doc);
    void applyDynamicCalibration();
};

}  // namespace rc::control
