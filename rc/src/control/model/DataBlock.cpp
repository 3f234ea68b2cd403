#include "control/model/DataBlock.h"

#include <cstring>

#include "control/base/values/RuntimeValues.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

// The working copy lives with its type: the process-wide values below the
// model only declare it.
DataBlock RuntimeValues::s_data_robot;

DataBlock StatusSnapshot::s_data_block;
std::mutex StatusSnapshot::s_data_mutex;
std::array<std::uint8_t, 8> StatusSnapshot::s_fun_digital_output{};

DataBlock::DataBlock() : DataBlockPrefix() {
    handTeachParams.fill(kDefaultHandTeachParam);
    port2001Frequency = kDefaultPort2001Frequency;
}

void DataBlock::setName(char (&field)[kNameSize], const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    const std::size_t n = strnlen(name, kNameSize - 1);
    std::memcpy(field, name, n);
    field[n] = '\0';
}

}  // namespace rc::control
