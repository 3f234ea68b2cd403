#pragma once
#include "kdl/DyParam.h"
#include "mbl/Constants.h"

namespace v {
namespace kdl {

class Joint {
public:
    enum JointType : int {
        Revolute = 0,   // the joint value is added to the DH angle theta
        Prismatic = 1,  // the joint value is added to the DH offset d
    };

    // The larger limit becomes the upper one, whatever the argument order.
    Joint(JointType type = Revolute, double limitA = mbl::PI, double limitB = -mbl::PI,
          const JointDyParam& dyParam = JointDyParam::Zero());
    Joint(const Joint&) = default;
    Joint& operator=(const Joint&) = default;
    virtual ~Joint() = default;

    JointType type;
    double upperLimit;  // rad for a revolute joint, m for a prismatic one
    double lowerLimit;
    JointDyParam dyParam;
};

}  // namespace kdl
}  // namespace v
