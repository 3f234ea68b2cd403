/*
 * Holds the storage of the process-wide cycle records and the snapshot's mutex, with the record's
 * start values and its bounded text copies.
 */
#include "control/model/DataBlock.h"

#include <cstring>
#include <ostream>

#include "common/StringUtil.h"
#include "control/base/values/RuntimeValues.h"
#include "control/model/StatusSnapshot.h"

namespace rc::control {

// The working copy lives with its type: the process-wide values below the
// model only declare it.
DataBlock RuntimeValues::s_data_robot;

DataBlock StatusSnapshot::s_data_block;
std::mutex StatusSnapshot::s_data_mutex;
std::array<std::uint8_t, 8> StatusSnapshot::s_fun_digital_output{};

// The explicit DataBlockPrefix() zeroes the block, whose fields have no initialisers of their own.
DataBlock::DataBlock() : DataBlockPrefix() {
    handTeachParams.fill(kDefaultHandTeachParam);
    port2001Frequency = kDefaultPort2001Frequency;
}

StatusText& StatusText::operator=(std::string_view text) {
    const std::size_t n = v::common::StringUtil::utf8Cut(text, kCapacity);
    std::memcpy(bytes_.data(), text.data(), n);
    // Bytes past the length keep older text and no NUL is added, so readers must go through
    // view().
    length_ = n;
    return *this;
}

std::ostream& operator<<(std::ostream& out, const StatusText& text) { return out << text.view(); }

void DataBlock::setName(char (&field)[kNameSize], const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    const std::size_t n = strnlen(name, kNameSize - 1);
    std::memcpy(field, name, n);
    field[n] = '\0';
}

}  // namespace rc::control
