#pragma once
// Cartesian motion maxima of the tool centre point.

namespace v {
namespace tpl {

class MaxCartMotion {
public:
    double maxLinVel = 0.0;
    double maxLinAcc = 0.0;
    double maxAngVel = 0.0;
    double maxAngAcc = 0.0;
};

}  // namespace tpl
}  // namespace v
