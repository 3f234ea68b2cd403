// The arm cycle's interference zones: for each active zone of the model,
// whether the robot is in the zone's signalled condition (tool centre point
// in or out of a volume, a joint or an external axis in or out of a range,
// each with a hysteresis of twice the zone's tolerance), the flag copied to
// the zone's outputs and the zone's inputs read into a second flag.
#include <cstdint>

#include "busdevice/control/BusControl.h"
#include "control/base/GlobalValue.h"
#include "control/cycle/ArmCycle6.h"
#include "control/model/InterferenceZoneSlot.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotState.h"
#include "control/model/StatusSnapshot.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "common/ArmJoints.h"
#include "common/CartesianAxes.h"

namespace rc::control {

namespace {

// Zone kinds.
constexpr std::int32_t kCartesianZone = 0;
constexpr std::int32_t kJointZone = 1;
constexpr std::int32_t kEAxisZone = 2;

// What a set flag means.
constexpr std::int32_t kFlagInside = 0;
constexpr std::int32_t kFlagOutside = 1;

// Shape type whose two sides are told apart by the plane's own sign: the
// outside option does not apply to it.
constexpr int kPlaneShape = 0;

// Relations of the shape calculator.
constexpr int kWithin = 0;
constexpr int kOutside = 2;

constexpr double kTcpRadius = 0.001;  // m
using v::common::kArmJoints;
using v::common::kCartesianAxes;
using v::common::kTranslationAxes;

using v::mbl::m2mm;
using v::mbl::mm2m;

// I/O numbers: 1..16 the general digital channels, 17..80 the bool
// registers. Anything else addresses nothing.
constexpr std::int32_t kFirstDigital = 1;
constexpr std::int32_t kLastDigital = 16;
constexpr std::int32_t kFirstRegister = 17;
constexpr std::int32_t kLastRegister = kFirstRegister + static_cast<std::int32_t>(DataBlock::kBoolRegisters) - 1;

// The range rule of joint and external-axis zones for one position.
void rangeRule(double q, double lower, double upper, double t, std::int32_t option, bool& flag) {
    const bool inner = lower + t < q && q < upper - t;
    const bool outer = q < lower - t || q > upper + t;
    if (option == kFlagInside) {
        if (!flag && inner) flag = true;
        else if (flag && outer) flag = false;
    } else if (option == kFlagOutside) {
        if (!flag && outer) flag = true;
        else if (flag && inner) flag = false;
    }
}

// The channel a zone number addresses in `digital` or `registers`; null for
// 0 and for numbers outside both tables.
template <class Digital, class Registers>
std::uint8_t* channel(std::int32_t number, Digital& digital, Registers& registers) {
    if (number >= kFirstDigital && number <= kLastDigital)
        return &digital[static_cast<std::size_t>(number - kFirstDigital)];
    if (number >= kFirstRegister && number <= kLastRegister)
        return &registers[static_cast<std::size_t>(number - kFirstRegister)];
    return nullptr;
}

}  // namespace

void ArmCycle6::takeZoneEAxes() {
    // Start-up side: the bus's axis list is fixed once the bus is up.
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    zoneEAxes.clear();
    zoneEAxesBus = bus;
    if (!bus) return;
    for (v::busdevice::EAxisControl* axis : bus->eaxis_controls)
        if (axis) zoneEAxes.push_back({axis, axis->getName()});
}

bool ArmCycle6::zoneTcpPosition() {
    if (!flangeSolver || !liveState) return false;
    const RobotState& state = *liveState;
    v::kdl::Vector6 tool, user, base, pose;
    if (robotModel && robotModel->coordinate) {
        const std::array<double, kCartesianAxes> bias = robotModel->coordinate->tool.coordinate.getCombineBias();
        for (int i = 0; i < kCartesianAxes; ++i) tool[i] = bias[static_cast<std::size_t>(i)];
    }
    for (int i = 0; i < kCartesianAxes; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        const double scale = i < kTranslationAxes ? m2mm : v::mbl::rad2deg;
        tool[i] *= scale;
        base[i] = state.baseFrame[k] * scale;
        pose[i] = state.flangePose[k] * scale;
    }
    flangeSolver->setToolAndUserFrame(tool, user, base);
    flangeSolver->flangeBaseToUserToolFrame_Euler(pose);
    for (int i = 0; i < 3; ++i) zoneTcpSphere.params[i] = pose[i] * mm2m;
    zoneTcpSphere.params[3] = kTcpRadius;
    return true;
}

void ArmCycle6::zoneCartesian(std::size_t i, const InterferenceZone& zone, bool& flag) {
    v::mbl::SpaceShape& shape = zoneShapes[i];
    shape.type = zone.zone_type;
    for (std::size_t k = 0; k < zone.zone_coe.size(); ++k) shape.params[static_cast<int>(k)] = zone.zone_coe[k];
    const double m = zone.zone_tolerance;
    double distance = 0.0;
    auto relation = [&](double margin) {
        return zoneCalculators[i].JudgeSpaceShapeRelation(&zoneTcpSphere, &shape, margin, distance);
    };
    if (zone.active_option == kFlagInside || zone.zone_type == kPlaneShape) {
        if (!flag && relation(-m) == kWithin) flag = true;
        else if (flag && relation(m) == kOutside) flag = false;
    } else if (zone.active_option == kFlagOutside) {
        if (!flag && relation(m) == kOutside) flag = true;
        else if (flag && relation(-m) == kWithin) flag = false;
    }
}

void ArmCycle6::zoneSignals(std::size_t i, const InterferenceZone& zone) {
    RobotState& state = *liveState;
    DataBlock& data = GlobalValue::s_data_robot;
    // The bool registers live in the status snapshot; its elements are read
    // and written whole, without its mutex.
    DataBlock& registers = StatusSnapshot::s_data_block;
    state.interferenceZoneInput[i] = false;
    for (const InterferenceZone::SignalPair& pair : zone.signals) {
        if (const std::uint8_t* in = channel(pair.hook, data.digitalInputs, registers.boolRegisterInputs)) {
            if (relaxedLoad(*in) != 0) state.interferenceZoneInput[i] = true;
        }
        if (std::uint8_t* out = channel(pair.trigger, data.digitalOutputs, registers.boolRegisterOutputs))
            relaxedStore(*out, static_cast<std::uint8_t>(state.interferenceZoneFlag[i] ? 1 : 0));
    }
}

void ArmCycle6::interferenceZoneMonitor() {
    if (!robotModel || !liveState) return;
    // A changed table arrives whole, at the start of a tick.
    InterferenceZoneSlot::s_zones.take(robotModel->interferenceZones);
    RobotState& state = *liveState;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // Only a bus replaced after set-up (tests, a restarted bus) costs a
    // new list here.
    if (bus != zoneEAxesBus || (bus && bus->eaxis_controls.size() != zoneEAxes.size())) takeZoneEAxes();

    bool tcpKnown = false;
    bool tcpTaken = false;
    for (std::size_t i = 0; i < kInterferenceZones; ++i) {
        const InterferenceZone& zone = robotModel->interferenceZones[i];
        bool& flag = state.interferenceZoneFlag[i];
        if (!zone.active) {
            flag = false;
            continue;
        }
        if (zone.type == kCartesianZone) {
            if (!tcpTaken) {
                tcpKnown = zoneTcpPosition();
                tcpTaken = true;
            }
            if (tcpKnown) zoneCartesian(i, zone, flag);
        } else if (zone.type == kJointZone) {
            // A joint number outside the arm addresses no joint.
            if (zone.axis_num >= 0 && zone.axis_num < kArmJoints)
                rangeRule(state.jointPosition[static_cast<std::size_t>(zone.axis_num)], zone.axis_range[0],
                          zone.axis_range[1], zone.axis_tolerance, zone.active_option, flag);
        } else if (zone.type == kEAxisZone) {
            for (NamedEAxis& e : zoneEAxes) {
                if (e.name != zone.eaxis_name) continue;
                rangeRule(e.axis->getPosition(), zone.eaxis_range[0], zone.eaxis_range[1], zone.eaxis_tolerance,
                          zone.active_option, flag);
            }
        }
        zoneSignals(i, zone);
    }
}

}  // namespace rc::control
