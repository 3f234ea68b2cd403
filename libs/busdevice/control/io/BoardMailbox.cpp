/*
 * Guards each mailbox transfer with the reachability check, hands it to SdoTransfer and passes the
 * result code back unchanged; also splits version words into bytes.
 */
#include "busdevice/control/io/BoardMailbox.h"

#include "busdevice/control/SdoTransfer.h"
#include "busdevice/control/VersionWord.h"

namespace v::busdevice {

int BoardMailbox::download(EcSlave* slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value) {
    if (!reachable(slave)) return 0;
    return SdoTransfer::download(*slave, index, subIndex, value);
}

int BoardMailbox::upload(EcSlave* slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) {
    if (!reachable(slave)) return 0;
    return SdoTransfer::upload(*slave, index, subIndex, value);
}

// Stores raw numbers, not digit characters, and no terminator: 0x0823 gives the bytes 1, 2, 3.
void BoardMailbox::unpackVersion(std::uint32_t word, char* version) {
    version[0] = static_cast<char>(VersionWord::majorOf(word));
    version[1] = static_cast<char>(VersionWord::minorOf(word));
    version[2] = static_cast<char>(VersionWord::patchOf(word));
}

}  // namespace v::busdevice
