#pragma once
// Installs a robot software package inside the home directory
// ("updateRobotSoftware", type 11/42), staged in "update/version_update/":
// - ".update": the controller software alone, copied into the staging folder
//   (a package already lying directly there counts as staged);
// - ".updatePro": an archive unpacked there (without elevated rights, member
//   by member); the robot is powered on, the optional version list decides
//   which boards may be updated, the tool board, the joint drives (after a
//   5 s pause), the drives' power off, the I/O board and the safety board are
//   updated in that order by blocking firmware update tasks, and "eni.xml"
//   goes to the robot configuration's folder below the util folder.
// The first step empties the staging folder, sparing the package itself when
// it lies directly there.
//
// A file's role is taken from its exact name: the name up to its first "."
// is "safety", "ioboard", "servo" or "end" (the four firmware packages; the
// last in name order wins), "eni.xml" or "name_map.xml" (the network
// description), "updateVersionList.json" (the version list); other files
// (the ".update" controller package among them) stay in the staging folder.
//
// After a ".updatePro" run that reached Update (robot state 7), success or
// failure, the robot state leaves Update: back to the state before the run,
// at most Poweroff (4), since the drives end the run powered off or booted.
//
// Errors (category 15, number 8, "Update robot software fail", reaction
// pause, recorded): the detail names the step ("Copy software file error",
// "Invalid update package", "Update files invalid", "Robot power on fail",
// "Update tcp board fail", "Update servo fail", "Robot power off fail",
// "Update ioboard fail", "Update safety board fail", "Update eni file
// fail"); the task ends 6.
//
// Ownership: always owned through std::shared_ptr. Threading: run() executes
// on the file handler's thread and blocks it for the whole installation,
// waiting for its blocking sub-tasks on the bus controller's thread.
#include <cstdint>
#include <memory>
#include <string>

#include "control/task/DescribeText.h"
#include "control/task/Task.h"

namespace rc::control {

class UpdateRobotSoftwareTask : public TaskCopy<UpdateRobotSoftwareTask, TaskHelp<wireOf(TaskFamily::kParam), 42>> {
public:
    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kErrorNumber = 8;
    static constexpr const char* kStagingFolder = "update/version_update/";
    static constexpr const char* kVersionList = "updateVersionList.json";
    static constexpr int kServoPauseS = 5;

    UpdateRobotSoftwareTask() { setSync(true); }
    std::string getDescribe() override { return "UpdateRobotSoftwareTask:path:" + describetext::shown(path); }
    // "req": {"path": text}; a missing key reads as empty.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // Major, minor and patch of "V<major>.<minor>.<patch>" ("V" optional),
    // each the low 8 bits of its leading decimal number (0 without digits).
    static void parseVersionString(const std::string& text, std::int8_t out[3]);
    // A listed version may replace the current one: same major, and a
    // strictly newer minor.patch.
    static bool isUpgrade(const std::string& listed, const std::string& current);

    // The firmware update target (UpdateFirmwareTask::Target) of a package
    // file by its name; 0 for a file of no board.
    static std::int32_t firmwareTarget(const std::string& fileName);

    std::string path;
};

}  // namespace rc::control
