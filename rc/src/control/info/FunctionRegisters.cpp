/*
 * Fills the record through which the shared channel engine works on the PLC's registers. The
 * engine calls the plain functions here for every access: inputs come from the status snapshot,
 * types and program paths from the project settings, and outputs go back into the snapshot.
 * Nothing is kept between calls, so a changed setting shows at the next lookup.
 */
#include "control/info/FunctionRegisters.h"

#include <cstddef>

#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/FileSystem.h"
#include "control/model/StatusFields.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

namespace {

constexpr int kRegisterManualMode = 0;

std::uint8_t registerInput(int k) {
    const StatusBank<std::uint8_t> in = statusFlags(StatusSnapshot::s_data_block, StatusField::FunctionRegisterIn);
    return relaxedLoad(in[static_cast<std::size_t>(k)]);
}

std::vector<std::int32_t> registerInputTypes(const ProjectSetting& s) { return s.getFunRegisterInput(); }
std::vector<std::string> registerPrograms(const ProjectSetting& s) { return s.getFunRegisterInputProgram(); }
std::vector<std::int32_t> registerOutputTypes(const ProjectSetting& s) { return s.getFunRegisterOutput(); }

// The engine reports type 10 for the states below a bound (the digital set's
// Start to Poweroff); a register reports Poweroff alone, so a register of
// type 10 takes the robot state itself.
void registerOutput(int k, bool value) {
    const auto channel = static_cast<std::size_t>(k);
    // The engine hands over a value without its type, so the type is looked up again. Without a
    // project setting, or with a channel past the end of the list, the engine's value is stored
    // unchanged.
    if (const std::shared_ptr<ProjectSetting> setting = FileSystem::getInstance()->getProjectSetting()) {
        const std::vector<std::int32_t> types = setting->getFunRegisterOutput();
        // In state 2 the engine's bound gives 1, because 2 is below 5, while this comparison with
        // 4 gives 0.
        if (channel < types.size() && types[channel] == FunctionIO::kNotPowered)
            value = relaxedLoad(statusValue(StatusSnapshot::s_data_block, StatusField::RobotState)) ==
                    FunctionRegisters::kPoweroff;
    }
    relaxedStore(StatusSnapshot::s_data_block.funBoolRegisterOutputs[channel], static_cast<std::uint8_t>(value ? 1 : 0));
}

bool registerPermitted(const ManualAutoModeConfig& c, int mode) {
    // Element 0 is for manual; modes 1 and 2 both read element 1.
    return c.fun_reg_run_resume_program_active[mode == kRegisterManualMode ? 0 : 1];
}

}  // namespace

FunctionIO::ChannelSet FunctionRegisters::channelSet() {
    static_assert(kChannels == DataBlock::kFunBoolRegisters, "one channel per function register");
    FunctionIO::ChannelSet set;
    set.inputs = kChannels;
    set.outputs = kChannels;
    set.source = Task::FunctionRegister;
    set.refusal = kRefusal;
    set.abortBlock = Task::SelfFollowed;
    set.notPoweredBelow = kPoweroff + 1;
    set.inputValue = &registerInput;
    set.inputTypes = &registerInputTypes;
    set.programs = &registerPrograms;
    set.outputTypes = &registerOutputTypes;
    set.writeOutput = &registerOutput;
    set.permitted = &registerPermitted;
    return set;
}

}  // namespace rc::control
