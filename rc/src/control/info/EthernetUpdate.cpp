/*
 * Each cycle first feeds the connection state to a falling-edge detector, which may submit the
 * project's reaction to a loss, and then, if a scanner is connected in fixed-table mode, encodes
 * robot status into the image and decodes the scanner's commands from it. Both directions work on
 * a local copy of a whole assembly, so the image's mutex is held just for the copy. Sending comes
 * before receiving, so what a command changes can show in the produced data from the next cycle
 * on. The output and speed detectors keep their memory between cycles, which is why a steady
 * command acts once.
 */
#include "control/info/EthernetUpdate.h"

#include <cmath>
#include <cstdint>

#include "common/CartesianAxes.h"
#include "control/base/GlobalValue.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/RobotService.h"

namespace rc::control {

namespace {

using fieldbus::packByte;
using fieldbus::unpackByte;

// A pose or a bank of the status table.
template <class Floats>
void putFloats(std::uint8_t* at, const Floats& from, bool big) {
    // Each element is loaded on its own with no lock around the loop, so a pose is not read as one
    // unit.
    for (std::size_t k = 0; k < from.size(); ++k) eip_order::putF32(at + 4 * k, relaxedLoad(from[k]), big);
}

// The fixed table's register areas.
static_assert(std::tuple_size<decltype(DataBlock::wordRegisterOutputs)>::value == 32);
// The sizes fix the byte offsets used below: 32 words from 154 end at 218, and 32 floats from 220
// end at 348, where the speeds begin. A larger bank would run into its neighbour.
static_assert(std::tuple_size<decltype(DataBlock::floatRegisterOutputs)>::value == 32);
// On the consumed side 32 words from 20 end at 84 and 32 floats from 84 end at 212, the speed
// override.
static_assert(std::tuple_size<decltype(DataBlock::wordRegisterInputs)>::value == 32);
static_assert(std::tuple_size<decltype(DataBlock::floatRegisterInputs)>::value == 32);
// 64 flags fill exactly the eight bytes 146 to 153.
static_assert(std::tuple_size<decltype(DataBlock::boolRegisterOutputs)>::value == 64);

}  // namespace

// Only the change from connected to not connected is reported. The image is kept by reference and
// must outlive this object.
EthernetUpdate::EthernetUpdate(EthernetImage& image) : image_(image) { lost_.mode = EdgeTrigger<bool>::kFalling; }

void EthernetUpdate::configure() {
    (void)lost_(false);
    outputs_.reset();
    // The last applied speed becomes 0, so a first command of 0 percent lies within the dead band
    // and changes nothing.
    speed_.reset();
}

void EthernetUpdate::cycle() {
    // Fed before the mode is looked at, so a loss is noticed with a recipe's layout too. Nothing
    // here resets the command detectors on a loss: an output bit that was 1 before the break and
    // is 1 after it submits no new task.
    if (lost_(connected()) == EdgeTrigger<bool>::kFall) {
        if (std::shared_ptr<Task> reaction = fieldbus::connectionLossTask(kBus))
            submit(std::move(reaction), Task::Internal);
    }
    // Without a connection, or with a recipe's layout, the assemblies are
    // not this step's: register inputs keep what was last received.
    if (!connected() || mode() != kFixedTable) return;
    doEthernetSlot1();
    doEthernetSlot2();
}

// ---- seams -----------------------------------------------------------------

void EthernetUpdate::submit(std::shared_ptr<Task> task, Task::SourceFrom source) {
    RobotService::call(std::move(task), source, -1, -1);
}

bool EthernetUpdate::connected() const { return GlobalValue::s_ethernet_connected.load(); }
int EthernetUpdate::mode() const { return GlobalValue::s_eip_mode.load(); }
bool EthernetUpdate::bigEndian() const { return GlobalValue::s_eip_endian.load() != 0; }

// ---- robot to scanner ------------------------------------------------------

void EthernetUpdate::doEthernetSlot1() {
    const DataBlock& s = StatusSnapshot::s_data_block;
    const DataBlock& live = GlobalValue::s_data_robot;
    const bool big = bigEndian();
    // Zero-filled, so the gaps in the layout go out as zeros without being written.
    EthernetImage::Produced b{};
    fieldbus::packIoStatus(b.data());

    for (std::size_t j = 0; j < 7; ++j)
        eip_order::putF32(b.data() + 16 + 4 * j, relaxedLoad(statusJoint(s, StatusField::ActualJointPosition, j)), big);
    putFloats(b.data() + 44, statusPose(s, StatusField::TcpPose), big);
    putFloats(b.data() + 68, statusPose(s, StatusField::TcpForce), big);
    putFloats(b.data() + 92, statusPose(s, StatusField::TcpOffset), big);
    putFloats(b.data() + 116, statusValues(s, StatusField::ActiveLoad), big);

    const StatusBank<std::uint8_t> function = statusFlags(s, StatusField::FunctionRegisterOut);
    const StatusBank<std::uint8_t> bools = statusFlags(s, StatusField::BoolRegisterOut);
    const StatusBank<std::uint16_t> words = statusWords(s, StatusField::WordRegisterOut);
    b[144] = packByte(function, 0);
    b[145] = packByte(function, 8);
    for (std::size_t n = 0; n < 8; ++n) b[146 + n] = packByte(bools, 8 * n);
    for (std::size_t k = 0; k < words.size(); ++k)
        eip_order::putU16(b.data() + 154 + 2 * k, relaxedLoad(words[k]), big);
    putFloats(b.data() + 220, statusValues(s, StatusField::FloatRegisterOut), big);

    // Until a robot model is set, both speeds are reported as 0.
    const RobotModel* model = GlobalValue::s_robot_model.load();
    const double globalSpeed = model ? statusSetting(*model, StatusField::GlobalSpeedSetting) : 0.0;
    const double jogSpeed = model ? statusSetting(*model, StatusField::JogSpeedSetting) : 0.0;
    eip_order::putF32(b.data() + 348, static_cast<float>(globalSpeed), big);
    eip_order::putF32(b.data() + 352, static_cast<float>(jogSpeed), big);
    double sq = 0.0;
    for (std::size_t k = 0; k < v::common::kTranslationAxes; ++k) {
        const double v = relaxedLoad(statusPose(live, StatusField::TcpSpeed)[k]);
        sq += v * v;
    }
    // Length of the translation part only, scaled by 1000: components 0.3, 0.4 and 0 give 0.5 and
    // are sent as 500.
    eip_order::putF32(b.data() + 356, static_cast<float>(1000.0 * std::sqrt(sq)), big);
    eip_order::putF32(b.data() + 360, runsInSimulation(live) ? 1.0f : 0.0f, big);
    // Sent as a float, which holds whole numbers exactly up to 16777216.
    eip_order::putF32(b.data() + 364, static_cast<float>(statusInteger(s, StatusField::LastErrorCode)), big);
    image_.writeProduced(b);
}

// ---- scanner to robot ------------------------------------------------------

void EthernetUpdate::doEthernetSlot2() {
    DataBlock& s = StatusSnapshot::s_data_block;
    const bool big = bigEndian();
    const EthernetImage::Consumed b = image_.consumed();
    // The lambda runs inside apply, so capturing this is sound. These tasks carry the EtherNet/IP
    // source, unlike the loss reaction, which is submitted as internal.
    outputs_.apply(b.data(), [this](std::shared_ptr<Task> task) { submit(std::move(task), Task::EtherNetIP); });
    unpackByte(s.funBoolRegisterInputs, 0, b[10]);
    unpackByte(s.funBoolRegisterInputs, 8, b[11]);
    for (std::size_t n = 0; n < 8; ++n) unpackByte(s.boolRegisterInputs, 8 * n, b[12 + n]);
    for (std::size_t k = 0; k < s.wordRegisterInputs.size(); ++k)
        relaxedStore(s.wordRegisterInputs[k], eip_order::getU16(b.data() + 20 + 2 * k, big));
    for (std::size_t k = 0; k < s.floatRegisterInputs.size(); ++k)
        relaxedStore(s.floatRegisterInputs[k], eip_order::getF32(b.data() + 84 + 4 * k, big));
    (void)speed_.apply(eip_order::getF32(b.data() + 212, big), "ethernet modified global speed:");
}

}  // namespace rc::control
