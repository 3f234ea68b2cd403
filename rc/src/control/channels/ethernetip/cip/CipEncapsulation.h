#pragma once
// The CIP stack's encapsulation on the wire: TCP 44818 (sessions and their
// explicit messages) and UDP 44818 (ListIdentity, also broadcast;
// ListServices; ListInterfaces) on the configured interface's address.
//
// TCP, per connection (a session once registered):
//   | command            | answer                                                     |
//   |--------------------|------------------------------------------------------------|
//   | NOP                | none                                                       |
//   | ListIdentity, ListServices, ListInterfaces | the item, with or without a session |
//   | RegisterSession    | version 1, options 0: a new handle; another version: 0x69; |
//   |                    | a second one on the connection: 0x01                       |
//   | UnRegisterSession  | none; the connection is closed                             |
//   | SendRRData         | the message router's reply (CipExplicit) in an unconnected |
//   |                    | data item; without this connection's session: 0x64        |
//   | SendUnitData       | none (no connected explicit messages are served); without  |
//   |                    | this connection's session: 0x64                            |
//   | any other          | status 0x01                                                |
// A length over v::enip::kMaxData is answered with 0x65 and closes the
// connection; RegisterSession data other than 4 bytes, and SendRRData data
// that are not a null address and an unconnected data item, are answered
// with 0x03 and close it; a packet with options other than 0 is dropped.
// Only that connection is affected. A close with a reason (these, a failed
// send or receive, inactivity, a place taken) is logged naming its peer and
// its reason, at most one line a second with the count of closes since the
// last one: a peer reconnecting fast pushes no older lines out of the
// bounded process log.
//
// Bounds: at most kMaxSessions connections. With all taken, a newcomer takes
// the place of a peer that has hung up and is owed no answer
// (base/ConnectionSlots' peerHungUp: a peer that half-closed keeps its place
// until its requests are answered), else of the peer silent longest once
// silent for ConnectionSlots::kEvictSilence, else the least recently heard
// place of the address holding the most, if that holds at least two more
// than the newcomer's address (so busy addresses end up with about equal
// shares; the taken place's close is logged with its reason); else it is
// refused, a log line naming its peer, at most one a second: its first
// request is answered with status 0x02 (no resources for it) and the
// connection closed (a NOP, or nothing within 1 s, closes it without an
// answer); with kMaxRefused refused ones waiting, it is closed at accept.
// Each connection's receive
// buffer holds one packet, its send buffer two replies (no more requests
// are read from it while they wait); a connection silent for the
// inactivity limit (120 s, the protocol's default) is closed. A UDP
// datagram that is not exactly one packet is dropped, and so is one that is
// itself an answer (a status other than 0, or a list command with data); a
// UDP answer goes only within UdpAnswerBudget's bounds (to one address and
// to all, each second), what is held back logged at most one line a
// second with its count; a broadcast
// ListIdentity is answered after a random delay up to the request's
// maximum (its sender context's first 16 bits in ms: 0 means 2000, less
// than 500 is 500), at most kMaxDelayed waiting (with all places taken, one
// due sooner takes the place of the answer due last); a broadcast of
// another command is not answered.
//
// Thread: the network-handler thread only (open, each pass, close); every
// socket is non-blocking and each pass polls them without waiting. Buffers
// are static: nothing is allocated per packet.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace rc::control::cip {

constexpr std::size_t kMaxSessions = 16;
constexpr std::size_t kMaxDelayed = 8;
constexpr std::size_t kMaxRefused = 4;
constexpr std::chrono::milliseconds kInactivityLimit{120000};

// Opens TCP and UDP 44818 on `ip` (host order) and the broadcast port of
// its interface. 0, or -1 (logged) when a port cannot be opened; nothing
// stays open then.
int encapsulationOpen(std::uint32_t ip, std::uint32_t netmask);
// One pass: accepts, reads and answers what is there. Nothing when closed.
void encapsulationProcessOnce();
// Closes every socket; safe when closed.
void encapsulationClose();

// Tests: the inactivity limit from the next open on.
void setEncapsulationInactivityLimit(std::chrono::milliseconds limit);

}  // namespace rc::control::cip
