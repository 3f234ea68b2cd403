// The connection manager's Forward_Open, Large_Forward_Open and
// Forward_Close against the adapter's six connection points: requests
// built byte by byte from the protocol's layout, the replies read back the
// same way, refusals with their extended status, and malformed requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "NetnsLink.h"
#include "control/channels/ethernetip/cip/CipConnectionManager.h"
#include "control/channels/ethernetip/cip/CipStack.h"

namespace rc::control::cip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low byte first, as the protocol sends it: 0x1234 becomes 34 12. The parameter has 32
// bits so that the results of net16 pass without a cast; the upper half is dropped.
void add16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void add32(Bytes& b, std::uint32_t v) {
    add16(b, v & 0xFFFFu);
    add16(b, v >> 16);
}
// The index is not checked, so the caller must know that the reply holds i + 2 bytes (i + 4 for
// at32). That is why tests assert the size of a reply before they read it.
std::uint16_t at16(const Bytes& b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); }
std::uint32_t at32(const Bytes& b, std::size_t i) {
    return at16(b, i) | static_cast<std::uint32_t>(at16(b, i + 2)) << 16;
}

// Network connection parameters of a Forward_Open (16 bits); type 2
// point-to-point, 1 multicast.
std::uint32_t net16(std::uint32_t size, std::uint32_t type = 2, bool variable = false, std::uint32_t priority = 0) {
    // The size has bits 0 to 8, so a value above 511 would run into the variable flag at bit 9.
    // The 282 bytes of the owner's O->T data give 0x011A, and with type 2 at bit 13 the result is
    // 0x411A.
    return size | (variable ? 1u : 0u) << 9 | priority << 10 | type << 13;
}
// The same of a Large_Forward_Open (32 bits).
std::uint32_t net32(std::uint32_t size, std::uint32_t type = 2, bool variable = false) {
    // The flags keep their places but move to the upper half, which leaves 16 bits to the size:
    // net32(282) is 0x4000011A. A parameter built by net16 therefore means something else in a
    // large request.
    return size | ((variable ? 1u : 0u) << 9 | type << 13) << 16;
}

// The connection paths a scanner sends (assembly class 4; 151 = 0x97,
// 150 = 0x96, 152 = 0x98, 153 = 0x99, 100 = 0x64).
const Bytes kOwnerWithConfig = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64};
// Without the 0x24 segment the path names no configuration instance, which selects the points the
// fixture creates with kNoConfiguration.
const Bytes kOwnerNoConfig = {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64};
// The consumed point is assembly 152, which has no data: what the scanner sends there is a
// heartbeat. The produced point is still 100, the same as the owner's.
const Bytes kInputOnly = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x98, 0x2C, 0x64};
const Bytes kListenOnly = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x99, 0x2C, 0x64};

// Puts an electronic key segment of 10 bytes before the path. The length stays even, which the
// path size in words needs. The top bit of `major` (0x80) asks for a compatible device instead of
// an exact match.
Bytes keyed(const Bytes& path, std::uint16_t vendor, std::uint16_t type, std::uint16_t product, std::uint8_t major,
            std::uint8_t minor) {
    Bytes b = {0x34, 0x04};
    add16(b, vendor);
    add16(b, type);
    add16(b, product);
    b.push_back(major);
    b.push_back(minor);
    b.insert(b.end(), path.begin(), path.end());
    return b;
}

// A request that the adapter accepts as it stands, as an exclusive owner with configuration. Tests
// change just the fields they are about, so an outcome can be traced to that change. Two requests
// left at the defaults share the same triad of serial, vendor and originator serial.
struct ForwardOpen {
    bool large = false;
    std::uint32_t toId = 0x11223344;
    std::uint16_t serial = 0x0101;
    std::uint16_t vendor = 0x1234;
    std::uint32_t originatorSerial = 0xCAFEBABE;
    std::uint8_t multiplier = 2;
    std::uint32_t otRpiUs = 10000;
    // Sequence count (2), run/idle header (4) and the data of assembly 150 (276) make 282 bytes.
    // The T->O size below has no header: 2 + 412 = 414.
    std::uint32_t otParameters = net16(2 + 4 + 276);
    std::uint32_t toRpiUs = 10000;
    std::uint32_t toParameters = net16(2 + 412);
    std::uint8_t transport = 0x01;
    Bytes path = kOwnerWithConfig;

    // Writes the fixed part, then the path. The fixed part takes 36 bytes, or 40 in the large
    // form, whose two parameter fields are 4 bytes each instead of 2. The triad starts at byte 10
    // and ends before byte 18, which the test of cut requests relies on.
    Bytes bytes() const {
        Bytes b = {0x0A, 0x0E};
        add32(b, 0);  // O->T id: the target's choice
        add32(b, toId);
        add16(b, serial);
        add16(b, vendor);
        add32(b, originatorSerial);
        b.push_back(multiplier);
        b.insert(b.end(), {0, 0, 0});
        add32(b, otRpiUs);
        large ? add32(b, otParameters) : add16(b, otParameters);
        add32(b, toRpiUs);
        large ? add32(b, toParameters) : add16(b, toParameters);
        b.push_back(transport);
        // The path size counts 16-bit words: the 8 bytes of kOwnerWithConfig give 4. A path of odd
        // length would be announced one byte too short, so paths in these tests are padded to an
        // even length.
        b.push_back(static_cast<std::uint8_t>(path.size() / 2));
        b.insert(b.end(), path.begin(), path.end());
        return b;
    }
};

// The triad starts at byte 2 here, not at byte 10 as in an open, and a reserved byte follows the
// path size. The default path also serves to close input-only connections: the stack finds the
// connection by its triad and does not refuse the differing path.
Bytes forwardClose(std::uint16_t serial, std::uint16_t vendor, std::uint32_t originatorSerial,
                   const Bytes& path = kOwnerWithConfig) {
    Bytes b = {0x0A, 0x0E};
    add16(b, serial);
    add16(b, vendor);
    add32(b, originatorSerial);
    b.push_back(static_cast<std::uint8_t>(path.size() / 2));
    b.push_back(0);
    b.insert(b.end(), path.begin(), path.end());
    return b;
}

// The first values of `general` and `extended` are none that a test expects, so an `extended` the
// stack leaves unset shows up as -1 instead of passing for 0.
struct Reply {
    std::uint8_t general = 0xFF;
    int extended = -1;
    std::uint16_t extendedStatus = 0;
    Bytes data;
};

constexpr std::uint32_t kScanner = 0x7F000002;  // 127.0.0.2

// Calls the service directly, with no socket or encapsulation between. The buffer starts at the
// full `room` and is cut to the length the stack reports, so `data.size()` is the length of the
// reply; it is 0 when the stack reports none.
Reply serve(std::uint8_t service, const Bytes& request, std::uint32_t from = kScanner, std::size_t room = 512) {
    Reply r;
    r.data.resize(room);
    std::size_t length = 0;
    ExplicitContext context;
    context.originatorIp = from;
    context.sessionHandle = 7;
    r.general = serveConnectionManager(service, request.data(), request.size(), context, r.data.data(), room,
                                       &length, &r.extended, &r.extendedStatus);
    r.data.resize(length);
    return r;
}

// Takes the service code from the same flag that bytes() takes its layout from, so that the two
// cannot disagree.
Reply open(const ForwardOpen& f, std::uint32_t from = kScanner) {
    return serve(f.large ? kServiceLargeForwardOpen : kServiceForwardOpen, f.bytes(), from);
}

// Records the connection events in the order they come, which the tests compare with what they
// expect. The other callbacks do nothing and return fixed values.
struct Events : CipApplication {
    std::vector<std::pair<ConnectionKind, IoConnectionEvent>> events;
    void HandleApplication() override {}
    int AfterAssemblyDataReceived(unsigned, int, std::size_t) override { return 0; }
    int BeforeAssemblyDataSend(unsigned) override { return 1; }
    void NotifyIoConnectionEvent(ConnectionKind kind, IoConnectionEvent event) override {
        events.emplace_back(kind, event);
    }
    void RunIdleChanged(std::uint32_t) override {}
    int ResetDevice() override { return 0; }
    int ResetDeviceToInitialConfiguration() override { return 0; }
};

// The adapter's assemblies and points as the EtherNet/IP side creates them.
// The network handler opens the protocol's fixed ports (44818, 2222) on
// every address: in a network namespace of the fixture's own, so that no
// other test process that opens them at the same time clashes with it.
class ConnectionManager : public ::testing::Test {
protected:
    // A failed assertion in here keeps the test body from running, though TearDown still runs. The
    // application is set before the stack starts.
    void SetUp() override {
        ASSERT_TRUE(link_.available()) << link_.reason();
        SetApplication(&app_);
        // The unique connection id 0x5A5A is the same at each start; the test of the O->T ids
        // looks for it in their upper halves.
        CipStackInit(0x5A5A);
        // The electronic keys in the tests are measured against this identity: vendor 2023, device
        // type 43, product 200, revision 1.4.
        SetIdentity(2023, 43, 200, 1, 4, "BrixCore");
        std::memset(produced_, 0, sizeof(produced_));
        // The test of refusals checks at its end that these bytes are still zero, so they must
        // start that way.
        std::memset(config_, 0, sizeof(config_));
        // The assemblies work on the fixture's own buffers: configuration data sent with an open
        // shows up in config_. The sizes given here, 412, 276 and 10, are what the sizes in the
        // requests are checked against, not the 1025 bytes of the larger buffers.
        ASSERT_EQ(CreateAssemblyInstance(100, produced_, 412), 0);
        ASSERT_EQ(CreateAssemblyInstance(150, consumed_, 276), 0);
        ASSERT_EQ(CreateAssemblyInstance(151, config_, 10), 0);
        ASSERT_EQ(CreateAssemblyInstance(152, nullptr, 0), 0);
        ASSERT_EQ(CreateAssemblyInstance(153, nullptr, 0), 0);
        // Each kind of point is created twice, with configuration assembly 151 and without one,
        // which makes the six points. An open may then name 151 or leave it out.
        for (int configuration : {151, kNoConfiguration}) {
            ASSERT_EQ(ConfigureExclusiveOwnerConnectionPoint(0, 150, 100, configuration), 0);
            ASSERT_EQ(ConfigureInputOnlyConnectionPoint(0, 152, 100, configuration), 0);
            ASSERT_EQ(ConfigureListenOnlyConnectionPoint(0, 153, 100, configuration), 0);
        }
        ASSERT_EQ(NetworkHandlerInitialize(), 0);
    }
    // Undoes SetUp in reverse: the network handler ends before the stack it serves, and the
    // application goes last. The test of the O->T ids also calls this itself to restart the stack.
    void TearDown() override {
        NetworkHandlerFinish();
        ShutdownCipStack();
        SetApplication(nullptr);
    }

    // Declared first, so it is built before the other members and destroyed after them.
    brix::test::NetnsLink link_;
    Events app_;
    std::uint8_t produced_[1025];
    std::uint8_t consumed_[1025];
    std::uint8_t config_[10];
};

// ---- accepted opens and their replies ----

TEST_F(ConnectionManager, AnAcceptedOpenRepliesWithTheIdsTheTriadAndTheActualIntervals) {
    struct Case {
        const char* what;
        ForwardOpen request;
        ConnectionKind kind;
    };
    ForwardOpen large;
    // The parameters have to be rebuilt with net32 along with the flag, because the type and
    // variable bits sit in the upper half in this form.
    large.large = true;
    large.otParameters = net32(2 + 4 + 276);
    large.toParameters = net32(2 + 412);
    ForwardOpen noConfig;
    noConfig.path = kOwnerNoConfig;
    ForwardOpen dummyConfig;  // a configuration instance without data names the points without one
    dummyConfig.path = {0x20, 0x04, 0x24, 0x01, 0x2C, 0x96, 0x2C, 0x64};
    ForwardOpen withData;
    // The data segment 0x80 gives its length in words: 5 words are the 10 bytes that assembly 151
    // holds.
    withData.path = {0x20, 0x04, 0x24, 0x97, 0x80, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x2C, 0x96, 0x2C, 0x64};
    ForwardOpen wide;  // 16-bit logical segments
    // Each 16-bit segment has a pad byte after its type, then the value with the low byte first:
    // 0x25 0x00 0x97 0x00 is instance 151.
    wide.path = {0x21, 0x00, 0x04, 0x00, 0x25, 0x00, 0x97, 0x00, 0x2D, 0x00, 0x96, 0x00, 0x2D, 0x00, 0x64, 0x00};
    ForwardOpen keyedExact;
    keyedExact.path = keyed(kOwnerWithConfig, 2023, 43, 200, 1, 4);
    ForwardOpen keyedCompatible;
    // 0x81 is major revision 1 with the compatibility bit. Asking for 1.3 is accepted since the
    // device is 1.4; the same 1.3 without the bit is among the refusals.
    keyedCompatible.path = keyed(kOwnerWithConfig, 2023, 43, 200, 0x81, 3);
    ForwardOpen keyedAny;
    // A zero in a key field matches any device.
    keyedAny.path = keyed(kOwnerWithConfig, 0, 0, 0, 0, 0);
    ForwardOpen port;
    port.path = {0x01, 0x00, 0x20, 0x04, 0x24, 0x97, 0x2C, 0x96, 0x2C, 0x64};
    ForwardOpen variable;  // a variable size is a maximum
    // Here 400 and 500 only have to reach the 282 and 414 bytes needed; with a fixed size they
    // would have to be equal.
    variable.otParameters = net16(400, 2, true);
    variable.toParameters = net16(500, 2, true, 3);
    ForwardOpen server;  // the direction bit does not matter
    server.transport = 0x81;
    ForwardOpen input;
    input.path = kInputOnly;
    // The sequence count alone. The next two requests leave even that out (0) or add the run/idle
    // header without data (2 + 4 = 6).
    input.otParameters = net16(2);
    ForwardOpen inputZero;
    inputZero.path = kInputOnly;
    inputZero.otParameters = net16(0);
    ForwardOpen inputHeader;
    inputHeader.path = kInputOnly;
    inputHeader.otParameters = net16(6);

    const Case cases[] = {
        {"Forward_Open with configuration", ForwardOpen{}, ConnectionKind::kExclusiveOwner},
        {"Large_Forward_Open", large, ConnectionKind::kExclusiveOwner},
        {"without configuration", noConfig, ConnectionKind::kExclusiveOwner},
        {"configuration instance 1 without data", dummyConfig, ConnectionKind::kExclusiveOwner},
        {"configuration data", withData, ConnectionKind::kExclusiveOwner},
        {"16-bit segments", wide, ConnectionKind::kExclusiveOwner},
        {"electronic key exact", keyedExact, ConnectionKind::kExclusiveOwner},
        {"electronic key compatible", keyedCompatible, ConnectionKind::kExclusiveOwner},
        {"electronic key of zeros", keyedAny, ConnectionKind::kExclusiveOwner},
        {"port segment to this device", port, ConnectionKind::kExclusiveOwner},
        {"variable sizes", variable, ConnectionKind::kExclusiveOwner},
        {"server direction bit", server, ConnectionKind::kExclusiveOwner},
        {"input only, heartbeat of 2", input, ConnectionKind::kInputOnly},
        {"input only, heartbeat of 0", inputZero, ConnectionKind::kInputOnly},
        {"input only, heartbeat with the run/idle header", inputHeader, ConnectionKind::kInputOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The close at the end of the previous case has left an event of its own, which would
        // spoil the count of one below.
        app_.events.clear();
        const Reply r = open(c.request);
        ASSERT_EQ(r.general, 0);
        EXPECT_EQ(r.extended, 0);
        // Two connection ids (8), the triad (8), two actual intervals (8), the size of the
        // application reply and a reserved byte (2) make 26. An assertion, because the reads below
        // do not check their index.
        ASSERT_EQ(r.data.size(), 26u);
        const std::uint32_t otId = at32(r.data, 0);
        EXPECT_NE(otId, 0u);
        EXPECT_EQ(at32(r.data, 4), c.request.toId);
        EXPECT_EQ(at16(r.data, 8), c.request.serial);
        EXPECT_EQ(at16(r.data, 10), c.request.vendor);
        EXPECT_EQ(at32(r.data, 12), c.request.originatorSerial);
        EXPECT_EQ(at32(r.data, 16), 10000u);
        EXPECT_EQ(at32(r.data, 20), 10000u);
        EXPECT_EQ(r.data[24], 0);  // no application reply
        ASSERT_EQ(app_.events.size(), 1u);
        EXPECT_EQ(app_.events[0].first, c.kind);
        EXPECT_EQ(app_.events[0].second, IoConnectionEvent::kOpened);
        EXPECT_EQ(NetworkConnectionCount(), 1);
        // The cases share one triad, so a connection left open would have the next case refused as
        // a duplicate (0x0100).
        const Reply closed = serve(kServiceForwardClose, forwardClose(c.request.serial, c.request.vendor,
                                                                      c.request.originatorSerial));
        ASSERT_EQ(closed.general, 0);
        EXPECT_EQ(NetworkConnectionCount(), 0);
    }
    // The configuration's data went into assembly 151.
    EXPECT_EQ(std::memcmp(config_, Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).data(), 10), 0);
}

// The O->T ids of every connection the table holds at once, over two starts
// of the stack with the same unique connection id: all non-zero and all
// different, and none to be told from the unique id or from the id opened
// before it (a peer that sends from an originator's address could name a
// connection it never saw opened). Random ids share their upper half with
// the unique id, or follow the one before, once in 65536 and 2^32 draws:
// more than one such among sixteen is no chance.
TEST_F(ConnectionManager, OtIdsAreNonZeroUniqueAndNotToBeGuessed) {
    // Holds the ids of both starts, so an id that comes back after the restart is found as well.
    std::vector<std::uint32_t> ids;
    for (int start = 0; start < 2; ++start) {
        if (start > 0) {
            // The restart is done by hand within the test; the framework's own TearDown then ends
            // the second start.
            TearDown();
            SetUp();
        }
        for (int k = 0; k < kMaxNetworkConnections; ++k) {
            ForwardOpen f;
            f.serial = static_cast<std::uint16_t>(0x0200 + k);
            // Only one owner may hold the consumed assembly, so the first connection is the owner
            // and the rest are input-only. With the owner's place taken first, the others can fill
            // the whole table.
            if (k > 0) {
                f.path = kInputOnly;
                f.otParameters = net16(0);
            }
            const Reply r = open(f);
            ASSERT_EQ(r.general, 0) << "start " << start << ", connection " << k;
            ASSERT_EQ(r.data.size(), 26u);
            ids.push_back(at32(r.data, 0));
        }
        EXPECT_EQ(NetworkConnectionCount(), kMaxNetworkConnections);
    }
    int fromTheUniqueId = 0;
    int followingTheOneBefore = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_NE(ids[i], 0u) << i;
        // Compares each id with all those before it, across the restart too.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << j << " and " << i;
        fromTheUniqueId += (ids[i] >> 16) == 0x5A5Au ? 1 : 0;
        // The check of i comes first because the first id has none before it to read.
        followingTheOneBefore += i > 0 && ids[i] == ids[i - 1] + 1 ? 1 : 0;
    }
    EXPECT_LE(fromTheUniqueId, 1);
    EXPECT_LE(followingTheOneBefore, 1);
}

TEST_F(ConnectionManager, TheActualIntervalsAreTheRequestedOnesInWholeMilliseconds) {
    ForwardOpen f;
    f.otRpiUs = 12345;   // 13 ms
    f.toRpiUs = 100000;  // 100 ms
    const Reply r = open(f);
    ASSERT_EQ(r.general, 0);
    // Rounded up, not to the nearest: 12.345 ms becomes 13 ms although 12 is closer. An interval
    // that is whole already stays as it is.
    EXPECT_EQ(at32(r.data, 16), 13000u);
    EXPECT_EQ(at32(r.data, 20), 100000u);
}

TEST_F(ConnectionManager, TheSizesFollowTheAssembliesInRecipeMode) {
    // The sizes change after the points were configured, and the next open is already measured
    // against them. The default request still asks for 282 and 414 bytes, where 2 + 4 + 20 = 26
    // and 2 + 30 = 32 are now right.
    ASSERT_EQ(SetAssemblySize(150, 20), 0);
    ASSERT_EQ(SetAssemblySize(100, 30), 0);
    ForwardOpen old;  // the fixed mode's sizes
    EXPECT_EQ(open(old).extendedStatus, 0x0109);
    ForwardOpen f;
    f.otParameters = net16(2 + 4 + 20);
    f.toParameters = net16(2 + 30);
    // This has the same triad as the refused request, so it also shows that the refusal left no
    // connection behind.
    EXPECT_EQ(open(f).general, 0);
}

// ---- refusals ----

TEST_F(ConnectionManager, ARefusedOpenSaysWhyAndEchoesTheTriad) {
    struct Case {
        const char* what;
        ForwardOpen request;
        std::uint8_t general;
        std::uint16_t extended;
    };
    // Builds each request from the accepted default with one change, so that a refusal has a
    // single cause.
    const auto with = [](auto change) {
        ForwardOpen f;
        change(f);
        return f;
    };
    // The right sizes are 282 and 414: 281 and 415 miss them by one byte, and 278 is 282 without
    // the 4 bytes of the header. General status 0x01 comes with an extended status that gives the
    // reason; the multiplier out of range is answered by 0x20 alone.
    const Case cases[] = {
        {"O->T one byte short", with([](ForwardOpen& f) { f.otParameters = net16(281); }), 0x01, 0x0109},
        {"O->T without the run/idle header", with([](ForwardOpen& f) { f.otParameters = net16(278); }), 0x01,
         0x0109},
        {"T->O one byte long", with([](ForwardOpen& f) { f.toParameters = net16(415); }), 0x01, 0x0109},
        {"variable T->O below the assembly", with([](ForwardOpen& f) { f.toParameters = net16(100, 2, true); }),
         0x01, 0x0109},
        {"heartbeat with data",
         with([](ForwardOpen& f) {
             // Ten bytes are none of the accepted heartbeat sizes of 0, 2 and 6.
             f.path = kInputOnly;
             f.otParameters = net16(10);
         }),
         0x01, 0x0109},
        {"multicast T->O", with([](ForwardOpen& f) { f.toParameters = net16(414, 1); }), 0x01, 0x0108},
        {"null O->T", with([](ForwardOpen& f) { f.otParameters = net16(282, 0); }), 0x01, 0x0108},
        {"redundant owner", with([](ForwardOpen& f) { f.otParameters = net16(282) | 0x8000u; }), 0x01, 0x0108},
        {"class 3", with([](ForwardOpen& f) { f.transport = 0x83; }), 0x01, 0x0103},
        {"change of state", with([](ForwardOpen& f) { f.transport = 0x11; }), 0x01, 0x0103},
        {"RPI of 1 ms", with([](ForwardOpen& f) { f.otRpiUs = 1000; }), 0x01, 0x0111},
        {"RPI of 20 s", with([](ForwardOpen& f) { f.toRpiUs = 20000000; }), 0x01, 0x0111},
        {"time-out multiplier 8", with([](ForwardOpen& f) { f.multiplier = 8; }), 0x20, 0},
        {"consumed point 149", with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x2C, 0x95, 0x2C, 0x64}; }), 0x01,
         0x0117},
        {"produced point 101", with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x65}; }), 0x01,
         0x0117},
        {"one point only", with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x24, 0x97, 0x2C, 0x64}; }), 0x01,
         0x0117},
        {"another class", with([](ForwardOpen& f) { f.path = {0x20, 0x05, 0x2C, 0x96, 0x2C, 0x64}; }), 0x01,
         0x0315},
        {"three points",
         with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64, 0x2C, 0x64, 0x00, 0x00}; }), 0x01,
         0x0315},
        {"unknown segment", with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x2C, 0x96, 0x2C, 0x64, 0xE0, 0x00}; }),
         0x01, 0x0315},
        {"data segment past the path",
         with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x24, 0x97, 0x80, 0x09, 0x2C, 0x96, 0x2C, 0x64}; }), 0x01,
         0x0315},
        {"configuration data of 4 bytes",
         with([](ForwardOpen& f) {
             // Two words are 4 bytes, while assembly 151 takes exactly 10. The segment itself is
             // well formed, so the status is 0x0118 and not the path error 0x0315.
             f.path = {0x20, 0x04, 0x24, 0x97, 0x80, 0x02, 1, 2, 3, 4, 0x2C, 0x96, 0x2C, 0x64};
         }),
         0x01, 0x0118},
        {"data for another configuration instance",
         with([](ForwardOpen& f) { f.path = {0x20, 0x04, 0x24, 0x01, 0x80, 0x01, 1, 2, 0x2C, 0x96, 0x2C, 0x64}; }),
         0x01, 0x0118},
        {"key of another vendor", with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2024, 43, 200, 1, 4); }),
         0x01, 0x0114},
        {"key of another product", with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2023, 43, 201, 1, 4); }),
         0x01, 0x0114},
        {"key of another device type",
         with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2023, 12, 200, 1, 4); }), 0x01, 0x0115},
        {"key of revision 2.4", with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2023, 43, 200, 2, 4); }),
         0x01, 0x0116},
        {"key of revision 1.3 exact",
         with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2023, 43, 200, 1, 3); }), 0x01, 0x0116},
        {"key compatible with a newer 1.5",
         with([](ForwardOpen& f) { f.path = keyed(kOwnerWithConfig, 2023, 43, 200, 0x81, 5); }), 0x01, 0x0116},
        {"listen only without a producer",
         with([](ForwardOpen& f) {
             // The path and size are right for a heartbeat; the open fails because no connection
             // is producing assembly 100 at this point.
             f.path = kListenOnly;
             f.otParameters = net16(2);
         }),
         0x01, 0x0119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.events.clear();
        const Reply r = open(c.request);
        EXPECT_EQ(r.general, c.general);
        // `extended` counts the words of extended status: one with general status 0x01, none with
        // 0x20.
        EXPECT_EQ(r.extended, c.general == 0x01 ? 1 : 0);
        EXPECT_EQ(r.extendedStatus, c.extended);
        // The triad takes 8 bytes and two more follow it. The originator needs the triad to match
        // the refusal to its request.
        ASSERT_EQ(r.data.size(), 10u);
        EXPECT_EQ(at16(r.data, 0), c.request.serial);
        EXPECT_EQ(at16(r.data, 2), c.request.vendor);
        EXPECT_EQ(at32(r.data, 4), c.request.originatorSerial);
        EXPECT_TRUE(app_.events.empty());
        // Checked after each case, as a connection left behind would change the reason for the
        // next refusal.
        EXPECT_EQ(NetworkConnectionCount(), 0);
    }
    // Some of the refused requests carried configuration data; none of it may reach the assembly.
    EXPECT_EQ(std::memcmp(config_, Bytes(10, 0).data(), 10), 0);
}

TEST_F(ConnectionManager, OneOwnerPerPointAndEachTriadOnce) {
    ForwardOpen first;
    ASSERT_EQ(open(first).general, 0);
    EXPECT_EQ(open(first).extendedStatus, 0x0100);  // the same triad again
    ForwardOpen second;
    // A new serial makes this another triad, so the refusal below comes from the owned point and
    // not from a duplicate.
    second.serial = 0x0202;
    EXPECT_EQ(open(second).extendedStatus, 0x0106);
    second.path = kOwnerNoConfig;  // the point without configuration consumes the same assembly
    EXPECT_EQ(open(second).extendedStatus, 0x0106);
    EXPECT_EQ(NetworkConnectionCount(), 1);
    ASSERT_EQ(serve(kServiceForwardClose, forwardClose(first.serial, first.vendor, first.originatorSerial)).general,
              0);
    // The same request that was refused now passes, which shows that the close released the point.
    EXPECT_EQ(open(second).general, 0);
}

TEST_F(ConnectionManager, AListenOnlyConnectionLivesWithAProducerAndClosesWithTheLastOne) {
    ForwardOpen owner;
    ForwardOpen input;
    // The three requests differ in their serials, since a shared triad would be refused.
    input.serial = 2;
    input.path = kInputOnly;
    input.otParameters = net16(2);
    ForwardOpen listen;
    listen.serial = 3;
    listen.path = kListenOnly;
    listen.otParameters = net16(2);
    // The listen-only connection has to come last: without a producer it would be refused with
    // 0x0119.
    ASSERT_EQ(open(owner).general, 0);
    ASSERT_EQ(open(input).general, 0);
    ASSERT_EQ(open(listen).general, 0);
    ASSERT_EQ(NetworkConnectionCount(), 3);
    // Drops the three opened events, so that only the closes are compared at the end.
    app_.events.clear();
    ASSERT_EQ(serve(kServiceForwardClose, forwardClose(owner.serial, owner.vendor, owner.originatorSerial)).general,
              0);
    EXPECT_EQ(NetworkConnectionCount(), 2);  // the input-only one still produces
    ASSERT_EQ(serve(kServiceForwardClose, forwardClose(input.serial, input.vendor, input.originatorSerial)).general,
              0);
    // Nobody sent a close for the listen-only connection; it went with the last producer, within
    // the same request.
    EXPECT_EQ(NetworkConnectionCount(), 0);
    using E = std::pair<ConnectionKind, IoConnectionEvent>;
    // The order counts: the producer's close is reported before that of the listener that depended
    // on it.
    EXPECT_EQ(app_.events, (std::vector<E>{{ConnectionKind::kExclusiveOwner, IoConnectionEvent::kClosed},
                                           {ConnectionKind::kInputOnly, IoConnectionEvent::kClosed},
                                           {ConnectionKind::kListenOnly, IoConnectionEvent::kClosed}}));
}

// Input-only and listen-only connections fill the table but for one place,
// which an exclusive owner takes: whoever holds the others (anyone on the
// network may open them and keep them alive) never locks the scanner that
// controls the robot out. A close frees its place.
TEST_F(ConnectionManager, TheTableHoldsItsLimitKeepsTheOwnersPlaceAndFreesSlotsOnClose) {
    ForwardOpen f;
    f.path = kInputOnly;
    f.otParameters = net16(2);
    // Stops one short of the limit, so that just the owner's place is left.
    for (int i = 0; i + 1 < kMaxNetworkConnections; ++i) {
        f.serial = static_cast<std::uint16_t>(100 + i);
        ASSERT_EQ(open(f).general, 0) << i;
    }
    ForwardOpen listen = f;
    listen.path = kListenOnly;
    // The input-only connections are producing, so the listen-only request is not refused for want
    // of a producer: 0x0113 is about the table.
    for (const ForwardOpen* other : {&f, &listen}) {
        ForwardOpen more = *other;
        more.serial = 999;
        const Reply refused = open(more);
        EXPECT_EQ(refused.general, 0x01);
        EXPECT_EQ(refused.extendedStatus, 0x0113) << "the last place is the owner's";
    }
    ForwardOpen owner;
    owner.serial = 0x0500;
    owner.originatorSerial = 0x0BADBEEF;
    ASSERT_EQ(open(owner, kScanner + 1).general, 0) << "the owner's place";
    EXPECT_EQ(NetworkConnectionCount(), kMaxNetworkConnections);
    f.serial = 999;
    const Reply full = open(f);
    EXPECT_EQ(full.general, 0x01);
    EXPECT_EQ(full.extendedStatus, 0x0113);
    // Serial 100 is the first of the input-only connections. Its place can go to another
    // input-only one, because the owner still holds its own.
    ASSERT_EQ(serve(kServiceForwardClose, forwardClose(100, f.vendor, f.originatorSerial, kInputOnly)).general, 0);
    EXPECT_EQ(open(f).general, 0);
}

TEST_F(ConnectionManager, ForwardCloseNeedsTheTriadFromTheOriginatorsAddress) {
    ForwardOpen f;
    ASSERT_EQ(open(f).general, 0);
    struct Case {
        const char* what;
        Bytes request;
        std::uint32_t from;
        std::uint16_t extended;
    };
    // Each case changes one of the four things that must match. The last one has the full triad
    // but comes from 127.0.0.3.
    const Case cases[] = {
        {"another serial", forwardClose(0x0102, f.vendor, f.originatorSerial), kScanner, 0x0107},
        {"another vendor", forwardClose(f.serial, 0x4321, f.originatorSerial), kScanner, 0x0107},
        {"another originator serial", forwardClose(f.serial, f.vendor, 1), kScanner, 0x0107},
        {"another address", forwardClose(f.serial, f.vendor, f.originatorSerial), 0x7F000003, 0x0107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = serve(kServiceForwardClose, c.request, c.from);
        EXPECT_EQ(r.general, 0x01);
        EXPECT_EQ(r.extended, 1);
        EXPECT_EQ(r.extendedStatus, c.extended);
        ASSERT_EQ(r.data.size(), 10u);
        // The refusal echoes the triad of the request (its bytes 2 to 9), not that of the open
        // connection.
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 8), Bytes(c.request.begin() + 2, c.request.begin() + 10));
        EXPECT_EQ(NetworkConnectionCount(), 1);
    }
    const Reply r = serve(kServiceForwardClose, forwardClose(f.serial, f.vendor, f.originatorSerial));
    EXPECT_EQ(r.general, 0);
    EXPECT_EQ(r.extended, 0);
    // Serial 0x0101, vendor 0x1234 and originator serial 0xCAFEBABE, each with the low byte first,
    // then two zero bytes: no application reply, and the reserved byte.
    EXPECT_EQ(r.data, (Bytes{0x01, 0x01, 0x34, 0x12, 0xBE, 0xBA, 0xFE, 0xCA, 0, 0}));
    EXPECT_EQ(NetworkConnectionCount(), 0);
}

// ---- malformed requests ----

TEST_F(ConnectionManager, EveryCutOfARequestIsRefusedAndOpensNothing) {
    ForwardOpen small;
    ForwardOpen large;
    large.large = true;
    large.otParameters = net32(282);
    large.toParameters = net32(414);
    const struct {
        std::uint8_t service;
        Bytes request;
    } requests[] = {{kServiceForwardOpen, small.bytes()},
                    {kServiceLargeForwardOpen, large.bytes()},
                    {kServiceForwardClose, forwardClose(1, 2, 3)}};
    for (const auto& q : requests) {
        // Goes from the empty request to one byte less than the full one, so each possible cut is
        // served once.
        for (std::size_t n = 0; n < q.request.size(); ++n) {
            SCOPED_TRACE(std::to_string(q.service) + " cut to " + std::to_string(n));
            const Reply r = serve(q.service, Bytes(q.request.begin(), q.request.begin() + static_cast<long>(n)));
            // A cut in the fixed part is answered by 0x13 (not enough data); one in the path gives
            // the path error checked below.
            EXPECT_NE(r.general, 0);
            // Cut inside the path: a segment cut short or a path shorter than its size.
            if (r.general != 0x13) { EXPECT_EQ(r.extendedStatus, 0x0315); }
            // The triad can be echoed only once it has arrived whole. It ends at byte 10 of a
            // close and at byte 18 of an open, so an open cut to 17 bytes gets an empty reply and
            // one cut to 18 gets the 10 bytes.
            EXPECT_EQ(r.data.size(), n >= 10 + (q.service == kServiceForwardClose ? 0u : 8u) ? 10u : 0u);
            EXPECT_EQ(NetworkConnectionCount(), 0);
        }
        // One byte beyond the announced path is too much data (0x15), even though all before it is
        // valid.
        Bytes longer = q.request;
        longer.push_back(0);
        EXPECT_EQ(serve(q.service, longer).general, 0x15);
    }
    EXPECT_EQ(serve(0x4C, small.bytes()).general, 0x08);
    // The service is judged before the length: an empty request to an unknown service gets 0x08,
    // not 0x13.
    EXPECT_EQ(serve(0x0E, {}).general, 0x08);
}

TEST_F(ConnectionManager, AReplyThatDoesNotFitItsRoomIsRefused) {
    ForwardOpen f;
    // The reply to an accepted open needs 26 bytes and has room for 20. The open must not stand
    // then, as the originator would never learn the connection's id.
    const Reply r = serve(kServiceForwardOpen, f.bytes(), kScanner, 20);
    EXPECT_EQ(r.general, 0x11);
    EXPECT_TRUE(r.data.empty());
    EXPECT_EQ(NetworkConnectionCount(), 0);
}

}  // namespace
}  // namespace rc::control::cip
