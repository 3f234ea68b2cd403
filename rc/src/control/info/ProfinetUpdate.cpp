/*
 * Converts between the controller's status tables and the byte image shared with the PLC, driven
 * by cycle() once configure() has primed the detectors. The connection flag is sampled once per
 * cycle and passed to both edge detectors, which run even in cycles whose slots are skipped.
 * Outgoing slots are built in a zeroed local buffer and copied in with writeSlot; incoming ones
 * are copied out first and then decoded into registers, tasks or the speed override. outputs_ and
 * speed_ live across cycles and are reset by configure().
 */
#include "control/info/ProfinetUpdate.h"

#include <cmath>
#include <string>

#include "common/CartesianAxes.h"
#include "busdevice/control/safety/SafetyFunctionParams5in1.h"
#include "busdevice/control/safety/SafetyFunctionParamsOld.h"
#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"

namespace rc::control {

namespace {

using Bytes = std::array<std::uint8_t, ProfinetImage::kLargestSlot>;

using fieldbus::packByte;
using fieldbus::unpackByte;

// A pose or a bank of the status table.
template <class Floats>
void putFloats(std::uint8_t* at, const Floats& from) {
    // Writes 4 bytes per element without a bounds check, so the caller must leave room for all of
    // them: a pose of 6 fills 24 bytes, which is why slot 2 steps from 28 to 52 to 76.
    for (std::size_t k = 0; k < from.size(); ++k) profinet_be::putF32(at + 4 * k, relaxedLoad(from[k]));
}

// The checksum of the parameter set the first safety board holds, by board
// generation: the old board on controller type 0, the five-in-one board on
// types 1 and 2; 0 for others or when none is loaded.
std::uint32_t safetyChecksum() {
    const RobotModel* model = GlobalValue::s_robot_model.load();
    if (model == nullptr || !model->safetyParams) return 0;
    const int type = GlobalValue::s_controller_type.load();
    if (type == 0) {
        // The cast gives null when the loaded set is of another board generation than the
        // controller type says; the result is then 0 as well.
        if (auto* old = dynamic_cast<v::busdevice::SafetyFunctionParamsOld*>(model->safetyParams.get()))
            return static_cast<std::uint32_t>(relaxedLoad(old->getSafetyConfigParams().checksum));
    } else if (type == 1 || type == 2) {
        if (auto* five = dynamic_cast<v::busdevice::SafetyFunctionParams5in1*>(model->safetyParams.get()))
            return static_cast<std::uint32_t>(relaxedLoad(five->getSafetyConfigParams().checksum));
    }
    return 0;
}

}  // namespace

ProfinetUpdate::ProfinetUpdate(ProfinetImage& image) : image_(image) {
    lost_.mode = EdgeTrigger<bool>::kFalling;
    mode_.mode = EdgeTrigger<bool>::kBoth;
    // With 3 confirmations a connection that flickers for one or two cycles does not toggle the
    // interface; lost_ gets no such setting here.
    mode_.rise_confirmations = kModeConfirmations;
    mode_.fall_confirmations = kModeConfirmations;
}

void ProfinetUpdate::configure() {
    (void)lost_(false);
    (void)mode_(false);
    outputs_.reset();
    speed_.reset();
}

void ProfinetUpdate::cycle() {
    const bool isConnected = connected();
    connectionLoss(isConnected);
    interfaceMode(isConnected);
    // Without a connection the image keeps its last contents and nothing
    // received is applied again.
    if (!isConnected) return;
    // Slot 10 is filled before slot 11 is applied, so a speed override received in this cycle
    // shows in the reported global speed in the next one at the earliest; likewise slot 1 is
    // packed before slot 6 acts.
    doProfinetSlot1();
    doProfinetSlot2();
    doProfinetSlot3();
    doProfinetSlot4();
    doProfinetSlot5();
    doProfinetSlot6();
    doProfinetSlot7();
    doProfinetSlot8();
    doProfinetSlot9();
    doProfinetSlot10();
    doProfinetSlot11();
}

// ---- seams -----------------------------------------------------------------

void ProfinetUpdate::submit(std::shared_ptr<Task> task, Task::SourceFrom source) {
    RobotService::call(std::move(task), source, -1, -1);
}

void ProfinetUpdate::setPromiscuous(const std::string& iface, bool on) {
    // A failure is not reported: the exchange goes on either way.
    (void)MachineOps::instance().setPromiscuous(iface, on);
}

bool ProfinetUpdate::connected() const { return GlobalValue::s_profinet_connected.load(); }

// ---- connection ------------------------------------------------------------

void ProfinetUpdate::connectionLoss(bool isConnected) {
    // The detector has to see the level in each cycle, so it is called before any return; of its
    // results only a fall matters here.
    if (lost_(isConnected) != EdgeTrigger<bool>::kFall) return;
    if (std::shared_ptr<Task> reaction = fieldbus::connectionLossTask(kBus)) submit(std::move(reaction), Task::Internal);
}

void ProfinetUpdate::interfaceMode(bool isConnected) {
    const int edge = mode_(isConnected);
    if (edge == EdgeTrigger<bool>::kNoEdge) return;
    const std::string iface = busInterface();
    // The name goes to the command as one argument; anything but a plain
    // interface name is not used.
    if (iface.empty() || !MachineOps::validInterfaceName(iface)) return;
    // Inverse to the connection: a confirmed loss turns promiscuous mode on, a confirmed
    // connection turns it off.
    setPromiscuous(iface, edge == EdgeTrigger<bool>::kFall);
}

std::string ProfinetUpdate::busInterface() {
    return FileSystem::getInstance()->busPhysical(kBus);
}

// ---- robot to PLC ------------------------------------------------------------

void ProfinetUpdate::doProfinetSlot1() {
    Bytes b{};
    fieldbus::packIoStatus(b.data());
    // The SRCI command flags ride in the upper half of the tenth byte.
    const unsigned srci = static_cast<unsigned>(GlobalValue::s_srci_cmd_state.load()) & 0x0Fu;
    // ORed in so the low bits from packIoStatus survive: flags 0x5 over a byte 0x03 give 0x53.
    b[9] = static_cast<std::uint8_t>(b[9] | (srci << 4));
    // The buffer has 128 bytes for whichever slot; writeSlot cuts the copy to the slot's size,
    // here 10.
    image_.writeSlot(1, b.data(), b.size());
}

void ProfinetUpdate::doProfinetSlot2() {
    const DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    for (std::size_t j = 0; j < 7; ++j)
        profinet_be::putF32(b.data() + 4 * j, relaxedLoad(statusJoint(s, StatusField::ActualJointPosition, j)));
    putFloats(b.data() + 28, statusPose(s, StatusField::TcpPose));
    putFloats(b.data() + 52, statusPose(s, StatusField::TcpForce));
    putFloats(b.data() + 76, statusPose(s, StatusField::TcpOffset));
    // The load's 4 floats end at byte 116; the 12 bytes up to 128 stay zero from the initialiser.
    putFloats(b.data() + 100, statusValues(s, StatusField::ActiveLoad));
    image_.writeSlot(2, b.data(), b.size());
}

void ProfinetUpdate::doProfinetSlot3() {
    const DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    const StatusBank<std::uint8_t> function = statusFlags(s, StatusField::FunctionRegisterOut);
    const StatusBank<std::uint8_t> bools = statusFlags(s, StatusField::BoolRegisterOut);
    b[0] = packByte(function, 0);
    b[1] = packByte(function, 8);
    // Byte n takes flags 8n to 8n+7, so n = 7 packs flags 56 to 63 into b[9], the slot's last
    // byte.
    for (std::size_t n = 0; n < 8; ++n) b[2 + n] = packByte(bools, 8 * n);
    image_.writeSlot(3, b.data(), b.size());
}

void ProfinetUpdate::doProfinetSlot4() {
    const DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    const StatusBank<std::uint16_t> words = statusWords(s, StatusField::WordRegisterOut);
    for (std::size_t k = 0; k < words.size(); ++k) profinet_be::putU16(b.data() + 2 * k, relaxedLoad(words[k]));
    image_.writeSlot(4, b.data(), b.size());
}

void ProfinetUpdate::doProfinetSlot5() {
    Bytes b{};
    // 32 floats fill both the slot and the buffer to the last byte, so a longer bank would need a
    // larger kLargestSlot.
    putFloats(b.data(), statusValues(StatusSnapshot::s_data_block, StatusField::FloatRegisterOut));
    image_.writeSlot(5, b.data(), b.size());
}

void ProfinetUpdate::doProfinetSlot10() {
    // Speed, simulation and moving are read from the live block, the error code from the snapshot,
    // so one slot can mix two moments.
    const DataBlock& live = GlobalValue::s_data_robot;
    const RobotModel* model = GlobalValue::s_robot_model.load();
    Bytes b{};
    const double globalSpeed = model ? statusSetting(*model, StatusField::GlobalSpeedSetting) : 0.0;
    const double jogSpeed = model ? statusSetting(*model, StatusField::JogSpeedSetting) : 0.0;
    profinet_be::putF32(b.data() + 0, static_cast<float>(globalSpeed));
    profinet_be::putF32(b.data() + 4, static_cast<float>(jogSpeed));
    double sq = 0.0;
    for (std::size_t k = 0; k < v::common::kTranslationAxes; ++k) {
        // Only the translation components count, and the factor below turns m/s into mm/s: 0.03
        // and 0.04 with the rest zero give 0.05, sent as 50.
        const double v = relaxedLoad(statusPose(live, StatusField::TcpSpeed)[k]);
        sq += v * v;
    }
    profinet_be::putF32(b.data() + 8, static_cast<float>(1000.0 * std::sqrt(sq)));
    profinet_be::putF32(b.data() + 12, runsInSimulation(live) ? 1.0f : 0.0f);
    profinet_be::putF32(b.data() + 16,
                        static_cast<float>(statusInteger(StatusSnapshot::s_data_block, StatusField::LastErrorCode)));
    profinet_be::putF32(b.data() + 20, static_cast<float>(safetyChecksum()));
    profinet_be::putF32(b.data() + 24, relaxedLoad(statusFlag(live, StatusField::Moving)) ? 1.0f : 0.0f);
    image_.writeSlot(10, b.data(), b.size());
}

// ---- PLC to robot ------------------------------------------------------------

void ProfinetUpdate::doProfinetSlot6() {
    Bytes b{};
    image_.readSlot(6, b.data(), b.size());
    outputs_.apply(b.data(), [this](std::shared_ptr<Task> task) { submit(std::move(task), Task::Profinet); });
}

void ProfinetUpdate::doProfinetSlot7() {
    DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    image_.readSlot(7, b.data(), b.size());
    unpackByte(s.funBoolRegisterInputs, 0, b[0]);
    unpackByte(s.funBoolRegisterInputs, 8, b[1]);
    // Mirror of slot 3: b[2] holds bool inputs 0 to 7, b[9] inputs 56 to 63.
    for (std::size_t n = 0; n < 8; ++n) unpackByte(s.boolRegisterInputs, 8 * n, b[2 + n]);
}

void ProfinetUpdate::doProfinetSlot8() {
    DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    image_.readSlot(8, b.data(), b.size());
    for (std::size_t k = 0; k < s.wordRegisterInputs.size(); ++k)
        relaxedStore(s.wordRegisterInputs[k], profinet_be::getU16(b.data() + 2 * k));
}

void ProfinetUpdate::doProfinetSlot9() {
    DataBlock& s = StatusSnapshot::s_data_block;
    Bytes b{};
    image_.readSlot(9, b.data(), b.size());
    for (std::size_t k = 0; k < s.floatRegisterInputs.size(); ++k)
        relaxedStore(s.floatRegisterInputs[k], profinet_be::getF32(b.data() + 4 * k));
}

void ProfinetUpdate::doProfinetSlot11() {
    Bytes b{};
    // The whole slot is copied, but only its first four bytes are decoded.
    image_.readSlot(11, b.data(), b.size());
    (void)speed_.apply(profinet_be::getF32(b.data()), "profinet modified global speed:");
}

}  // namespace rc::control
