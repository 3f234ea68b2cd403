// The teach pendant's line: six-byte key frames 02 10 3D, "1" pressed or
// "0" released, the key character, a blank. Jog keys become jog tasks, a
// release stops the manual move, "m" and "n" toggle the jog type, and
// holding one of them while the arm is powered off asks for the pendant
// calibration.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "control/base/GlobalValue.h"
#include "control/base/RCError.h"
#include "control/base/values/RobotStates.h"
#include "control/bus/SerialControlHandler.h"
#include "control/filesystem/Globalization.h"
#include "control/model/DataBlock.h"
#include "control/model/StatusFields.h"
#include "control/task/TaskControlTask.h"
#include "control/task/motion/MoveJogTasks.h"

namespace rc::control {

namespace {

constexpr std::uint8_t kStart0 = 0x02;
constexpr std::uint8_t kStart1 = 0x10;
constexpr std::uint8_t kStart2 = 0x3D;
constexpr std::uint8_t kEnd = 0x20;
constexpr std::uint8_t kPressed = '1';
constexpr std::uint8_t kReleased = '0';
constexpr std::size_t kStateByte = 3;
constexpr std::size_t kKeyByte = 4;

// Position k: jog axis k / 2, negative for even k; 12 and 13 toggle the jog type.
constexpr char kKeyTable[] = "abcdefghijklmn";
// Six axes with two directions each. "a" is position 0, axis 0 negative; "b" is axis 0 positive;
// "l" is position 11, axis 5 positive. "m" and "n" follow at 12 and 13.
constexpr int kJogKeys = 12;
constexpr int kKeyCount = 14;

constexpr int kMaxReleaseRun = 10;     // release frames dropped after one stop
constexpr int kHoldPasses = 50;        // about 5 s of holding the jog-type key
constexpr int kCalibPasses = 10;       // the indication lasts while duration is not above this
constexpr std::uint8_t kJogCartesian = 1;
constexpr std::uint8_t kJogJoint = 2;
constexpr speed_t kPendantBaud = B9600;

// The count stops the search before the string's terminating zero, so a key byte of 0 returns -1
// like any other unknown key.
int keyIndex(std::uint8_t key) {
    for (int k = 0; k < kKeyCount; ++k)
        if (static_cast<std::uint8_t>(kKeyTable[k]) == key) return k;
    return -1;
}

void raisePendantError(std::uint32_t code, const char* title, const char* detail) {
    const std::string t = Globalization::T(title);
    const std::string d = Globalization::T(detail);
    RCError(0, (code >> 16) & 0xFFu, code & 0xFFFFu, t.c_str(), d.c_str(), RCError::PAUSE, true, false, "", 0,
            false);
}

}  // namespace

void SerialControlHandler::teachReadThread() {
    if (!openPendantLink()) return;
    while (!stop.load()) {
        const bool enabled = pendantPass();
        // pendantPass returns whether the pendant is enabled, and that picks the wait before the
        // next pass. A pause returning false ends the thread.
        if (!pause(enabled ? timing.pendant_pass : timing.pendant_disabled_pass)) break;
    }
}

bool SerialControlHandler::openPendantLink() {
    if (teach_pendant_port.empty()) {
        logInfo("teach pendant link: no serial port configured, not started");
        return false;
    }
    const int fd = ::open(teach_pendant_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Without hardware a port that cannot be opened is expected, so the thread ends with no
        // error raised.
        if (GlobalValue::s_use_hardware.load())
            raisePendantError(kErrPendantPortOpen, "Serial port open error", "Teach pendant serial port open error");
        return false;
    }
    termios options{};
    serialSetup(fd, options, kPendantBaud);
    pendant_fd.store(fd);
    return true;
}

// Shifts the remaining bytes down within the same buffer, so a pointer to its start stays valid
// and then shows the next frame. handlePendantFrame relies on this in its release loop.
void SerialControlHandler::dropPendant(std::size_t count) {
    const std::size_t fill = static_cast<std::size_t>(pendant_fill);
    if (count > fill) count = fill;
    std::memmove(pendant_buffer.get(), pendant_buffer.get() + count, fill - count);
    std::memset(pendant_buffer.get() + fill - count, 0, count);
    pendant_fill = static_cast<int>(fill - count);
}

bool SerialControlHandler::pendantFrameAt(std::size_t pos) const {
    const std::uint8_t* b = pendant_buffer.get() + pos;
    // The length test comes first and short-circuits, so no byte beyond the filled part is
    // examined. The state and key bytes are left for handlePendantFrame to judge.
    return pos + kPendantFrame <= static_cast<std::size_t>(pendant_fill) && b[0] == kStart0 && b[1] == kStart1 &&
           b[2] == kStart2 && b[5] == kEnd;
}

bool SerialControlHandler::pendantPass() {
    // 1. to 3.
    const int fd = pendant_fd.load();
    const int free = static_cast<int>(kBufferSize) - pendant_fill;
    ssize_t n = 0;
    // The line is read even while the pendant is disabled. The bytes are then discarded below, so
    // keys pressed in that time do not move the arm once it is enabled.
    if (fd >= 0 && free > 0) n = ::read(fd, pendant_buffer.get() + pendant_fill, static_cast<std::size_t>(free));
    if (!GlobalValue::s_teach_pendant_enable.load()) {
        std::memset(pendant_buffer.get(), 0, kBufferSize);
        pendant_fill = 0;
        return false;
    }
    // An empty or failed read gives 0 or -1 and leaves the fill unchanged.
    if (n > 0) pendant_fill += static_cast<int>(n);

    // 4.
    if (pendant_fill > static_cast<int>(kPendantFrame) - 1) {
        bool found = true;
        // Drops one byte at a time until a frame stands at the front. With two stray bytes before
        // a six-byte frame, two drops reach it. If fewer than six bytes remain, they are kept,
        // since they may begin a frame that the next read completes.
        while (!pendantFrameAt(0)) {
            dropPendant(1);
            if (pendant_fill <= static_cast<int>(kPendantFrame) - 1) {
                found = false;
                break;
            }
            pause(timing.resync_pause);
        }
        if (found) handlePendantFrame();
    }

    // 5. to 6.
    pendantHoldTiming();
    return true;
}

// Expects a whole frame at the front of the buffer. Each path removes at least that frame,
// otherwise the next pass would handle the same key event again.
void SerialControlHandler::handlePendantFrame() {
    const std::uint8_t* b = pendant_buffer.get();
    const std::uint8_t state = b[kStateByte];
    if (state == kPressed) {
        release_handled = false;
        const int k = keyIndex(b[kKeyByte]);
        if (k >= kJogKeys) {
            // Any value other than Cartesian switches to Cartesian, so 1 becomes 2, while 2 or an
            // unset 0 becomes 1.
            GlobalValue::s_jog_type.store(GlobalValue::s_jog_type.load() == kJogCartesian ? kJogJoint : kJogCartesian);
            hold = true;
        } else if (k >= 0) {
            // Jogging needs the enabled state; in other states the key press raises an error and
            // no task is submitted. An unknown key, index -1, reaches neither branch and is simply
            // dropped.
            if (GlobalValue::s_state_robot.load() == robot_state::kEnable)
                teachPdJogTask((k % 2 == 1) ? 1 : -1, k / 2);
            else
                raisePendantError(kErrJogNotEnabled, "Manual movement is not allowed", "Robot is not enabled");
        }
        dropPendant(kPendantFrame);
        return;
    }
    if (state == kReleased) {
        // Only the first release after a press submits a stop. The flag is cleared by the next
        // press, so repeated release frames do not queue more stop tasks.
        if (!release_handled) {
            teachPdStopTask();
            release_handled = true;
        }
        // Clears a run of buffered releases in one pass and ends at the first frame that is
        // something else. With 12 waiting, 10 go now and the other two are left for later passes,
        // which submit no second stop.
        for (int i = 0; i < kMaxReleaseRun && pendantFrameAt(0) && b[kStateByte] == kReleased; ++i) {
            dropPendant(kPendantFrame);
            pause(timing.resync_pause);
        }
        hold = false;
        hold_count = 0;
        return;
    }
    // Neither pressed nor released: not a key event; dropping it keeps the
    // frames behind it moving.
    dropPendant(kPendantFrame);
}

void SerialControlHandler::pendantHoldTiming() {
    if (hold) {
        ++hold_count;
        // The count keeps rising past 50, so a key already held that long sets the indication as
        // soon as the robot state becomes powered off.
        if (hold_count >= kHoldPasses && GlobalValue::s_state_robot.load() == robot_state::kPoweroff)
            SerialLinkValues::s_pendant_calib.store(true);
    } else {
        hold_count = 0;
    }
    if (SerialLinkValues::s_pendant_calib.load()) {
        // This test comes after the setting above, so the clearing wins within a pass. Starting
        // from duration 1, ten passes raise it to 11 and the eleventh clears the flag. Releasing
        // the key does not shorten this, and ending the hold means a new key press is needed to
        // start another.
        if (duration > kCalibPasses) {
            SerialLinkValues::s_pendant_calib.store(false);
            duration = 1;
            hold = false;
            hold_count = 0;
        } else {
            ++duration;
        }
    }
}

// Copies the jog settings into the task when the key is pressed. Any direction other than -1
// counts as positive.
void SerialControlHandler::teachPdJogTask(int direction, int axis) {
    auto task = std::make_shared<MoveJogTask>();
    task->jog_direction = direction == -1 ? -1 : 1;
    task->jog_type = GlobalValue::s_jog_type.load() == kJogCartesian ? MoveJogTask::kCartesianJog
                                                                     : MoveJogTask::kJointJog;
    task->axis_num = axis;
    // The arm cycle's copy in its live record (the published "jog_speed" a
    // publication earlier).
    task->vel = relaxedLoad(statusReal(GlobalValue::s_data_robot, StatusField::JogSpeed));
    const int coordinate = GlobalValue::s_jog_coordinate.load();
    // A coordinate outside 1 to kMaxJogCoordinate falls back to 0 instead of reaching the task.
    task->jog_coordinate = (coordinate >= 1 && coordinate <= MoveJogTask::kMaxJogCoordinate) ? coordinate : 0;
    task->use_step = GlobalValue::s_use_step.load();
    task->step_jointValue = GlobalValue::s_step_joint_value.load();
    task->step_cartvalue = GlobalValue::s_step_car_value.load();
    submit(task, Task::TeachPendant);
}

// Submitted without checking whether a jog is running, so a release after a refused press or a
// jog-type key also sends a stop.
void SerialControlHandler::teachPdStopTask() { submit(std::make_shared<StopManualMoveTask>(), Task::TeachPendant); }

}  // namespace rc::control
