#include "control/task/mode/SwitchControlModeTask.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include "control/base/GlobalValue.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/InfoRecord.h"
#include "control/model/RobotModel.h"
#include "control/model/StatusSnapshot.h"
#include "control/task/mode/ModeTaskSupport.h"

namespace rc::control {

namespace {

constexpr std::size_t kDescribeSize = 64;
// The saver also looks on its own this often, so that a wake-up lost
// between its check and its wait delays a save by at most this much.
constexpr auto kSaverPoll = std::chrono::seconds(1);

// The saver of the run-time record. Requests are counted: `asked` grows on
// the arm cycle's thread (one atomic add, then a notify without the lock),
// `done` on the saver's thread after each write.
class InfoRecordSaver {
public:
    static InfoRecordSaver& instance() {
        static InfoRecordSaver* saver = new InfoRecordSaver();  // lives until the process ends
        return *saver;
    }

    void ask() {
        asked_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
    }

    void flush() {
        const std::uint64_t target = asked_.load(std::memory_order_acquire);
        std::unique_lock<std::mutex> lock(mu_);
        saved_.wait(lock, [&] { return done_ >= target; });
    }

private:
    // The saver ends with the process, before the objects a save reaches
    // (the error queue, the loggers) are destroyed: they were made before
    // it, so its exit handler runs before their destructors. A save asked
    // for until then is written.
    InfoRecordSaver() : thread_([this] { loop(); }) {
        std::atexit([] { instance().end(); });
    }

    void end() {
        // A forked child's copy has no saver thread to end.
        if (::getpid() != owner_) return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ending_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    }

    void loop() {
        pthread_setname_np(pthread_self(), "info_saver");
        for (;;) {
            std::uint64_t target = 0;
            {
                std::unique_lock<std::mutex> lock(mu_);
                wake_.wait_for(lock, kSaverPoll,
                               [&] { return ending_ || asked_.load(std::memory_order_acquire) > done_; });
                target = asked_.load(std::memory_order_acquire);
                if (target <= done_) {
                    if (ending_) return;
                    continue;
                }
            }
            save();
            {
                std::lock_guard<std::mutex> lock(mu_);
                done_ = target;
            }
            saved_.notify_all();
        }
    }

    // The record takes the control mode as it is now; the save's result is
    // not examined (the record reports its own file errors).
    static void save() {
        std::shared_ptr<FileSystem> fs = FileSystem::getInstance();
        std::shared_ptr<InfoRecord> record = fs ? fs->getInfoRecord() : nullptr;
        if (!record) return;
        record->setRobotControlMode(GlobalValue::s_control_mode.load());
        record->saveToFile((fs->getUtilPath() + "/info.json").c_str());
    }

    std::atomic<std::uint64_t> asked_{0};
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable saved_;
    std::uint64_t done_ = 0;  // under mu_
    bool ending_ = false;     // under mu_
    const pid_t owner_ = ::getpid();
    std::thread thread_;      // last: it starts once the members above are made
};

}  // namespace

SwitchControlModeTask::SwitchControlModeTask() { (void)InfoRecordSaver::instance(); }

SwitchControlModeTask::SwitchControlModeTask(const SwitchControlModeTask& other) : TaskCopy(other), mode(other.mode) {
    (void)InfoRecordSaver::instance();
}

std::string SwitchControlModeTask::getDescribe() {
    char text[kDescribeSize];
    std::snprintf(text, sizeof text, "SwitchControlModeTask:mode:%d ", static_cast<int>(mode));
    return text;
}

void SwitchControlModeTask::fromString(const std::string& text) {
    const RequestHeader header = parseRequestHeader(text);
    const int value = ModeTaskSupport::integerMode(text);
    applyRequestHeader(header);
    mode = value;
}

void SwitchControlModeTask::run(void*) {
    if (mode == 0) {
        GlobalValue::s_control_mode.store(0);
    } else if (mode == 1) {
        if (RobotModel* model = GlobalValue::s_robot_model.load(std::memory_order_acquire)) {
            if (relaxedLoad(model->jogSpeed) > kControlModeJogSpeed)
                relaxedStore(model->jogSpeed, kControlModeJogSpeed);
        }
        GlobalValue::s_control_mode.store(1);
    }
    InfoRecordSaver::instance().ask();
    setToEnd(Finished);
}

void SwitchControlModeTask::flushSaves() { InfoRecordSaver::instance().flush(); }

}  // namespace rc::control
