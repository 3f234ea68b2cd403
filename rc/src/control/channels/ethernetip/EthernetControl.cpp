/*
 * Runs an EtherNet/IP adapter on its own thread and moves assembly bytes between static buffers
 * and either a fixed image or a recipe's named values. run() settles mode, sizes and buffers
 * before the thread starts; threadFun then brings up the stack, the assemblies and the network
 * handlers in that order, and serveLoop polls until close() or LeaveStack() sets the stop flag.
 * Received frames enter through AfterAssemblyDataReceived, outgoing ones are filled in by
 * BeforeAssemblyDataSend. In recipe mode both pass data only while s_is_connected is set, which
 * NotifyIoConnectionEvent maintains.
 */
#include "control/channels/ethernetip/EthernetControl.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "control/base/RCError.h"
#include "control/filesystem/DocumentFolders.h"
#include "control/filesystem/FileOperation.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/Globalization.h"
#include "control/filesystem/ProjectSetting.h"
#include "control/filesystem/SNSetting.h"
#include "control/filesystem/System.h"
#include "control/info/EthernetImage.h"
#include "rapidjson/document.h"

namespace rc::control {

// ---- EIPRecipe ----

namespace {

using Value = rapidjson::Value;

// Must stay noreturn: readMarker relies on it, since its byte has no value on the refusing branch.
[[noreturn]] void refuseRecipe(const std::string& where) {
    throw RCRunException("recipe document: bad " + where);
}

// A marker list: its first 10 bytes (low 8 bits of each number) and whether
// it fitted. False when the member is absent.
template <class Marker>
bool readMarker(const Value& doc, const char* key, Marker& m) {
    const auto it = doc.FindMember(key);
    // An absent member leaves m untouched, which is how head_out and tail_out keep the head and
    // tail they were copied from.
    if (it == doc.MemberEnd()) return false;
    const Value& a = it->value;
    if (!a.IsArray()) refuseRecipe(key);
    m = Marker{};
    m.fits = a.Size() <= static_cast<rapidjson::SizeType>(EIPRecipe::kMarkerCapacity);
    m.len = static_cast<int>(std::min<rapidjson::SizeType>(a.Size(), EIPRecipe::kMarkerCapacity));
    // Runs over the whole list, also past the tenth element, so that a non-number anywhere refuses
    // the document. Just the low byte counts: 300 is kept as 44 and -1 as 0xFF.
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        const Value& e = a[i];
        std::uint8_t b;
        if (e.IsInt64()) b = static_cast<std::uint8_t>(e.GetInt64() & 0xFF);
        else if (e.IsUint64()) b = static_cast<std::uint8_t>(e.GetUint64() & 0xFF);
        else refuseRecipe(key);
        if (i < static_cast<rapidjson::SizeType>(m.len)) m.bytes[i] = b;
    }
    return true;
}

// The entries of "Input" or "Output" from `start`; returns their width.
// Widths are summed wide so a huge list cannot wrap the sizes.
long readEntries(const Value& doc, const char* key, int start, Recipe::ItemList& table) {
    table.clear();
    const auto it = doc.FindMember(key);
    if (it == doc.MemberEnd()) return 0;
    const Value& a = it->value;
    if (!a.IsArray()) refuseRecipe(key);
    long width = 0;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
        const Value& e = a[i];
        const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
        if (!e.IsObject()) refuseRecipe(where);
        const auto name = e.FindMember("name");
        // The strlen comparison refuses a name with an embedded NUL, which would otherwise be cut
        // short silently and could match a different register. The length bound leaves room for
        // the terminator.
        if (name == e.MemberEnd() || !name->value.IsString() ||
            name->value.GetStringLength() >= static_cast<rapidjson::SizeType>(Recipe::Name::kCapacity) ||
            std::strlen(name->value.GetString()) != name->value.GetStringLength())
            refuseRecipe(where + ".name");
        std::int32_t type = Recipe::kTypeU8;
        const auto t = e.FindMember("type");
        if (t != e.MemberEnd()) {
            if (!t->value.IsInt()) refuseRecipe(where + ".type");
            type = t->value.GetInt();
        }
        Recipe::OneData data;
        data.type = type;
        // Each entry begins where the one before it ended: after a 2-byte head, a 16-bit entry
        // sits at 2, a float at 4 and the next entry at 8. The cap keeps the offset within 32
        // bits; a recipe that reaches it is far over kMaxSize and fails acceptable().
        data.pos = static_cast<std::int32_t>(std::min<long>(start + width, 1L << 30));
        table.emplace_back(Recipe::Name(name->value.GetString()), data);
        width += Recipe::typeWidth(type);
    }
    return width;
}

// Capped rather than wrapped, so an oversized recipe still reads as larger than kMaxSize and is
// turned down by acceptable().
int clampSize(long n) { return static_cast<int>(std::min<long>(n, 1L << 30)); }

// Whether an entry's type is swapped under a non-zero byte-order setting.
bool swappedType(std::int32_t type) { return type == Recipe::kTypeU16 || type == Recipe::kTypeF32; }

// With swap the bytes are reversed, so 11 22 33 44 becomes 44 33 22 11. Reversal undoes itself,
// which lets reading and writing share this function.
void copyOrdered(std::uint8_t* to, const std::uint8_t* from, int width, bool swap) {
    for (int k = 0; k < width; ++k) to[k] = from[swap ? width - 1 - k : k];
}

}  // namespace

EIPRecipe::EIPRecipe(int frameLength) : m_buffer(frameLength) {}
EIPRecipe::~EIPRecipe() = default;

void EIPRecipe::toDom(rapidjson::Document&) {}

void EIPRecipe::fromDom(rapidjson::Document& doc) {
    if (!doc.IsObject()) refuseRecipe("document");
    // Everything is parsed into locals first; a refusal throws before any member is assigned, so a
    // half-read recipe cannot arise.
    Marker head, tail;
    readMarker(doc, "head", head);
    readMarker(doc, "tail", tail);
    Marker headOut = head, tailOut = tail;
    readMarker(doc, "head_out", headOut);
    readMarker(doc, "tail_out", tailOut);
    ItemList in, out;
    const long inWidth = readEntries(doc, "Input", head.len, in);
    // Output entries are laid out behind head_out, whose length may differ from that of head.
    const long outWidth = readEntries(doc, "Output", headOut.len, out);
    const auto real = doc.FindMember("real");

    m_head = head;
    m_tail = tail;
    m_head_out = headOut;
    m_tail_out = tailOut;
    m_in_table = std::move(in);
    m_out_table = std::move(out);
    // The size is the sum of the parts: a 2-byte head, entries of 6 bytes and a 1-byte tail give
    // 9. The head and tail lengths are those after the cut to 10 bytes.
    m_input_size = clampSize(head.len + inWidth + tail.len);
    m_output_size = clampSize(headOut.len + outWidth + tailOut.len);
    // Real-time needs a literal JSON true; a missing member, 1 or "true" leaves the recipe
    // non-real-time, and acceptable() then rejects it.
    setReal(real != doc.MemberEnd() && real->value.IsTrue());
}

bool EIPRecipe::acceptable() const {
    return isReal() && m_input_size <= kMaxSize && m_output_size <= kMaxSize && m_head.fits && m_tail.fits &&
           m_head_out.fits && m_tail_out.fits;
}

int EIPRecipe::readRawData(const std::uint8_t* data, int length) {
    // A short frame is refused whole, before any register changes, so registers do not mix values
    // of two frames.
    if (data == nullptr || length < m_input_size) return -1;
    const bool swap = endian() != 0;
    for (const Item& item : m_in_table) {
        const int width = typeWidth(item.second.type);
        OneData* reg = findSystemValIn(item.first.c_str());
        // An entry that is skipped here does not shift the others, because offsets were fixed when
        // the document was read.
        if (width == 0 || reg == nullptr || item.second.pos + width > length) continue;
        std::uint8_t bytes[8] = {};
        copyOrdered(bytes, data + item.second.pos, width, swap && swappedType(item.second.type));
        // All 8 bytes are stored, with zeros above the entry's width, so a narrow value leaves no
        // old upper bytes in the register.
        std::memcpy(reg->value, bytes, sizeof(bytes));
        reg->updated = 1;
    }
    return 0;
}

int EIPRecipe::writeRawData() {
    // Entries need at least one byte between the markers: with 2 + 2 marker bytes, a size of 4 is
    // refused and 5 passes. The second test keeps the copies below inside m_out_frame.
    if (m_head_out.len + m_tail_out.len >= m_output_size || m_output_size > kMaxSize) return -1;
    const bool swap = endian() != 0;
    // Cleared for each frame, so an entry whose name or type is unknown travels as zeros instead
    // of bytes from an earlier frame.
    std::memset(m_out_frame, 0, sizeof(m_out_frame));
    std::memcpy(m_out_frame, m_head_out.bytes, static_cast<std::size_t>(m_head_out.len));
    for (const Item& item : m_out_table) {
        const int width = typeWidth(item.second.type);
        const OneData* reg = findSystemValOut(item.first.c_str());
        if (width == 0 || reg == nullptr) continue;
        copyOrdered(m_out_frame + item.second.pos, reg->value, width, swap && swappedType(item.second.type));
    }
    // The tail is placed by counting back from the end of the frame: size 9 with a 1-byte tail
    // puts it at offset 8.
    std::memcpy(m_out_frame + m_output_size - m_tail_out.len, m_tail_out.bytes,
                static_cast<std::size_t>(m_tail_out.len));
    m_out_ready = true;
    return 0;
}

bool EIPRecipe::takeOutputFrame(std::uint8_t* out, int size) {
    // A frame is handed out once; out stays unchanged when nothing new was built or the caller's
    // size disagrees with the recipe's.
    if (!m_out_ready || size != m_output_size) return false;
    std::memcpy(out, m_out_frame, static_cast<std::size_t>(size));
    m_out_ready = false;
    return true;
}

void EIPRecipe::update(bool cyclic) {
    if (!cyclic) return;
    m_buffer.update();
    rtSystemReadCycle();
    rtSystemWriteCycle();
}

// ---- EthernetControl ----

namespace {

constexpr const char* kStartError = "Ethernet start error";
constexpr const char* kDomainName = "brixcore.local";
constexpr auto kLoopSleep = std::chrono::milliseconds(5);

// The assemblies' buffers.
std::uint8_t g_produced[EthernetControl::kIoCapacity];
// Static storage, because ApplicationInitialization gives the stack raw pointers to these buffers,
// and the callbacks read and fill the same bytes.
std::uint8_t g_consumed[EthernetControl::kIoCapacity];
std::uint8_t g_config[EthernetControl::kConfigSize];
std::uint8_t g_explicit[EthernetControl::kExplicitSize];

void raiseStartError(const char* detail) {
    RCError(0, 0, 0, Globalization::T(kStartError).c_str(), Globalization::T(detail).c_str(), RCError::PAUSE, true,
            false, "", 0, false);
}

std::string dotted(unsigned ip) { return SystemSetting::ipToString(ip); }

}  // namespace

std::mutex EthernetControl::s_mutex;
std::shared_ptr<EthernetControl> EthernetControl::s_eip_control;

std::shared_ptr<EthernetControl> EthernetControl::getInstance() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_eip_control) s_eip_control = std::make_shared<EthernetControl>();
    return s_eip_control;
}

EthernetControl::EthernetControl() = default;

// The thread's lambda captures this, so it has to be joined before the members go away; destroying
// a joinable std::thread would also end the process.
EthernetControl::~EthernetControl() { close(); }

void EthernetControl::run() {
    const auto fs = FileSystem::getInstance();
    EthernetStartSettings s;
    s.netif = fs->busPhysical(ProjectSetting::kEthernetIP);
    auto project = fs->getProjectSetting();
    const std::string name = project->getEIPRecipe();
    s.endian = project->getEIPEndian();
    std::string folder;
    // A recipe name leaving the project folder is no recipe.
    if (!name.empty() && DocumentFolders::projectFolder(fs->getSystemSetting()->getProject(), folder) &&
        !FileOperation::confinePath(folder, name, s.recipePath))
        s.recipePath.clear();
    // The serial number is preferred as host name; the configured name stands in when it is empty.
    if (auto sn = fs->getSNSetting()) s.hostName = sn->sn().empty() ? sn->getConfigName() : sn->sn();
    run(s);
}

bool EthernetControl::run(const EthernetStartSettings& settings) {
    if (settings.netif.empty() || m_running.load()) return false;
    m_settings = settings;
    std::memset(g_produced, 0, sizeof(g_produced));
    std::memset(g_consumed, 0, sizeof(g_consumed));
    auto recipe = std::make_shared<EIPRecipe>(kRecipeFrameLen);
    // Stored atomically because setEndian may load the pointer from another thread at the same
    // time.
    std::atomic_store(&m_recipe, recipe);
    s_eip_endian.store(settings.endian);
    recipe->setEndian(settings.endian);
    // The fixed layout is set up first and loadRecipe replaces it on success alone, so a failed
    // recipe needs no undoing.
    s_eip_mode.store(kFixedMode);
    setInputAndOutputSize(kFixedInputSize, kFixedOutputSize);
    if (!settings.recipePath.empty()) loadRecipe(settings.recipePath);
    m_end_stack.store(false);
    // Both flags are set before the thread exists. A stop flag left over from close() would end
    // serveLoop at once, and setting m_running later could overwrite the false of a thread that
    // has already failed.
    m_running.store(true);
    m_thread = std::thread([this] {
        pthread_setname_np(pthread_self(), "eip_adapter");
        threadFun();
    });
    return true;
}

void EthernetControl::loadRecipe(const std::string& path) {
    try {
        m_recipe->readFromFile(path.c_str());
    } catch (const std::exception& e) {
        spdlog::warn("EtherNet/IP recipe {} not read: {}", path, e.what());
        return;
    }
    // A recipe can parse well and still be unusable here; its size limit also protects the
    // fixed-size output frame.
    if (!m_recipe->acceptable()) {
        spdlog::warn("EtherNet/IP recipe {} is not real-time or exceeds its limits; fixed layout kept", path);
        return;
    }
    m_recipe->setFrameLen(std::max(kRecipeFrameLen, m_recipe->getOutputSize()));
    setInputAndOutputSize(m_recipe->getInputSize(), m_recipe->getOutputSize());
    // The mode changes last, once the recipe's frame length and the assembly sizes are in place.
    s_eip_mode.store(kRecipeMode);
}

void EthernetControl::close() {
    m_end_stack.store(true);
    // Waits for the thread to tear the stack down. The id check covers a call from the adapter
    // thread itself, which cannot join itself; there the flag alone ends the loop.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// Just requests the stop and does not wait; close() is what joins the thread.
void EthernetControl::LeaveStack(int) { m_end_stack.store(true); }

void EthernetControl::setEndian(int code) {
    s_eip_endian.store(code);
    // Before the first run there is no recipe; the code is then kept in s_eip_endian alone, and
    // run() later replaces it with the setting's value.
    if (auto recipe = std::atomic_load(&m_recipe)) recipe->setEndian(code);
}

void EthernetControl::setInputAndOutputSize(int in, int out) {
    s_input_size.store(in);
    s_output_size.store(out);
}

int EthernetControl::parse_mac(const std::string& text, std::uint8_t mac[6]) {
    unsigned v[6];
    char tail;
    const char* forms[] = {"%x:%x:%x:%x:%x:%x%c", "%x-%x-%x-%x-%x-%x%c"};
    for (const char* form : forms) {
        // The trailing %c detects leftovers: six conversions mean the text ended after the last
        // number, while any extra character makes seven and is refused. The mac bytes count only
        // when 1 is returned.
        if (std::sscanf(text.c_str(), form, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) == 6) {
            for (int k = 0; k < 6; ++k) {
                if (v[k] > 0xFF) return 0;
                mac[k] = static_cast<std::uint8_t>(v[k]);
            }
            return 1;
        }
    }
    return 0;
}

// Registers assemblies with the sizes run() chose, so it has to follow the recipe's loading.
// Results are OR-ed together: one failing call makes the whole result -1, though the remaining
// calls are still made.
int EthernetControl::ApplicationInitialization() {
    const auto in = static_cast<std::size_t>(s_input_size.load());
    const auto out = static_cast<std::size_t>(s_output_size.load());
    int rc = 0;
    rc |= cip::CreateAssemblyInstance(kProducedAssembly, g_produced, std::min<std::size_t>(out, kIoCapacity));
    rc |= cip::CreateAssemblyInstance(kConsumedAssembly, g_consumed, std::min<std::size_t>(in, kIoCapacity));
    rc |= cip::CreateAssemblyInstance(kConfigAssembly, g_config, kConfigSize);
    rc |= cip::CreateAssemblyInstance(kInputOnlyHeartbeat, nullptr, 0);
    rc |= cip::CreateAssemblyInstance(kListenOnlyHeartbeat, nullptr, 0);
    rc |= cip::CreateAssemblyInstance(kExplicitAssembly, g_explicit, kExplicitSize);
    // Each connection point is registered twice, once with the configuration assembly and once
    // with kNoConfiguration.
    for (const int config : {static_cast<int>(kConfigAssembly), cip::kNoConfiguration}) {
        rc |= cip::ConfigureExclusiveOwnerConnectionPoint(0, kConsumedAssembly, kProducedAssembly, config);
        rc |= cip::ConfigureInputOnlyConnectionPoint(0, kInputOnlyHeartbeat, kProducedAssembly, config);
        rc |= cip::ConfigureListenOnlyConnectionPoint(0, kListenOnlyHeartbeat, kProducedAssembly, config);
    }
    return rc == 0 ? 0 : -1;
}

bool EthernetControl::configureNetwork() {
    unsigned ip = 0, mask = 0;
    SystemSetting::getIpAddress(m_settings.netif, &ip);
    SystemSetting::getNetmask(m_settings.netif, &mask);
    // The gateway is derived, not read: the last byte of the address becomes 1, so 0xC0A80139
    // gives 0xC0A80101, whatever the netmask is.
    const unsigned gateway = (ip & 0xFFFFFF00u) | 1u;
    if (cip::ConfigureNetworkInterface(1, dotted(ip).c_str(), dotted(mask).c_str(), dotted(gateway).c_str()) != 0)
        return false;
    cip::ConfigureDomainName(1, kDomainName);
    cip::ConfigureHostName(1, m_settings.hostName.c_str());
    os_ethaddr mac;
    // An unreadable MAC address does not stop the start; the stack is simply not given one.
    if (SystemSetting::getMacAddress(m_settings.netif, &mac) == 0) cip::ConfigureMacAddress(1, mac.addr.data());
    return true;
}

void EthernetControl::threadFun() {
    // Seeded from the clock, so that the serial number and the stack's id differ from one start to
    // the next.
    std::mt19937 random(static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    const std::uint32_t serial = random();
    m_unique_id = static_cast<std::uint16_t>(random());
    cip::SetApplication(this);
    cip::CipStackInit(m_unique_id);
    cip::SetIdentity(kVendorId, kDeviceType, kProductCode, kRevisionMajor, kRevisionMinor, kProductName);
    // Shared by every way out of the thread. m_running falls last, because run() refuses a new
    // start for as long as it is true.
    const auto stopped = [this] {
        s_is_connected.store(false);
        s_eip_state.store(kClosed);
        cip::SetApplication(nullptr);
        m_running.store(false);
    };
    // This failure ends the thread without raising an error to the user, unlike the two start
    // steps below.
    if (!configureNetwork()) {
        cip::ShutdownCipStack();
        stopped();
        return;
    }
    cip::SetDeviceSerialNumber(serial);
    if (ApplicationInitialization() != 0) {
        raiseStartError("Unable to initialize Assembly instances");
        cip::ShutdownCipStack();
        stopped();
        return;
    }
    if (cip::NetworkHandlerInitialize() != 0) {
        raiseStartError("Unable to initialize NetworkHandlers");
        cip::ShutdownCipStack();
        stopped();
        return;
    }
    serveLoop();
    // Cleared ahead of the teardown, so that a callback arriving during it no longer touches the
    // recipe's data.
    s_is_connected.store(false);
    cip::NetworkHandlerFinish();
    cip::ShutdownCipStack();
    stopped();
}

void EthernetControl::serveLoop() {
    while (!m_end_stack.load() && cip::NetworkHandlerProcessOnce() == 0) {
        if (s_eip_state.load() == kTimedOut && cip::ManageConnections() != -1) s_eip_state.store(kOpen);
        // Updates run between two polls on the adapter thread, the thread the recipe is confined
        // to.
        if (s_is_connected.load() && s_eip_mode.load() == kRecipeMode) m_recipe->update(true);
        std::this_thread::sleep_for(kLoopSleep);
    }
}

void EthernetControl::readData(const std::uint8_t* data, int length) {
    if (s_eip_mode.load() != kRecipeMode || !s_is_connected.load()) return;
    m_recipe->readRawData(data, length);
}

void EthernetControl::writeData() {
    if (s_eip_mode.load() != kRecipeMode || !s_is_connected.load()) return;
    m_recipe->writeRawData();
    // The size has to equal the recipe's output size; otherwise, or when no frame was built,
    // g_produced keeps its previous bytes.
    const int size = std::min(s_output_size.load(), kIoCapacity);
    m_recipe->takeOutputFrame(g_produced, size);
}

int EthernetControl::AfterAssemblyDataReceived(unsigned assembly, int mode, std::size_t length) {
    if (assembly != kConsumedAssembly || mode != 1) return 0;
    // Takes the smaller of the configured and the received length. With 20 configured and 12
    // received, fixed mode fills the rest of the image with zeros, while in recipe mode
    // readRawData refuses the 12 bytes.
    const int size = std::min<int>(s_input_size.load(), static_cast<int>(length));
    if (s_eip_mode.load() == kFixedMode) {
        EthernetImage::Consumed in{};
        std::memcpy(in.data(), g_consumed, std::min<std::size_t>(size, in.size()));
        EthernetImage::s_ethernet_data.writeConsumed(in);
    } else if (s_is_connected.load()) {
        std::uint8_t copy[kIoCapacity];
        std::memcpy(copy, g_consumed, static_cast<std::size_t>(size));
        readData(copy, size);
    }
    return 0;
}

int EthernetControl::BeforeAssemblyDataSend(unsigned assembly) {
    if (assembly != kProducedAssembly) return 1;
    if (s_eip_mode.load() == kFixedMode) {
        const EthernetImage::Produced out = EthernetImage::s_ethernet_data.produced();
        // The image is fetched anew for each send, so the frame carries its current values.
        std::memcpy(g_produced, out.data(), out.size());
    } else {
        writeData();
    }
    return 1;
}

void EthernetControl::NotifyIoConnectionEvent(cip::ConnectionKind kind, cip::IoConnectionEvent event) {
    spdlog::debug("Ethernet connection event: {}", static_cast<int>(event));
    if (event == cip::IoConnectionEvent::kOpened) {
        ++m_open_connections;
        s_is_connected.store(true);
        s_eip_state.store(kOpen);
        return;
    }
    // The guard keeps the count from going negative when a close event follows a reset that
    // already zeroed it.
    if (m_open_connections > 0) --m_open_connections;
    // With an exclusive owner and a listener open, the listener's closing leaves a count of 1 and
    // the link stays connected; the owner's closing marks it down although the listener remains.
    if (m_open_connections > 0 && kind != cip::ConnectionKind::kExclusiveOwner) return;
    s_is_connected.store(false);
    s_eip_state.store(event == cip::IoConnectionEvent::kTimedOut ? kTimedOut : kClosed);
}

void EthernetControl::RunIdleChanged(std::uint32_t header) { spdlog::debug("Ethernet run or idle: {}", header); }

// Drops the connection bookkeeping alone; s_eip_state, the mode and the recipe stay as they are.
int EthernetControl::ResetDevice() {
    m_open_connections = 0;
    s_is_connected.store(false);
    return 0;
}

int EthernetControl::ResetDeviceToInitialConfiguration() {
    m_open_connections = 0;
    s_is_connected.store(false);
    return 0;
}

}  // namespace rc::control
