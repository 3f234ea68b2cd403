#pragma once
// Builds the one motion command controller of the process and links it to
// everything that reaches it from below: the move tasks' run step and the arm
// cycle (GlobalValue::s_move_control), the slow cycle's planning step and the
// restart that power-on and enable ask for. It also gives the cycles the drives'
// status (robot state machine, safety monitor choice) over the bus control
// the document load made: without it the arm never leaves Poweroff. Beside
// the controller it builds the real-time streaming controller
// (GlobalValue::s_realtime_control) and the servo follower
// (GlobalValue::s_servo_move) that the streaming tasks drive, and the motion
// controller the arm cycle runs after the planner's hand-over (position
// control, the brake-test mode and the damped way back from it), which the
// brake test reaches through BrakeTestLinks; and the encoder conveyor
// tracking controller (GlobalValue::s_coord_control), which the conveyor
// task reaches through ConveyorTrackLinks and the move tasks' wait through
// MoveTaskLinks; and the queue conveyor controller
// (GlobalValue::s_coord_q_control), which the queue conveyor tasks reach
// through QConveyorLinks and the move tasks' wait through MoveTaskLinks.
//
// Ownership: the controller and every link object are owned here, from
// wireMotion until unwireMotion; the robot model and state are not.
// Threading: main thread only. wireMotion runs before the cycles start;
// unwireMotion after the cycles and every handler that runs tasks have
// stopped (it withdraws the hooks before it destroys what they point to).
namespace rc::control {

class RobotModel;
class RobotState;

class MotionWiring {
public:
    MotionWiring() = delete;

    // Creates the controller on `model` and `state` and registers it in
    // GlobalValue::s_move_control, MoveTaskLinks, CycleLinks (planning step,
    // drive status) and PowerTaskLinks. A second call while wired does
    // nothing. A null model or state leaves every link empty (the "nothing
    // configured" branches).
    static void wireMotion(RobotModel* model, RobotState* state);

    // Withdraws every link, then destroys the controller.
    static void unwireMotion();

    // True between a wireMotion that built the controller and unwireMotion.
    static bool wired();
};

}  // namespace rc::control
