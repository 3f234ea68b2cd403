#include "control/channels/remote/recipe/Recipe.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace rc::control {

namespace {

// One group of the system register block. A group without a number suffix
// is a single state register whose names are used as they are.
struct RegisterGroup {
    int first;
    int count;
    std::int32_t type;
    const char* inName;   // null: not reachable from a received frame
    const char* outName;  // null: not reachable from a sent frame
    bool numbered;
};

constexpr RegisterGroup kGroups[] = {
    {Recipe::kDigitalSignalStatus, 10, Recipe::kTypeU8, nullptr, "__DigitalSignalStatus_", true},
    {Recipe::kRobotState, 32, Recipe::kTypeF32, nullptr, "__RobotState_", true},
    {Recipe::kBitOutputReg, 10, Recipe::kTypeU8, nullptr, "__BitOutputReg_", true},
    {Recipe::kWordOutputReg, 32, Recipe::kTypeU16, nullptr, "__WordOutputReg_", true},
    {Recipe::kFloatOutputReg, 32, Recipe::kTypeF32, nullptr, "__FloatOutputReg_", true},
    {Recipe::kRobotInfoOut, 16, Recipe::kTypeF32, nullptr, "__RobotInfo_", true},
    {Recipe::kDigitalOutputCommand, 3, Recipe::kTypeU8, "__DigitalOutputCommand_", nullptr, true},
    {Recipe::kBitInputReg, 10, Recipe::kTypeU8, "__BitInputReg_", nullptr, true},
    {Recipe::kWordInputReg, 32, Recipe::kTypeU16, "__WordInputReg_", nullptr, true},
    {Recipe::kFloatInputReg, 32, Recipe::kTypeF32, "__FloatInputReg_", nullptr, true},
    {Recipe::kRobotCommand, 20, Recipe::kTypeF32, "__RobotCommand_", nullptr, true},
    {Recipe::kForceEndIn, 6, Recipe::kTypeF32, "__ForceEndIn_", nullptr, true},
    {Recipe::kForceBaseIn, 6, Recipe::kTypeF32, "__ForceBaseIn_", nullptr, true},
    {Recipe::kRobotInfoIn, 16, Recipe::kTypeF32, "__RobotInfo_", nullptr, true},
    {Recipe::kJointPosCmd, 7, Recipe::kTypeF32, "__JointPosCmdIn_", "__JointPosCmdOut_", true},
    {Recipe::kJointVelCmd, 7, Recipe::kTypeF32, "__JointVelCmdIn_", "__JointVelCmdOut_", true},
    {Recipe::kCartPosToolWobjCmd, 6, Recipe::kTypeF32, "__CartPosToolWobjCmdIn_",
     "__CartPosToolWobjCmdOut_", true},
    {Recipe::kCartVelToolWobjCmd, 6, Recipe::kTypeF32, "__CartVelToolWobjCmdIn_",
     "__CartVelToolWobjCmdOut_", true},
    {Recipe::kCartPosFlangeBaseCmd, 6, Recipe::kTypeF32, "__CartPosFlangeBaseCmdIn_",
     "__CartPosFlangeBaseCmdOut_", true},
    {Recipe::kCartVelFlangeBaseCmd, 6, Recipe::kTypeF32, "__CartVelFlangeBaseCmdIn_",
     "__CartVelFlangeBaseCmdOut_", true},
    {Recipe::kS2CSafetyState, 1, Recipe::kTypeU32, "__S2CSafetyStateIn__", "__S2CSafetyStateOut__", false},
    {Recipe::kS2CRobotState, 1, Recipe::kTypeU32, "__S2CRobotStateIn__", "__S2CRobotStateOut__", false},
    {Recipe::kS2CSyncMoveState, 1, Recipe::kTypeU32, "__S2CSyncMoveStateIn__",
     "__S2CSyncMoveStateOut__", false},
    {Recipe::kC2SSafetyState, 1, Recipe::kTypeU32, "__C2SSafetyStateIn__", "__C2SSafetyStateOut__", false},
    {Recipe::kC2SRobotState, 1, Recipe::kTypeU32, "__C2SRobotStateIn__", "__C2SRobotStateOut__", false},
    {Recipe::kC2SSyncMoveState, 1, Recipe::kTypeU32, "__C2SSyncMoveStateIn__",
     "__C2SSyncMoveStateOut__", false},
};

// The groups as the user interface lists them. Three prefixes are spelled
// differently from the registered names; the interface has always shown
// them this way, so the text keeps them.
struct ShownGroup {
    const char* name;
    std::int32_t type;
    int len;
};

constexpr ShownGroup kShownGroups[] = {
    {"__DigitalSignalStatus_", Recipe::kTypeU8, 10},
    {"__RobotState_", Recipe::kTypeF32, 32},
    {"__BitOutputReg_", Recipe::kTypeU8, 10},
    {"__WordOutputReg_", Recipe::kTypeU16, 32},
    {"__FloatOutputReg_", Recipe::kTypeF32, 32},
    {"__Digital_Output_Command_", Recipe::kTypeU8, 3},
    {"__BitInputReg_", Recipe::kTypeU8, 10},
    {"__WordInputReg_", Recipe::kTypeU16, 32},
    {"__FloatInputReg_", Recipe::kTypeF32, 32},
    {"__RobotCommand_", Recipe::kTypeF32, 20},
    {"__ForceEnd_", Recipe::kTypeF32, 6},
    {"__ForceBase_", Recipe::kTypeF32, 6},
    {"__RobotInfo_", Recipe::kTypeF32, 16},
};

constexpr int kWidths[] = {1, 1, 2, 2, 4, 4, 4, 8};

template <class T>
T saturate(double x) {
    if (std::isnan(x)) return T(0);
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (x <= lo) return std::numeric_limits<T>::lowest();
    if (x >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
}

bool fitsName(const char* name) {
    return name && name[0] != '\0' && std::strlen(name) < static_cast<std::size_t>(Recipe::Name::kCapacity);
}

}  // namespace

Recipe::SystemData Recipe::s_system_data;
Recipe::ReadCycleFun Recipe::s_system_read_cycle_fun;
Recipe::WriteCycleFun Recipe::s_system_write_cycle_fun;

int Recipe::typeWidth(std::int32_t type) {
    return (type >= kTypeU8 && type <= kTypeF64) ? kWidths[type] : 0;
}

Recipe::Name::Name() { std::memset(text, 0, sizeof(text)); }

Recipe::Name::Name(const char* s) {
    std::memset(text, 0, sizeof(text));
    if (s) std::memcpy(text, s, strnlen(s, kCapacity - 1));
}

Recipe::Name::Name(const std::string& s) : Name(s.c_str()) {}

bool Recipe::Name::operator<(const Name& o) const { return std::strcmp(text, o.text) < 0; }

bool Recipe::Name::operator==(const Name& o) const { return std::strcmp(text, o.text) == 0; }

double Recipe::OneData::number() const {
    switch (type) {
        case kTypeU8: return load<std::uint8_t>();
        case kTypeI8: return load<std::int8_t>();
        case kTypeU16: return load<std::uint16_t>();
        case kTypeI16: return load<std::int16_t>();
        case kTypeU32: return load<std::uint32_t>();
        case kTypeI32: return load<std::int32_t>();
        case kTypeF32: return load<float>();
        case kTypeF64: return load<double>();
        default: return 0.0;
    }
}

void Recipe::OneData::setNumber(double x) {
    switch (type) {
        case kTypeU8: store(saturate<std::uint8_t>(x)); break;
        case kTypeI8: store(saturate<std::int8_t>(x)); break;
        case kTypeU16: store(saturate<std::uint16_t>(x)); break;
        case kTypeI16: store(saturate<std::int16_t>(x)); break;
        case kTypeU32: store(saturate<std::uint32_t>(x)); break;
        case kTypeI32: store(saturate<std::int32_t>(x)); break;
        case kTypeF32: store(static_cast<float>(x)); break;
        case kTypeF64: store(x); break;
        default: break;
    }
}

Recipe::Recipe() {
    char name[Name::kCapacity];
    for (const RegisterGroup& g : kGroups) {
        for (int n = 1; n <= g.count; ++n) {
            OneData* entry = &s_system_data[g.first + n - 1];
            entry->type = g.type;
            if (g.inName) {
                if (g.numbered) std::snprintf(name, sizeof(name), "%s%d", g.inName, n);
                m_input_index[Name(g.numbered ? name : g.inName)] = entry;
            }
            if (g.outName) {
                if (g.numbered) std::snprintf(name, sizeof(name), "%s%d", g.outName, n);
                m_output_index[Name(g.numbered ? name : g.outName)] = entry;
            }
        }
    }
}

Recipe::~Recipe() = default;

bool Recipe::registerSystemValIn(const char* name, OneData* entry) {
    if (!fitsName(name) || !entry) return false;
    m_input_index[Name(name)] = entry;
    registersChanged();
    return true;
}

bool Recipe::registerSystemValOut(const char* name, OneData* entry) {
    if (!fitsName(name) || !entry) return false;
    m_output_index[Name(name)] = entry;
    registersChanged();
    return true;
}

Recipe::OneData* Recipe::findSystemValIn(const char* name) const {
    if (!fitsName(name)) return nullptr;
    const auto it = m_input_index.find(Name(name));
    return it == m_input_index.end() ? nullptr : it->second;
}

Recipe::OneData* Recipe::findSystemValOut(const char* name) const {
    if (!fitsName(name)) return nullptr;
    const auto it = m_output_index.find(Name(name));
    return it == m_output_index.end() ? nullptr : it->second;
}

std::string Recipe::getSystemRegisterTable() {
    std::string text = "[";
    bool first = true;
    for (const ShownGroup& g : kShownGroups) {
        if (!first) text += ',';
        first = false;
        text += "{\"name\":\"";
        text += g.name;
        text += "\",\"type\":";
        text += std::to_string(g.type);
        text += ",\"len\":";
        text += std::to_string(g.len);
        text += '}';
    }
    text += ']';
    return text;
}

void Recipe::setRtSystemReadCycleFun(ReadCycleFun fun) {
    if (fun) s_system_read_cycle_fun = std::move(fun);
}

void Recipe::setRtSystemWriteCycleFun(WriteCycleFun fun) {
    if (fun) s_system_write_cycle_fun = std::move(fun);
}

void Recipe::rtSystemReadCycle() {
    if (s_system_read_cycle_fun) s_system_read_cycle_fun(s_system_data);
}

void Recipe::rtSystemWriteCycle() {
    if (s_system_write_cycle_fun) s_system_write_cycle_fun();
}

}  // namespace rc::control
