#pragma once
// Task names per family. Each family registers its own task classes under
// the names of the user interface's vocabulary in the file beside them, so a
// new family adds its own file and one line to TaskBeanFactory::init.
namespace rc::control {

void registerTaskControlTasks();  // stop, pause, resume and the other task-control tasks
void registerFileSystemTasks();   // document load
void registerMoveTasks();         // planned moves and jogs of the arm and the external axes
void registerPowerTasks();        // power off and on, factory reset
void registerSystemTasks();       // shutdown and restart of the control box
void registerIoTasks();           // digital and analog outputs of the I/O board and the tool board
void registerRobotEventTasks();   // add, update, delete and list the event rules
void registerParamTasks();        // parameter and service tasks: the tracking ring's feed, clear and fill level
void registerSyncTasks();         // dual-robot synchronised moves, their set-up and the base calibration
void registerVariableTasks();     // add, set, delete and list the global and plug-in variables
void registerSafetyTasks();       // safety board: configuration mode, download acknowledgement and cancel, ROM write, restore of the safety file
void registerModeTasks();         // operating, control, simulation and teach-pendant modes
void registerOptionTasks();       // motion option switches: speed and acceleration optimisation, singularity, posture, ...
void registerCalcTasks();         // calculations that never move the arm: forward and inverse kinematics
void registerFrameTasks();        // active tool and user frames, the payload, the user frame's offset, conveyor tracking
void registerSeamTrackTasks();    // seam-tracking settings and the tracking switches
void registerModbusTasks();       // Modbus master devices and signals: add, change, delete, write
void registerManageTasks();       // accounts: add, delete, change and check passwords, log in and out, auto-login
void registerCloudTasks();        // cloud link settings and the requests to the cloud service
void registerEAxisTasks();        // external axes: parameters, axis list, enabling and disabling axes and schemes
void registerComponentTasks();    // named links to external task services: register, connect, close, list, call
void registerForceTasks();        // force sensors: enabling, mounting poses, re-zeroing period; force-control parameters and mode

}  // namespace rc::control
