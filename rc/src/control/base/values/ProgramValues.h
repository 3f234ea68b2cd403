#pragma once
// Programs: program state, stepping, path recording, restore after power
// loss, sub-program errors.
// Part of GlobalValue: read and written by name from every thread; scalars
// are single-word atomics, records have one writer and readers take copies.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace rc::control {

struct ProgramValues {
    // The values of s_state_program.
    enum ProgramState : int {
        kProgramStopped = 0,
        kProgramRunning = 2,
        kProgramPaused = 3,
        kProgramTaskRunning = 5,  // a task outside a program runs
    };
    static std::atomic<int> s_state_program;
    static std::atomic<bool> s_restore_power_on;
    static std::atomic<bool> s_record_pos;
    static std::atomic<bool> s_use_step;
    static std::string s_subpro_error_tree;
};

// The running program's position, for the user interface.
class ProgramRunState {
public:
    static std::atomic<int> line;
    static std::atomic<int> startLine;
    static std::atomic<int> relative_lua_line;
    static std::atomic<int> footPrintIndex;
    static std::atomic<std::int64_t> time;
    static std::atomic<std::uint8_t> print_index;
    static std::atomic<std::uint8_t> subprogram_index;
    static std::atomic<bool> lua_line_step;
    static std::atomic<bool> stepRun;
    static std::atomic<std::uint8_t> stepRunMode;
    static std::atomic<bool> stepRunBlocked;
    static std::atomic<bool> stepBackward;
    static std::atomic<std::uint8_t> stepBackIndex;
    static std::string path;
    static std::string print_msg;
    static std::string lineCode;
    static std::string moveLineCode;
    static std::string threadLineCode;
    static std::string subprogram_code;
    static std::string subprogram_name;

    // The text fields above (and ProgramValues::s_subpro_error_tree) are
    // written by the program's threads and the dispatcher and read by the
    // front ends: every access goes through these, under one lock.
    static void setText(std::string& field, const std::string& value);
    static std::string getText(const std::string& field);

private:
    static std::mutex s_text_mutex;
};

}  // namespace rc::control
