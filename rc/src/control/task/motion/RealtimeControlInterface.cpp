#include "control/task/motion/RealtimeControlInterface.h"

#include <cstring>
#include <limits>
#include <string>

#include "control/base/LanguageTable.h"

namespace rc::control {

namespace {

// The translation of `key` into a fixed text field, cut to fit.
template <std::size_t N>
void translateInto(char (&field)[N], const char* key) {
    const std::string text = LanguageTable::translate(key);
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace

// The texts are translated here, on the start-up thread: the translation
// table allocates and locks, and the errors are raised inside the cycle.
RealtimeControlInterface::RealtimeControlInterface() {
    translateInto(title_, "Realtime control error");
    translateInto(lostDetail_, "Realtime communication lost");
}

void RealtimeControlInterface::setRtControlData(const RealtimeControlData& data) {
    data_ = data;
    fresh_ = data.status;
}

int RealtimeControlInterface::communicationMonitor() {
    const double limit = param_.com_lost_time;
    if (limit > 0.0 && communicationTime() >= limit - kTimeTolerance) {
        return raiseStreamError(lostDetail_, false);
    }
    if (silentTicks_ < std::numeric_limits<std::uint32_t>::max()) ++silentTicks_;
    if (fresh_) silentTicks_ = 0;
    return 0;
}

int RealtimeControlInterface::raiseStreamError(const char* detail, bool archive) const {
    const RCError error(0, kErrorCategory, kErrorNumber, title_, detail, RCError::STOP, true, archive, "", 0, true);
    return static_cast<int>(error.code);
}

}  // namespace rc::control
