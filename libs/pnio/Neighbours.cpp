/*
 * Finds the MAC behind an IPv4 address, either from the table's text or by asking the kernel for
 * one entry. The text path gathers bytes into lines, splits each line into fields and accepts it
 * only when every field it uses parses; the kernel path fills an ARP request and reads the answer
 * out of the same record. Both want the complete flag and a MAC that is not all zero, and both
 * write the caller's MAC only on success.
 */
#include "pnio/Neighbours.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pnio/Ipv4Text.h"

namespace v::pnio {

namespace {

// The ATF_COM flag of an entry: its MAC is known.
constexpr unsigned kFlagComplete = 0x2;

// Points into the caller's line and is not terminated, so it is valid only as long as that line.
struct Field {
    const char* at = nullptr;
    std::size_t length = 0;
};

// The line's whitespace-separated fields, at most `room`; how many there are
// (room + 1 for more).
std::size_t splitFields(const char* line, std::size_t length, Field* fields, std::size_t room) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < length) {
        while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == length) break;
        const std::size_t start = i;
        while (i < length && line[i] != ' ' && line[i] != '\t') ++i;
        // Tested only once a further field has been found, so blanks after the last field do not
        // count as one too many.
        if (count == room) return room + 1;
        fields[count++] = Field{line + start, i - start};
    }
    return count;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseIp(const Field& f, std::uint32_t& ip) { return parseIpv4(f.at, f.length, ip); }

bool parseFlags(const Field& f, unsigned& flags) {
    // The prefix and one to eight digits, so the value fits 32 bits: "0x2" gives 2.
    if (f.length < 3 || f.length > 10 || f.at[0] != '0' || (f.at[1] != 'x' && f.at[1] != 'X')) return false;
    unsigned value = 0;
    for (std::size_t i = 2; i < f.length; ++i) {
        const int d = hexDigit(f.at[i]);
        if (d < 0) return false;
        value = value << 4 | static_cast<unsigned>(d);
    }
    flags = value;
    return true;
}

bool parseMac(const Field& f, MacAddress& mac) {
    // Six pairs and five colons make 17 characters; pair k starts at 3k, so the last one is at 15
    // and 16. On false, mac may already hold the first octets.
    if (f.length != 17) return false;
    for (std::size_t k = 0; k < 6; ++k) {
        const int high = hexDigit(f.at[k * 3]);
        const int low = hexDigit(f.at[k * 3 + 1]);
        if (high < 0 || low < 0 || (k < 5 && f.at[k * 3 + 2] != ':')) return false;
        mac[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

bool parseNeighbour(const char* line, std::size_t length, Neighbour& out) {
    // Cleared first, so nothing of an earlier entry stays; on false some fields may be filled all
    // the same.
    out = Neighbour{};
    if (line == nullptr || length > Neighbour::kMaxLine) return false;
    // IP address, HW type, flags, HW address, mask, device.
    Field fields[6];
    // The heading has more than six words and fails here.
    if (splitFields(line, length, fields, 6) != 6) return false;
    unsigned flags = 0;
    if (!parseIp(fields[0], out.ip) || !parseFlags(fields[2], flags) || !parseMac(fields[3], out.mac)) return false;
    // At most 15 characters, which leaves room for the terminator.
    if (fields[5].length == 0 || fields[5].length >= sizeof out.device) return false;
    std::memcpy(out.device, fields[5].at, fields[5].length);
    out.device[fields[5].length] = '\0';
    out.resolved = (flags & kFlagComplete) != 0 && out.mac != MacAddress{};
    return true;
}

bool neighbourMac(std::uint32_t ipHostOrder, const char* interfaceName, MacAddress& mac, const char* table) {
    if (interfaceName == nullptr || table == nullptr) return false;
    const int fd = ::open(table, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[4096];
    char line[Neighbour::kMaxLine + 1];
    std::size_t lineLength = 0;
    bool tooLong = false;
    bool found = false;
    // Ends one line: tests it, then resets the line state whatever the result, so the next line
    // starts empty.
    const auto take = [&] {
        Neighbour n;
        if (!tooLong && parseNeighbour(line, lineLength, n) && n.resolved && n.ip == ipHostOrder &&
            std::strcmp(n.device, interfaceName) == 0) {
            mac = n.mac;
            found = true;
        }
        lineLength = 0;
        tooLong = false;
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // line, lineLength and tooLong live outside the read loop, so an entry cut by the end of a
        // chunk goes on in the next one.
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (chunk[i] == '\n') {
                take();
            } else if (lineLength < Neighbour::kMaxLine) {
                line[lineLength++] = chunk[i];
            } else {
                // The rest of the line is skipped up to its end, and take() then refuses it
                // instead of parsing the part that was kept.
                tooLong = true;
            }
        }
        if (found) break;
    }
    // A last line without a line end is still an entry.
    if (!found && lineLength > 0) take();
    ::close(fd);
    return found;
}

bool lookUpNeighbour(int ipv4Socket, std::uint32_t ipHostOrder, const char* interfaceName, MacAddress& mac) {
    if (ipv4Socket < 0 || interfaceName == nullptr) return false;
    const std::size_t nameLength = std::strlen(interfaceName);
    if (nameLength == 0 || nameLength >= sizeof(arpreq{}.arp_dev)) return false;
    arpreq request{};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipHostOrder);
    // arp_pa is a generic sockaddr; copying the bytes fills it without a cast between the two
    // address types.
    std::memcpy(&request.arp_pa, &address, sizeof address);
    request.arp_ha.sa_family = ARPHRD_ETHER;
    // The terminator comes from the zeroed request, which is why the length check above keeps one
    // byte free.
    std::memcpy(request.arp_dev, interfaceName, nameLength);
    if (::ioctl(ipv4Socket, SIOCGARP, &request) != 0) return false;
    // The kernel's own flags, as the table's text prints them.
    if ((static_cast<unsigned>(request.arp_flags) & kFlagComplete) == 0) return false;
    MacAddress found{};
    std::memcpy(found.data(), request.arp_ha.sa_data, found.size());
    if (found == MacAddress{}) return false;
    mac = found;
    return true;
}

}  // namespace v::pnio
