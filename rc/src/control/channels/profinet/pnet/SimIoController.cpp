#include "control/channels/profinet/pnet/SimIoController.h"

#include <algorithm>
#include <cstring>

namespace rc::control::pnet {

SimIoController::SimIoController(const std::string& netif) : netif_(netif) { attach(); }

bool SimIoController::attach() {
    stack_ = pnet_find(netif_);
    return stack_ != nullptr;
}

bool SimIoController::request(Stack::Request r) { return stack_ != nullptr && stack_->queue(r); }

bool SimIoController::connect(const std::vector<Plug>& plan) {
    if (stack_ == nullptr || plan.size() > static_cast<std::size_t>(Stack::kMaxPlan)) return false;
    {
        std::lock_guard<std::mutex> lock(stack_->mutex_);
        stack_->plan_size_ = static_cast<int>(plan.size());
        for (std::size_t i = 0; i < plan.size(); ++i)
            stack_->plan_[i] = Stack::PlanEntry{plan[i].slot, plan[i].subslot, plan[i].module, plan[i].submodule};
        std::fill(std::begin(stack_->outcome_.plugResults), std::end(stack_->outcome_.plugResults), 0);
    }
    Stack::Request r;
    r.kind = Stack::RequestKind::Connect;
    return request(r);
}

bool SimIoController::release() {
    Stack::Request r;
    r.kind = Stack::RequestKind::Release;
    return request(r);
}

bool SimIoController::abort(std::uint16_t errorClass, std::uint16_t errorCode) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Abort;
    r.index = errorClass;
    r.length = errorCode;
    return request(r);
}

bool SimIoController::writeRecord(std::uint16_t slot, std::uint16_t subslot, std::uint16_t index,
                                  const std::vector<std::uint8_t>& data) {
    if (data.size() > kMaxRecordData) return false;
    Stack::Request r;
    r.kind = Stack::RequestKind::Write;
    r.slot = slot;
    r.subslot = subslot;
    r.index = index;
    r.length = static_cast<std::uint16_t>(data.size());
    if (!data.empty()) std::memcpy(r.data, data.data(), data.size());
    return request(r);
}

bool SimIoController::readRecord(std::uint16_t slot, std::uint16_t subslot, std::uint16_t index,
                                 std::uint16_t maxLength) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Read;
    r.slot = slot;
    r.subslot = subslot;
    r.index = index;
    r.length = maxLength;
    return request(r);
}

bool SimIoController::sendAlarm(std::uint16_t slot, std::uint16_t subslot, std::uint16_t alarmType) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Alarm;
    r.slot = slot;
    r.subslot = subslot;
    r.index = alarmType;
    return request(r);
}

bool SimIoController::confirmAlarm() {
    Stack::Request r;
    r.kind = Stack::RequestKind::AlarmConfirm;
    return request(r);
}

bool SimIoController::resetRequest(std::uint16_t mode) {
    Stack::Request r;
    r.kind = Stack::RequestKind::Reset;
    r.index = mode;
    return request(r);
}

bool SimIoController::signalLed(bool on) {
    Stack::Request r;
    r.kind = Stack::RequestKind::SignalLed;
    r.index = on ? 1 : 0;
    return request(r);
}

// ---- results -----------------------------------------------------------------

unsigned SimIoController::handled() const {
    return locked([this] { return stack_->outcome_.handled; }, 0u);
}
Stack::ArState SimIoController::state() const {
    return locked([this] { return stack_->ar_state_; }, Stack::ArState::None);
}
std::uint32_t SimIoController::arep() const {
    return locked([this] { return stack_->arep_; }, kNoAr);
}
int SimIoController::connectResult() const {
    return locked([this] { return stack_->outcome_.connectResult; }, -1);
}
int SimIoController::writeResult() const {
    return locked([this] { return stack_->outcome_.writeResult; }, -1);
}
int SimIoController::readResult() const {
    return locked([this] { return stack_->outcome_.readResult; }, -1);
}
unsigned SimIoController::alarmAcks() const {
    return locked([this] { return stack_->outcome_.alarmAcks; }, 0u);
}
bool SimIoController::providerRunning() const {
    return locked([this] { return stack_->provider_run_; }, false);
}

std::vector<int> SimIoController::plugResults() const {
    if (stack_ == nullptr) return {};
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    return std::vector<int>(stack_->outcome_.plugResults, stack_->outcome_.plugResults + stack_->plan_size_);
}

std::vector<std::uint8_t> SimIoController::readData() const {
    if (stack_ == nullptr) return {};
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    return std::vector<std::uint8_t>(stack_->outcome_.readData, stack_->outcome_.readData + stack_->outcome_.readLength);
}

SimIoController::Plugged SimIoController::plugged(std::uint16_t slot, std::uint16_t subslot) const {
    Plugged p;
    if (stack_ == nullptr) return p;
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    const Stack::Subslot* sub = stack_->subslotOf(slot, subslot);
    if (sub == nullptr) return p;
    p.module = stack_->slots_[slot].module;
    p.submodule = sub->submodule;
    p.direction = sub->direction;
    p.inputSize = sub->inputSize;
    p.outputSize = sub->outputSize;
    return p;
}

bool SimIoController::setOutput(std::uint16_t slot, std::uint16_t subslot, const std::vector<std::uint8_t>& data,
                                std::uint8_t iops) {
    if (stack_ == nullptr) return false;
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    const Stack::ArState s = stack_->ar_state_;
    if (s != Stack::ArState::Ready && s != Stack::ArState::Data) return false;
    Stack::Subslot* sub = stack_->subslotOf(slot, subslot);
    if (sub == nullptr || sub->outputSize == 0 || data.size() != sub->outputSize) return false;
    std::memcpy(sub->output, data.data(), data.size());
    sub->outputDelivered = true;
    sub->newData = true;
    sub->controllerIops = iops;
    return true;
}

bool SimIoController::input(std::uint16_t slot, std::uint16_t subslot, std::vector<std::uint8_t>& data,
                            std::uint8_t* iops) const {
    if (stack_ == nullptr) return false;
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    const Stack::Subslot* sub = stack_->subslotOf(slot, subslot);
    if (sub == nullptr || !sub->iopsSet || sub->direction == Direction::Output) return false;
    data.assign(sub->input, sub->input + sub->inputSize);
    if (iops != nullptr) *iops = sub->iops;
    return true;
}

int SimIoController::iops(std::uint16_t slot, std::uint16_t subslot) const {
    if (stack_ == nullptr) return -1;
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    const Stack::Subslot* sub = stack_->subslotOf(slot, subslot);
    return sub != nullptr && sub->iopsSet ? sub->iops : -1;
}

int SimIoController::iocs(std::uint16_t slot, std::uint16_t subslot) const {
    if (stack_ == nullptr) return -1;
    std::lock_guard<std::mutex> lock(stack_->mutex_);
    const Stack::Subslot* sub = stack_->subslotOf(slot, subslot);
    return sub != nullptr && sub->iocsSet ? sub->iocs : -1;
}

}  // namespace rc::control::pnet
