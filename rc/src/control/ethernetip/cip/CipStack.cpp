/*
 * Keeps one process-wide device state behind a single mutex: assemblies, the connection points
 * built from them, and the connections a simulated scanner opens against those points. SimScanner
 * calls merely queue requests; they take effect in NetworkHandlerProcessOnce, which serves the
 * queue, closes silent connections, calls the application with the mutex released and then copies
 * due data into the connections. Setup has an order: CipStackInit wipes earlier settings,
 * assemblies must exist before the connection points that name them, and NetworkHandlerInitialize
 * must succeed before requests are served.
 */
#include "control/ethernetip/cip/CipStack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "control/ethernetip/cip/CipEncapsulation.h"
#include "control/ethernetip/cip/SimScanner.h"

namespace rc::control::cip {

namespace {

// A view of a buffer that belongs to whoever called CreateAssemblyInstance. The stack neither
// copies nor frees it, so the buffer must outlive its entry in the map. The size in use may shrink
// and grow again, but never beyond capacity.
struct Assembly {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

// What an open request is matched against. The kind and the presence of a configuration assembly
// form the key; the two assembly numbers are then copied into the connection.
struct ConnectionPoint {
    ConnectionKind kind;
    bool withConfiguration;
    int consumed;  // consumed or heartbeat assembly
    int produced;
};

// Entries stay in the map after a close, a timeout or a refusal, so the scanner can still ask for
// their state and last produced data. The -1 assembly numbers are replaced once an open request is
// accepted.
struct Connection {
    ConnectionKind kind = ConnectionKind::kExclusiveOwner;
    int consumed = -1;
    int produced = -1;
    std::int64_t rpiMs = 10;
    std::int64_t timeoutMs = 40;
    std::int64_t lastReceived = 0;
    std::int64_t lastProduced = 0;
    // Makes the first production due at once, whatever the clock reads; without it a connection
    // opened at simulated time 0 would wait a whole interval.
    bool everProduced = false;
    bool open = false;
    bool refused = false;
    std::uint32_t runIdle = 0;
    std::vector<std::uint8_t> producedData;
    int producedCount = 0;
};

enum class RequestKind { kOpen, kData, kHeartbeat, kClose };

// One record serves every request kind, and the fields a kind does not use keep their defaults.
struct Request {
    Request(RequestKind k, int h) : kind(k), handle(h) {}
    RequestKind kind;
    int handle;
    ConnectionKind connection = ConnectionKind::kExclusiveOwner;
    bool withConfiguration = false;
    int rpiMs = 10;
    int multiplier = 4;
    bool run = false;
    std::vector<std::uint8_t> data;
};

struct Stack {
    // Guards every other member. It is not recursive, so a function holding it must not call one
    // that locks it again.
    std::mutex mu;
    CipApplication* app = nullptr;
    bool initialised = false;
    bool handlerReady = false;
    Identity identity;
    std::map<unsigned, Assembly> assemblies;
    std::vector<ConnectionPoint> points;
    std::deque<Request> inbox;
    std::map<int, Connection> connections;
    int nextHandle = 1;
    int served = 0;
    bool simulated = false;
    std::int64_t simNow = 0;
    std::string hostName, domainName;
    std::uint32_t uniqueId = 0;
    NetworkInterface netif;
};

Stack& stack() {
    // Built on first use, and the language makes that construction thread-safe, so callers need no
    // start-up order.
    static Stack s;
    return s;
}

// The caller must hold the mutex, because the simulated time is shared state. Real time comes from
// the steady clock, so adjusting the wall clock cannot time a connection out.
std::int64_t nowLocked(const Stack& s) {
    if (s.simulated) return s.simNow;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool parseIp(const char* text, std::uint32_t& out) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

// Each assembly named must already have been created, otherwise nothing is added and the result is
// -1. The configuration number may instead be kNoConfiguration, which records a point that matches
// only opens without configuration.
int configurePoint(ConnectionKind kind, int consumed, int produced, int configuration) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto known = [&](int n) { return n >= 0 && s.assemblies.count(static_cast<unsigned>(n)) != 0; };
    if (!known(consumed) || !known(produced) || (configuration != kNoConfiguration && !known(configuration))) return -1;
    s.points.push_back({kind, configuration != kNoConfiguration, consumed, produced});
    return 0;
}

// A callback to make once the stack's mutex is released.
struct Pending {
    // The kind of call decides which fields count: kEvent uses kind and event, kRunIdle uses
    // header, kReceived uses assembly, mode and length.
    enum What { kEvent, kRunIdle, kReceived } what;
    ConnectionKind kind = ConnectionKind::kExclusiveOwner;
    IoConnectionEvent event = IoConnectionEvent::kOpened;
    std::uint32_t header = 0;
    unsigned assembly = 0;
    int mode = 0;
    std::size_t length = 0;
};

// Runs with the mutex held and therefore only appends to calls; the application hears of the
// result later, in the order the requests were served.
void serveRequest(Stack& s, Request& r, std::vector<Pending>& calls) {
    const std::int64_t now = nowLocked(s);
    // Creates the entry when the handle is new. That is how an open request gets its connection;
    // for other kinds the new entry is not open, and the request has no further effect.
    Connection& c = s.connections[r.handle];
    switch (r.kind) {
    case RequestKind::kOpen: {
        const ConnectionPoint* point = nullptr;
        // The loop does not stop at a match, so among points with the same kind and configuration
        // flag the one configured last wins.
        for (const ConnectionPoint& p : s.points)
            if (p.kind == r.connection && p.withConfiguration == r.withConfiguration) point = &p;
        if (point == nullptr || r.rpiMs <= 0 || r.multiplier <= 0) {
            c.refused = true;
            return;
        }
        c.kind = point->kind;
        c.consumed = point->consumed;
        c.produced = point->produced;
        c.rpiMs = r.rpiMs;
        // Widened before multiplying so that large values cannot overflow int. An interval of 10
        // ms with multiplier 4 allows 40 ms of silence.
        c.timeoutMs = static_cast<std::int64_t>(r.rpiMs) * r.multiplier;
        // Silence is counted from the opening, so a peer that never sends anything still times
        // out.
        c.lastReceived = now;
        c.open = true;
        calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kOpened});
        return;
    }
    case RequestKind::kData: {
        if (!c.open || c.kind != ConnectionKind::kExclusiveOwner) return;
        // Counted, and the timeout restarted, before the length is checked: a frame of the wrong
        // length still keeps the connection alive.
        ++s.served;
        c.lastReceived = now;
        const std::uint32_t header = r.run ? kRunBit : 0u;
        // Only a change is reported. The stored header starts at 0, so a first frame in idle gives
        // no call, while a first frame in run does.
        if (header != c.runIdle) {
            c.runIdle = header;
            Pending p{Pending::kRunIdle};
            p.header = header;
            calls.push_back(p);
        }
        Assembly& a = s.assemblies[static_cast<unsigned>(c.consumed)];
        // The length must match the assembly's current size exactly. A mismatch drops the data and
        // its notification, but a run/idle change found above is still reported.
        if (r.data.size() != a.size) return;
        // Idle data is not copied, so the assembly keeps the last values received in run. The
        // application is still notified, with mode 0.
        if (r.run && a.size > 0) std::memcpy(a.data, r.data.data(), a.size);
        Pending p{Pending::kReceived};
        p.assembly = static_cast<unsigned>(c.consumed);
        p.mode = r.run ? 1 : 0;
        p.length = a.size;
        calls.push_back(p);
        return;
    }
    case RequestKind::kHeartbeat:
        // Accepted on a connection of any kind, unlike data, which only an exclusive owner may
        // send.
        if (c.open) c.lastReceived = now;
        return;
    case RequestKind::kClose:
        // A second close, or a close after a timeout, is ignored, so one opening never reports two
        // endings.
        if (!c.open) return;
        c.open = false;
        calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kClosed});
        return;
    }
}

void timeOutSilent(Stack& s, std::vector<Pending>& calls) {
    const std::int64_t now = nowLocked(s);
    for (auto& [handle, c] : s.connections) {
        // The limit itself counts as silence: with 40 ms allowed and the last frame at 100, the
        // connection is closed at 140, not at 141.
        if (c.open && now - c.lastReceived >= c.timeoutMs) {
            c.open = false;
            calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kTimedOut});
        }
    }
}

bool productionDue(const Stack& s) {
    const std::int64_t now = nowLocked(s);
    // With an interval of 10 ms and the last production at 50, the connection is due again from 60
    // on.
    for (const auto& [handle, c] : s.connections)
        if (c.open && (!c.everProduced || now - c.lastProduced >= c.rpiMs)) return true;
    return false;
}

// Tests each connection again instead of relying on productionDue, since a connection that is not
// yet due must be left alone when another one is.
void produce(Stack& s) {
    const std::int64_t now = nowLocked(s);
    for (auto& [handle, c] : s.connections) {
        if (!c.open || (c.everProduced && now - c.lastProduced < c.rpiMs)) continue;
        const Assembly& a = s.assemblies[static_cast<unsigned>(c.produced)];
        // Takes a copy, so later changes to the assembly do not alter what the scanner sees as
        // already produced.
        c.producedData.assign(a.data, a.data + a.size);
        // The next interval runs from this pass and not from the planned time. With 10 ms, a
        // production planned for 60 but made at 63 is next due at 73.
        c.lastProduced = now;
        c.everProduced = true;
        ++c.producedCount;
    }
}

// Must be called without the mutex: the application may call back into functions such as
// CopyAssemblyOut, which would deadlock on it. With no application set, the calls are dropped.
void deliver(CipApplication* app, const std::vector<Pending>& calls) {
    if (app == nullptr) return;
    for (const Pending& p : calls) {
        switch (p.what) {
        case Pending::kEvent: app->NotifyIoConnectionEvent(p.kind, p.event); break;
        case Pending::kRunIdle: app->RunIdleChanged(p.header); break;
        case Pending::kReceived: app->AfterAssemblyDataReceived(p.assembly, p.mode, p.length); break;
        }
    }
}

unsigned producedAssembly(const Stack& s) {
    for (const auto& [handle, c] : s.connections)
        if (c.open) return static_cast<unsigned>(c.produced);
    return 0;
}

}  // namespace

void SetApplication(CipApplication* app) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().app = app;
}

// Identity and network settings are reset here, so they have to be set afterwards. The application
// pointer, the simulation flag and the handle counter survive, which keeps handles from being
// reused.
int CipStackInit(std::uint16_t uniqueConnectionId) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    s.assemblies.clear();
    s.points.clear();
    s.inbox.clear();
    s.connections.clear();
    s.identity = Identity{};
    s.netif = NetworkInterface{};
    s.uniqueId = uniqueConnectionId;
    s.initialised = true;
    s.handlerReady = false;
    return 0;
}

void ShutdownCipStack() {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    s.initialised = false;
    s.handlerReady = false;
    // Closed here because the assemblies they refer to are about to go. No event is sent to the
    // application for these closes.
    for (auto& [handle, c] : s.connections) c.open = false;
    s.assemblies.clear();
    s.points.clear();
}

void SetIdentity(std::uint16_t vendorId, std::uint16_t deviceType, std::uint16_t productCode, std::uint8_t major,
                 std::uint8_t minor, const std::string& productName) {
    std::lock_guard<std::mutex> lock(stack().mu);
    Identity& id = stack().identity;
    id.vendorId = vendorId;
    id.deviceType = deviceType;
    id.productCode = productCode;
    id.revisionMajor = major;
    id.revisionMinor = minor;
    // Cut to at most 32 bytes; the serial number is not touched and has its own setter.
    id.productName = productName.substr(0, 32);
}

void SetDeviceSerialNumber(std::uint32_t serial) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().identity.serialNumber = serial;
}

Identity GetIdentity() {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().identity;
}

// Everything is parsed and checked before the lock is taken, so a rejected call leaves all three
// old values in place.
int ConfigureNetworkInterface(int interface, const char* ip, const char* netmask, const char* gateway) {
    std::uint32_t a = 0, m = 0, g = 0;
    if (interface != 1 || !parseIp(ip, a) || !parseIp(netmask, m) || !parseIp(gateway, g) || a == 0) return -1;
    // A netmask is ones then zeros.
    if ((~m & (~m + 1)) != 0) return -1;
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().netif.ip = a;
    stack().netif.netmask = m;
    stack().netif.gateway = g;
    return 0;
}

int ConfigureDomainName(int interface, const char* name) {
    if (interface != 1 || name == nullptr) return -1;
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().domainName = name;
    stack().netif.domainName = name;
    return 0;
}

int ConfigureHostName(int interface, const char* name) {
    if (interface != 1 || name == nullptr) return -1;
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().hostName = name;
    stack().netif.hostName = name;
    return 0;
}

int ConfigureMacAddress(int interface, const std::uint8_t mac[6]) {
    if (interface != 1 || mac == nullptr) return -1;
    std::lock_guard<std::mutex> lock(stack().mu);
    std::memcpy(stack().netif.mac, mac, 6);
    return 0;
}

int CreateAssemblyInstance(unsigned number, std::uint8_t* data, std::size_t length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    // A number can be used once until the stack is initialised or shut down. A null buffer is
    // accepted only with length 0, as for an assembly that serves just as a heartbeat target.
    if (s.assemblies.count(number) != 0 || (data == nullptr && length > 0)) return -1;
    s.assemblies[number] = Assembly{data, length, length};
    return 0;
}

int SetAssemblySize(unsigned number, std::size_t length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.assemblies.find(number);
    // Compared with the capacity and not the present size, so an assembly of 8 bytes reduced to 4
    // can be set back to 8.
    if (it == s.assemblies.end() || length > it->second.capacity) return -1;
    it->second.size = length;
    return 0;
}

std::size_t AssemblySize(unsigned number) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.assemblies.find(number);
    return it == s.assemblies.end() ? 0 : it->second.size;
}

int ConfigureExclusiveOwnerConnectionPoint(unsigned, int consumed, int produced, int configuration) {
    return configurePoint(ConnectionKind::kExclusiveOwner, consumed, produced, configuration);
}
int ConfigureInputOnlyConnectionPoint(unsigned, int heartbeat, int produced, int configuration) {
    return configurePoint(ConnectionKind::kInputOnly, heartbeat, produced, configuration);
}
int ConfigureListenOnlyConnectionPoint(unsigned, int heartbeat, int produced, int configuration) {
    return configurePoint(ConnectionKind::kListenOnly, heartbeat, produced, configuration);
}

int NetworkHandlerInitialize() {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.initialised) return -1;
    // A simulated stack opens no encapsulation, so the SimScanner has to exist before this call.
    if (!s.simulated && encapsulationOpen(s.netif.ip, s.netif.netmask) != 0) return -1;
    s.handlerReady = true;
    return 0;
}

int NetworkHandlerProcessOnce() {
    Stack& s = stack();
    encapsulationProcessOnce();
    std::vector<Pending> calls;
    CipApplication* app = nullptr;
    {
        // The application pointer is read in the same locked section that collects the calls, and
        // the lock ends before they are delivered.
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.handlerReady) return -1;
        app = s.app;
        while (!s.inbox.empty()) {
            Request r = std::move(s.inbox.front());
            s.inbox.pop_front();
            serveRequest(s, r, calls);
        }
        // Comes after the queue is emptied, so a heartbeat already waiting rescues a connection
        // whose time has just run out.
        timeOutSilent(s, calls);
    }
    deliver(app, calls);
    unsigned produced = 0;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (productionDue(s)) produced = producedAssembly(s);
    }
    if (produced == 0) return 0;
    // Lets the application refresh the assembly just before it is copied. The mutex is free
    // meanwhile, so it may use the assembly functions.
    if (app != nullptr) app->BeforeAssemblyDataSend(produced);
    std::lock_guard<std::mutex> lock(s.mu);
    produce(s);
    return 0;
}

int ManageConnections() {
    // Timed-out connections are dropped where they time out; nothing is
    // left to clear.
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().handlerReady ? 0 : -1;
}

void NetworkHandlerFinish() {
    encapsulationClose();
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().handlerReady = false;
}

NetworkInterface GetNetworkInterface() {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().netif;
}

AssemblyState GetAssemblyState(unsigned number) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    AssemblyState state;
    const auto it = s.assemblies.find(number);
    if (it == s.assemblies.end()) return state;
    state.exists = true;
    state.size = it->second.size;
    // Connections and points hold signed numbers, with -1 for none, hence the conversion before
    // comparing.
    const int n = static_cast<int>(number);
    for (const ConnectionPoint& p : s.points)
        if (p.produced == n) state.produced = true;
    for (const auto& [handle, c] : s.connections)
        if (c.open && c.kind == ConnectionKind::kExclusiveOwner && c.consumed == n) state.owned = true;
    return state;
}

int CopyAssemblyOut(unsigned number, std::uint8_t* out, std::size_t room, std::size_t* length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.assemblies.find(number);
    if (it == s.assemblies.end()) return -1;
    // Copies what fits but reports the full size, so the caller can detect a cut: room 4 for an
    // 8-byte assembly copies 4 and sets length to 8. For an unknown number length is left
    // unwritten.
    const std::size_t n = std::min(room, it->second.size);
    if (n > 0) std::memcpy(out, it->second.data, n);
    *length = it->second.size;
    return 0;
}

int CopyAssemblyIn(unsigned number, const std::uint8_t* data, std::size_t length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.assemblies.find(number);
    // Partial writes are refused; the length must equal the assembly's current size.
    if (it == s.assemblies.end() || length != it->second.size) return -1;
    if (length > 0) std::memcpy(it->second.data, data, length);
    return 0;
}

ConnectionSummary GetConnectionSummary() {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    ConnectionSummary summary;
    for (const auto& [handle, c] : s.connections) {
        if (!c.open) continue;
        ++summary.open;
        // Running means that the exclusive owner's latest frame had the run bit set.
        if (c.kind == ConnectionKind::kExclusiveOwner && (c.runIdle & kRunBit) != 0) ++summary.running;
    }
    return summary;
}

CipApplication* GetApplication() {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().app;
}

// ---- the simulated scanner ----

namespace {
void post(Request r) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().inbox.push_back(std::move(r));
}
}  // namespace

// Simulated time starts at 0 and moves only through advance, which makes timeouts and production
// repeatable.
SimScanner::SimScanner() {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simulated = true;
    stack().simNow = 0;
}

SimScanner::~SimScanner() {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simulated = false;
    stack().inbox.clear();
    stack().connections.clear();
}

int SimScanner::open(ConnectionKind kind, bool withConfiguration, int rpiMs, int timeoutMultiplier) {
    int handle;
    {
        // The lock ends with this block, because post takes the same mutex again.
        std::lock_guard<std::mutex> lock(stack().mu);
        handle = stack().nextHandle++;
    }
    Request r(RequestKind::kOpen, handle);
    r.connection = kind;
    r.withConfiguration = withConfiguration;
    r.rpiMs = rpiMs;
    r.multiplier = timeoutMultiplier;
    post(std::move(r));
    // The handle is returned before the request is served. Until the next
    // NetworkHandlerProcessOnce both isOpen and wasRefused answer false for it.
    return handle;
}

bool SimScanner::isOpen(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it != stack().connections.end() && it->second.open;
}

bool SimScanner::wasRefused(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it != stack().connections.end() && it->second.refused;
}

void SimScanner::send(int handle, const std::vector<std::uint8_t>& data, bool run) {
    Request r(RequestKind::kData, handle);
    r.run = run;
    r.data = data;
    post(std::move(r));
}

void SimScanner::heartbeat(int handle) { post(Request(RequestKind::kHeartbeat, handle)); }

void SimScanner::close(int handle) { post(Request(RequestKind::kClose, handle)); }

// Moves the clock and nothing else; timeouts and production follow at the next processing pass.
// Advancing 100 ms in one step with a 10 ms interval yields one production, not ten.
void SimScanner::advance(int ms) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simNow += ms;
}

std::vector<std::uint8_t> SimScanner::produced(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it == stack().connections.end() ? std::vector<std::uint8_t>{} : it->second.producedData;
}

int SimScanner::producedCount(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it == stack().connections.end() ? 0 : it->second.producedCount;
}

int SimScanner::servedCount() const {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().served;
}

}  // namespace rc::control::cip
