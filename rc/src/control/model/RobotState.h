#pragma once
// The robot's live state. The document load only creates it; the arm cycle
// adds the measured, commanded and derived values it owns.
namespace rc::control {

class RobotState {
public:
    virtual ~RobotState() = default;
};

}  // namespace rc::control
