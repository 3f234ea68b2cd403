#include "control/bus/SerialControlHandler.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "busdevice/control/safety/selfcrc.h"
#include "control/base/FileSystemSync.h"
#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/NotAvailableLog.h"
#include "control/task/RobotService.h"
#include "control/task/catalogue/TaskCatalogue.h"
#include "control/task/TaskBeanFactory.h"
#include "control/task/TaskControlTask.h"
#include "control/task/power/DisableTask.h"
#include "control/task/power/PowerOffTask.h"
#include "control/task/system/ShutDownTask.h"

namespace rc::control {

namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;  // CRC-16/XMODEM
constexpr std::size_t kLooksForAnswer = 6;
constexpr const char* kNoAnswer = "Cannot receive feedback command";
constexpr const char* kShutdownFailed = "System shutdown failed";
constexpr int kStateProgramStopped = 0;
constexpr std::uint8_t kOneByteArgument = 0x01;
constexpr std::uint8_t kSwitchAlwaysSet = 0x02;  // bit 1 of the control switch byte

void putLittleEndian(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and the threads' end

SerialControlHandler::SerialControlHandler(const std::string& power_port, const std::string& pendant_port)
    : SerialControlHandler(power_port, pendant_port, Options()) {}

SerialControlHandler::SerialControlHandler(const std::string& power_port_path, const std::string& pendant_port_path,
                                           Options options)
    : pendant_buffer(new std::uint8_t[kBufferSize]()),
      power_buffer(new std::uint8_t[kBufferSize]()),
      logger(spdlog::get("global_logger")),
      teach_pendant_port(pendant_port_path),
      power_port(power_port_path),
      timing(options.timing),
      actions(std::move(options.actions)) {
    for (TaskKind kind : catalogueKindsOf(TaskHandler::kSerialControl)) registerType(kind.main(), kind.sub);
    registerDevice(-1);
    registerSourceFrom(-1);

    // No debouncing: one sample past the threshold is an edge.
    link_lost_trigger.mode = EdgeTrigger<bool>::kRising;
    comm_error_trigger.mode = EdgeTrigger<bool>::kRising;
    precharge_trigger.mode = EdgeTrigger<bool>::kRising;
    temperature_trigger.mode = EdgeTrigger<int>::kBoth;
    overcurrent48_trigger.mode = EdgeTrigger<int>::kRising;
    overcurrent24_trigger.mode = EdgeTrigger<int>::kRising;
    voltage48_trigger.mode = EdgeTrigger<int>::kBoth;
    fault_mode_trigger.mode = EdgeTrigger<bool>::kRising;
    for (auto& t : detection_triggers) t.mode = EdgeTrigger<bool>::kRising;
    detection2_trigger.mode = EdgeTrigger<int>::kBoth;
    detection4_trigger.mode = EdgeTrigger<int>::kBoth;
    link_lost_trigger(false);
    comm_error_trigger(false);
    precharge_trigger(false);
    temperature_trigger(0);
    overcurrent48_trigger(0);
    overcurrent24_trigger(0);
    voltage48_trigger(0);
    fault_mode_trigger(false);
    for (auto& t : detection_triggers) t(false);
    detection2_trigger(0);
    detection4_trigger(0);

    // The threads start last, so that none of them sees a half-built handler.
    if (options.start_threads) {
        task_thread = std::thread([this] { runThread(); });
        power_thread = std::thread([this] { powerControlThread(); });
        pendant_thread = std::thread([this] { teachReadThread(); });
    }
}

SerialControlHandler::~SerialControlHandler() {
    stop.store(true);
    stop_flag.request();
    wakeHandler();
    for (std::thread* t : {&task_thread, &power_thread, &pendant_thread})
        if (t->joinable()) t->join();
    const int pfd = power_fd.exchange(-1);
    if (pfd >= 0) ::close(pfd);
    const int tfd = pendant_fd.exchange(-1);
    if (tfd >= 0) ::close(tfd);
}

bool SerialControlHandler::pause(std::chrono::microseconds duration) {
    return RTT::os::Clock::sleepFor(duration, &stop_flag);
}

int SerialControlHandler::submit(std::shared_ptr<Task> task, Task::SourceFrom source) {
    if (actions.submit) return actions.submit(std::move(task), source);
    return RobotService::call(std::move(task), source, -1, -1);
}

void SerialControlHandler::flushFileSystems() {
    if (actions.flush)
        actions.flush();
    else
        syncFileSystems();
}

void SerialControlHandler::logDebug(const std::string& text) {
    if (logger) logger->debug("{}", text);
}

void SerialControlHandler::logInfo(const std::string& text) {
    if (logger) logger->info("{}", text);
}

namespace {

// The record's title and detail as a task's error text: "<title>: <detail>".
std::string raiseError(std::uint32_t code, const char* title, const char* detail, RCError::RcEvent event) {
    const std::string t = Globalization::T(title);
    const std::string d = detail[0] == '\0' ? std::string() : Globalization::T(detail);
    return RCError(0, (code >> 16) & 0xFFu, code & 0xFFFFu, t.c_str(), d.c_str(), event, true, false, "", 0, false)
        .reason();
}

}  // namespace

// ---------------------------------------------------------------------------
// Port set-up, CRC and frames

int SerialControlHandler::serialSetup(int fd, termios& options, speed_t speed) {
    const bool hardware = GlobalValue::s_use_hardware.load();
    if (tcgetattr(fd, &options) != 0) {
        if (hardware)
            raiseError(kErrPortAttributesRead, "Cannot open serial port", "Port parameters read error", RCError::PAUSE);
        return -1;
    }
    // Binary frames: no line editing, no signals, no echo, no translation of
    // CR/LF in either direction (an output NL -> CRNL would corrupt a frame
    // that carries 0x0A), no software flow control.
    options.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG | IEXTEN);
    options.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                              IXANY | IXOFF);
    options.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    options.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    options.c_cflag |= CS8 | CREAD | CLOCAL;
    options.c_cc[VTIME] = 10;
    options.c_cc[VMIN] = 0;
    cfsetispeed(&options, speed);
    cfsetospeed(&options, speed);
    if (tcsetattr(fd, TCSANOW, &options) != 0) {
        if (hardware)
            raiseError(kErrPortAttributesSet, "Cannot open serial port", "Set port parameters error", RCError::PAUSE);
        return -1;
    }
    return 0;
}

std::uint16_t SerialControlHandler::calculateCRC(const std::uint8_t* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0) return 0;
    return crc16ChecksumCalculatorPoly(static_cast<std::uint32_t>(length), bytes, 0, kCrcPolynomial);
}

std::unique_ptr<std::uint8_t[]> SerialControlHandler::generateCommand(std::uint8_t code, std::uint8_t length_byte,
                                                                      const std::uint8_t* payload,
                                                                      std::size_t payload_length,
                                                                      std::size_t& frame_length) {
    frame_length = payload_length + kFrameOverhead;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frame_length]());
    putLittleEndian(frame.get(), kFrameHeader);
    frame[4] = code;
    frame[5] = length_byte;
    if (payload_length > 0) std::memcpy(frame.get() + 6, payload, payload_length);
    const std::uint16_t crc = calculateCRC(frame.get(), payload_length + 6);
    frame[6 + payload_length] = static_cast<std::uint8_t>(crc & 0xFFu);
    frame[7 + payload_length] = static_cast<std::uint8_t>(crc >> 8);
    putLittleEndian(frame.get() + 8 + payload_length, kFrameTrailer);
    return frame;
}

std::unique_ptr<std::uint8_t[]> SerialControlHandler::powerSupplyControlMsg(std::size_t& frame_length, bool b6,
                                                                           bool b5, bool b4, bool b3, bool b2,
                                                                           bool b0) {
    const std::uint8_t switches = static_cast<std::uint8_t>((b6 ? 0x40 : 0) | (b5 ? 0x20 : 0) | (b4 ? 0x10 : 0) |
                                                            (b3 ? 0x08 : 0) | (b2 ? 0x04 : 0) | kSwitchAlwaysSet |
                                                            (b0 ? 0x01 : 0));
    const std::uint8_t payload[2] = {switches, 0x00};
    return generateCommand(kCmdControl, 2, payload, 2, frame_length);
}

// ---------------------------------------------------------------------------
// Commands

bool SerialControlHandler::writeFrame(const std::uint8_t* frame, std::size_t length) {
    const int fd = power_fd.load();
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, frame, length);
    return n == static_cast<ssize_t>(length);
}

bool SerialControlHandler::sendCommand(std::uint8_t code, const std::uint8_t* payload, std::size_t length,
                                       bool queue, const char* send_log, std::uint32_t fail_code,
                                       const char* fail_detail) {
    if (length > kMaxPayload) {
        // No frame can carry it: refused like a failed write.
        if (fail_detail != nullptr) raiseError(fail_code, "Abnormal serial communication", fail_detail, RCError::PAUSE);
        return false;
    }
    std::size_t frame_length = 0;
    auto frame = generateCommand(code, static_cast<std::uint8_t>(length), payload, length, frame_length);
    if (!writeFrame(frame.get(), frame_length)) {
        if (fail_detail != nullptr)
            raiseError(fail_code, "Abnormal serial communication", fail_detail, RCError::PAUSE);
        else
            logDebug(fmt::format("power send failed: 0X{:02X}", code));
        return false;
    }
    if (queue) {
        std::lock_guard<std::mutex> lock(resend_mutex);
        resend_list.push_back(CommandTimes{std::move(frame), 0});
    }
    if (send_log != nullptr) logDebug(send_log);
    return true;
}

int SerialControlHandler::powerSupplyRemoteOff() {
    return sendCommand(kCmdRemoteOff, &kOneByteArgument, 1, false, "power send: 0X03", kErrPowerSend,
                       "Failed to send remote power off message")
               ? 0
               : -1;
}

void SerialControlHandler::powerSupplyOff() {
    sendCommand(kCmdPowerOff, &kOneByteArgument, 1, true, "power send: 0X04", kErrPowerSend,
                "Failed to send power off message");
}

void SerialControlHandler::powerSupplyRestart() {
    sendCommand(kCmdRestart, &kOneByteArgument, 1, true, "power send: 0X05", kErrRestartSend,
                "Failed to send restart message");
}

void SerialControlHandler::powerSupplyControl(bool b6, bool b5, bool b4, bool b3, bool b2, bool b0) {
    std::size_t frame_length = 0;
    auto frame = powerSupplyControlMsg(frame_length, b6, b5, b4, b3, b2, b0);
    sendCommand(kCmdControl, frame.get() + 6, 2, true, "power send: 0X02", kErrPowerSend,
                "Failed to send power control message");
}

void SerialControlHandler::powerSupplyNetCartRestart() {
    // Sent once as the link opens, unacknowledged and without an error of
    // its own: the version query right after it reports a dead line.
    sendCommand(kCmdNetCartRestart, &kOneByteArgument, 1, false, nullptr, kErrPowerSend, nullptr);
}

void SerialControlHandler::powerSupplyVersion() {
    sendCommand(kCmdVersion, &kOneByteArgument, 1, false, "power send: 0X10", kErrPowerSend,
                "Failed to send power control board version query message");
}

void SerialControlHandler::readESCRegister(const std::uint8_t* payload, std::size_t length) {
    sendCommand(kCmdReadEsc, payload, length, true, "power send: 0X0C", kErrPowerSend,
                "Failed to send read ESC register message");
}

void SerialControlHandler::readLANRegister(const std::uint8_t* payload, std::size_t length) {
    sendCommand(kCmdReadLan, payload, length, true, "power send: 0X0D", kErrPowerSend,
                "Failed to send read LAN register message");
}

void SerialControlHandler::writeESCRegister(const std::uint8_t* payload, std::size_t length) {
    sendCommand(kCmdWriteEsc, payload, length, true, "power send: 0X0E", kErrPowerSend,
                "Failed to send write ESC register message");
}

void SerialControlHandler::writeLANRegister(const std::uint8_t* payload, std::size_t length) {
    sendCommand(kCmdWriteLan, payload, length, true, "power send: 0X0F", kErrPowerSend,
                "Failed to send write LAN register message");
}

std::size_t SerialControlHandler::resendCount() const {
    std::lock_guard<std::mutex> lock(resend_mutex);
    return resend_list.size();
}

// ---------------------------------------------------------------------------
// Shutdown and restart

void SerialControlHandler::runThread() {
    while (!stop.load()) {
        if (!takeTask(current_task)) {
            waitForTask(static_cast<RTT::os::Nanos>(timing.task_idle_wait.count()) * RTT::os::kNanosPerMilli);
            continue;
        }
        runTask(current_task);
        current_task.reset();
        if (!pause(timing.task_poll)) break;
    }
}

void SerialControlHandler::runTask(const std::shared_ptr<Task>& task) {
    if (!task) return;
    const bool restart = task->getMainTaskType() == RestartTask::s_main_type &&
                         task->getSubtaskType() == RestartTask::s_sub_type;
    const bool shutdown = task->getMainTaskType() == ShutDownTask::s_main_type &&
                          task->getSubtaskType() == ShutDownTask::s_sub_type;
    if (!restart && !shutdown) {
        task->setToEnd(Task::Illegal);
        return;
    }

    // 1. An answer left over from an earlier request does not count.
    shutdown_ack.store(false);

    // 2. The project is saved before anything else; its task waits.
    if (auto save = TaskBeanFactory::createTaskByName("saveProject")) {
        save->block = Task::Block;
        save->setSync(true);
        submit(save, Task::SerialThread);
    } else {
        logNotAvailable("SaveProjectTask before shutdown");
    }

    // 3. to 5. The arm comes to a stop; the tasks get fixed waits.
    bool running = true;
    if (GlobalValue::s_state_program.load() > kStateProgramStopped) {
        submit(std::make_shared<PauseTask>(), Task::SerialThread);
        flushFileSystems();
        running = pause(timing.settle_wait);
    }
    if (running && GlobalValue::s_state_robot.load() == robot_state::kEnable) {
        submit(std::make_shared<DisableTask>(), Task::SerialThread);
        flushFileSystems();
        running = pause(timing.settle_wait);
    }
    if (running) {
        submit(std::make_shared<PowerOffTask>(), Task::SerialThread);
        flushFileSystems();
        running = pause(timing.settle_wait);
    }
    if (!running) {
        // The handler's own stop cut the sequence short: the board was never
        // told, so the box stays on.
        task->setErrorCode(Globalization::T(kShutdownFailed));
        task->setToEnd(Task::Error);
        return;
    }

    // 6.
    if (restart)
        powerSupplyRestart();
    else
        powerSupplyOff();

    // 7. The PC is halted only once the board has confirmed; without an
    // answer the supply may still be on and the controller stays up.
    for (std::size_t look = 0; look < kLooksForAnswer; ++look) {
        if (shutdown_ack.load()) {
            GlobalValue::s_shutdown.store(true);
            GlobalValue::s_state_robot.store(robot_state::kStart);
            flushFileSystems();
            pause(timing.ack_wait);
            const int status = actions.halt ? actions.halt() : MachineOps::instance().shutdown().status;
            if (status < 0) {
                task->setErrorCode(
                    raiseError(kErrHaltFailed, kShutdownFailed, "Cannot close window", RCError::PAUSE));
                task->setToEnd(Task::Error);
            } else {
                task->setToEnd(Task::Finished);
            }
            return;
        }
        logDebug(kNoAnswer);
        if (!pause(timing.ack_wait)) break;
    }
    // 8. The board's silence is why the task failed (a command that could
    // not be written has its own record).
    task->setErrorCode(Globalization::T(kNoAnswer));
    task->setToEnd(Task::Error);
}

}  // namespace rc::control
