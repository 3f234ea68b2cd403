#pragma once
// Replaces the firmware of one kind of EtherCAT device ("updateFirmware",
// type 11/11) from a package file inside the home directory: the I/O (or
// reduce) board, the safety board, the six joint drives, the tool board or
// the reduce board. The package is unpacked, without elevated rights and
// member by member, into "update/firmware_update/" of the home; its ".hex"
// file goes to the device by FoE, its ".h" file (a C array of byte values,
// low byte of each word first) into the device's EEPROM.
//
// Without hardware the update runs on the simulated bus's devices; with no
// bus at all it does nothing and ends 4.
//
// Progress: GlobalValue::s_progress_type is the target kind while the target
// runs (-1 after success), s_progress runs 0..90 during the transfer, 90 at
// the EEPROM write, 100 at success; s_progress_string holds the target's
// step text.
//
// After every run that touched the hardware, success or failure, the robot
// state leaves Update (7): back to the state it had before the run, or to
// Poweroff (4) where a failure before the transfer calls for it; and an
// EtherCAT manager state this run requested is requested back to the state
// the manager had before, so the boards return to operation.
//
// Every wait is bounded and paused: a transfer step polls every
// kPollPause and gives up after kTransferLimit; the safety board's arm boot
// state after kBootStateLimit; the safety board's own programming after
// kProgrammingLimit (each reported with the step's failure and
// ecresult::kTimeout as code).
//
// Errors (category 15, number 4, "Update firmware error", reaction pause,
// recorded): the detail names the failing step ("Firmware update files
// invalid", "Unknown target device type", "No ... exists", "Master state
// invalid", "Safety enter boot mode fail", "Safety enter arm boot mode
// fail", "... firmware update fail", "Axis N software update fail", "Error
// occurs during axis N software update process", "Firmware update package
// path invalid"), with the result code where there is one; the task ends 6.
//
// Ownership: always owned through std::shared_ptr. Threading: fields are
// written by the creating thread before submission; run() executes on the
// bus controller's thread and blocks it for the whole update (minutes).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/task/Task.h"

namespace v::busdevice {
class EcSlave;
}

namespace rc::control {

class UpdateFirmwareTask : public TaskCopy<UpdateFirmwareTask, TaskHelp<wireOf(TaskFamily::kParam), 11>> {
public:
    enum Target : std::int32_t {
        kCommunicationBoard = 1,
        kSafetyBoard = 2,
        kJointDrives = 3,
        kToolBoard = 4,
        kReduceBoard = 5,
    };

    static constexpr std::uint32_t kErrorCategory = 15;
    static constexpr std::uint32_t kErrorNumber = 4;
    static constexpr int kProgressIdle = -1;
    static constexpr const char* kStagingFolder = "update/firmware_update/";
    // Bounds of the EEPROM image.
    static constexpr std::size_t kEepromTextBytes = 16384;
    static constexpr std::size_t kEepromMaxItems = 16384;
    // Waits.
    static constexpr int kPollPauseMs = 1;
    static constexpr int kTransferLimitS = 600;     // one FoE transfer
    static constexpr int kBootStateLimitS = 5;      // the safety board reaching arm boot
    static constexpr int kProgrammingLimitS = 600;  // the safety board programming itself
    static constexpr int kBootSettleMs = 100;
    static constexpr int kProgrammedSettleS = 10;
    static constexpr int kFirstGenerationWaitS = 150;
    static constexpr int kSuccessSettleS = 1;

    // What the staging folder holds for the transfer.
    struct StagedImages {
        std::string firmwarePath;  // full path of the last ".hex" in name order; empty: none
        std::string foeName;       // its name without the extension
        std::vector<std::uint16_t> eeprom;  // words of the last ".h"; empty: none
    };

    // The slaves of the bus by role; the last one of a board role in bus
    // order fills it, the axis list keeps bus order.
    struct DeviceRoles {
        std::vector<v::busdevice::EcSlave*> axes;
        v::busdevice::EcSlave* safety = nullptr;
        v::busdevice::EcSlave* io = nullptr;
        v::busdevice::EcSlave* tool = nullptr;
        v::busdevice::EcSlave* reduce = nullptr;
    };

    std::string getDescribe() override;
    // "req": {"type": integer, "path": text}; a missing or mistyped key
    // refuses the request (std::logic_error), the task keeps its fields.
    void fromString(const std::string& text) override;
    void run(void* context) override;

    // The byte values of a C array text (the items before each comma, read
    // as hexadecimal) paired into words, the first byte of a pair the low
    // one; at most kEepromMaxItems bytes.
    static std::vector<std::uint16_t> eepromWords(const std::string& text);
    // Lists `folder` in name order: false when it cannot be read or holds at
    // most one entry besides "." and ".."; else the images it holds.
    static bool readStaging(const std::string& folder, StagedImages& out);
    static DeviceRoles sortRoles(const std::vector<v::busdevice::EcSlave*>& slaves);
    // Progress of the joint transfer while drive `index` is at `percent`.
    static std::uint8_t jointProgress(int index, std::uint32_t percent, int joints);

    std::int32_t type = 0;
    std::string path;
};

}  // namespace rc::control
