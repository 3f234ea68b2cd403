#pragma once
// The tool (flange) board's settings, recipe, firmware and RS485 byte tasks
// (main type 12, apart from "setToolDO") and the synchronisation of the
// robot files kept on the board (11/5).
//
// The settings tasks write the value to the board first; only a value the
// board accepts is recorded in the current project's settings (in memory
// until the project is saved), which mirror it into the tool-board
// operations' live copy. A refused value raises a category 8 record whose
// number is the task's sub type (code 0x80000 | sub), detail "<step text>,
// <board code as 0x%X>", reaction pause, and ends the task in state 6.
// A tool board that the bus cannot reach (none, or simulated) takes every
// write at once.
//
// Where each runs: the bus controller (12/2, 12/3, 12/6, 12/9, 11/5; each
// blocks that thread for its mailbox or file transfers), the file handler
// (12/5, 12/10), the data-communication handler (12/7, 12/8); no handler
// takes 12/4, so the dispatcher refuses "updateToolFirmware".
// Requests: a key of the wrong JSON type, or a required one missing, makes
// fromString throw std::logic_error: the request is refused unqueued.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/Task.h"

namespace rc::control {

// "setToolIOMode" (12/2): one of the two output-mode settings (num 0
// "io_mode_out", 1 "io_mode_out2"); both are written to the board
// together. type 0 ends 6 with nothing changed; a num other than 0 or 1 is
// refused at submission (state 8).
class SetToolIOModeTask : public TaskCopy<SetToolIOModeTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 2>> {
public:
    static constexpr int kOutputModes = 2;

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    bool checkValid() override { return num >= 0 && num < kOutputModes; }
    void run(void* context) override;

    std::uint8_t type = 0;  // 0 refuses, anything else addresses the output modes
    std::int32_t num = 0;
    std::int32_t mode = 0;  // passed to the board unchanged
};

// "setToolReuseInterface" (12/3): the function of the shared connector
// pins (1 RS485) and the RS485 baud-rate code, written in that order. When
// the board refuses the baud rate, the interface mode the settings still
// hold is written back, so the board keeps the old pair in force.
class SetToolReuseInterfaceTask
    : public TaskCopy<SetToolReuseInterfaceTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 3>> {
public:
    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t interface_mode = 0;
    std::uint32_t setting_para = 0;
};

// "updateToolFirmware" (12/4): the firmware file at path (inside the home
// directory) to the tool board by FoE under the file's name without its
// extension, with the percentage in GlobalValue::s_progress.
class UpdateToolFirmwareTask : public TaskCopy<UpdateToolFirmwareTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 4>> {
public:
    std::string getDescribe() override { return "UpdateToolFirmwareTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // "/a/tool_v1.2.bin" gives "tool_v1.2": the last path element without
    // its last extension.
    static std::string foeName(const std::string& path);

    std::string path;
};

// "changeToolBoardRecipe" (12/5): the recipe file of the current project
// on the tool RS485 port ("" raw bytes); 4 or 6, no record, the settings'
// "recipe" entry untouched.
class ChangeToolBoardRecipeTask
    : public TaskCopy<ChangeToolBoardRecipeTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 5>> {
public:
    std::string getDescribe() override { return "ChangeToolBoardRecipeTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::string path;
};

// "setToolConfigName" (12/6): the label of a tool-board I/O point, recorded
// only (nothing goes to the board); past the document's bounds
// (ProjectSetting::setToolConfigName) it ends Error with the reason.
class SetToolConfigNameTask : public TaskCopy<SetToolConfigNameTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 6>> {
public:
    std::string getDescribe() override { return "SetToolConfigNameTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t type = 0;
    std::int32_t num = 0;
    std::string name;
    std::string description;
};

// "setLEDBrightness" (12/9): the LED's brightness, passed unchanged.
class SetLEDBrightnessTask : public TaskCopy<SetLEDBrightnessTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 9>> {
public:
    std::string getDescribe() override { return "SetLEDBrightness"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::uint32_t value = 100;
};

// "setSButtonFun" (12/10): the S button's function and the variable-name
// prefix it uses, recorded only.
class SetSButtonFunctionTask : public TaskCopy<SetSButtonFunctionTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 10>> {
public:
    std::string getDescribe() override { return "SetSButtonFunction"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::int32_t fun = 0;
    std::string name = "mydata";
};

// "writeCommTool485" (12/7): bytes queued for the tool RS485 port; the bus
// cycle sends one frame per 4 ms while the connector is the RS485 port.
// "data" is a list of integers of which the low 8 bits count.
class write485ToolTask : public TaskCopy<write485ToolTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 7>> {
public:
    std::string getDescribe() override { return "write485ToolTask"; }
    void fromString(const std::string& text) override;
    void run(void* context) override;

    std::vector<std::uint8_t> data;
};

// "readCommTool485" (12/8): exactly len bytes from the front of the tool
// port's receive buffer, in one attempt; fewer arrived fails and leaves
// them. "time" (3000 when absent) is only echoed in the reply, which adds
// "data": {"data": [bytes], "time": time}.
class read485ToolTask : public TaskCopy<read485ToolTask, TaskHelp<wireOf(TaskFamily::kToolBoard), 8>> {
public:
    static constexpr std::int32_t kDefaultTime = 3000;

    std::string getDescribe() override { return "read485ToolTask"; }
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::int32_t len = 0;
    std::int32_t time = kDefaultTime;
    std::vector<std::uint8_t> data;  // empty until a read succeeds
};

// "synchronizeRobotParam" (11/5): the robot identity file and the robot
// configuration folder between the controller and the arm's tool board.
// type 0 fetches the arm's files and reports its model and whether it
// differs; type 1 sends the controller's files under a new file code, which
// the controller keeps only when the transfer succeeds (so a failed one
// leaves both sides on the code they share); type 2 sends the given files
// (paths inside the home directory) and deletes the given folder. No tool
// board bound to hardware: state 4 with nothing done. A failed transfer
// powers the robot off, raises 15/1 "Synchronize robot parameter files
// error" and ends 6. Reply adds "model" (type, "-series" when there is one)
// and "check".
class SynchronizeRobotParamTask : public TaskCopy<SynchronizeRobotParamTask, TaskHelp<wireOf(TaskFamily::kParam), 5>> {
public:
    enum Direction : std::int32_t { kReadFromArm = 0, kWriteControllerFiles = 1, kWriteGivenFiles = 2 };

    SynchronizeRobotParamTask() { setSync(true); }
    SynchronizeRobotParamTask(const SynchronizeRobotParamTask& other);

    std::string getDescribe() override;
    void fromString(const std::string& text) override;
    std::string toString() override;
    void run(void* context) override;

    std::int32_t type = kReadFromArm;
    bool check = false;
    std::string robot_type;
    std::string series;
    std::string config_path;
    std::string sn_path;

private:
    Task::StateTask readFromArm();
    Task::StateTask writeControllerFiles();
    Task::StateTask writeGivenFiles();
    Task::StateTask transferFailed(int code, const char* reason);
};

}  // namespace rc::control
