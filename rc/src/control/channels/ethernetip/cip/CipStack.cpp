/*
 * Holds the adapter's identity, assemblies, connection points and connection table behind one
 * mutex, for the simulated scanner and the network alike. NetworkHandlerProcessOnce drives it:
 * requests are served, silent connections timed out, the application told and asked for fresh
 * data, and that data copied for each due connection and sent. Code that changes connections under
 * the mutex only collects the callbacks, and deliver makes them after its release. Set-up has an
 * order: CipStackInit, then assemblies, then the connection points that name them, then
 * NetworkHandlerInitialize.
 */
#include "control/channels/ethernetip/cip/CipStack.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "control/channels/ethernetip/cip/CipEncapsulation.h"
#include "control/channels/ethernetip/cip/CipIo.h"
#include "control/channels/ethernetip/cip/SimScanner.h"

namespace rc::control::cip {

namespace {

// The bytes belong to the caller of CreateAssemblyInstance and only the pointer is kept, so the
// buffer must live until ShutdownCipStack or the next CipStackInit. size is what counts on the
// wire; it may change but never exceeds capacity.
struct Assembly {
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

struct ConnectionPoint {
    ConnectionKind kind;
    // Only whether a configuration assembly was named is kept, not its number, since opens are
    // matched on that alone.
    bool withConfiguration;
    int consumed;  // consumed or heartbeat assembly
    int produced;
};

// One row of the connection table. Simulated rows stay after a close or a refusal so that a test
// can still ask about them, while network rows are erased by dropOrphans once closed.
struct Connection {
    ConnectionKind kind = ConnectionKind::kExclusiveOwner;
    int consumed = -1;
    int produced = -1;
    std::int64_t rpiMs = 10;
    std::int64_t timeoutMs = 40;
    // This and nextProduction are times on nowLocked's clock, in milliseconds.
    std::int64_t lastReceived = 0;
    std::int64_t nextProduction = 0;
    bool open = false;
    bool refused = false;
    // The last run/idle header taken. It starts as idle, so a first packet in run mode reports a
    // change and a first one with header 0 does not.
    std::uint32_t runIdle = 0;
    std::vector<std::uint8_t> producedData;
    // 64 bits: a scanner at a 1 ms RPI would take an int past its largest
    // value in 25 days.
    std::int64_t producedCount = 0;
    // Opened over the network: the Forward_Open's record, the sequence
    // numbers seen and sent, and T->O data waiting for the I/O layer.
    bool network = false;
    NetworkConnection wire;
    // False until a first packet is accepted; before that the two numbers below hold nothing to
    // compare with.
    bool consumedAny = false;
    // Two numbers with two uses: the sequence puts packets in order, and the count tells new data
    // from data sent again.
    std::uint32_t lastSequence = 0;
    std::uint16_t lastCount = 0;
    std::uint32_t sentSequence = 0;
    std::uint16_t sentCount = 0;
    // Set by produce and cleared by TakeNetworkProductions, so each production is handed out at
    // most once.
    bool sendPending = false;
};

enum class RequestKind { kOpen, kData, kHeartbeat, kClose };

// One act of the simulated scanner, waiting in the inbox for the next pass. connection to
// multiplier matter to an open only, run and data to a data request only.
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
    // Guards the fields below. It is not recursive, so nothing called while it is held may use a
    // function that takes it.
    std::mutex mu;
    CipApplication* app = nullptr;
    bool initialised = false;
    bool handlerReady = false;
    Identity identity;
    std::map<unsigned, Assembly> assemblies;
    std::vector<ConnectionPoint> points;
    std::deque<Request> inbox;
    std::map<int, Connection> connections;
    int nextHandle = 1;  // taken through takeHandle only
    std::int64_t served = 0;  // wide for the reason producedCount is
    bool simulated = false;
    std::int64_t simNow = 0;
    std::string hostName, domainName;
    NetworkInterface netif;
};

Stack& stack() {
    static Stack s;
    return s;
}

// O->T ids come from a source seeded once from the system's entropy: one
// that follows from the start time or counts up lets a peer that sends
// from an originator's address feed its connection without seeing its
// Forward_Open. Called under the stack's mutex.
std::uint32_t drawConnectionId() {
    static std::mt19937 source = [] {
        std::random_device entropy;
        std::seed_seq seed{entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy(), entropy()};
        return std::mt19937(seed);
    }();
    return static_cast<std::uint32_t>(source());
}

// The steady clock does not follow changes of the system time, so setting the time causes no
// time-outs. With a simulated scanner, time stands still until SimScanner::advance moves it. The
// caller holds the mutex.
std::int64_t nowLocked(const Stack& s) {
    if (s.simulated) return s.simNow;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Gives the address in host order; null or malformed text leaves out as it was.
bool parseIp(const char* text, std::uint32_t& out) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

int configurePoint(ConnectionKind kind, int consumed, int produced, int configuration) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    // A negative number is refused before the cast, which would turn it into a large assembly
    // number.
    const auto known = [&](int n) { return n >= 0 && s.assemblies.count(static_cast<unsigned>(n)) != 0; };
    if (!known(consumed) || !known(produced) || (configuration != kNoConfiguration && !known(configuration))) return -1;
    s.points.push_back({kind, configuration != kNoConfiguration, consumed, produced});
    return 0;
}

// A callback to make once the stack's mutex is released.
struct Pending {
    enum What { kEvent, kRunIdle, kReceived } what;
    ConnectionKind kind = ConnectionKind::kExclusiveOwner;
    IoConnectionEvent event = IoConnectionEvent::kOpened;
    std::uint32_t header = 0;
    unsigned assembly = 0;
    int mode = 0;
    std::size_t length = 0;
};

// O->T data of an open exclusive owner, whichever way they came.
void consume(Stack& s, Connection& c, std::uint32_t header, const std::uint8_t* data, std::size_t length,
             std::int64_t now, std::vector<Pending>& calls) {
    // Counted before the size is checked, so data of the wrong size count as served too.
    ++s.served;
    c.lastReceived = now;
    // The whole header is compared, not just the run bit, so a change in another bit is reported
    // as well.
    if (header != c.runIdle) {
        c.runIdle = header;
        Pending p{Pending::kRunIdle};
        p.header = header;
        calls.push_back(p);
    }
    Assembly& a = s.assemblies[static_cast<unsigned>(c.consumed)];
    // Data of another size have renewed the connection and its header by now, but are not copied
    // or reported. Only the simulated scanner can get here with them, because ConsumeNetworkData
    // has already compared the length under the same lock.
    if (length != a.size) return;
    const bool run = (header & kRunBit) != 0;
    // Idle data are not copied: the assembly keeps what the last run packet brought, and the
    // application learns of the idle packet through mode 0.
    if (run && a.size > 0) std::memcpy(a.data, data, a.size);
    Pending p{Pending::kReceived};
    p.assembly = static_cast<unsigned>(c.consumed);
    p.mode = run ? 1 : 0;
    p.length = a.size;
    calls.push_back(p);
}

// Every accepted Forward_Open takes a handle, and a scanner that opens and
// closes in a loop takes thousands a second: the count comes around within
// days. It goes on at 1 after the largest int, without a signed overflow,
// and passes over the handles of connections still held, which a scanner
// may keep for months and a reused handle would overwrite.
int takeHandle(Stack& s) {
    const auto advance = [&s] {
        s.nextHandle = s.nextHandle == std::numeric_limits<int>::max() ? 1 : s.nextHandle + 1;
    };
    while (s.connections.count(s.nextHandle) != 0) advance();
    const int handle = s.nextHandle;
    // Moved on at once, because a simulated open gets its row only when a pass serves it; until
    // then the table does not show the handle as taken.
    advance();
    return handle;
}

void serveRequest(Stack& s, Request& r, std::int64_t now, std::vector<Pending>& calls) {
    // Creates the row for a handle not seen before. It starts closed, so data, a heartbeat or a
    // close for it has no effect.
    Connection& c = s.connections[r.handle];
    switch (r.kind) {
    case RequestKind::kOpen: {
        const ConnectionPoint* point = nullptr;
        for (const ConnectionPoint& p : s.points)
            if (p.kind == r.connection && p.withConfiguration == r.withConfiguration) point = &p;
        if (point == nullptr || r.rpiMs <= 0 || r.multiplier <= 0) {
            // The row stays, closed and marked, for wasRefused to find.
            c.refused = true;
            return;
        }
        c.kind = point->kind;
        c.consumed = point->consumed;
        c.produced = point->produced;
        c.rpiMs = r.rpiMs;
        // Widened before the multiplication, so a large RPI and multiplier cannot overflow an int.
        // An RPI of 10 ms with multiplier 4 allows 40 ms of silence.
        c.timeoutMs = static_cast<std::int64_t>(r.rpiMs) * r.multiplier;
        c.lastReceived = now;
        c.nextProduction = now;
        c.open = true;
        calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kOpened});
        return;
    }
    case RequestKind::kData:
        if (!c.open || c.kind != ConnectionKind::kExclusiveOwner) return;
        consume(s, c, r.run ? kRunBit : 0u, r.data.data(), r.data.size(), now, calls);
        return;
    case RequestKind::kHeartbeat:
        if (c.open) c.lastReceived = now;
        return;
    case RequestKind::kClose:
        // A close after a time-out or after another close is ignored, so a connection reports its
        // end only once.
        if (!c.open) return;
        c.open = false;
        calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kClosed});
        return;
    }
}

// A listen-only connection lives only while a connection that is not
// listen-only produces its assembly, and ends with the event that ended its
// producer, so a time-out stays a time-out to the application. Network
// connections that ended leave the table, which frees their slot.
void dropOrphans(Stack& s, IoConnectionEvent event, std::vector<Pending>& calls) {
    for (auto& [handle, c] : s.connections) {
        if (!c.open || c.kind != ConnectionKind::kListenOnly || !c.network) continue;
        // Any open connection of another kind that produces the same assembly will do, simulated
        // ones included. One round is enough, since a listen-only connection never feeds another.
        bool fed = false;
        for (const auto& [h, o] : s.connections)
            fed = fed || (o.open && o.kind != ConnectionKind::kListenOnly && o.produced == c.produced);
        if (fed) continue;
        c.open = false;
        calls.push_back({Pending::kEvent, c.kind, event});
    }
    // Pointers and references to closed network rows are invalid after this loop, so callers must
    // be done with them before calling.
    for (auto it = s.connections.begin(); it != s.connections.end();)
        it = it->second.network && !it->second.open ? s.connections.erase(it) : std::next(it);
}

void timeOutSilent(Stack& s, std::int64_t now, std::vector<Pending>& calls) {
    for (auto& [handle, c] : s.connections) {
        // The limit itself already counts as silence: last heard at 100 with a time-out of 40, a
        // connection is still open at 139 and closed at 140.
        if (c.open && now - c.lastReceived >= c.timeoutMs) {
            c.open = false;
            calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kTimedOut});
        }
    }
    // Called even when nothing timed out here. Listen-only connections whose producer has just
    // gone end in the same pass, with the same event.
    dropOrphans(s, IoConnectionEvent::kTimedOut, calls);
}

// Lets a pass without due data skip both the application's callback and produce.
bool productionDue(const Stack& s, std::int64_t now) {
    for (const auto& [handle, c] : s.connections)
        if (c.open && now >= c.nextProduction) return true;
    return false;
}

void produce(Stack& s, std::int64_t now) {
    for (auto& [handle, c] : s.connections) {
        if (!c.open || now < c.nextProduction) continue;
        const Assembly& a = s.assemblies[static_cast<unsigned>(c.produced)];
        // Each connection gets its own copy, so what is sent, or read by a test, stays as it was
        // at production time even if the application writes the assembly again.
        c.producedData.assign(a.data, a.data + a.size);
        // Whole RPIs from the first production; a pass later than a whole
        // RPI starts the count again from now instead of sending a burst.
        c.nextProduction += c.rpiMs;
        // With an RPI of 10 and a production due at 100, a pass at 103 plans the next for 110. A
        // pass at 125 finds 110 already past and plans 135.
        if (c.nextProduction <= now) c.nextProduction = now + c.rpiMs;
        ++c.producedCount;
        // Simulated connections have nothing to send; their data are read through
        // SimScanner::produced.
        c.sendPending = c.network;
    }
}

// Makes the calls in the order in which they were collected. The mutex must be free, since the
// application may call back into the stack.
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

// The application is not owned. Callers copy the pointer under the mutex and use it after the
// release, so an application being replaced must outlive the callbacks already under way.
void SetApplication(CipApplication* app) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().app = app;
}

// Empties the tables for a new set-up but keeps the application, the handle count and the
// simulated clock, so SetApplication and a SimScanner may come before it.
int CipStackInit(std::uint16_t /*uniqueConnectionId*/) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    s.assemblies.clear();
    s.points.clear();
    s.inbox.clear();
    s.connections.clear();
    s.identity = Identity{};
    s.netif = NetworkInterface{};
    s.initialised = true;
    s.handlerReady = false;
    return 0;
}

void ShutdownCipStack() {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    s.initialised = false;
    s.handlerReady = false;
    // Closed without telling the application. The rows themselves stay until CipStackInit clears
    // them.
    for (auto& [handle, c] : s.connections) c.open = false;
    // After this the stack holds no pointer into the callers' assembly buffers.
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
    // A number in use is refused rather than replaced, as connection points and open connections
    // refer to it. Null data are accepted with length 0, which makes an assembly without data.
    if (s.assemblies.count(number) != 0 || (data == nullptr && length > 0)) return -1;
    s.assemblies[number] = Assembly{data, length, length};
    return 0;
}

// The new size applies to open connections at once: an exclusive owner's next packet must have it,
// and the next production copies that many bytes.
int SetAssemblySize(unsigned number, std::size_t length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.assemblies.find(number);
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

// The first argument plays no part, here and in the two functions below. Points are told apart by
// their kind and by whether they have a configuration.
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
    // The simulated scanner needs no wire. Without its I/O port the
    // adapter cannot serve a connection: not ready.
    if (!s.simulated) {
        // The address is passed in because the mutex is held here; asking GetNetworkInterface for
        // it would lock the mutex a second time.
        if (encapsulationOpen(s.netif.ip, s.netif.netmask) != 0) return -1;
        if (ioOpen(s.netif.ip) != 0) {
            // Undone so that a failed start leaves no port open and can be tried again.
            encapsulationClose();
            return -1;
        }
    }
    s.handlerReady = true;
    return 0;
}

int NetworkHandlerProcessOnce() {
    Stack& s = stack();
    // Comes before the mutex is taken, since serving explicit messages takes it too. A connection
    // opened by this call is already due below, so its first data go out in the same pass.
    encapsulationProcessOnce();
    std::vector<Pending> calls;
    CipApplication* app = nullptr;
    // One reading of the clock for the whole pass: the callbacks between
    // serving and producing may take any time, and a simulated clock may be
    // moved meanwhile, yet what this pass opened is due in this pass, at the
    // time it was opened, so its schedule does not slip by a pass.
    std::int64_t now = 0;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.handlerReady) return -1;
        app = s.app;
        now = nowLocked(s);
        // Served in the order posted, so an open takes effect before the data sent to it.
        while (!s.inbox.empty()) {
            Request r = std::move(s.inbox.front());
            s.inbox.pop_front();
            serveRequest(s, r, now, calls);
        }
        // Runs after the inbox, so data or a heartbeat posted before this pass still save a
        // connection from its time-out.
        timeOutSilent(s, now, calls);
    }
    deliver(app, calls);
    unsigned produced = 0;
    {
        // The table is looked at afresh, because the mutex was free during the callbacks and
        // connections may have changed.
        std::lock_guard<std::mutex> lock(s.mu);
        if (productionDue(s, now)) produced = producedAssembly(s);
    }
    if (produced != 0) {
        // The application fills its buffer before produce copies it, and it does so with the mutex
        // free.
        if (app != nullptr) app->BeforeAssemblyDataSend(produced);
        std::lock_guard<std::mutex> lock(s.mu);
        produce(s, now);
    }
    // Runs on every pass, due data or not, because it also reads the incoming datagrams.
    ioProcessOnce();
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
    ioClose();
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().handlerReady = false;
}

// ---- connections opened over the network ----

int FindConnectionPoint(ConnectionKind kind, bool withConfiguration, int* consumed, int* produced) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    for (const ConnectionPoint& p : s.points) {
        if (p.kind != kind || p.withConfiguration != withConfiguration) continue;
        *consumed = p.consumed;
        *produced = p.produced;
        return 0;
    }
    return -1;
}

// Returns 0, or the extended status that says why the open was refused. Checks and insertion share
// one lock, so two opens cannot both pass for the same assembly or the last place. On success w
// carries the new O->T id back to the caller.
std::uint16_t OpenNetworkConnection(NetworkConnection& w) {
    Stack& s = stack();
    std::vector<Pending> calls;
    CipApplication* app = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        const ConnectionPoint* point = nullptr;
        for (const ConnectionPoint& p : s.points)
            if (p.kind == w.kind && p.withConfiguration == w.withConfiguration) point = &p;
        if (point == nullptr) return 0x0117;
        int open = 0;
        int others = 0;  // open network connections other than exclusive owners
        bool producing = false;
        for (const auto& [handle, c] : s.connections) {
            if (!c.open) continue;
            if (c.network) ++open;
            if (c.network && c.kind != ConnectionKind::kExclusiveOwner) ++others;
            // These three numbers together name a connection. Only open ones count, so the same
            // three may be used again after a close or a time-out.
            if (c.network && c.wire.serial == w.serial && c.wire.vendor == w.vendor &&
                c.wire.originatorSerial == w.originatorSerial)
                return 0x0100;
            // An assembly has one exclusive owner at a time, and a simulated owner blocks a
            // network one too.
            if (w.kind == ConnectionKind::kExclusiveOwner && c.kind == ConnectionKind::kExclusiveOwner &&
                c.consumed == point->consumed)
                return 0x0106;
            producing = producing || (c.kind != ConnectionKind::kListenOnly && c.produced == point->produced);
        }
        // One place stays the exclusive owner's: input-only and listen-only
        // connections, which anyone on the network may open and keep alive,
        // never fill the table against the scanner that controls the robot.
        if (open >= kMaxNetworkConnections ||
            (w.kind != ConnectionKind::kExclusiveOwner && others >= kMaxNetworkConnections - 1))
            return 0x0113;
        // A listen-only connection joins a production that is already running and never starts
        // one; dropOrphans keeps the same rule when the producer ends.
        if (w.kind == ConnectionKind::kListenOnly && !producing) return 0x0119;
        // O->T ids: drawn at random, never 0 and never one the table still
        // holds.
        for (;;) {
            w.otId = drawConnectionId();
            bool used = w.otId == 0;
            for (const auto& [handle, c] : s.connections) used = used || (c.network && c.wire.otId == w.otId);
            if (!used) break;
        }
        const std::int64_t now = nowLocked(s);
        Connection& c = s.connections[takeHandle(s)];
        c.kind = point->kind;
        c.consumed = point->consumed;
        c.produced = point->produced;
        c.rpiMs = w.toRpiMs;
        // Compared with the time since the last packet taken, while the RPI above only paces what
        // is sent.
        c.timeoutMs = w.timeoutMs;
        c.lastReceived = now;
        c.nextProduction = now;
        c.open = true;
        c.network = true;
        // Copied after the id was drawn, so the row and the caller's w hold the same one.
        c.wire = w;
        app = s.app;
        calls.push_back({Pending::kEvent, c.kind, IoConnectionEvent::kOpened});
    }
    deliver(app, calls);
    return 0;
}

// The address must match as well as the three numbers; a close coming from elsewhere finds nothing
// and returns false.
bool CloseNetworkConnection(std::uint16_t serial, std::uint16_t vendor, std::uint32_t originatorSerial,
                            std::uint32_t originatorIp) {
    Stack& s = stack();
    std::vector<Pending> calls;
    CipApplication* app = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        Connection* found = nullptr;
        for (auto& [handle, c] : s.connections)
            if (c.open && c.network && c.wire.serial == serial && c.wire.vendor == vendor &&
                c.wire.originatorSerial == originatorSerial && c.wire.originatorIp == originatorIp)
                found = &c;
        if (found == nullptr) return false;
        found->open = false;
        // Recorded before dropOrphans, which erases the row found points to. The listen-only
        // connections it ends are thus reported after their producer.
        calls.push_back({Pending::kEvent, found->kind, IoConnectionEvent::kClosed});
        dropOrphans(s, IoConnectionEvent::kClosed, calls);
        app = s.app;
    }
    deliver(app, calls);
    return true;
}

// Checks id, sender, order and size before it changes anything, so a refused packet neither moves
// the sequence on nor keeps the connection alive.
IoVerdict ConsumeNetworkData(std::uint32_t otId, std::uint32_t fromIp, std::uint32_t sequence,
                             std::uint16_t sequenceCount, const std::uint8_t* data, std::size_t length) {
    Stack& s = stack();
    // Reused from packet to packet: the data path allocates nothing once
    // warm (callbacks never come back here).
    static thread_local std::vector<Pending> calls;
    calls.clear();
    CipApplication* app = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        Connection* found = nullptr;
        for (auto& [handle, c] : s.connections)
            if (c.open && c.network && c.wire.otId == otId) found = &c;
        if (found == nullptr) return IoVerdict::kUnknownId;
        Connection& c = *found;
        if (fromIp != c.wire.originatorIp) return IoVerdict::kWrongOriginator;
        // Serial number arithmetic: past the last one within half the range.
        if (c.consumedAny && static_cast<std::int32_t>(sequence - c.lastSequence) <= 0)
            return IoVerdict::kOldSequence;
        const bool owner = c.kind == ConnectionKind::kExclusiveOwner;
        // An owner's packet begins with the 4-byte header: with an assembly of 32 bytes it must be
        // 36 long. A heartbeat is empty, or 4 bytes if the connection was opened with a header.
        const std::size_t headerLength = owner || c.wire.heartbeatHeader ? 4 : 0;
        const std::size_t consumedSize = owner ? s.assemblies[static_cast<unsigned>(c.consumed)].size : 0;
        // From here on an owner's packet is known to hold at least 4 bytes, which the header reads
        // below rely on.
        if (length != headerLength + consumedSize) return IoVerdict::kWrongSize;
        // Has to be worked out before lastCount is overwritten below.
        const bool repeated = c.consumedAny && sequenceCount == c.lastCount;
        c.consumedAny = true;
        // The next packet is measured against this by signed difference: after 0xFFFFFFFE, a 1 is
        // 3 ahead and is taken, while after 10, another 10 or a 9 is refused as old.
        c.lastSequence = sequence;
        c.lastCount = sequenceCount;
        const std::int64_t now = nowLocked(s);
        // A heartbeat or a repeat only renews the connection: no data are copied and no callback
        // is made.
        if (!owner || repeated) {
            c.lastReceived = now;
            return repeated ? IoVerdict::kRepeated : IoVerdict::kConsumed;
        }
        // Put together byte by byte, so the result does not depend on the host's byte order or on
        // the alignment of data.
        const std::uint32_t header = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                     static_cast<std::uint32_t>(data[2]) << 16 |
                                     static_cast<std::uint32_t>(data[3]) << 24;
        consume(s, c, header, data + 4, length - 4, now, calls);
        app = s.app;
    }
    deliver(app, calls);
    return IoVerdict::kConsumed;
}

// send runs with the mutex held, so it must not call the stack. The data it gets point into the
// connection's own buffer and are good only during the call.
void TakeNetworkProductions(void (*send)(void* context, const NetworkProduction& production), void* context) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto& [handle, c] : s.connections) {
        if (!c.open || !c.sendPending) continue;
        // Cleared before the send, whose outcome is not reported back, so a failed packet is not
        // repeated.
        c.sendPending = false;
        NetworkProduction p;
        p.toId = c.wire.toId;
        // Both numbers rise with each packet and start at 1. The 16-bit count goes from 65535 to
        // 0, while the sequence runs on in 32 bits.
        p.sequence = ++c.sentSequence;
        p.sequenceCount = ++c.sentCount;
        p.toIp = c.wire.toIp;
        p.toPort = c.wire.toPort;
        p.data = c.producedData.data();
        p.length = c.producedData.size();
        send(context, p);
    }
}

int NetworkConnectionCount() {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    int n = 0;
    for (const auto& [handle, c] : s.connections) n += c.open && c.network ? 1 : 0;
    return n;
}

void SetNextConnectionHandleForTest(int handle) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().nextHandle = handle;
}

NetworkInterface GetNetworkInterface() {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().netif;
}

// A snapshot that may be out of date once the mutex is released. An unknown number gives the
// default state. Simulated exclusive owners count as owners too.
AssemblyState GetAssemblyState(unsigned number) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    AssemblyState state;
    const auto it = s.assemblies.find(number);
    if (it == s.assemblies.end()) return state;
    state.exists = true;
    state.size = it->second.size;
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
    // Copies what fits but reports the full size: 40 bytes with room for 16 copies 16 and sets
    // *length to 40, so the caller can tell that data were cut.
    const std::size_t n = std::min(room, it->second.size);
    if (n > 0) std::memcpy(out, it->second.data, n);
    *length = it->second.size;
    return 0;
}

int CopyAssemblyIn(unsigned number, const std::uint8_t* data, std::size_t length) {
    Stack& s = stack();
    std::lock_guard<std::mutex> lock(s.mu);
    const auto it = s.assemblies.find(number);
    // Only a write of the assembly's exact size is taken. The comparison and the copy share one
    // lock, so the size cannot change in between.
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
        // Only exclusive owners have their run state recorded. Counting them among the open ones
        // keeps running from exceeding open.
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
// Nothing happens to the request until the next NetworkHandlerProcessOnce takes it from the inbox.
void post(Request r) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().inbox.push_back(std::move(r));
}
}  // namespace

// Has to exist before NetworkHandlerInitialize, which opens real ports unless simulated is set.
// The clock starts again at 0.
SimScanner::SimScanner() {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simulated = true;
    stack().simNow = 0;
}

SimScanner::~SimScanner() {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simulated = false;
    stack().inbox.clear();
    // Clears the whole table without telling the application.
    stack().connections.clear();
}

// The handle comes back at once, but isOpen and wasRefused both say false until a pass has served
// the request.
int SimScanner::open(ConnectionKind kind, bool withConfiguration, int rpiMs, int timeoutMultiplier) {
    int handle;
    {
        std::lock_guard<std::mutex> lock(stack().mu);
        handle = takeHandle(stack());
    }
    Request r(RequestKind::kOpen, handle);
    r.connection = kind;
    r.withConfiguration = withConfiguration;
    r.rpiMs = rpiMs;
    r.multiplier = timeoutMultiplier;
    post(std::move(r));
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

// The data are given without a run/idle header; run stands in for it, and serveRequest turns it
// into kRunBit or 0.
void SimScanner::send(int handle, const std::vector<std::uint8_t>& data, bool run) {
    Request r(RequestKind::kData, handle);
    r.run = run;
    r.data = data;
    post(std::move(r));
}

void SimScanner::heartbeat(int handle) { post(Request(RequestKind::kHeartbeat, handle)); }

void SimScanner::close(int handle) { post(Request(RequestKind::kClose, handle)); }

// Only moves the clock; time-outs and productions follow in the next pass. At an RPI of 10, a step
// of 35 brings one production rather than three, since produce does not catch up.
void SimScanner::advance(int ms) {
    std::lock_guard<std::mutex> lock(stack().mu);
    stack().simNow += ms;
}

// A copy of the last production, empty for an unknown handle or before the first one. It stays
// readable after the connection closes.
std::vector<std::uint8_t> SimScanner::produced(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it == stack().connections.end() ? std::vector<std::uint8_t>{} : it->second.producedData;
}

std::int64_t SimScanner::producedCount(int handle) const {
    std::lock_guard<std::mutex> lock(stack().mu);
    auto it = stack().connections.find(handle);
    return it == stack().connections.end() ? 0 : it->second.producedCount;
}

// Neither the constructor nor CipStackInit resets this count, so a test should compare two
// readings.
std::int64_t SimScanner::servedCount() const {
    std::lock_guard<std::mutex> lock(stack().mu);
    return stack().served;
}

}  // namespace rc::control::cip
