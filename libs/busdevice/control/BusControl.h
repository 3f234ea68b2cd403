#pragma once
// The typed controls of every device on the bus, built once from the
// master's slave list: joint drives, safety boards, I/O boards, tool boards
// and external axes, each list in the order of its slaves on the bus.
//
// Conventions every user relies on: axis_controls[i] drives joint i + 1;
// element 0 of safety_controls, io_controls and tcp_controls is the robot's
// one safety, I/O and tool board (firstSafetyControl is the one place that
// applies the rule for the safety board); external axes are found by name.
//
// Ownership: the slaves belong to the master. BusControl creates the
// controls and owns them; they live as long as it does (the controller keeps
// its one instance for the whole process).
// Threading: built on the start-up thread before any cycle or task runs;
// afterwards nothing changes a list, so the real-time cycles and the task
// threads read them without a lock. What a control does about concurrent
// callers is told in its own header.
#include <memory>
#include <utility>
#include <vector>

#include "busdevice/control/AxisControl.h"
#include "busdevice/control/EAxisControl.h"
#include "busdevice/control/io/IOControl.h"
#include "busdevice/control/io/TcpControl.h"
#include "busdevice/control/safety/SafetyControl.h"
#include "busdevice/ethercat/EcSlave.h"
#include "common/CyclePeriods.h"

namespace v::busdevice {

class BusControl {
public:
    // The start-up hands the arm cycle's period here.
    static constexpr double kArmCycleTime = v::common::kArmCycle;

    // slaves: the master's list, in bus order. cycle_time in seconds, handed
    // to the controls that take one. Slaves of types without a control are
    // skipped; no counts are checked here (the bus bring-up compares the
    // slave count with its configuration).
    BusControl(const std::vector<EcSlave*>& slaves, double cycle_time);
    virtual ~BusControl();
    BusControl(const BusControl&) = delete;
    BusControl& operator=(const BusControl&) = delete;

    std::vector<EcSlave*> slaves;
    std::vector<AxisControl*> axis_controls;
    std::vector<SafetyControl*> safety_controls;
    std::vector<IOControl*> io_controls;
    std::vector<TcpControl*> tcp_controls;
    std::vector<EAxisControl*> eaxis_controls;

    // The robot's safety board: element 0 of safety_controls, null when the
    // bus has none. Every user asks here instead of picking the element
    // itself. Allocates nothing; safe on the real-time cycles.
    SafetyControl* firstSafetyControl() const {
        return safety_controls.empty() ? nullptr : safety_controls.front();
    }

private:
    void addSlave(EcSlave* slave, double cycle_time);

    // Some control interfaces may not be deleted through; every control is
    // kept here with the deleter of its own class.
    template <class T, class... Args>
    T* make(Args&&... args) {
        auto control = std::make_shared<T>(std::forward<Args>(args)...);
        m_owned.push_back(control);
        return control.get();
    }

    std::vector<std::shared_ptr<void>> m_owned;
};

}  // namespace v::busdevice
