#include "control/script/block/MotionSettingBlocks.h"

#include <array>

namespace rc::control {

namespace {

// The option switches in the order they are written.
struct Switch {
    const char* key;
    const char* enable;
    const char* disable;
};
constexpr std::array<Switch, 5> kSwitches = {{
    {"speed_optimization", "enable_speed_optimization()", "disable_speed_optimization()"},
    {"acceleration_optimization", "enable_acc_optimization()", "disable_acc_optimization()"},
    {"vibration_optimization", "enable_vibration_control()", "disable_vibration_control()"},
    {"singularity_optimization", "enable_singularity_control()", "disable_singularity_control()"},
    {"posture_optimization", "enable_posture_control()", "disable_posture_control()"},
}};

// The look-ahead when the block gives none.
constexpr char kDefaultBlendAhead[] = "50";

}  // namespace

void MotionConfigTaskBlock::toLuaContentHook(std::ostream& out) {
    for (const Switch& option : kSwitches) {
        out << (plain(option.key) == "true" ? option.enable : option.disable) << "\n";
    }
    out << "set_blend_ahead(";
    const std::string ahead = plain("blend_ahead");
    if (ahead == "nil") {
        out << kDefaultBlendAhead;
    } else {
        out << ahead;
        const std::string count = plain("blend_ahead_num");
        if (count != "nil") out << "," << count;
    }
    out << ")";
}

void CoordOffsetTaskBlock::toLuaContentHook(std::ostream& out) {
    const std::string en = plain("en");
    out << "set_wobj_offset(" << en;
    if (en == "true") out << "," << plain("pose");
    out << ")";
}

void SetLoadTaskBlock::toLuaContentHook(std::ostream& out) { out << "set_load_data(" << plain("load") << ")"; }

void ReplayTaskBlock::toLuaContentHook(std::ostream& out) {
    out << "replay(" << quoted("name") << ", " << plain("v");
    const std::string mode = plain("mode");
    if (mode != "nil") out << ", " << mode;
    out << ")";
}

}  // namespace rc::control
