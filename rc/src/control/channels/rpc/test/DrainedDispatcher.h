#pragma once
// A real dispatcher whose one handler the test drains on a thread of its
// own: every task of the listed types is kept, given to the test's hook (to
// write the results a calculation would, or to run the task itself) and
// ended with the state the test chose, unless the hook ended it. Registered
// as the service's dispatcher for the object's lifetime; the robot reads
// as enabled and safe to the admission rules, so moves pass.
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "control/task/BaseHandler.h"
#include "control/task/RobotService.h"
#include "control/task/TaskDispatcher.h"

namespace rc::rpc::test {

class DrainedDispatcher {
public:
    using Hook = std::function<void(rc::control::Task&)>;

    explicit DrainedDispatcher(std::initializer_list<std::pair<int, int>> types)
        : queue_(std::make_shared<Queue>(types)) {
        rc::control::TaskDispatcher::setAdmissionInputsReader(&enabled);
        dispatcher_ = std::make_shared<rc::control::TaskDispatcher>();
        dispatcher_->addHandler(queue_);
        activated_ = dispatcher_->activate();
        rc::control::RobotService::registerTaskDispatcher(dispatcher_);
        drainer_ = std::thread([this] { drain(); });
    }
    ~DrainedDispatcher() {
        stop_ = true;
        drainer_.join();
        rc::control::RobotService::registerTaskDispatcher(nullptr);
        dispatcher_->deactivate();
        rc::control::TaskDispatcher::setAdmissionInputsReader(nullptr);
    }
    DrainedDispatcher(const DrainedDispatcher&) = delete;
    DrainedDispatcher& operator=(const DrainedDispatcher&) = delete;

    bool activated() const { return activated_; }
    void endWith(rc::control::Task::StateTask state) { endState_ = state; }
    void setHook(Hook hook) {
        std::lock_guard<std::mutex> lock(mu_);
        hook_ = std::move(hook);
    }
    // The tasks taken since the last call, in submission order.
    std::vector<std::shared_ptr<rc::control::Task>> takeAll() {
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::shared_ptr<rc::control::Task>> out;
        out.swap(taken_);
        return out;
    }

private:
    class Queue : public rc::control::BaseHandler {
    public:
        explicit Queue(std::initializer_list<std::pair<int, int>> types) {
            for (const auto& t : types) registerType(t.first, t.second);
        }
        bool take(std::shared_ptr<rc::control::Task>& out) { return takeTask(out); }
    };

    static rc::control::AdmissionInputs enabled() {
        rc::control::AdmissionInputs in;
        in.robotState = 6;
        in.safetyState = 5;
        in.publishedSafetyState = 5;
        return in;
    }

    void drain() {
        while (!stop_) {
            std::shared_ptr<rc::control::Task> t;
            if (!queue_->take(t)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                if (hook_) hook_(*t);
                taken_.push_back(t);
            }
            if (!t->isEnded()) t->setToEnd(endState_.load());
        }
    }

    std::shared_ptr<Queue> queue_;
    std::shared_ptr<rc::control::TaskDispatcher> dispatcher_;
    bool activated_ = false;
    std::thread drainer_;
    std::atomic<bool> stop_{false};
    std::atomic<rc::control::Task::StateTask> endState_{rc::control::Task::Finished};
    std::mutex mu_;
    Hook hook_;
    std::vector<std::shared_ptr<rc::control::Task>> taken_;
};

}  // namespace rc::rpc::test
