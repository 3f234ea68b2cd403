#include "control/channels/modbus/master/MbMasterNodeFun.h"

#include <algorithm>

#include "control/channels/modbus/kit/MbusMasterFunctions.h"

namespace rc::control {

using Lock = std::lock_guard<std::recursive_mutex>;

MbMasterNodeFun::~MbMasterNodeFun() = default;

std::string MbMasterNodeFun::getName() const {
    Lock lock(mutex_);
    return name_;
}

void MbMasterNodeFun::setName(const std::string& name) {
    Lock lock(mutex_);
    name_ = name;
}

std::string MbMasterNodeFun::getip() const {
    Lock lock(mutex_);
    return ip_;
}

void MbMasterNodeFun::setIp(const std::string& ip) {
    Lock lock(mutex_);
    ip_ = ip;
}

MbMasterNodeFun::SignalPtr MbMasterNodeFun::findIn(const SignalList& list, const std::string& name) {
    for (const auto& entry : list)
        if (entry.first == name) return entry.second;
    return nullptr;
}

void MbMasterNodeFun::add_signal(std::int32_t slave, std::int32_t addr, std::int32_t type, const std::string& name) {
    Lock lock(mutex_);
    if (findIn(signals_, name)) return;
    auto s = std::make_shared<MasterSignal>();
    s->slave = slave;
    s->addr = addr;
    s->type = type;
    signals_.emplace_back(name, std::move(s));
}

void MbMasterNodeFun::update_signal(std::int32_t slave, std::int32_t addr, std::int32_t type,
                                    const std::string& name) {
    Lock lock(mutex_);
    if (SignalPtr s = findIn(signals_, name)) {
        s->slave = slave;
        s->addr = addr;
        s->type = type;
    }
}

void MbMasterNodeFun::delete_signal(const std::string& name) {
    Lock lock(mutex_);
    auto it = std::find_if(signals_.begin(), signals_.end(), [&](const auto& e) { return e.first == name; });
    if (it != signals_.end()) signals_.erase(it);
}

void MbMasterNodeFun::delete_all() {
    Lock lock(mutex_);
    signals_.clear();
}

bool MbMasterNodeFun::is_empty() const {
    Lock lock(mutex_);
    return signals_.empty();
}

MbMasterNodeFun::SignalPtr MbMasterNodeFun::find_signal_name(const std::string& name) const {
    Lock lock(mutex_);
    return findIn(signals_, name);
}

MbMasterNodeFun::SignalPtr MbMasterNodeFun::find_signal_name_copy(const std::string& name) const {
    Lock lock(mutex_);
    return findIn(signals_copy_, name);
}

std::int32_t MbMasterNodeFun::get_signal_status(const std::string& name) const {
    Lock lock(mutex_);
    const SignalPtr s = findIn(signals_, name);
    return s ? s->value.load() : kNoValue;
}

std::int32_t MbMasterNodeFun::get_signal_type(const std::string& name) const {
    Lock lock(mutex_);
    const SignalPtr s = findIn(signals_, name);
    return s ? s->type : 0;
}

void MbMasterNodeFun::set_write_flag(const std::string& name, std::int16_t value) {
    Lock lock(mutex_);
    const SignalPtr s = findIn(signals_, name);
    if (!s) return;
    s->operation = 1;
    s->count = 1;
    s->write_unit = kOwnUnit;
    s->write_value = value;
    ++s->request;
}

void MbMasterNodeFun::set_write_flag(const std::string& name, std::uint32_t n, const std::int16_t* states,
                                     std::int32_t unit) {
    Lock lock(mutex_);
    const SignalPtr s = findIn(signals_, name);
    if (!s || states == nullptr) return;
    const std::uint32_t count = std::min(n, kMaxWriteItems);
    s->operation = 1;
    s->count = static_cast<std::int32_t>(count);
    s->write_unit = unit;
    for (std::uint32_t i = 0; i < count; ++i) s->coils[i] = states[i];
    if (count == 1) s->write_value = states[0];
    ++s->request;
}

void MbMasterNodeFun::set_write_flag(const std::string& name, std::uint32_t n, const std::int32_t* values,
                                     std::int32_t unit) {
    Lock lock(mutex_);
    const SignalPtr s = findIn(signals_, name);
    if (!s || values == nullptr) return;
    const std::uint32_t count = std::min(n, kMaxWriteItems);
    s->operation = 1;
    s->count = static_cast<std::int32_t>(count);
    s->write_unit = unit;
    for (std::uint32_t i = 0; i < count; ++i) s->registers[i] = static_cast<std::int16_t>(values[i] & 0xFFFF);
    if (count == 1) s->write_value = static_cast<std::int16_t>(values[0] & 0xFFFF);
    ++s->request;
}

void MbMasterNodeFun::clearRequest(MasterSignal& s) {
    s.operation = 0;
    s.count = 1;
    s.write_unit = kOwnUnit;
    s.write_value = 0;
    s.coils.fill(0);
    s.registers.fill(0);
}

void MbMasterNodeFun::clear_operation_flag(const std::string& name) {
    Lock lock(mutex_);
    if (SignalPtr s = findIn(signals_, name)) clearRequest(*s);
}

void MbMasterNodeFun::clear_sent_request(const std::string& name, std::uint32_t sent) {
    Lock lock(mutex_);
    SignalPtr s = findIn(signals_, name);
    if (!s) s = findIn(signals_copy_, name);
    if (s && s->request == sent) clearRequest(*s);
}

void MbMasterNodeFun::set_signal_update_freqency(const std::string& name, std::int32_t frequence) {
    if (frequence < kMinFrequence || frequence > kMaxFrequence) return;
    Lock lock(mutex_);
    if (SignalPtr s = findIn(signals_, name)) {
        s->frequence = frequence;
        s->countdown = reloadCount(frequence);
    }
}

MbMasterNodeFun::SignalList MbMasterNodeFun::getMasterSignal() const {
    Lock lock(mutex_);
    return signals_;
}

std::size_t MbMasterNodeFun::signalCount() const {
    Lock lock(mutex_);
    return signals_.size();
}

std::vector<MbMasterNodeFun::SignalView> MbMasterNodeFun::signalViews() const {
    Lock lock(mutex_);
    std::vector<SignalView> views;
    views.reserve(signals_.size());
    for (const auto& [name, s] : signals_)
        views.push_back(SignalView{name, s->addr, s->slave, s->type, s->frequence.load(), s->value.load()});
    return views;
}

void MbMasterNodeFun::refreshCopy() {
    Lock lock(mutex_);
    signals_copy_ = signals_;
}

MbMasterNodeFun::SignalList MbMasterNodeFun::copyList() const {
    Lock lock(mutex_);
    return signals_copy_;
}

std::vector<std::string> MbMasterNodeFun::pendingWrites() const {
    Lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, s] : signals_copy_)
        if (s->operation == 1) names.push_back(name);
    return names;
}

void MbMasterNodeFun::forgetValues() {
    Lock lock(mutex_);
    for (const auto& entry : signals_) entry.second->value = kNoValue;
}

int MbMasterNodeFun::update_signal_status(const std::string& name) {
    SignalPtr s;
    std::int32_t slave = 0, addr = 0, type = 0;
    {
        Lock lock(mutex_);
        s = findIn(signals_copy_, name);
        if (!s) return kNoValue;
        slave = s->slave;
        addr = s->addr;
        type = s->type;
    }
    MbusMasterFunctions* kit = protocol.get();
    int bit = 0;
    short word = 0;
    int result = kNoValue;
    if (kit != nullptr) {
        switch (type) {
            case kDiscreteInput: result = kit->readInputDiscretes(slave, addr, &bit, 1); break;
            case kCoil: result = kit->readCoils(slave, addr, &bit, 1); break;
            case kInputRegister: result = kit->readInputRegisters(slave, addr, &word, 1); break;
            case kHoldingRegister: result = kit->readMultipleRegisters(slave, addr, &word, 1); break;
            default: break;
        }
    }
    Lock lock(mutex_);
    if (result == MbusMasterFunctions::kOk) {
        s->value = (type == kDiscreteInput || type == kCoil) ? (bit != 0 ? 1 : 0) : static_cast<std::int16_t>(word);
    } else {
        s->value = kNoValue;
    }
    return result;
}

int MbMasterNodeFun::write(const std::string& name, std::uint32_t* sent) {
    // The request is copied whole under the mutex, so it is never sent half
    // stored, and the exchange runs without it.
    MasterSignal request;
    {
        Lock lock(mutex_);
        const SignalPtr s = findIn(signals_, name);
        if (!s || s->operation != 1) return kNothingSent;
        if (sent != nullptr) *sent = s->request;
        if (s->type != kCoil && s->type != kHoldingRegister) return kNothingSent;
        request.slave = s->write_unit >= 0 ? s->write_unit : s->slave;
        request.addr = s->addr;
        request.type = s->type;
        request.count = s->count;
        request.write_value = s->write_value;
        request.coils = s->coils;
        request.registers = s->registers;
    }
    MbusMasterFunctions* kit = protocol.get();
    if (kit == nullptr) return kNothingSent;
    if (request.type == kCoil) {
        if (request.count <= 1) return kit->writeCoil(request.slave, request.addr, request.write_value);
        return kit->forceMultipleCoils(request.slave, request.addr, request.coils.data(), request.count);
    }
    if (request.count <= 1) return kit->writeSingleRegister(request.slave, request.addr, request.write_value);
    return kit->writeMultipleRegisters(request.slave, request.addr, request.registers.data(), request.count);
}

int MbMasterNodeFun::do_handle(const std::string& name, std::uint32_t* sent) { return write(name, sent); }

}  // namespace rc::control
