#pragma once
// The 4 ms heart of the controller: a task handler for the tasks that must
// act inside the real-time loop, and the first participant of "RtCycle".
// Every tick runs, in this order: bus input; the queued real-time tasks;
// observers, safety monitors and controllers; bus output with the
// publication of the cycle output record on "Robot_Info"; the diagnosis copy
// of the robot state.
//
// The frame fixes that order and runs the tasks; the steps themselves are
// virtual hooks that the arm's own cycle (ArmCycle6) and the controllers
// fill. Controllers registered in CycleHooks are initialised on the first
// tick of the process and executed on every later one; an empty hook skips
// its step.
//
// Threading: executeOneCycle and everything it calls run on the "RT_CYCLE"
// thread only. Tasks arrive through the lock-free queue of BaseHandler; the
// running list is private to the cycle. The robot model and live state are
// shared (not owned); the cycle writes the live state and
// GlobalValue::s_data_robot. Nothing in a tick allocates, except the running
// list growing past its reserve.
#include <memory>
#include <string>
#include <vector>

#include "control/cycle/RtExecuteInterface.h"
#include "control/model/DataBlock.h"
#include "control/task/BaseHandler.h"
#include "rtt/Port.h"

namespace rc::control {

class RobotModel;
class RobotState;

class ArmCycle : public BaseHandler, public RtExecuteInterface {
public:
    static constexpr std::size_t kRunningReserve = 2 * kQueueCapacity;

    // Attaches to `cycle` and creates the "Robot_Info" port (keeping the
    // last written value); the port joins the cycle's interface in the
    // arm's own constructor.
    explicit ArmCycle(RtCycle* cycle);
    ~ArmCycle() override;

    bool executeconfigure() override;
    void executeOneCycle() override;
    virtual void initParam() = 0;

    // Stores the shared model and live state; called once by the start-up
    // before the clock starts.
    void setRobotModelAndRobotState(RobotModel* model, RobotState* state);

    RTT::OutputPort<DataBlock>& getRobotInfoPort() { return robotInfoPort; }
    std::size_t runningTaskCount() const { return runningTasks.size(); }

protected:
    // The per-tick steps, in the order executeOneCycle calls them.
    void busSignalInProcess();
    void slowCycle();
    void fastCycle();
    void busSignalOutProcess();
    void debugLog();

    // Steps of the fast cycle.
    virtual void readBusError() {}
    virtual void eaxisSafeMonitor() {}
    virtual void cartStateObserver() = 0;
    virtual void endForceObserver() = 0;
    virtual void safeMonitor() = 0;
    virtual void safeMonitor5in1() = 0;
    virtual void safetySoftMonitor() = 0;
    virtual void interferenceZoneMonitor() = 0;
    virtual void robotModelFunction() = 0;
    virtual void kinematicErrorModelFunction() = 0;
    virtual void armMonitor() = 0;
    virtual void armMonitor5in1() = 0;
    virtual void armMonitor5in1Recovery() = 0;
    virtual void kinematicsCompletion() = 0;
    virtual void dynamicStateObserver() {}

    void baseForceObserver() {}
    void robotFunctionOperation() {}
    void safetyStop() {}
    void moveControlFastCycle() {}
    void coordinateControlFastCycle() {}
    void coordinateQControlFastCycle() {}
    void forceControlFastCycle() {}
    void motionControllerFastCycle();
    void pathtrackControlFastCycle();

    RobotModel* robotModel = nullptr;
    RobotState* liveState = nullptr;
    RTT::OutputPort<DataBlock> robotInfoPort{"Robot_Info", true};
    std::vector<std::shared_ptr<Task>> runningTasks;
    std::string endSensorName = "endsensor";
    std::string baseSensorName = "basesensor";
};

}  // namespace rc::control
