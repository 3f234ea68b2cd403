#pragma once
// "safetyRestoreConfiguration" (10/8): replaces the current project's safety
// file by the robot model's default one and reloads the generation's safety
// document from it. The files-and-settings thread runs it once:
//   1. the file name by the controller generation
//      (GlobalValue::s_controller_type): 0 "safety.json", 1 and 2
//      "safety_2.json"; any other generation has none and the task ends
//      Error without copying or reading anything;
//   2. the source, the first that exists of the model's configuration folder
//      (<util>/<configuration name>/config/<file>), the model's template
//      (<home>/safety_template/<configuration name>/<file>) and the default
//      template (<home>/safety_template/tnv10/<file>); when none exists the
//      task raises kTemplateMissing ("Copy file error", detail "Safety
//      template missing: <file>", category 1, no reaction) and ends Error,
//      the project's file as it was;
//   3. a plain file copy over <home>/project/<project>/<file>; a failed copy
//      (an unusable project name, an unwritable folder) ends the task Error,
//      the project's file as it was;
//   4. the generation's document is reloaded from the copied file (0: Safety,
//      1 and 2: Safety5in1; SerializeInterface::readFromFile, which replaces
//      its stored record and reports its own file errors); a reload that
//      throws ends the task Error;
//   5. the task ends Finished.
// It touches neither the board nor the board's parameter object nor the
// document's downloaded record, and does not save the document: the file
// already holds what was restored.
//
// The configuration name (robot_sn.json) and the project name (system.json)
// come from settings; each is joined to its folder only as one plain name
// (DocumentFolders), so neither can lead the copy out of its folder. A
// configuration name that is no plain name skips the two model sources. No
// shell sees any of the paths. The copy raises its own "Copy file error"
// record when it fails; this task raises none of its own.
//
// Ownership: always owned through std::shared_ptr (registry, copy()).
// Threading: run() on the files-and-settings thread; it reads and writes
// files and blocks that thread meanwhile.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/Task.h"
#include "control/task/safety/SafetyGeneration.h"

namespace rc::control {

class SafetyRestoreConfigurationTask final
    : public TaskCopy<SafetyRestoreConfigurationTask, TaskHelp<wireOf(TaskFamily::kSafety), 8>> {
public:
    // Error record of a restore without any template: category 1 (files),
    // the number of a failed file copy.
    static constexpr std::uint32_t kFileErrorCategory = 1;
    static constexpr std::uint32_t kTemplateMissingNumber = 2819;

    static constexpr const char* kOlderBoardFile = "safety.json";
    static constexpr const char* kFiveInOneFile = "safety_2.json";
    // The model folder of the default template under <home>/safety_template.
    static constexpr const char* kDefaultTemplate = "tnv10";

    SafetyRestoreConfigurationTask() = default;
    SafetyRestoreConfigurationTask(const SafetyRestoreConfigurationTask&) = default;

    std::string getDescribe() override { return "SafetyRestoreConfigurationTask"; }
    void run(void* context) override;

    // The safety file of a generation; null for one that has none.
    static const char* fileName(int generation);
    // The path of step 2 for the file `name`; empty when no source exists.
    static std::string sourcePath(const std::string& name);
};

}  // namespace rc::control
