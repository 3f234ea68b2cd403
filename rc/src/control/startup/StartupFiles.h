#pragma once
// Start-up work on the home directory that depends on the robot's identity,
// on maintenance markers and on update packages, and the links through which
// the user interface reaches files of the home directory. Main thread only.
// Paths come from FileSystem (home directory, util folder), the current
// project from the system settings document.
#include <chrono>
#include <string>

namespace rc::control {

class StartupFiles {
public:
    StartupFiles() = delete;

    // Markers left by maintenance actions; each is consumed.
    static void checkClearRobotSN();
    static void restoreFactorySettings();
    static void robotSNFileInit();
    static void systemFileInit();
    static void systemHardwareFileInit();

    // A current project (system.json) that cannot be loaded, a hand-edited
    // name or a deleted folder, gives way to the first loadable one
    // (Project::firstLoadable), saved as the current project, with the
    // record 1/515 "Project not exist"; with none loadable it stays, and the
    // document load reports it.
    static void checkCurrentProject();

    // Update packages dropped into <home>/update.
    static void updateProject();
    static void updateRobotSn();
    static void updateRobotConfig();

    // Reads the identity and waits (once a second) until type and serial
    // number are set; returns early only when the process is shutting down.
    static void initRobotSN();

    static void createPluginsLink();
    static void createWorkcellLink();
    static void createPluginsProgLink();
    static void createResourceLink();

    // Pause after a marker action and between identity checks (tests shorten it).
    static std::chrono::milliseconds s_settle_delay;
};

}  // namespace rc::control
