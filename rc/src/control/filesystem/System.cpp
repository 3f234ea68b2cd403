#include "control/filesystem/System.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "control/base/FileSystemSync.h"
#include "control/filesystem/FileSystem.h"
#include "control/filesystem/FsDetail.h"
#include "control/filesystem/WifiConfig.h"
#include "control/filesystem/JsonUtil.h"
#include "control/base/GlobalValue.h"
#include "control/base/MachineOps.h"
#include "control/model/StatusSnapshot.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"

namespace rc::control {

using jsonutil::addString;
using jsonutil::member;
using jsonutil::uncheckedText;

namespace {

// Must not return: the readers below use the looked-up value right after their check, so coming
// back from here would let them dereference a null or wrongly typed value.
[[noreturn]] void loadError() { fsdetail::throwFileError(0x101, "Load system file error", ""); }

// The reference points into the parsed document, so it is good only while that document lives and
// stays unmodified.
const rapidjson::Value& requiredObject(const rapidjson::Value& obj, const char* key) {
    const rapidjson::Value* v = member(obj, key);
    if (!v || !v->IsObject()) loadError();
    return *v;
}

std::string requiredString(const rapidjson::Value& obj, const char* key) {
    const rapidjson::Value* v = member(obj, key);
    if (!v || !v->IsString()) loadError();
    return uncheckedText(*v);
}

// Present: must be a string. Absent: the field stays.
void optionalString(const rapidjson::Value& obj, const char* key, std::string& field) {
    const rapidjson::Value* v = member(obj, key);
    if (!v) return;
    if (!v->IsString()) loadError();
    field = uncheckedText(*v);
}

// Only the JSON literal true reads as true.
bool boolOr(const rapidjson::Value& obj, const char* key, bool absent) {
    // A present value other than true gives false, even where `absent` is true: "enable": 1 under
    // "profinet" switches it off, while leaving the key out switches it on.
    const rapidjson::Value* v = member(obj, key);
    return v ? v->IsTrue() : absent;
}

// A fixed width keeps the length of the hidden text from showing. It has static storage because
// toString hands it to rapidjson by reference, without a copy.
const char* const kMask = "********";

constexpr int kLowestPriority = 1;
constexpr int kHighestPriority = 99;

// Three outcomes: an absent key leaves the field as it was, a JSON boolean sets kOn or kOff, and
// anything else refuses the document. writeRealtime depends on kUnset staying distinct from kOff
// to leave an unset switch out.
void readSwitch(const rapidjson::Value& obj, const char* key, RealtimeSettings::Switch& field) {
    const rapidjson::Value* v = member(obj, key);
    if (!v) return;
    if (!v->IsBool()) loadError();
    field = v->IsTrue() ? RealtimeSettings::kOn : RealtimeSettings::kOff;
}

// Both keys are optional on their own, so an object holding only "cpu_mask" keeps the priority the
// field already had.
void readScheduling(const rapidjson::Value& obj, const char* key, ActivityScheduling& field) {
    const rapidjson::Value* v = member(obj, key);
    if (!v) return;
    if (!v->IsObject()) loadError();
    if (const rapidjson::Value* p = member(*v, "priority")) {
        // The type test comes first because GetInt may only be called on a value that is an
        // integer. Priorities 1 and 99 pass; 0, 100 or 50.5 refuse the whole document instead of
        // being clamped.
        if (!p->IsInt() || p->GetInt() < kLowestPriority || p->GetInt() > kHighestPriority) loadError();
        field.priority = p->GetInt();
    }
    if (const rapidjson::Value* m = member(*v, "cpu_mask")) {
        if (!m->IsUint()) loadError();
        field.cpu_mask = m->GetUint();
    }
}

void readRealtime(const rapidjson::Value& doc, RealtimeSettings& rt) {
    const rapidjson::Value* v = member(doc, "realtime");
    if (!v) return;
    if (!v->IsObject()) loadError();
    // Set even for an empty object, so that writeRealtime writes the section back for a file that
    // had one.
    rt.present = true;
    readSwitch(*v, "scheduling", rt.scheduling);
    readSwitch(*v, "pinning", rt.pinning);
    if (const rapidjson::Value* f = member(*v, "sim_factor")) {
        // Written as a negated comparison so that a NaN is refused along with negative numbers. A
        // negative factor must not get in, since writeRealtime takes one to mean that no factor
        // was set.
        if (!f->IsNumber() || !(f->GetDouble() >= 0.0)) loadError();
        rt.sim_factor = f->GetDouble();
    }
    readScheduling(*v, "unit_clock", rt.unit_clock);
    readScheduling(*v, "rt_cycle", rt.rt_cycle);
    readScheduling(*v, "rt_slow", rt.rt_slow);
    readScheduling(*v, "interface_cycle", rt.interface_cycle);
}

void writeScheduling(rapidjson::Value& out, const char* key, const ActivityScheduling& s,
                     rapidjson::Document::AllocatorType& a) {
    rapidjson::Value v(rapidjson::kObjectType);
    v.AddMember("priority", s.priority, a);
    v.AddMember("cpu_mask", s.cpu_mask, a);
    // StringRef keeps only the pointer to the key, so callers must pass text that outlives the
    // document, as the literals in writeRealtime do. AddMember moves `v` into `out` and leaves it
    // null.
    out.AddMember(rapidjson::StringRef(key), v, a);
}

// Written back only when the file had it, so that a file without it stays
// as it was.
void writeRealtime(rapidjson::Document& doc, const RealtimeSettings& rt) {
    if (!rt.present) return;
    auto& a = doc.GetAllocator();
    rapidjson::Value v(rapidjson::kObjectType);
    if (rt.scheduling != RealtimeSettings::kUnset) v.AddMember("scheduling", rt.scheduling == RealtimeSettings::kOn, a);
    if (rt.pinning != RealtimeSettings::kUnset) v.AddMember("pinning", rt.pinning == RealtimeSettings::kOn, a);
    if (rt.sim_factor >= 0.0) v.AddMember("sim_factor", rt.sim_factor, a);
    writeScheduling(v, "unit_clock", rt.unit_clock, a);
    writeScheduling(v, "rt_cycle", rt.rt_cycle, a);
    writeScheduling(v, "rt_slow", rt.rt_slow, a);
    writeScheduling(v, "interface_cycle", rt.interface_cycle, a);
    doc.AddMember("realtime", v, a);
}

// A media root admits what lies below it: it must name one folder, never
// the whole tree.
bool usableMediaRoot(const std::string& root) {
    // Two characters are the least that can name a folder below the root. An embedded zero byte is
    // refused because C path functions would stop there and see a shorter path than the one
    // checked here.
    if (root.size() < 2 || root[0] != '/' || root.find('\0') != std::string::npos) return false;
    bool named = false;
    // Walks the pieces between slashes. "/media/usb" gives "media" and "usb" and passes; "/./"
    // gives "." and an empty piece, names nothing and fails; "/media/.." fails at "..", which
    // could climb back to the root. The bound includes size() so that a trailing slash yields one
    // last empty piece, after which start passes the end and the loop stops.
    for (std::size_t start = 1; start <= root.size();) {
        std::size_t end = root.find('/', start);
        if (end == std::string::npos) end = root.size();
        const std::string piece = root.substr(start, end - start);
        if (piece == "..") return false;
        if (!piece.empty() && piece != ".") named = true;
        start = end + 1;
    }
    return named;
}

void readMediaRoots(const rapidjson::Value& doc, std::vector<std::string>& roots, bool& present) {
    roots = {SystemSetting::kDefaultMediaRoot};
    const rapidjson::Value* v = member(doc, "media_roots");
    present = v != nullptr;
    if (v == nullptr || !v->IsArray()) return;
    // From here the list in the file replaces the default entirely. Unusable entries are dropped
    // without an error, so an empty array, or one with no usable entry, ends with no media root at
    // all.
    roots.clear();
    for (const rapidjson::Value& entry : v->GetArray()) {
        if (entry.IsString() && usableMediaRoot(uncheckedText(entry))) roots.push_back(uncheckedText(entry));
    }
}

}  // namespace

SystemSetting::SystemSetting() {
    // The file carries the WiFi passphrase.
    setPrivateFile(true);
}

// Builds the document from scratch under the lock, so it shows one consistent state of the fields.
// Strings and members come from the document's own allocator and live as long as it does. The key
// "launguage" is spelled as fromDom requires it; changing it on one side would make saved files
// fail to load.
void SystemSetting::toDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    doc.SetObject();
    auto& a = doc.GetAllocator();
    addString(doc, "launguage", launguage, a);
    // The file names the project chosen for later, while getProject still returns the running one.
    // With "A" running, setProject("B") makes saves write "B"; an empty pending name falls back to
    // "A".
    addString(doc, "project", pending_project.empty() ? project : pending_project, a);

    rapidjson::Value w(rapidjson::kObjectType);
    addString(w, "name", wifi.name, a);
    addString(w, "password", wifi.password, a);
    addString(w, "physical", wifi.physical, a);
    doc.AddMember("wifi", w, a);

    rapidjson::Value ln(rapidjson::kObjectType);
    ln.AddMember("dhcp", local_net.dhcp, a);
    addString(ln, "ip", local_net.ip, a);
    addString(ln, "mask", local_net.mask, a);
    addString(ln, "gateway", local_net.gateway, a);
    addString(ln, "physical", local_net.physical, a);
    doc.AddMember("local_net", ln, a);

    rapidjson::Value pn(rapidjson::kObjectType);
    addString(pn, "physical", profinet_physical, a);
    pn.AddMember("enable", profinet_enable, a);
    doc.AddMember("profinet", pn, a);

    rapidjson::Value en(rapidjson::kObjectType);
    addString(en, "physical", ethernet_physical, a);
    en.AddMember("enable", ethernet_enable, a);
    doc.AddMember("ethernet", en, a);

    doc.AddMember("debug", debug, a);
    addString(doc, "controller_sn", controller_sn, a);
    addString(doc, "topology", topology, a);
    doc.AddMember("stiffness_compensate", stiffness_compensate, a);
    addString(doc, "power_serial", power_serial, a);
    addString(doc, "teach_pendant_serial", teach_pendant_serial, a);
    // Taken from the shared value, not from port_2001_freq, so a rate changed while running is
    // what gets saved.
    doc.AddMember("port_2001_freq", relaxedLoad(GlobalValue::s_data_robot.port2001Frequency), a);
    // Only a document that moved the ports carries them.
    const RemotePorts known;
    if (remote_ports.command != known.command || remote_ports.feedback != known.feedback ||
        remote_ports.capture != known.capture || remote_ports.capture_dev != known.capture_dev) {
        // One moved port is enough to write all four, so the section in the file is complete.
        rapidjson::Value rp(rapidjson::kObjectType);
        rp.AddMember("command", remote_ports.command, a);
        rp.AddMember("feedback", remote_ports.feedback, a);
        rp.AddMember("capture", remote_ports.capture, a);
        rp.AddMember("capture_dev", remote_ports.capture_dev, a);
        doc.AddMember("remote_ports", rp, a);
    }
    // Left out at the default, which fromDom restores when the key is missing, so the value
    // survives a save and load either way.
    if (script_memory_mib != kDefaultScriptMemoryMib) doc.AddMember("script_memory_mib", script_memory_mib, a);
    doc.AddMember("ras", GlobalValue::s_ras_start.load(), a);
    if (factory_access_code != kDefaultFactoryAccessCode)
        addString(doc, "factory_access_code", factory_access_code, a);
    writeRealtime(doc, realtime);
    web.write(doc);
    // An empty list is still written when the key was present: dropping it would bring the default
    // root back on the next load.
    if (media_roots_present) {
        rapidjson::Value roots(rapidjson::kArrayType);
        for (const std::string& root : media_roots) roots.PushBack(jsonutil::stringValue(root, a), a);
        doc.AddMember("media_roots", roots, a);
    }
}

namespace {
// Unlike the required fields, a bad port never refuses the document: 0, 70000 or "2000" as text
// leaves the default set by readRemotePorts in place.
void readRemotePort(const rapidjson::Value& ports, const char* key, int& port) {
    constexpr int kMaxPort = 65535;
    if (const rapidjson::Value* v = member(ports, key); v && v->IsInt() && v->GetInt() >= 1 && v->GetInt() <= kMaxPort)
        port = v->GetInt();
}

void readRemotePorts(const rapidjson::Value& doc, SystemSetting::RemotePorts& ports) {
    // Starting from the defaults makes a port removed from the file go back to its default on a
    // reload, instead of keeping the value read before.
    ports = SystemSetting::RemotePorts{};
    const rapidjson::Value* p = member(doc, "remote_ports");
    if (p == nullptr || !p->IsObject()) return;
    readRemotePort(*p, "command", ports.command);
    readRemotePort(*p, "feedback", ports.feedback);
    readRemotePort(*p, "capture", ports.capture);
    readRemotePort(*p, "capture_dev", ports.capture_dev);
}
}  // namespace

// Fields are set in reading order, and a loadError part way ends the method with the earlier ones
// already set. The base names, the three sections read through requiredObject and their strings
// must be present; the rest may be missing, each with its own fall-back.
void SystemSetting::fromDom(rapidjson::Document& doc) {
    std::lock_guard<std::recursive_mutex> lock(domMutex());
    if (!doc.IsObject()) loadError();

    launguage = requiredString(doc, "launguage");
    project = requiredString(doc, "project");

    const rapidjson::Value& w = requiredObject(doc, "wifi");
    wifi.name = requiredString(w, "name");
    wifi.password = requiredString(w, "password");
    wifi.physical = requiredString(w, "physical");
    local_net.name = "LAN1";

    const rapidjson::Value& ln = requiredObject(doc, "local_net");
    local_net.ip = requiredString(ln, "ip");
    local_net.mask = requiredString(ln, "mask");
    local_net.gateway = requiredString(ln, "gateway");
    local_net.physical = requiredString(ln, "physical");
    local_net.dhcp = boolOr(ln, "dhcp", false);

    const rapidjson::Value& pn = requiredObject(doc, "profinet");
    profinet_physical = requiredString(pn, "physical");
    profinet_enable = boolOr(pn, "enable", true);

    // This section may be missing as a whole, which means no interface and the bus off. Once
    // present, it must be an object with a "physical" string.
    if (const rapidjson::Value* en = member(doc, "ethernet")) {
        if (!en->IsObject()) loadError();
        ethernet_physical = requiredString(*en, "physical");
        ethernet_enable = boolOr(*en, "enable", false);
    } else {
        ethernet_physical.clear();
        ethernet_enable = false;
    }

    // Absent keeps the current value, while a present value other than true turns it off.
    if (const rapidjson::Value* v = member(doc, "debug")) debug = v->IsTrue();
    optionalString(doc, "controller_sn", controller_sn);
    optionalString(doc, "topology", topology);
    if (const rapidjson::Value* v = member(doc, "stiffness_compensate")) stiffness_compensate = v->IsTrue();
    optionalString(doc, "power_serial", power_serial);
    optionalString(doc, "teach_pendant_serial", teach_pendant_serial);
    // A rate that is not an integer is ignored like an absent one.
    if (const rapidjson::Value* v = member(doc, "port_2001_freq"); v && v->IsInt()) port_2001_freq = v->GetInt();
    // Runs even when the key was absent or not an integer, so the shared rate then takes the value
    // port_2001_freq already held.
    relaxedStore(GlobalValue::s_data_robot.port2001Frequency, static_cast<std::int32_t>(port_2001_freq));
    readRemotePorts(doc, remote_ports);
    script_memory_mib = kDefaultScriptMemoryMib;
    if (const rapidjson::Value* v = member(doc, "script_memory_mib");
        v && v->IsInt() && v->GetInt() >= kMinScriptMemoryMib && v->GetInt() <= kMaxScriptMemoryMib)
        script_memory_mib = v->GetInt();
    // Without the key the shared flag is not touched, so a reload does not reset it.
    if (const rapidjson::Value* v = member(doc, "ras")) GlobalValue::s_ras_start = v->IsTrue();
    // An empty code would open the factory operations to an empty answer.
    factory_access_code = kDefaultFactoryAccessCode;
    // Resetting to the default just before lets a missing key mean the default code rather than
    // the one from an earlier load.
    optionalString(doc, "factory_access_code", factory_access_code);
    if (factory_access_code.empty()) factory_access_code = kDefaultFactoryAccessCode;
    readRealtime(doc, realtime);
    if (!web.read(doc)) loadError();
    readMediaRoots(doc, media_roots, media_roots_present);
}

std::string SystemSetting::toString() {
    rapidjson::Document doc;
    toDom(doc);
    if (auto it = doc.FindMember("wifi"); it != doc.MemberEnd() && it->value.IsObject()) {
        auto pw = it->value.FindMember("password");
        // An empty password stays empty, so a reader can tell that none is set.
        if (pw != it->value.MemberEnd() && pw->value.IsString() && pw->value.GetStringLength() > 0)
            pw->value.SetString(rapidjson::StringRef(kMask));
    }
    // The member exists only when the code differs from the default, so its presence in this text
    // tells that a code was set.
    if (auto it = doc.FindMember("factory_access_code"); it != doc.MemberEnd())
        it->value.SetString(rapidjson::StringRef(kMask));
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buf);
    doc.Accept(writer);
    return std::string(buf.GetString(), buf.GetSize());
}

// Locks for the rest of the enclosing method. Getters return by value, and that copy is made
// before the lock is released. The mutex is recursive, so a thread already holding domMutex can
// call these methods.
#define SYS_GUARD std::lock_guard<std::recursive_mutex> lock(domMutex())
bool SystemSetting::factoryAccessCodeMatches(const std::string& given) const {
    SYS_GUARD;
    const std::string& code = factory_access_code;
    // Every character of the longer text is visited whatever the outcome.
    unsigned char differ = given.size() == code.size() ? 0 : 1;
    // A shorter text counts as zero bytes past its end. The length test above is therefore needed:
    // without it "ab" and "ab" followed by a zero byte would compare equal.
    const std::size_t n = std::max(given.size(), code.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        const unsigned char c = i < code.size() ? static_cast<unsigned char>(code[i]) : 0;
        // Differences are gathered with OR, so a later matching character cannot clear an earlier
        // mismatch.
        differ |= static_cast<unsigned char>(g ^ c);
    }
    return differ == 0;
}
void SystemSetting::setFactoryAccessCode(const std::string& code) { SYS_GUARD; factory_access_code = code; }
std::vector<std::string> SystemSetting::getMediaRoots() const { SYS_GUARD; return media_roots; }
void SystemSetting::setLaunguage(const std::string& v) { SYS_GUARD; launguage = v; }
std::string SystemSetting::getLaunguage() const { SYS_GUARD; return launguage; }
// Changes only what the next save writes; the running project stays until startWithProject or a
// load sets it.
void SystemSetting::setProject(const std::string& v) { SYS_GUARD; pending_project = v; }
void SystemSetting::startWithProject(const std::string& v) {
    SYS_GUARD;
    // Both names are set so that the next save writes this project and not one chosen earlier
    // through setProject.
    project = v;
    pending_project = v;
}
std::string SystemSetting::getProject() const { SYS_GUARD; return project; }
void SystemSetting::setTopology(const std::string& v) { SYS_GUARD; topology = v; }
std::string SystemSetting::getTopology() const { SYS_GUARD; return topology; }
void SystemSetting::setStiffnessCompensate(const bool& v) { SYS_GUARD; stiffness_compensate = v; }
bool SystemSetting::getStiffnessCompensate() const { SYS_GUARD; return stiffness_compensate; }
void SystemSetting::setDeviceType(const std::string& v) { SYS_GUARD; device_type = v; }
std::string SystemSetting::getDeviceType() const { SYS_GUARD; return device_type; }

// Bus 0 is the profinet pair of fields and bus 1 the ethernet pair, in all four bus methods. Other
// numbers read as empty or default and are ignored when set.
std::string SystemSetting::getBusPhysical(int bus) const {
    SYS_GUARD;
    return bus == 0 ? profinet_physical : bus == 1 ? ethernet_physical : std::string();
}

void SystemSetting::setBusPhysical(int bus, std::string physical) {
    SYS_GUARD;
    if (bus == 0) profinet_physical = std::move(physical);
    else if (bus == 1) ethernet_physical = std::move(physical);
}

void SystemSetting::enableIndustrialBus(int bus, bool enable) {
    SYS_GUARD;
    if (bus == 0) profinet_enable = enable;
    else if (bus == 1) ethernet_enable = enable;
}

IndustrialBusConfig SystemSetting::getIndustriaBusConfig(int bus) const {
    SYS_GUARD;
    if (bus == 0) return IndustrialBusConfig{profinet_physical, profinet_enable};
    if (bus == 1) return IndustrialBusConfig{ethernet_physical, ethernet_enable};
    return IndustrialBusConfig{};
}

// Copies name and password only; the interface in wifi.physical stays as the document gave it,
// whatever the caller's record holds.
void SystemSetting::setWifiConfig(const ConfiWifi& w) {
    SYS_GUARD;
    wifi.name = w.name;
    wifi.password = w.password;
}

ConfiWifi SystemSetting::getWifiConfig() const { SYS_GUARD; return wifi; }

// The interface and the name of the stored record are kept; the caller's values for them are
// ignored.
void SystemSetting::setNetIPConfig(NetIP net) {
    SYS_GUARD;
    local_net.dhcp = net.dhcp;
    local_net.ip = std::move(net.ip);
    local_net.mask = std::move(net.mask);
    local_net.gateway = std::move(net.gateway);
}

NetIP SystemSetting::getNetIP() const { SYS_GUARD; return local_net; }
#undef SYS_GUARD

// Applies `net` to the machine without storing it. Returns 0 on success or the code of the raised
// record, and `reason`, when not null, is filled only on an error. The calls sleep for a second or
// more outside simulation, so no lock is taken here.
int SystemSetting::enableNetConfig(NetIP& net, NetApply by, std::string* reason) {
    // With this flag set the request counts as done, and the machine is not touched.
    if (GlobalValue::s_use_management.load()) return 0;

    auto changeIpError = [reason] {
        const RCError err = fsdetail::raiseFileRecord(0x105, "Change ip error", fsdetail::tr("ifconfig fail(system)"));
        if (reason != nullptr) *reason = err.reason();
        return static_cast<int>(err.code);
    };
    // Nothing from the record reaches a command unless it is a plain
    // interface name and dotted addresses.
    if (!MachineOps::validInterfaceName(net.physical)) return changeIpError();
    // Under DHCP the two addresses are not used, so they may be empty or malformed there.
    if (!net.dhcp && (!MachineOps::validIPv4(net.ip) || !MachineOps::validIPv4(net.mask))) return changeIpError();

    MachineOps& ops = MachineOps::instance();
    // The waits give the machine's DHCP clients time to go; nothing runs in
    // simulation, so there is nothing to wait for.
    const bool wait = !ops.isSimulation();
    auto pause = [wait](int ms) {
        if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };

    // Only this interface's DHCP client goes: ending every client by name
    // would drop the leases of the other interfaces applied before it.
    if (net.dhcp) {
        (void)ops.setInterfaceAddress(net.physical, "0.0.0.0", "0.0.0.0");
        // The order matters: the old address is cleared, then the old client released, and the new
        // one is started only after the second pause, so that two clients do not work on one
        // interface.
        pause(200);
        (void)ops.releaseDhcpClient(net.physical);
        pause(1000);
        (void)ops.startDhcpClient(net.physical);
        return 0;
    }

    (void)ops.releaseDhcpClient(net.physical);
    // The client must be gone before the fixed address is set, or it could put its leased address
    // back over it.
    pause(1000);
    // A simulated command cannot fail; an interface the machine does not
    // have fails here as the address command would on the control box.
    if (::if_nametoindex(net.physical.c_str()) == 0) {
        // Only applying the stored address at start-up is forgiven, so that a simulation can start
        // on a machine with other interface names. Any other request still gets the error.
        if (by == NetApply::kStartUp && ops.isSimulation()) {
            fsdetail::logInfo("Change ip: simulation, this machine has no interface \"" + net.physical +
                              "\"; the stored address " + net.ip + " is not applied");
            return 0;
        }
        return changeIpError();
    }
    if (!ops.setInterfaceAddress(net.physical, net.ip, net.mask).ok()) return changeIpError();
    return 0;
}

int SystemSetting::enableProfinetConfig() { return 0; }

int SystemSetting::enableWifiConfig(const ConfiWifi& wifi) {
    if (GlobalValue::s_use_management.load()) return 0;
    WifiConfig file;
    file.interface = wifi.physical;
    file.ssid = wifi.name;
    file.wpa_passphrase = wifi.password;
    const std::string path = FileSystem::getInstance()->getUtilPath() + "/" + WifiConfig::kFileName;
    // The texts go into lines of the daemon's file: a line break would add
    // settings of its own.
    if (!file.allTextsValid() || fsdetail::writeFileAtomic(path, file.text(), 0600, true) != 0)
        return static_cast<int>(
            fsdetail::raiseFileError(0x104, "Change wlan error", fsdetail::tr("wifi.config open fail")));
    syncFileSystems();
    return 0;
}

namespace {

// One interface request on a fresh IPv4 datagram socket; false when the
// socket or the request fails.
bool interfaceRequest(const std::string& ifname, unsigned long request, ifreq& req) {
    std::memset(&req, 0, sizeof req);
    // The copy stops one short of the field, and the memset before it left that last byte zero, so
    // the name is terminated however long it is. A longer name is cut to IFNAMSIZ - 1 characters.
    std::strncpy(req.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::ioctl(fd, request, &req) == 0;
    ::close(fd);
    return ok;
}

// Returns the address in host byte order, so callers can mask and shift it directly. A failed
// request gives 0, the same as an unset address.
unsigned addressQuery(const std::string& ifname, unsigned long request) {
    ifreq req{};
    if (!interfaceRequest(ifname, request, req)) return 0;
    sockaddr_in in{};
    // Copying the bytes avoids reading a generic sockaddr through a pointer to another type.
    std::memcpy(&in, request == SIOCGIFNETMASK ? &req.ifr_netmask : &req.ifr_addr, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

}  // namespace

int SystemSetting::getIpAddress(const std::string& ifname, unsigned* out) {
    *out = addressQuery(ifname, SIOCGIFADDR);
    return 0;
}

int SystemSetting::getNetmask(const std::string& ifname, unsigned* out) {
    *out = addressQuery(ifname, SIOCGIFNETMASK);
    return 0;
}

// Derived, not looked up: the last byte of the interface's own address is replaced by 1. For
// example 0x0A000217 becomes 0x0A000201. The routing table and the real netmask play no part.
int SystemSetting::getGateway(const std::string& ifname, unsigned* out) {
    *out = (addressQuery(ifname, SIOCGIFADDR) & 0xFFFFFF00u) | 1u;
    return 0;
}

// Returns -1 with `out` untouched when the request fails, and raises no record itself;
// readLiveAddress does that.
int SystemSetting::getMacAddress(const std::string& ifname, os_ethaddr* out) {
    ifreq req{};
    if (!interfaceRequest(ifname, SIOCGIFHWADDR, req)) return -1;
    std::memcpy(out->addr.data(), req.ifr_hwaddr.sa_data, out->addr.size());
    return 0;
}

std::string SystemSetting::ipToString(unsigned ip) {
    // The longest result has four groups of three digits and three dots, 15 characters, which with
    // the terminator just fills the buffer. The highest byte comes first: 0x0A000201 prints the
    // groups 10, 0, 2 and 1.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xFFu, (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu,
                  ip & 0xFFu);
    return text;
}

int SystemSetting::readLiveAddress(NetIP& net) {
    os_ethaddr mac;
    // The hardware address itself is not used: the request serves as the test that the interface
    // exists, because the address queries below report 0 both for a missing interface and for one
    // without an address.
    if (getMacAddress(net.physical, &mac) != 0) {
        const std::string detail = fsdetail::tr("The given Ethernet interface name does not exist:") + net.physical;
        return static_cast<int>(fsdetail::raiseFileError(0x106, "Get network infomation error", detail));
    }
    unsigned ip = 0, mask = 0, gateway = 0;
    getIpAddress(net.physical, &ip);
    getNetmask(net.physical, &mask);
    getGateway(net.physical, &gateway);
    // All three texts are replaced together, after the test above, so an error leaves `net`
    // unchanged.
    net.ip = ipToString(ip);
    net.mask = ipToString(mask);
    net.gateway = ipToString(gateway);
    return 0;
}

int SystemSetting::getNetByName(std::vector<NetIP>& list) {
    list.clear();
    NetIP lan;
    {
        // Takes a copy under the lock, then queries the system without holding it. Only the
        // interface and the DHCP flag come from the settings; the addresses are the live ones,
        // which can differ from those stored.
        const NetIP stored = getNetIP();
        lan.physical = stored.physical;
        lan.dhcp = stored.dhcp;
    }
    lan.name = "LAN1";
    list.push_back(lan);
    // The entry is already in the list, so on an error the caller gets the code together with one
    // entry whose addresses were not filled in.
    return readLiveAddress(list.front());
}

}  // namespace rc::control
