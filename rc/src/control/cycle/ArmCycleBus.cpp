// Bus input and output steps of the arm cycle: drive feedback into the live
// state at the start of the tick, set-points back to the drives, the safety
// board's inputs and the cycle output record at its end.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "busdevice/control/BusControl.h"
#include "busdevice/image/SensorBase.h"
#include "control/base/GlobalValue.h"
#include "control/base/SyncRegisters.h"
#include "control/cycle/ArmCycle.h"
#include "control/cycle/InfoData.h"
#include "control/cycle/SyncPublish.h"
#include "control/model/EAxisSchemeTick.h"
#include "control/model/CalibrationHandover.h"
#include "control/model/EAxisScheme.h"
#include "control/model/ForceSensor.h"
#include "control/model/RobotModel.h"
#include "control/model/RobotMotionPara.h"
#include "control/model/RobotState.h"
#include "control/model/StatusPublication.h"
#include "control/model/StatusSnapshot.h"
#include "common/CartesianAxes.h"
#include "mbl/Constants.h"
#include "mbl/Lengths.h"
#include "rtl/planner/PlannerUnits.h"
#include "rtl/observer/AdaptiveFriction.h"
#include "rtt/Clock.h"

namespace rc::control {

namespace {

using v::common::kCartesianAxes;
using v::common::kTranslationAxes;
using v::mbl::m2mm;

// Kinematic-error scale modes of a joint: learnt from the two identifiers,
// or the model's fixed value.
constexpr int kKinematicErrorAdaptiveScale = 0;
// Any other mode number makes kinematicErrorCorrection() return 0.0, so a joint with an unknown
// mode runs uncorrected.
constexpr int kKinematicErrorFixedScale = 1;

// Axis status values the drive temperature and voltage are read in.
constexpr int kBusAxisPowered = 1;
constexpr int kBusAxisEnabled = 2;

using v::rtl::norm3;

// Each element is loaded on its own with a relaxed load, so the copy takes no lock, but the array
// as a whole is no consistent snapshot: a writer running at the same time can leave old and new
// elements side by side.
template <typename T, std::size_t N>
void copyRelaxed(const std::array<T, N>& from, std::array<T, N>& to) {
    for (std::size_t k = 0; k < N; ++k) to[k] = relaxedLoad(from[k]);
}

void store(const v::mbl::Vector6& from, PoseVector& to) {
    for (std::size_t k = 0; k < kCartesianAxes; ++k) to[k] = from[static_cast<int>(k)];
}

// Source and target must have the same length N, which the template enforces. The cast keeps the
// bit pattern and changes only how it is read: a register holding 65535 goes out as -1, one
// holding 32768 as -32768.
template <std::size_t N>
void copyWordBits(const std::array<std::uint16_t, N>& from, std::array<std::int16_t, N>& to) {
    for (std::size_t k = 0; k < N; ++k) to[k] = static_cast<std::int16_t>(relaxedLoad(from[k]));
}

// The friction identifier restarts from the handed-over start values.
void restartFriction(void*, const CalibrationHandover::Record& r) {
    v::rtl::AdaptiveFriction* friction = GlobalValue::s_adaptive_friction.load(std::memory_order_acquire);
    // Without a friction identifier there is nothing to restart, and the record's friction values
    // are not applied here.
    if (friction == nullptr) return;
    // Row k of the record becomes the k-th argument of init(), so the order of the rows in the
    // record is part of the contract with the identifier. The init() call names v[0] to v[8], so
    // kFrictionVectors must not be less than nine.
    std::array<v::rtl::AdaptiveFriction::Vector6, CalibrationHandover::kFrictionVectors> v;
    for (std::size_t k = 0; k < CalibrationHandover::kFrictionVectors; ++k)
        for (std::size_t i = 0; i < CalibrationHandover::kFrictionJoints; ++i)
            v[k][static_cast<int>(i)] = r.friction[k][i];
    friction->init(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

// Calibration changed by a task or RPC thread reaches the chain, the axes
// and the friction identifier here, before the tick reads any of them.
void takeCalibration(RobotModel* model) {
    // The target list is rebuilt on each call, so a bus, chain or axis that has appeared or gone
    // since the last tick is taken into account. A missing model gives a null chain.
    CalibrationHandover::Targets to;
    to.chain = model != nullptr ? model->chain : nullptr;
    std::array<v::busdevice::NCAxis*, CalibrationHandover::kMaxJoints> axes{};
    if (v::busdevice::BusControl* bus = GlobalValue::s_buscontrol) {
        // The smaller of the two sizes bounds the loop: it neither runs past the local array nor
        // past the bus's axis list. With eight axes on the bus and room for seven joints, only the
        // first seven would be handed over.
        to.axisCount = std::min(axes.size(), bus->axis_controls.size());
        for (std::size_t i = 0; i < to.axisCount; ++i) axes[i] = bus->axis_controls[i];
        // This points into the local array, which ends with this function, so the pointer is valid
        // only while take() below is running.
        to.axes = axes.data();
    }
    to.friction = &restartFriction;
    CalibrationHandover::instance().take(to);
}

}  // namespace

// Input half of the tick. The order matters: calibration first, then the time stamp, the joint
// feedback, the force sensors, the safety board, the partner robot's registers and last the
// external axes with their schemes. Without a live state only the calibration and the global time
// stamp are brought up to date.
void ArmCycle::busSignalInProcess() {
    takeCalibration(robotModel);
    // The process's clock: in a simulation the stamps are simulated time.
    const timespec now = RTT::os::toTimespec(RTT::os::Clock::now());
    GlobalValue::s_time_rt = now;
    if (!liveState) return;
    RobotState& state = *liveState;
    state.cycleTime = {static_cast<std::int64_t>(now.tv_sec), static_cast<std::int64_t>(now.tv_nsec)};

    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (bus) {
        // Read once before the loop, so that all joints of this tick follow the same setting even
        // if another thread changes it meanwhile.
        const bool readSupply = GlobalValue::s_servo_pdo_voltage_temperature.load(std::memory_order_relaxed);
        const std::size_t joints = servedJoints(bus->axis_controls.size());
        for (std::size_t i = 0; i < joints; ++i) {
            v::busdevice::AxisControl* axis = bus->axis_controls[i];
            // A slot without an axis is skipped, so its entries in the state and in driveInputs
            // keep what they held before.
            if (!axis) continue;
            axis->inputUpdate();
            // The drive's input image is kept beside the state because busSignalOutProcess() and
            // fillJointCapture() take the error code, the status word and the raw values from it
            // later in the tick.
            driveInputs[i] = axis->lastInputs();
            state.jointPosition[i] = axis->getPosition();
            state.jointVelocity[i] = axis->getVelocity();
            state.jointAcceleration[i] = axis->getAcceleration();
            state.jointTorque[i] = axis->getTorque();
            state.jointCurrent[i] = axis->getCurrent();
            state.auxPosition[i] = axis->getAuxiliaryPosition();
            state.auxVelocity[i] = axis->getAuxiliaryVelocity();
            state.auxAcceleration[i] = axis->getAuxiliaryAcceleration();
            state.auxTorque[i] = axis->getAuxiliaryTorque();
            state.axisStatus[i] = axis->getAxisStatus();
            state.motionMode[i] = static_cast<std::uint8_t>(axis->getMotionMode());
            // The test uses the axis status stored just above, so the status has to be read first.
            // In any other status, or with the setting off, temperature and voltage keep their
            // last values instead of being cleared.
            if (readSupply && (state.axisStatus[i] == kBusAxisPowered || state.axisStatus[i] == kBusAxisEnabled)) {
                state.jointTemperature[i] = axis->getTemperature();
                state.recordVoltage(i, axis->getVoltage());
            }
        }
    }

    // Each force sensor processes the raw sample of the previous tick.
    forceSensorValues(state);
    // Refreshed here so that the getters called on the board in busSignalOutProcess() work on
    // inputs of the same tick. A missing bus or a bus without a board is simply passed over.
    if (v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr) safety->inputUpdate();
    // Has to come after forceSensorValues(): this call stores the new raw samples, the other one
    // processes what was stored before. Swapping the two would change the one-tick delay between a
    // raw sample and its force value.
    setSensorValue();
    // The partner's registers go straight into the shared cycle record, so they are there before
    // the output step publishes it. Outside synchronised motion the record's partner values are
    // not touched here.
    if (GlobalValue::s_sync_move_active.load(std::memory_order_relaxed)) {
        readPartnerRegisters(SyncRegisters::process(), GlobalValue::s_sync_move_role.load(std::memory_order_relaxed),
                             GlobalValue::s_data_robot);
    }

    if (bus) {
        for (std::size_t i = 0; i < bus->eaxis_controls.size(); ++i) {
            v::busdevice::EAxisControl* drive = bus->eaxis_controls[i];
            if (!drive) continue;
            drive->inputUpdate();
            // Every external drive gets its input update, but only the first kEAxisDriveSlots have
            // their image kept. The check guards the fixed-size array against a longer bus list.
            if (i < kEAxisDriveSlots) eaxisDriveInputs[i] = drive->lastInputs();
        }
    }
    // The schemes follow their axes' inputs of this tick: active flags (the
    // enable tasks read them), chain ends and the state's axis feedback.
    eaxisSchemesInput(&state);
}

// For each sensor the update must run before the force value is fetched, otherwise the state would
// get the result of an earlier update. A sensor object that is absent leaves its force value in
// the state as it was, not zero.
void ArmCycle::forceSensorValues(RobotState& state) {
    if (ForceSensor* end = GlobalValue::s_end_force_sensor_.load(std::memory_order_acquire)) {
        end->rawDataUpdate();
        store(end->getForceValue(), state.endForceSensorValue);
    }
    if (ForceSensor* base = GlobalValue::s_base_force_sensor_.load(std::memory_order_acquire)) {
        base->rawDataUpdate();
        store(base->getForceValue(), state.baseForceSensorValue);
    }
}

// Returns a borrowed pointer or null; the slave still belongs to the bus. The first slave with the
// name decides: if it is not a sensor, the cast yields null and the search does not go on to a
// later slave of the same name.
v::busdevice::SensorBase* ArmCycle::sensorSlave(v::busdevice::BusControl* bus, const std::string& name) {
    if (!bus) return nullptr;
    for (v::busdevice::EcSlave* slave : bus->slaves) {
        if (slave && slave->getName() == name) return dynamic_cast<v::busdevice::SensorBase*>(slave);
    }
    return nullptr;
}

void ArmCycle::setSensorValue() {
    DataBlock& data = GlobalValue::s_data_robot;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    // The bus pointer is the key of the cache. When it changes to null, both lookups return null,
    // so no pointer to a slave of the former bus is kept. The two sensor names are read only in
    // this branch, so within this method a changed name takes effect with the next change of bus.
    if (bus != sensorBus) {
        // The slaves are looked up once per bus, not per tick.
        sensorBus = bus;
        endSensorSlave = sensorSlave(bus, endSensorName);
        baseSensorSlave = sensorSlave(bus, baseSensorName);
    }
    // A sensor missing from the bus reads zeros.
    const auto rawOf = [](v::busdevice::SensorBase* slave) {
        v::mbl::Vector6 raw;
        if (slave) {
            // The slave must supply at least kCartesianAxes values, as the loop reads that many
            // floats without asking for a length.
            const float* values = slave->getSensorRawValue();
            for (int i = 0; i < kCartesianAxes; ++i) raw[i] = values[i];
        }
        return raw;
    };
    ForceSensor* end = GlobalValue::s_end_force_sensor_.load(std::memory_order_acquire);
    ForceSensor* base = GlobalValue::s_base_force_sensor_.load(std::memory_order_acquire);
    // The samples are passed on whether or not the sensor is enabled. The enable flags count only
    // for the connected flags below.
    if (end) end->setRawData(rawOf(endSensorSlave));
    if (base) base->setRawData(rawOf(baseSensorSlave));
    // Reported as connected only if the sensor object exists, its enable flag is set and its state
    // is 1; the object is tested first because the state is asked from it.
    data.endForceSensorConnected =
        end && GlobalValue::s_enable_end_sensor.load(std::memory_order_relaxed) && end->getSensorState() == 1;
    data.baseForceSensorConnected =
        base && GlobalValue::s_enable_base_sensor.load(std::memory_order_relaxed) && base->getSensorState() == 1;
}

// Output half of the tick, which relies on the feedback and drive images taken by
// busSignalInProcess(). Set-points go to the drives first, then the cycle record is filled and
// written to the port. The capture record and the sync registers come last because they draw on
// the finished cycle record.
void ArmCycle::busSignalOutProcess() {
    DataBlock& data = GlobalValue::s_data_robot;
    InfoData& capture = DataCapture::s_datacapture;
    const bool capturing = TCPServerState::port2010connected.load(std::memory_order_relaxed) != 0;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;

    if (liveState && bus) {
        RobotState& state = *liveState;
        const std::size_t joints = servedJoints(bus->axis_controls.size());
        // The dynamics are solved once for all joints before the loop; stiffnessOffset() then only
        // picks its joint's torque from that result. When this returns false, the twist is taken
        // as 0.0, so torques left over from an earlier tick are never used.
        const bool stiffness = computeStiffnessTorques(joints);
        for (std::size_t k = 0; k < joints; ++k) {
            v::busdevice::AxisControl* axis = bus->axis_controls[k];
            if (!axis) continue;
            const double twist = stiffness ? stiffnessOffset(k, *axis) : 0.0;
            const double correction = kinematicErrorCorrection(k);
            // The correction is added and the twist subtracted. With command 1.000, offset 0.010,
            // correction 0.002 and twist 0.005 the axis is sent 1.007.
            axis->setPosition(state.commandPosition[k] + state.offsetPosition[k] + correction - twist);
            axis->setVelocity(state.commandVelocity[k] + state.offsetVelocity[k]);
            axis->setAcceleration(state.commandAcceleration[k] + state.offsetAcceleration[k]);
            axis->setTorque(state.commandTorque[k] + state.offsetTorque[k]);
            axis->setFFPosition(state.feedForwardPosition[k]);
            axis->setFFVelocity(state.feedForwardVelocity[k]);
            axis->setFFAcceleration(state.feedForwardAcceleration[k]);
            axis->setFFTorque(state.feedForwardTorque[k]);
            axis->setMotionMode(static_cast<v::busdevice::NCAxis::MotionMode>(state.motionModeCommand[k]));
            if (robotModel) {
                // Read in place by the axis from here on: a robot model lives
                // as long as the process, and the motion controller writes
                // these records on this thread.
                axis->followControlParam(robotModel->jointControl[k]);
                axis->followFilterParam(robotModel->jointFilter[k]);
            }
            // Local copies are handed over, so whatever the call does to its arguments cannot
            // reach the band held in the state.
            double lower = state.torqueBandLower[k];
            double upper = state.torqueBandUpper[k];
            axis->setTorqueBand(lower, upper);
            // Comes after all the setters, so the drive gets the complete set of this tick and not
            // a mixture with the last one.
            axis->outputSend();
        }
    }

    // Must stay ahead of the drive loop below: that loop sends the outputs, and commands set after
    // it would leave one tick later.
    if (liveState) eaxisSchemesOutput(*liveState);

    // External-axis drives stay powered whatever the robot does; their
    // set-points (the schemes' commands above) and state requests leave with
    // this tick's outputs, as the joints' do.
    if (bus) {
        for (v::busdevice::EAxisControl* drive : bus->eaxis_controls) {
            if (!drive) continue;
            drive->switchPower(true);
            drive->outputSend();
        }
    }

    if (v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr) {
        // The board's command bytes (power, configuration, operation mode)
        // leave with this tick's outputs; nothing else sends them, so without
        // this the board never sees a power-on request.
        safety->outputSend();
        // The safety state is taken over only once the bus is initialised or when no hardware is
        // used. Until then the global value and the record keep what they had, while the board's
        // other inputs below are copied regardless.
        if (GlobalValue::s_init_bus.load(std::memory_order_relaxed) == 1 ||
            !GlobalValue::s_use_hardware.load(std::memory_order_relaxed)) {
            const int board = safety->getSafetyStateByPdo();
            GlobalValue::s_state_safety.store(board, std::memory_order_relaxed);
            data.safetyState = board;
        }
        data.safetyModeInput = safety->getSafetyModeIO();
        data.enablingSwitch = safety->getSafetyEnableIO();
        data.externalEmergencyStop = safety->getExternalEmergencyStop();
        data.systemEmergencyStop = safety->getSystemEmergencyStop();
        data.protectiveStopInput = safety->getProtectiveStopInput();
        data.safetyConfigInput0 = safety->getConfigInput0();
        data.safetyConfigInput1 = safety->getConfigInput1();
        data.safetyConfigOutput0 = safety->getConfigOutput0();
        data.safetyConfigOutput1 = safety->getConfigOutput1();
        data.safetyIoSpare = false;
        if (capturing) {
            // The list is positional, so a reader finds each signal by its index alone. The system
            // emergency stop stands before the external one here, the reverse of the assignments
            // above. The data fields must already hold this tick's values.
            capture.safetyBytes = {safety->getReservedProtectiveStopInput(),
                                   data.enablingSwitch,
                                   data.safetyModeInput,
                                   data.systemEmergencyStop,
                                   data.externalEmergencyStop,
                                   data.safetyConfigInput0,
                                   data.safetyConfigInput1,
                                   safety->getEmergencyStopOutput(),
                                   data.safetyConfigOutput0,
                                   data.safetyConfigOutput1};
        }
    }

    // Without a live state the joint and force fields are not cleared; the record goes out with
    // the values it last held.
    if (liveState) {
        const RobotState& state = *liveState;
        const std::size_t joints = servedJoints(DataBlock::kJointRecords);
        for (std::size_t j = 0; j < joints; ++j) {
            JointStatus& out = data.joints[j];
            out.servoStatus = state.axisStatus[j];
            // Command plus offset only, without the kinematic-error correction and the twist. In
            // the example at the set-point above, 1.010 is published while the drive is sent
            // 1.007.
            out.commandPosition = static_cast<float>(state.commandPosition[j] + state.offsetPosition[j]);
            out.commandVelocity = static_cast<float>(state.commandVelocity[j] + state.offsetVelocity[j]);
            out.commandAcceleration =
                static_cast<float>(state.commandAcceleration[j] + state.offsetAcceleration[j]);
            out.commandTorque = static_cast<float>(state.commandTorque[j] + state.offsetTorque[j]);
            out.position = static_cast<float>(state.jointPosition[j]);
            out.velocity = static_cast<float>(state.jointVelocity[j]);
            out.acceleration = static_cast<float>(state.jointAcceleration[j]);
            out.torque = static_cast<float>(state.jointTorque[j]);
            out.temperature = static_cast<float>(state.jointTemperature[j]);
            out.voltage = static_cast<float>(state.jointVoltage[j]);
            out.peakVoltage = static_cast<float>(state.peakVoltage[j]);
            out.valleyVoltage = static_cast<float>(state.valleyVoltage[j]);
            out.motionMode = state.motionMode[j];
            // Taken from the drive's input image and only changed to float, unlike the torque
            // above, which is the axis's own value from the state.
            out.torqueRaw = static_cast<float>(driveInputs[j].actualTorq);
            data.jointErrorCode[j] = driveInputs[j].errorcode;
            data.jointStatusWord[j] = driveInputs[j].statusWord;
            // Called after the joint's record is filled, since it takes the motion mode and servo
            // status from there.
            fillJointCapture(j, out);
        }

        for (std::size_t i = 0; i < kCartesianAxes; ++i) {
            data.cartForceCommand[i] = static_cast<float>(state.cartForceCommand[i]);
            data.tcpForce[i] = static_cast<float>(state.tcpForce[i]);
            data.baseForceVector[i] = state.baseForce[i];
            data.cartForceAux[i] = state.cartForceAux[i];
        }
        data.collisionDetected = state.collisionDetected;
        data.collisionAxis = static_cast<std::uint8_t>(state.collisionAxis);
    }

    if (robotModel) {
        // If no coordinate data can be read, the loads and names in the record stay as they were.
        // The speeds below do not depend on it and are copied either way.
        if (const auto coordinate = robotModel->coordinate.read()) {
            const v::kdl::RigidBodyDyParam& tool = coordinate->tool.tool;
            const v::kdl::RigidBodyDyParam& payload = coordinate->tool.payload;
            data.toolLoad = {static_cast<float>(tool.mass), static_cast<float>(tool.cog(0)),
                             static_cast<float>(tool.cog(1)), static_cast<float>(tool.cog(2))};
            data.activeLoad = {static_cast<float>(payload.mass), static_cast<float>(payload.cog(0)),
                               static_cast<float>(payload.cog(1)), static_cast<float>(payload.cog(2))};
            const std::string& toolName = coordinate->tool.coordinate.name;
            // An empty name does not erase the one in the record; the last named tool stays
            // visible.
            if (!toolName.empty()) DataBlock::setName(data.toolName, toolName.c_str());
            const std::string& wobjName = coordinate->userCoordinate().name;
            if (!wobjName.empty()) DataBlock::setName(data.wobjName, wobjName.c_str());
        }
        data.globalSpeed = relaxedLoad(robotModel->globalSpeed);
        // Read at once by the jog requests and the pendant on their threads.
        relaxedStore(data.jogSpeed, relaxedLoad(robotModel->jogSpeed));
    }

    {
        // Overall level, one per served joint, then the Cartesian levels.
        const HandTeachParam& teach = GlobalValue::s_handteach_param;
        // The layout shifts with the number of joints. With six, slot 0 is the overall level, 1 to
        // 6 the joints, 7 the Cartesian scale and 8 onwards its single levels; with seven joints
        // the Cartesian scale moves to slot 8. A reader therefore needs the joint count to find
        // the Cartesian part.
        std::size_t slot = 0;
        data.handTeachParams[slot++] = teach.joint_teach_scale;
        const std::size_t joints = servedJoints(HandTeachParam::kJoints);
        for (std::size_t j = 0; j < joints; ++j) data.handTeachParams[slot++] = teach.joint_teach_scale_advanced[j];
        data.handTeachParams[slot++] = teach.cartesian_teach_scale;
        for (std::int32_t level : teach.cartesian_teach_scale_advanced) data.handTeachParams[slot++] = level;
    }

    data.robotState = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    data.programState = GlobalValue::s_state_program.load(std::memory_order_relaxed);
    // Written here only, and published with the tick.
    relaxedStore(data.simulatedBus, !GlobalValue::s_use_hardware.load(std::memory_order_relaxed));
    // The record is complete for this tick only at this point. A field that has to go out with the
    // current tick must be set above this line.
    robotInfoPort.write(data);
    StatusPublication::blockPublished();

    // Set after the write, so it reaches the port with the next tick.
    bool moving = false;
    if (liveState) {
        const std::size_t joints = servedJoints(kJointSlots);
        for (std::size_t j = 0; j < joints; ++j) {
            // Motion is judged by the commanded velocity with its offset, not by feedback. The two
            // are summed before the comparison, so a command of 0.2 with an offset of -0.2 counts
            // as standing still. One joint above the threshold is enough.
            const double v = liveState->commandVelocity[j] + liveState->offsetVelocity[j];
            if (std::fabs(v) > DataBlock::kMovingThreshold) moving = true;
        }
    }
    data.moving = moving;

    if (capturing) completeCapture();
    // Synchronised dual-robot motion: this robot's registers of the sync link.
    if (GlobalValue::s_sync_move_active.load(std::memory_order_relaxed)) {
        // The live state is passed as a pointer and may be null here, unlike in the blocks above,
        // which test it first.
        publishSyncRegisters(SyncRegisters::process(), GlobalValue::s_sync_move_role.load(std::memory_order_relaxed),
                             static_cast<std::uint32_t>(GlobalValue::s_state_safety.load(std::memory_order_relaxed)),
                             static_cast<std::uint32_t>(GlobalValue::s_state_robot.load(std::memory_order_relaxed)),
                             static_cast<std::uint32_t>(GlobalValue::s_sync_move_state.load(std::memory_order_relaxed)),
                             liveState, data);
    }
}

// Fills stiffnessTorque for the commanded motion and returns whether it did so. The caller must
// have checked the bus, which is used here without a test, and must pass a joint count that fits
// the axis list. If no axis uses the compensation, the solver is not run at all.
bool ArmCycle::computeStiffnessTorques(std::size_t joints) {
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    bool any = false;
    for (std::size_t k = 0; k < joints && !any; ++k) {
        const v::busdevice::AxisControl* axis = bus->axis_controls[k];
        any = axis && axis->stiffnessCompensation() == v::busdevice::AxisControl::kStiffnessCompensationOn;
    }
    if (!any || !dySolver || !liveState) return false;
    // The chain carries the current tool and payload (the dynamics interface
    // loads them every tick); gravity is the installation's.
    const RobotState& state = *liveState;
    // Only the served joints are filled in; the remaining entries, like noExtraTorque as a whole,
    // stay as constructed.
    v::kdl::Vector10 q, qd, qdd;
    const v::kdl::Vector10 noExtraTorque;
    for (std::size_t j = 0; j < joints; ++j) {
        const int i = static_cast<int>(j);
        // The command alone is used, without the offset that is added to the set-point sent to the
        // axis.
        q[i] = state.commandPosition[j];
        qd[i] = state.commandVelocity[j];
        qdd[i] = state.commandAcceleration[j];
    }
    // Stays as constructed if there is no model or its coordinate data cannot be read; the solver
    // runs all the same.
    v::kdl::Vector3 gravity;
    if (robotModel) {
        if (const auto coordinate = robotModel->coordinate.read()) {
            for (int i = 0; i < 3; ++i) gravity[i] = coordinate->gravity[static_cast<std::size_t>(i)];
        }
    }
    dySolver->LinkDynamics(q, qd, qdd, gravity, noExtraTorque, stiffnessTorque);
    return true;
}

// The compensation is tested again per axis because the torques are computed as soon as one axis
// uses it. An axis that does not, or a joint without an identifier, gets 0.0.
double ArmCycle::stiffnessOffset(std::size_t joint, const v::busdevice::AxisControl& axis) const {
    if (axis.stiffnessCompensation() != v::busdevice::AxisControl::kStiffnessCompensationOn) return 0.0;
    const v::rtl::AdaptiveStiffness* identifier = adaptiveStiffness[joint].get();
    return identifier ? identifier->getOffset(stiffnessTorque[static_cast<int>(joint)]) : 0.0;
}

// Not a plain query: besides returning the correction it tells the convergence object about it, so
// it should run once per joint and tick. The convergence object and both identifiers must exist
// even in fixed-scale mode, where only the first identifier is used.
double ArmCycle::kinematicErrorCorrection(std::size_t joint) {
    if (!robotModel || !liveState || !convergence[joint] || !adaptiveKinematicError[joint][0] ||
        !adaptiveKinematicError[joint][1])
        return 0.0;
    const RobotMotionPara::AdaptiveKinematicErrorPara& ke = robotModel->motionPara.adaptive_kinematic_error_para;
    // A return before the end leaves the convergence object with the offset it was last given, as
    // setoffset() is reached only when a correction has been computed.
    if (!ke.enable[joint]) return 0.0;
    double scale = 0.0;
    if (ke.mode[joint] == kKinematicErrorFixedScale) {
        scale = ke.scale[joint];
    } else if (ke.mode[joint] == kKinematicErrorAdaptiveScale) {
        v::rtl::AdaptiveKinematicError::Estimate before, after;
        adaptiveKinematicError[joint][0]->getTheta(before);
        adaptiveKinematicError[joint][1]->getTheta(after);
        scale = convergence[joint]->calscale(before, after);
    } else {
        return 0.0;
    }
    const RobotState& state = *liveState;
    // The first identifier is evaluated at the commanded position including its offset, and the
    // result is scaled. A result of 0.004 with a scale of 0.5 gives a correction of 0.002.
    const double correction =
        adaptiveKinematicError[joint][0]->calCalibratedResult(state.commandPosition[joint] + state.offsetPosition[joint]) *
        scale;
    convergence[joint]->setoffset(correction);
    return correction;
}

// The caller must make sure that a live state exists, as it is dereferenced at once, and that the
// joint index lies within the capture's joint blocks.
void ArmCycle::fillJointCapture(std::size_t joint, const JointStatus& status) {
    InfoData::JointBlock& block = DataCapture::s_datacapture.joints[joint];
    const RobotState& state = *liveState;
    // Read by the joint-torque event whether or not a client listens.
    block.torque = state.jointTorque[joint];
    // With no client connected the rest of the block keeps the values of the last captured tick.
    if (TCPServerState::port2010connected.load(std::memory_order_relaxed) == 0) return;

    const v::busdevice::Axis402::pdoInputs& image = driveInputs[joint];
    // Angles are turned into degrees here, whereas the cycle record keeps the state's own unit: a
    // position of 1.5708 rad becomes 90. Torques are not scaled.
    block.commandPosition = (state.commandPosition[joint] + state.offsetPosition[joint]) * v::mbl::rad2deg;
    block.commandVelocity = (state.commandVelocity[joint] + state.offsetVelocity[joint]) * v::mbl::rad2deg;
    block.commandAcceleration =
        (state.commandAcceleration[joint] + state.offsetAcceleration[joint]) * v::mbl::rad2deg;
    block.commandTorque = state.commandTorque[joint] + state.offsetTorque[joint];
    block.commandMode = state.motionModeCommand[joint];
    block.position = state.jointPosition[joint] * v::mbl::rad2deg;
    block.velocity = state.jointVelocity[joint] * v::mbl::rad2deg;
    block.acceleration = state.jointAcceleration[joint] * v::mbl::rad2deg;
    block.mode = status.motionMode;
    block.servoStatus = status.servoStatus;
    block.auxPosition = state.auxPosition[joint] * v::mbl::rad2deg;
    block.auxVelocity = state.auxVelocity[joint] * v::mbl::rad2deg;
    block.auxAcceleration = state.auxAcceleration[joint] * v::mbl::rad2deg;
    block.dynamicTorque = state.dynamicTorque[joint];
    block.gravityTorque = state.gravityTorque[joint];
    block.torqueSpare = state.jointTorqueSpare[joint];
    block.extraTorque = state.extraTorque[joint];
    // This and the other fields taken from the image are the drive's own numbers, without
    // conversion.
    block.rawTorque = image.actualTorq;
    block.voltage = state.jointVoltage[joint];
    block.rawPosition = image.actualPos;
    block.rawAuxPosition = image.auxiliaryPos;
    block.errorCode = image.errorcode;
    block.statusWord = image.statusWord;
    block.digitalInputs = image.digitalInputs;
    block.temperature = state.jointTemperature[joint];
}

// Finishes the shared capture record, whose joint blocks and safety bytes were filled earlier in
// busSignalOutProcess(), and puts a copy into the ring. It must therefore be called last, and
// fields it does not write go out as others left them.
void ArmCycle::completeCapture() {
    InfoData& capture = DataCapture::s_datacapture;
    const DataBlock& data = GlobalValue::s_data_robot;

    capture.programState = GlobalValue::s_state_program.load(std::memory_order_relaxed);
    capture.robotState = GlobalValue::s_state_robot.load(std::memory_order_relaxed);
    capture.lastErrorCode = data.lastError.code;

    const v::rtl::TrajPlanResult& planned = planResult.motion;
    // The planned values are converted before the norms below are taken, so the speeds come out in
    // the same unit as the components beside them.
    v::rtl::poseToPlanner(planned.tcp_pos.data(), capture.plannedTcpPose.data());
    v::rtl::poseToPlanner(planned.tcp_vel.data(), capture.plannedTcpVelocity.data());
    v::rtl::poseToPlanner(planned.tcp_acc.data(), capture.plannedTcpAcceleration.data());
    // The norm covers the first three components only, so rotation does not count: a velocity of
    // 3, 4, 0 gives 5 whatever the rotary part is.
    capture.plannedTcpSpeed = norm3(capture.plannedTcpVelocity.data());
    capture.plannedTcpAccelerationNorm = norm3(capture.plannedTcpAcceleration.data());
    // The user-frame velocity and acceleration are not computed in this method; the norms use what
    // the capture record already holds.
    capture.tcpSpeed = norm3(capture.tcpVelocityUser.data());
    capture.tcpAccelerationNorm = norm3(capture.tcpAccelerationUser.data());

    if (liveState) {
        const RobotState& state = *liveState;
        capture.actualPowerSum = state.actualPowerSum;
        // The state's lengths are multiplied up to millimetres: 0.5 becomes 500.
        for (int i = 0; i < kTranslationAxes; ++i) capture.elbowPosition[i] = state.elbowPose[i] * m2mm;
        // The array v does not get in the way of v::mbl below, because the lookup of a name in
        // front of :: ignores variables.
        double v[3], a[3];
        for (int i = 0; i < 3; ++i) {
            v[i] = state.elbowVelocity[i] * m2mm;
            a[i] = state.elbowAcceleration[i] * m2mm;
        }
        capture.elbowSpeed = norm3(v);
        capture.elbowAccelerationNorm = norm3(a);
        // No external-axis scheme exists yet to say which axes are rotary:
        // the values go out as held (rotary, degrees, is the default kind).
        for (std::size_t i = 0; i < InfoData::kEAxes; ++i) {
            capture.eaxisCommandPosition[i] = state.eaxisCommandPosition[i] * v::mbl::rad2deg;
            capture.eaxisCommandVelocity[i] = state.eaxisCommandVelocity[i] * v::mbl::rad2deg;
            capture.eaxisCommandAcceleration[i] = state.eaxisCommandAcceleration[i] * v::mbl::rad2deg;
            capture.eaxisPosition[i] = state.eaxisPosition[i] * v::mbl::rad2deg;
            capture.eaxisVelocity[i] = state.eaxisVelocity[i] * v::mbl::rad2deg;
            capture.eaxisAcceleration[i] = state.eaxisAcceleration[i] * v::mbl::rad2deg;
        }
        for (std::size_t i = 0; i < kCartesianAxes; ++i) {
            capture.refBaseForce[i] = state.refBaseForce[i];
            capture.baseForce[i] = state.baseForce[i];
            capture.refFlangeForce[i] = state.refFlangeForce[i];
            capture.tcpForce[i] = state.tcpForce[i];
        }
        capture.collisionDetected = state.collisionDetected ? 1 : 0;
        capture.collisionAxis = state.collisionAxis;
    }

    // A fallback from the cycle record, for a bus without a safety board. Where there is a board,
    // its own operation mode replaces it below. Zero means manual mode in both cases.
    capture.notManualMode = data.operationMode != 0 ? 1 : 0;
    v::busdevice::BusControl* bus = GlobalValue::s_buscontrol;
    if (v::busdevice::SafetyControl* safety = bus ? bus->firstSafetyControl() : nullptr) {
        // Asked from the board directly, without the bus-initialised condition of
        // busSignalOutProcess(), so it can differ from the safety state in the cycle record while
        // the bus is starting.
        capture.safetyState = safety->getSafetyStateByPdo();
        capture.notManualMode = safety->getSafetyOperationMode() != 0 ? 1 : 0;
    }
    capture.encoderCount = data.encoderCount;
    capture.maxRunTime = GlobalValue::s_max_run_time.load(std::memory_order_relaxed);
    capture.zero = 0.0;

    // I/O and registers as the cycle record holds them.
    std::copy_n(data.toolDigitalInputs.begin(), 2, capture.toolDigitalInputs.begin());
    // The record carries the two outputs the tool board has.
    std::copy_n(data.toolDigitalOutputs.begin(), capture.toolDigitalOutputs.size(), capture.toolDigitalOutputs.begin());
    // toolButtons[0] is the T button, [1] the S button.
    capture.toolButtonS = data.toolButtons[1];
    capture.toolButtonT = data.toolButtons[0];
    capture.funDigitalInputs = data.funDigitalInputs;
    capture.funDigitalOutputs = data.funDigitalOutputs;
    capture.digitalInputs = data.digitalInputs;
    capture.digitalOutputs = data.digitalOutputs;
    capture.analogCurrentInputs = data.analogCurrentInputs;
    capture.analogVoltageInputs = data.analogVoltageInputs;
    capture.analogCurrentOutputs = data.analogCurrentOutputs;
    capture.analogVoltageOutputs = data.analogVoltageOutputs;
    // The registers as the status snapshot holds them, element by element
    // (never its mutex); the word registers' bits as they stand.
    const DataBlock& registers = StatusSnapshot::s_data_block;
    // These come from the status snapshot, not from the cycle record used for the I/O above, so
    // the two groups need not belong to the same tick.
    copyRelaxed(registers.funBoolRegisterInputs, capture.funBoolRegisterInputs);
    copyRelaxed(registers.funBoolRegisterOutputs, capture.funBoolRegisterOutputs);
    copyRelaxed(registers.boolRegisterInputs, capture.boolRegisterInputs);
    copyRelaxed(registers.boolRegisterOutputs, capture.boolRegisterOutputs);
    copyWordBits(registers.wordRegisterInputs, capture.wordRegisterInputs);
    copyWordBits(registers.wordRegisterOutputs, capture.wordRegisterOutputs);
    copyRelaxed(registers.floatRegisterInputs, capture.floatRegisterInputs);
    copyRelaxed(registers.floatRegisterOutputs, capture.floatRegisterOutputs);

    timespec now{};
    // This is the system's wall clock, not the process's clock that stamps the start of the tick.
    // In a simulation the capture stamps therefore run in real time and cannot be compared with
    // the state's cycle time.
    clock_gettime(CLOCK_REALTIME, &now);
    // The stamp has to be in place before the enqueue below, which copies the whole record into
    // its ring cell; later changes to the shared record do not reach that copy.
    capture.stampSeconds = now.tv_sec;
    capture.stampNanoseconds = now.tv_nsec;
    // A full ring drops this tick's record.
    DataCapture::s_data_capture_queue.enqueue_with([](InfoData& cell) { cell = DataCapture::s_datacapture; });
}

}  // namespace rc::control
