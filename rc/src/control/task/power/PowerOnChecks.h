#pragma once
// The rules a power-on judges the boards it finds by: which firmware
// generations the controller type accepts, which need an update, what a
// drive's version says, and whether the tool board belongs to this arm.
// Pure value functions; PowerOnTask reads the boards and acts on the answers.
//
// Controller types (GlobalValue::s_controller_type): 0 the first generation
// with the legacy safety board, 1 and 2 the 5-in-1 generations; any other
// value judges nothing it does not know.
//
// Ownership and threading: no state; callable from any thread.
#include <array>
#include <cstdint>
#include <string>

#include "control/task/power/PowerTaskLinks.h"

namespace rc::control {

class PowerOnChecks {
public:
    PowerOnChecks() = delete;

    // Major, minor, patch as the boards report them.
    using Version = std::array<std::uint8_t, 3>;

    enum class Verdict {
        kAccepted,
        kUpdateNeeded,  // old but usable: a warning record, the power-on goes on
        kIncompatible,  // the power-on ends
    };

    enum class IdentityMatch {
        kMatch,
        kSerialDiffers,  // same arm model, another arm (sn or file code)
        kModelDiffers,   // another type or series: its safety parameters differ too
    };

    // The one invalid drive firmware: every bit of the version word set.
    static constexpr Version kInvalidDriveVersion{31, 127, 15};

    // "V<major>.<minor>.<patch>"; "V0.0.0" is what an unread version shows.
    static std::string text(const Version& version);
    // The three bytes a board function wrote into its buffer.
    static Version fromBytes(const unsigned char* bytes);

    static Verdict safetyBoard(int controllerType, const Version& software);
    static Verdict ioBoard(int controllerType, const Version& software);
    // The drive firmware generation (major version) a controller type runs.
    static int driveMajor(int controllerType);
    // The drive minor versions from which the drives report bus voltage and
    // temperature in their process data, and take cyclic synchronous
    // position commands.
    static bool reportsVoltageAndTemperature(const Version& drive) { return drive[1] > 7; }
    static bool takesCspCommands(const Version& drive) { return drive[1] > 8; }

    // Compared as type, series, sn, file code; the first difference decides.
    static IdentityMatch identity(const RobotIdentity& controller, const RobotIdentity& board);
};

}  // namespace rc::control
