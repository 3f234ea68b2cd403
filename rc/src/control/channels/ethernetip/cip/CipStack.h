#pragma once
// The CIP adapter stack the EtherNet/IP side runs on: identity, assembly
// objects, I/O connection points and the class-1 connections a scanner
// opens on them. A scanner on the network reaches it through the
// encapsulation on TCP and UDP 44818 (CipEncapsulation, CipExplicit, the
// connection manager) and class-1 I/O on UDP 2222 (CipIo); in tests a
// simulated scanner (SimScanner) posts the same requests (forward open,
// cyclic O->T data with its 32-bit run/idle header, heartbeats, forward
// close) into the stack. The stack's network handler serves both, and
// produces T->O data, on the thread that calls NetworkHandlerProcessOnce. Time-outs and production are counted on the
// stack's clock: the steady clock, or a scanner's simulated time while one
// is attached.
//
// Connection rules (as a CIP target applies them):
//   - a forward open names a connection point by its kind and with or
//     without the configuration assembly; an unconfigured point refuses it;
//   - O->T data whose length differs from the consumed assembly's size is
//     dropped; data with the run bit (bit 0) clear are not copied in;
//   - a connection that has received nothing for its RPI times its
//     time-out multiplier times out (event kTimedOut) and is dropped;
//   - a pass of NetworkHandlerProcessOnce reads the clock once: what it
//     serves, times out and produces all happen at that time, however long
//     its callbacks take.
//
// On the wire (CipEncapsulation: TCP and UDP 44818, explicit messages to
// the objects of CipExplicit; CipIo: class-1 I/O on UDP 2222):
// NetworkHandlerInitialize opens the ports on the configured interface's
// address and refuses (-1) when they cannot be opened;
// NetworkHandlerProcessOnce serves them without blocking. While a
// SimScanner is attached the scanner is the stack's only peer and no port
// is opened.
//
// Threading: all stack state sits behind one mutex; the application
// callbacks run on the network-handler thread with that mutex released, so
// a callback may call back into the stack. Assembly buffers belong to the
// application; the stack writes a consumed assembly and reads a produced
// one only on the network-handler thread, inside the matching callback's
// bracket. One stack per process (as the C stack it stands for).
#include <cstddef>
#include <cstdint>
#include <string>

namespace rc::control::cip {

enum class ConnectionKind : int { kExclusiveOwner = 0, kInputOnly = 1, kListenOnly = 2 };

// Event numbers of NotifyIoConnectionEvent.
enum class IoConnectionEvent : int { kOpened = 0, kTimedOut = 1, kClosed = 2 };

// Run bit of the 32-bit run/idle header.
constexpr std::uint32_t kRunBit = 1u;
// Configuration assembly argument meaning "registered without one".
constexpr int kNoConfiguration = -1;

// What the stack calls of its application (on the network-handler thread).
class CipApplication {
public:
    virtual ~CipApplication() = default;
    virtual void HandleApplication() = 0;
    // mode 1: run (the data were copied into the assembly), 0: idle.
    virtual int AfterAssemblyDataReceived(unsigned assembly, int mode, std::size_t length) = 0;
    // The produced assembly is about to be sent; the return value is
    // ignored (new data or not, the assembly is sent).
    virtual int BeforeAssemblyDataSend(unsigned assembly) = 0;
    virtual void NotifyIoConnectionEvent(ConnectionKind kind, IoConnectionEvent event) = 0;
    virtual void RunIdleChanged(std::uint32_t header) = 0;
    virtual int ResetDevice() = 0;
    virtual int ResetDeviceToInitialConfiguration() = 0;
};

struct Identity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceType = 0;
    std::uint16_t productCode = 0;
    std::uint8_t revisionMajor = 0;
    std::uint8_t revisionMinor = 0;
    std::uint32_t serialNumber = 0;
    std::string productName;
};

// Stack life. CipStackInit clears every assembly, point and connection and
// keeps the application; ShutdownCipStack ends every connection silently.
void SetApplication(CipApplication* app);
int CipStackInit(std::uint16_t uniqueConnectionId);
void ShutdownCipStack();

// Identity object. A product name is cut to 32 characters.
void SetIdentity(std::uint16_t vendorId, std::uint16_t deviceType, std::uint16_t productCode, std::uint8_t major,
                 std::uint8_t minor, const std::string& productName);
void SetDeviceSerialNumber(std::uint32_t serial);
Identity GetIdentity();

// TCP/IP and Ethernet link objects of interface 1. 0 accepted; -1 for
// another interface, or addresses that are not dotted IPv4 text, a zero
// address or a netmask that is not contiguous.
int ConfigureNetworkInterface(int interface, const char* ip, const char* netmask, const char* gateway);
int ConfigureDomainName(int interface, const char* name);
int ConfigureHostName(int interface, const char* name);
int ConfigureMacAddress(int interface, const std::uint8_t mac[6]);

// An assembly over the application's buffer (length may be 0). 0, or -1
// when the number exists already or the buffer is null with a length.
int CreateAssemblyInstance(unsigned number, std::uint8_t* data, std::size_t length);
// Resizes an assembly to `length` bytes of its buffer (at most its
// capacity as created). 0 or -1.
int SetAssemblySize(unsigned number, std::size_t length);
std::size_t AssemblySize(unsigned number);

// Connection points: consumed (exclusive owner) or heartbeat assembly,
// produced assembly, configuration assembly or kNoConfiguration. 0, or -1
// when an assembly named is missing.
int ConfigureExclusiveOwnerConnectionPoint(unsigned index, int consumed, int produced, int configuration);
int ConfigureInputOnlyConnectionPoint(unsigned index, int heartbeat, int produced, int configuration);
int ConfigureListenOnlyConnectionPoint(unsigned index, int heartbeat, int produced, int configuration);

// 0 ready; -1 before CipStackInit.
int NetworkHandlerInitialize();
// Serves every posted request, times out silent connections and produces
// the due T->O data. 0 keep going; -1 when the handler is not initialised.
int NetworkHandlerProcessOnce();
// Clears what is left of timed-out connections; 0 done (-1 not done).
int ManageConnections();
void NetworkHandlerFinish();

// ---- Connections opened over the network ----
// The connection manager (CipConnectionManager) enters the class-1
// connections a scanner opens by Forward_Open into the same table the
// simulated scanner's connections live in, and the I/O layer (CipIo, UDP
// 2222) hands their O->T packets in and takes their T->O data out, so the
// callbacks, run/idle and time-outs above apply to them unchanged. Every
// call below is made on the network-handler thread.
//
// Rules of the table beyond the ones above:
//   - a connection is named by its triad (connection serial, originator
//     vendor, originator serial) and, on the wire, by its O->T id, which
//     the stack draws at random (seeded once from the system's entropy,
//     not from the unique connection id of CipStackInit): non-zero and
//     unlike every id its table holds; T->O data carry the originator's
//     T->O id;
//   - at most kMaxNetworkConnections are open at once, and one place of
//     them is kept for an exclusive owner (input-only and listen-only
//     connections take at most kMaxNetworkConnections - 1);
//   - one exclusive owner per point; a listen-only connection opens only
//     while an exclusive-owner or input-only connection produces the same
//     assembly, and closes with the last of them;
//   - an O->T packet counts only from the originator's address and with an
//     encapsulation sequence number past the last one; a repeated 16-bit
//     sequence count keeps the connection alive without new data;
//   - T->O data are produced on the first pass after they are due and the
//     schedule advances by whole RPIs, so a late pass does not shift it.
constexpr int kMaxNetworkConnections = 8;

// One accepted Forward_Open. Times in milliseconds of the stack's clock,
// addresses in host order.
struct NetworkConnection {
    ConnectionKind kind = ConnectionKind::kExclusiveOwner;
    bool withConfiguration = false;
    std::uint32_t otId = 0;              // set by OpenNetworkConnection
    std::uint32_t toId = 0;              // the originator's choice
    std::uint16_t serial = 0;            // connection serial number
    std::uint16_t vendor = 0;            // originator vendor id
    std::uint32_t originatorSerial = 0;  // originator serial number
    std::uint32_t originatorIp = 0;      // where O->T must come from
    std::uint32_t toIp = 0;              // where T->O go
    std::uint16_t toPort = 2222;
    std::int64_t otRpiMs = 10;
    std::int64_t toRpiMs = 10;
    std::int64_t timeoutMs = 40;  // O->T RPI times the time-out multiplier
    bool heartbeatHeader = false;  // a heartbeat O->T carries the run/idle header
};

// 0 and the point's consumed (or heartbeat) and produced assemblies, or -1
// when no such point is configured.
int FindConnectionPoint(ConnectionKind kind, bool withConfiguration, int* consumed, int* produced);

// Enters an accepted connection and chooses its O->T id (c.otId). 0, or the
// connection manager's extended status: 0x0100 the triad is open already,
// 0x0106 the point's exclusive owner is open, 0x0113 the table is full
// (for other kinds: full but for the owner's place),
// 0x0119 a listen-only connection without a producing connection.
std::uint16_t OpenNetworkConnection(NetworkConnection& c);

// Closes the connection with this triad opened from this address (event
// kClosed). false when there is none.
bool CloseNetworkConnection(std::uint16_t serial, std::uint16_t vendor, std::uint32_t originatorSerial,
                            std::uint32_t originatorIp);

// Why ConsumeNetworkData took or dropped an O->T packet.
enum class IoVerdict : int {
    kConsumed = 0,      // new data (or a heartbeat) served
    kRepeated,          // same 16-bit sequence count: kept alive only
    kUnknownId,         // no open connection with this O->T id
    kWrongOriginator,   // from another address than the Forward_Open's
    kOldSequence,       // encapsulation sequence number not past the last
    kWrongSize,         // length differs from the connection's O->T size
};

// One O->T packet of an open connection: `data` is the connected data
// item after its 16-bit sequence count (run/idle header and the consumed
// assembly's bytes for an exclusive owner; for a heartbeat nothing, or the
// run/idle header alone when it was opened so).
IoVerdict ConsumeNetworkData(std::uint32_t otId, std::uint32_t fromIp, std::uint32_t sequence,
                             std::uint16_t sequenceCount, const std::uint8_t* data, std::size_t length);

// T->O data produced and not sent yet: one call of `send` per connection,
// with the sequence numbers advanced; the data stay valid for the call.
struct NetworkProduction {
    std::uint32_t toId = 0;
    std::uint32_t sequence = 0;       // encapsulation sequence number
    std::uint16_t sequenceCount = 0;  // CIP sequence count
    std::uint32_t toIp = 0;
    std::uint16_t toPort = 0;
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
};
void TakeNetworkProductions(void (*send)(void* context, const NetworkProduction& production), void* context);

// Open network connections (all kinds).
int NetworkConnectionCount();

// Where the table's handle count stands: a test starts it near the end of
// its range instead of opening connections for days to get there.
void SetNextConnectionHandleForTest(int handle);

// ---- what the wire and the explicit messages read of the stack ----

// Interface 1 as configured (addresses in host order; 0 before).
struct NetworkInterface {
    std::uint32_t ip = 0;
    std::uint32_t netmask = 0;
    std::uint32_t gateway = 0;
    std::string hostName;
    std::string domainName;
    std::uint8_t mac[6] = {};
};
NetworkInterface GetNetworkInterface();

// An assembly as explicit messages see it: its size, whether a connection
// point produces it, and whether an open exclusive-owner connection
// consumes it (owns its data).
struct AssemblyState {
    bool exists = false;
    std::size_t size = 0;
    bool produced = false;
    bool owned = false;
};
AssemblyState GetAssemblyState(unsigned number);
// Copies an assembly's data out (at most room bytes; *length its size) or
// in (exactly its size), under the stack's mutex. 0, or -1 for a missing
// assembly or a length that does not match.
int CopyAssemblyOut(unsigned number, std::uint8_t* out, std::size_t room, std::size_t* length);
int CopyAssemblyIn(unsigned number, const std::uint8_t* data, std::size_t length);

// The open I/O connections, and those of them in run mode.
struct ConnectionSummary {
    int open = 0;
    int running = 0;
};
ConnectionSummary GetConnectionSummary();

// The application the callbacks go to (null before SetApplication).
CipApplication* GetApplication();

}  // namespace rc::control::cip
