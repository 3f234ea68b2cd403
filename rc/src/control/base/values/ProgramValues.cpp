#include "control/base/values/ProgramValues.h"

namespace rc::control {

std::atomic<int> ProgramValues::s_state_program{0};
std::atomic<bool> ProgramValues::s_restore_power_on{false};
std::atomic<bool> ProgramValues::s_record_pos{false};
std::atomic<bool> ProgramValues::s_use_step{false};
std::string ProgramValues::s_subpro_error_tree;

std::atomic<int> ProgramRunState::line{0};
std::atomic<int> ProgramRunState::startLine{0};
std::atomic<int> ProgramRunState::relative_lua_line{-1};
std::atomic<int> ProgramRunState::footPrintIndex{0};
std::atomic<std::int64_t> ProgramRunState::time{0};
std::atomic<std::uint8_t> ProgramRunState::print_index{0};
std::atomic<std::uint8_t> ProgramRunState::subprogram_index{0};
std::atomic<bool> ProgramRunState::lua_line_step{false};
std::atomic<bool> ProgramRunState::stepRun{false};
std::atomic<std::uint8_t> ProgramRunState::stepRunMode{0};
std::atomic<bool> ProgramRunState::stepRunBlocked{false};
std::atomic<bool> ProgramRunState::stepBackward{false};
std::atomic<std::uint8_t> ProgramRunState::stepBackIndex{0};
std::string ProgramRunState::path;
std::string ProgramRunState::print_msg;
std::string ProgramRunState::lineCode;
std::string ProgramRunState::moveLineCode;
std::string ProgramRunState::threadLineCode;
std::string ProgramRunState::subprogram_code;
std::string ProgramRunState::subprogram_name;
std::mutex ProgramRunState::s_text_mutex;

void ProgramRunState::setText(std::string& field, const std::string& value) {
    std::lock_guard<std::mutex> lock(s_text_mutex);
    field = value;
}

std::string ProgramRunState::getText(const std::string& field) {
    std::lock_guard<std::mutex> lock(s_text_mutex);
    return field;
}

}  // namespace rc::control
