#pragma once
// Where the controllers that power-on and enable restart register
// themselves: the motion command controller takes the reseeded command
// state as its new start, the motion controller (force, impedance) starts
// over. Both live above the task layer; the start-up registers one object
// that reaches them and never replaces it while the cycles run. The pointer
// is not owned here.
//
// Nothing registered: the restart is skipped and "... not available yet" is
// logged once per process (the drives still follow the reseeded command).
//
// Threading: set before the cycles start; read from the arm cycle (enable)
// and from the bus controller's thread (power-on), lock-free.
#include <atomic>
#include <string>

namespace rc::control {

class PowerControllers {
public:
    virtual ~PowerControllers() = default;
    // The motion command controller configures itself from the robot state
    // (every queue and planner back to the measured position).
    virtual void configMoveControl() = 0;
    // The motion controller initialises its state from the robot state.
    virtual void initMotionController() = 0;
};

// Which arm a controller or a tool board belongs to (robot_sn.json's texts).
struct RobotIdentity {
    std::string series;
    std::string type;
    std::string sn;
    std::string fileCode;
};

// The tool board's operations the power-on needs; they live above the task
// layer. Both block their caller (mailbox and file transfers) and return 0
// or the failing transfer's non-zero code.
class PowerToolBoard {
public:
    virtual ~PowerToolBoard() = default;
    // The identity the board stores for the arm it is mounted on.
    virtual int uploadRobotIdentity(RobotIdentity& identity) = 0;
    // The project's tool-board settings (output modes, interface, baud rate).
    virtual int downloadConfig() = 0;
};

class PowerTaskLinks {
public:
    PowerTaskLinks() = delete;

    static void setControllers(PowerControllers* controllers) { s_controllers.store(controllers); }
    static PowerControllers* controllers() { return s_controllers.load(std::memory_order_acquire); }
    // Null: no tool-board operations yet, which the power-on reports as a
    // failed identity read rather than an identity it never checked.
    static void setToolBoard(PowerToolBoard* board) { s_tool_board.store(board); }
    static PowerToolBoard* toolBoard() { return s_tool_board.load(std::memory_order_acquire); }

private:
    static std::atomic<PowerControllers*> s_controllers;
    static std::atomic<PowerToolBoard*> s_tool_board;
};

}  // namespace rc::control
