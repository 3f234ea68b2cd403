/*
 * Plays an EtherCAT master and its slaves in memory, behind the master stack's own call interface.
 * A client initialises, configures and then raises the state; state changes are complete when the
 * call returns. Mailbox transfers are only queued by their request and advance in the MasterTimer
 * job, which also moves the stack's clock and delivers notifications. Process data goes through
 * the hook in the receive job. One mutex guards slaves, configuration, transfers and
 * notifications, while the process images, the hook pointer and the frame counters are used
 * without it.
 */
#include "busdevice/sim/SimEcStack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "busdevice/ethercat/EcNotifyCodes.h"
#include "busdevice/ethercat/EniXmlParseStrategy.h"
#include "busdevice/ethercat/XmlDoc.h"
#include "rtt/Clock.h"

namespace v::busdevice {

namespace {
// Every SDO here carries exactly one 32-bit word, whatever the real object's size would be.
constexpr std::uint32_t kSdoBytes = 4;
constexpr std::uint32_t kUsPerMs = 1000;
constexpr std::uint64_t kNanosPerUs = 1000;
constexpr std::size_t kMaxEniPath = 4096;
constexpr std::uint8_t kSimMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};  // locally administered

// Packs an object address into one map key, with the index above the sub-index: 0x2020 and 0x01
// give 0x202001. indexOf and subIndexOf undo it.
std::uint32_t objectKey(std::uint16_t index, std::uint8_t subIndex) {
    return (static_cast<std::uint32_t>(index) << 8) | subIndex;
}
std::uint16_t indexOf(std::uint32_t key) { return static_cast<std::uint16_t>(key >> 8); }
std::uint8_t subIndexOf(std::uint32_t key) { return static_cast<std::uint8_t>(key & 0xFFu); }

// Rank on the way up; Bootstrap sits beside Init.
int rankOf(EC_T_STATE s) {
    switch (s) {
        case eEcatState_PREOP: return 1;
        case eEcatState_SAFEOP: return 2;
        case eEcatState_OP: return 3;
        default: return 0;
    }
}

// Indexed by rank, so the order must match rankOf: entry 1 is the state of rank 1, and so on.
constexpr EC_T_STATE kUpOrder[] = {eEcatState_INIT, eEcatState_PREOP, eEcatState_SAFEOP, eEcatState_OP};

// Keeps eEcatState_UNKNOWN and numbers outside the enum from being requested as a state.
bool validTarget(EC_T_STATE s) {
    return s == eEcatState_INIT || s == eEcatState_PREOP || s == eEcatState_BOOTSTRAP || s == eEcatState_SAFEOP ||
           s == eEcatState_OP;
}

// ENI numbers: decimal, "0x.." or the ENI's "#x.." hexadecimal.
std::uint32_t eniNumber(const std::string& text) {
    // strtoul does not know the "#x" prefix, so it is skipped by hand: "#x1A" is read from "1A" in
    // base 16 and gives 26.
    if (text.size() > 2 && text[0] == '#' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
    // Base 0 lets strtoul choose the base from the prefix. Text without a number gives 0.
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Accepts a null parent and then returns null, so lookups can be chained and only the last result
// needs a check. Text and comment nodes between the elements are skipped.
xmlNode* child(xmlNode* parent, const char* name) {
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xml::named(c, name)) return c;
    return nullptr;
}
}  // namespace

SimEcStack::SimEcStack()
    : m_in(EniXmlParseStrategy::kDefaultImageBytes, 0),
      m_out(EniXmlParseStrategy::kDefaultImageBytes, 0),
      m_imageBytes(EniXmlParseStrategy::kDefaultImageBytes) {
    // Room for the usual number of transfers is taken up front. This is no limit: the real bound
    // is the number of pending slots, checked in queue.
    m_transfers.reserve(kMaxPendingTransfers);
}

// Frees the transfers their clients never deleted; pointers from emMbxTferCreate are invalid from
// here on.
SimEcStack::~SimEcStack() {
    for (EC_T_MBXTFER* t : m_transfers) delete t;
}

// The returned index is the slave's position on the bus and also its slave id. Slaves are only
// appended, so an index stays valid.
std::size_t SimEcStack::addSlave(const SlaveConfig& config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slave s;
    s.config = config;
    s.history.push_back(eEcatState_INIT);
    m_slaves.push_back(std::move(s));
    return m_slaves.size() - 1;
}

void SimEcStack::setSlavePresent(std::size_t index, bool present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_slaves.size()) return;
    Slave& s = m_slaves[index];
    // Only a real change is announced, so setting the same presence twice queues one notification
    // at most. The slave's state changes even if the queue is full and the notification is
    // dropped.
    if (s.present != present)
        queueNotificationLocked(ecnotify::kSlavePresence, present ? ecnotify::kAppeared : ecnotify::kDisappeared);
    s.present = present;
    // A slave that loses power comes back in Init.
    if (!present && s.state != eEcatState_INIT) {
        // Set directly and not through setStateLocked, because a power loss cannot be refused by
        // the slave's refuseState. The last requested state stays as it was.
        s.state = eEcatState_INIT;
        s.history.push_back(eEcatState_INIT);
    }
}

// Acts on later transitions only; a slave already in that state stays there.
void SimEcStack::setRefuseState(std::size_t index, EC_T_STATE state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_slaves.size()) m_slaves[index].config.refuseState = state;
}

// A silent slave does not fail its transfers at once: they stay pending until their deadline and
// then end with kTimeout.
void SimEcStack::setMailboxSilent(std::size_t index, bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_slaves.size()) m_slaves[index].config.mailboxSilent = silent;
}

// The period has two uses: it is the clock step of one timer job while no simulated clock runs,
// and the shortest wait before a queued transfer is answered.
void SimEcStack::setTimerPeriodUs(std::uint32_t us) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timerPeriodUs = us;
}

void SimEcStack::setFoeBytesPerTick(std::uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // At least one byte must move per timer job, otherwise a file transfer would make no progress
    // and end in a timeout.
    m_foeBytesPerTick = bytes == 0 ? 1 : bytes;
}

// Creates the object or replaces both its value and its access right. An object set here is
// answered from the dictionary on upload, so the process hook is no longer asked for it.
void SimEcStack::setObject(std::size_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t value,
                           bool writable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slave >= m_slaves.size()) return;
    m_slaves[slave].objects[objectKey(index, subIndex)] = Object{value, writable};
}

// On false, value is left untouched.
bool SimEcStack::object(std::size_t slave, std::uint16_t index, std::uint8_t subIndex, std::uint32_t& value) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slave >= m_slaves.size()) return false;
    const auto& objects = m_slaves[slave].objects;
    auto it = objects.find(objectKey(index, subIndex));
    if (it == objects.end()) return false;
    value = it->second.value;
    return true;
}

void SimEcStack::putFile(std::size_t slave, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slave >= m_slaves.size()) return;
    File& f = m_slaves[slave].files[name];
    f.bytes = bytes;
    // A file entry alone does not mean the file exists: a download makes the entry when it is
    // queued, before the content has arrived. This flag tells the two apart.
    f.present = true;
}

bool SimEcStack::file(std::size_t slave, const std::string& name, std::vector<std::uint8_t>& bytes) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slave >= m_slaves.size()) return false;
    const auto& files = m_slaves[slave].files;
    auto it = files.find(name);
    if (it == files.end() || !it->second.present) return false;
    bytes = it->second.bytes;
    return true;
}

std::vector<std::uint16_t> SimEcStack::eeprom(std::size_t slave) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slave < m_slaves.size() ? m_slaves[slave].eeprom : std::vector<std::uint16_t>{};
}

// Lists every state entered, intermediate ones included, starting with Init, so a test can check
// the path and not just the end state.
std::vector<EC_T_STATE> SimEcStack::stateHistory(std::size_t slave) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slave < m_slaves.size() ? m_slaves[slave].history : std::vector<EC_T_STATE>{};
}

std::size_t SimEcStack::slaveCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slaves.size();
}

std::string SimEcStack::slaveName(std::size_t slave) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return slave < m_slaves.size() ? m_slaves[slave].config.name : std::string();
}

// Moves the stack's clock, against which transfers are timed. The caller holds the lock.
void SimEcStack::advanceTime() {
    if (!RTT::os::Clock::simulated()) {
        // Without a simulated clock time is counted in jobs: each one that gets the lock adds one
        // period, however much real time has passed.
        m_nowUs += m_timerPeriodUs;
        return;
    }
    // The process's simulated time, whole microseconds at a time; a job
    // skipped for the lock is made up by the next one.
    const RTT::os::Nanos now = RTT::os::Clock::now();
    // The first job has no earlier reading to measure from, so it counts as one period and sets
    // the reference.
    if (m_clockNs < 0) {
        m_nowUs += m_timerPeriodUs;
        m_clockNs = now;
        return;
    }
    // Besides saving work, this keeps the unsigned difference below from wrapping to a huge step
    // if the clock reads earlier than the reference.
    if (now <= m_clockNs) return;
    const std::uint64_t us = static_cast<std::uint64_t>(now - m_clockNs) / kNanosPerUs;
    m_nowUs += us;
    // The reference advances by the counted microseconds only, not to now, so the remainder is not
    // lost. With the reference at 1000 ns and now at 3700 ns, 2 us are counted, the reference
    // becomes 3000 and 700 ns wait for the next job.
    m_clockNs += static_cast<RTT::os::Nanos>(us * kNanosPerUs);
}

std::uint64_t SimEcStack::nowUs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nowUs;
}

// Writes the states to pass through, without the starting one, and returns how many there are.
// Init to Op gives Pre-Op, Safe-Op, Op; Op to Bootstrap gives Init, Bootstrap. The longest path,
// Bootstrap to Op, has four entries and fits the array.
std::size_t SimEcStack::statePath(EC_T_STATE from, EC_T_STATE to, std::array<EC_T_STATE, 6>& out) {
    std::size_t n = 0;
    if (from == to) return 0;
    if (from == eEcatState_UNKNOWN) from = eEcatState_INIT;
    if (to == eEcatState_BOOTSTRAP || from == eEcatState_BOOTSTRAP) {
        // Bootstrap is entered and left through Init only.
        if (from != eEcatState_INIT) out[n++] = eEcatState_INIT;
        if (to == eEcatState_BOOTSTRAP) {
            out[n++] = eEcatState_BOOTSTRAP;
            return n;
        }
        // Init is already in the path at this point, so the climb below starts from there.
        from = eEcatState_INIT;
        if (to == eEcatState_INIT) return n;
    }
    const int a = rankOf(from);
    const int b = rankOf(to);
    if (b < a) {
        // Op to Pre-Op is therefore a single entry, without Safe-Op in between.
        out[n++] = to;  // down in one transition
    } else {
        for (int r = a + 1; r <= b; ++r) out[n++] = kUpOrder[r];
    }
    return n;
}

// A slave's id is its bus position. An absent slave gives null just like an id beyond the end, so
// callers report both as not present. The caller holds the lock.
SimEcStack::Slave* SimEcStack::slaveById(std::uint32_t id) {
    if (id >= m_slaves.size() || !m_slaves[id].present) return nullptr;
    return &m_slaves[id];
}

// Walks the slave along statePath and stops at the first state it cannot enter. It then stays in
// the last state reached while requested keeps the target. With Safe-Op refused, a request from
// Init to Op leaves it in Pre-Op and returns kInvalidState.
std::uint32_t SimEcStack::setStateLocked(Slave& s, EC_T_STATE target) {
    if (!validTarget(target)) return ecresult::kInvalidParameter;
    s.requested = target;
    std::array<EC_T_STATE, 6> path{};
    const std::size_t n = statePath(s.state, target, path);
    for (std::size_t i = 0; i < n; ++i) {
        const EC_T_STATE next = path[i];
        // Process data needs a configured master; a slave may refuse a state.
        const bool needsMapping = next == eEcatState_SAFEOP || next == eEcatState_OP;
        if (next == s.config.refuseState || (needsMapping && !m_configuredFlag)) {
            s.alStatusCode = kAlStatusInvalidRequest;
            return ecresult::kInvalidState;
        }
        s.state = next;
        // A successful step clears the code left by an earlier refusal. A request for the state
        // the slave is already in takes no step and leaves the code alone.
        s.alStatusCode = 0;
        s.history.push_back(next);
    }
    return ecresult::kOk;
}

// Has to come before configuration and state requests, which return kNotConfigured until then.
std::uint32_t SimEcStack::emInitMaster(const EC_T_INIT_MASTER_PARMS&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_initialised = true;
    m_masterState = eEcatState_INIT;
    return ecresult::kOk;
}

// Touches no member data, so it can run with or without the lock. A file that cannot be read or
// parsed gives a null root, which child passes through, so it ends in the same kInvalidParameter
// as a file without a Config element.
std::uint32_t SimEcStack::parseEniSlaves(const std::string& path, std::vector<SlaveConfig>& out) {
    xml::Doc doc = xml::readFile(path, nullptr, XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    xmlNode* config = child(root, "Config");
    if (!config) return ecresult::kInvalidParameter;
    // The order of the Slave elements becomes the bus order. A field that is missing from the file
    // keeps its SlaveConfig default.
    for (xmlNode* c = config->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE || !xml::named(c, "Slave")) continue;
        SlaveConfig sc;
        xmlNode* info = child(c, "Info");
        if (xmlNode* n = child(info, "Name")) sc.name = xml::text(n);
        if (xmlNode* n = child(info, "VendorId")) sc.vendorId = eniNumber(xml::text(n));
        if (xmlNode* n = child(info, "ProductCode")) sc.productCode = eniNumber(xml::text(n));
        if (xmlNode* n = child(info, "PhysAddr")) sc.stationAddress = static_cast<std::uint16_t>(eniNumber(xml::text(n)));
        out.push_back(std::move(sc));
    }
    return ecresult::kOk;
}

// Appends the file's slaves to those already on the bus. The file is read before the lock is
// taken, so a slow read does not make timer jobs skip their work, and a failed read adds nothing.
std::uint32_t SimEcStack::addSlavesFromEni(const std::string& path) {
    std::vector<SlaveConfig> cfg;
    const std::uint32_t rc = parseEniSlaves(path, cfg);
    if (rc != ecresult::kOk) return rc;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const SlaveConfig& sc : cfg) {
        Slave s;
        s.config = sc;
        s.history.push_back(eEcatState_INIT);
        m_slaves.push_back(std::move(s));
    }
    return ecresult::kOk;
}

// Runs under the caller's lock. On failure the previous configuration stays in place, since m_cfg
// is replaced only after the file was read.
std::uint32_t SimEcStack::readEniSlaves(const std::string& path) {
    std::vector<SlaveConfig> cfg;
    const std::uint32_t rc = parseEniSlaves(path, cfg);
    if (rc != ecresult::kOk) return rc;
    // Without a bus given slave by slave, the wire holds what the file configures.
    if (m_slaves.empty()) {
        for (const SlaveConfig& sc : cfg) {
            Slave s;
            s.config = sc;
            s.history.push_back(eEcatState_INIT);
            m_slaves.push_back(std::move(s));
        }
    }
    m_cfg = std::move(cfg);
    return ecresult::kOk;
}

// An address from the configuration wins, then the slave's own one; 0 counts as none. A slave with
// neither gets one from its position, so the third slave gets kFirstStationAddress + 2.
void SimEcStack::assignStationAddresses() {
    for (std::size_t i = 0; i < m_slaves.size(); ++i) {
        const std::uint16_t fromCfg = i < m_cfg.size() ? m_cfg[i].stationAddress : 0;
        const std::uint16_t own = m_slaves[i].config.stationAddress;
        m_slaves[i].config.stationAddress =
            fromCfg ? fromCfg : own ? own : static_cast<std::uint16_t>(kFirstStationAddress + i);
    }
}

std::uint32_t SimEcStack::emConfigureMaster(EcConfigType type, const char* data, std::uint32_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return ecresult::kNotConfigured;
    if (type == EcConfigType::Filename) {
        if (!data || length == 0) return ecresult::kInvalidParameter;
        // The name need not be zero-terminated within length, so the search for its end is bounded
        // by length and by kMaxEniPath.
        const std::string path(data, ::strnlen(data, std::min<std::size_t>(length, kMaxEniPath)));
        const std::uint32_t rc = readEniSlaves(path);
        if (rc != ecresult::kOk) return rc;
    } else if (type == EcConfigType::GenPreopEni) {
        // A scan of an empty bus gives no configuration.
        if (std::none_of(m_slaves.begin(), m_slaves.end(), [](const Slave& s) { return s.present; }))
            return ecresult::kSlaveNotPresent;
        // The slaves present now become the configuration; one that appears later is not part of
        // it until the next configuration.
        m_cfg.clear();
        for (const Slave& s : m_slaves)
            if (s.present) m_cfg.push_back(s.config);
    } else {
        return ecresult::kInvalidParameter;
    }
    assignStationAddresses();
    // Opens Safe-Op and Op for the slaves, which setStateLocked refuses before this point.
    m_configuredFlag = true;
    m_masterState = eEcatState_INIT;
    // State changes start over from Init after every configuration. The return codes are not used,
    // so a slave that refuses Init does not make the configuration fail.
    for (Slave& s : m_slaves) setStateLocked(s, eEcatState_INIT);
    // A snapshot: setSlavePresent does not change this count, only another configuration or
    // emScanBus refreshes it.
    m_connected = static_cast<std::uint32_t>(
        std::count_if(m_slaves.begin(), m_slaves.end(), [](const Slave& s) { return s.present; }));
    return ecresult::kOk;
}

// Both pointers go to the same buffers the process hook gets in the receive job. Access to them is
// not guarded by the lock.
std::uint8_t* SimEcStack::emGetProcessImageInputPtr() { return m_in.data(); }
std::uint8_t* SimEcStack::emGetProcessImageOutputPtr() { return m_out.data(); }

// Clock synchronisation is not modelled; both calls accept whatever settings they get.
std::uint32_t SimEcStack::emDcConfigure(const EC_T_DC_CONFIGURE&) { return ecresult::kOk; }
std::uint32_t SimEcStack::emDcmConfigure(const EC_T_DCM_CONFIG&, std::uint32_t) { return ecresult::kOk; }

std::uint32_t SimEcStack::emRegisterClient(EcNotifyCallback callback, void* callerData,
                                          EC_T_REGISTERRESULTS& results) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A client that registers again (every configuration does) keeps its
    // registration instead of filling the table.
    for (Client& c : m_clients) {
        // Callback and caller data must both match, so one function registered for two objects
        // counts as two clients.
        if (c.id == 0 || c.callback != callback || c.callerData != callerData) continue;
        results.clientId = c.id;
        return ecresult::kOk;
    }
    for (Client& c : m_clients) {
        // An id of 0 marks a free entry, here and wherever the table is searched.
        if (c.id != 0) continue;
        c.callback = callback;
        c.callerData = callerData;
        // Ids keep counting up instead of following the table position, so an old id does not hit
        // the client that later takes over the entry.
        c.id = m_nextClientId++;
        results.clientId = c.id;
        return ecresult::kOk;
    }
    return ecresult::kNoMemory;
}

bool SimEcStack::raiseNotification(std::uint32_t code, std::uint32_t subValue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return queueNotificationLocked(code, subValue);
}

// Appends to a ring buffer and returns false when it is full; the new entry is dropped and the
// older ones stay. The caller holds the lock.
bool SimEcStack::queueNotificationLocked(std::uint32_t code, std::uint32_t subValue) {
    if (m_noteCount == m_notes.size()) return false;
    // The modulo wraps the write position: with the head on the last entry and one notification
    // waiting, the next one goes to entry 0.
    m_notes[(m_noteHead + m_noteCount) % m_notes.size()] = Notification{code, subValue};
    ++m_noteCount;
    return true;
}

// Runs on the clock thread with the lock held. A callback must therefore be quick and must not
// call a method of this class that takes the lock, as the mutex is not recursive.
void SimEcStack::deliverNotifications() {
    // An entry is released only after all clients have seen it, so the reference to it stays valid
    // through the callbacks.
    for (; m_noteCount > 0; --m_noteCount, m_noteHead = (m_noteHead + 1) % m_notes.size()) {
        const Notification& n = m_notes[m_noteHead];
        for (const Client& c : m_clients) {
            if (c.id == 0 || !c.callback) continue;
            EC_T_NOTIFYPARMS parms{c.callerData, n.code, n.subValue};
            c.callback(n.code, &parms);
        }
    }
}

std::uint32_t SimEcStack::emGetNumConfiguredSlaves() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::uint32_t>(m_cfg.size());
}

std::uint32_t SimEcStack::emGetCfgSlaveInfo(bool stationAddressing, std::uint16_t address, EC_T_CFG_SLAVE_INFO& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_cfg.size(); ++i) {
        // assignStationAddresses writes the final address to the slave and not to m_cfg, so the
        // slave's value is preferred and the configured one is only a fallback.
        const std::uint16_t station = i < m_slaves.size() ? m_slaves[i].config.stationAddress : m_cfg[i].stationAddress;
        // The flag chooses which address is compared: the station address or the one derived from
        // the position.
        if (stationAddressing ? station != address : autoIncOf(i) != address) continue;
        info = EC_T_CFG_SLAVE_INFO{};
        info.slaveId = static_cast<std::uint32_t>(i);
        info.autoIncAddr = autoIncOf(i);
        info.stationAddress = station;
        info.wkcStateDiagOffs = static_cast<std::uint32_t>(i);
        info.vendorId = m_cfg[i].vendorId;
        info.productCode = m_cfg[i].productCode;
        return ecresult::kOk;
    }
    return ecresult::kSlaveNotPresent;
}

std::uint32_t SimEcStack::emUnregisterClient(std::uint32_t clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Client& c : m_clients) {
        // Id 0 has to be refused, because it would match the first free entry and report success.
        if (clientId == 0 || c.id != clientId) continue;
        c = Client{};
        return ecresult::kOk;
    }
    return ecresult::kInvalidParameter;
}

// Open transfers are ended with an error so that a client polling them does not wait for a timer
// job. Their slots stay taken until emMbxTferDelete. Slaves and configuration are kept, but a new
// emInitMaster and emConfigureMaster are needed before Safe-Op or Op.
std::uint32_t SimEcStack::emDeinitMaster() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Pending& p : m_pending)
        if (p.active && p.tfer->status.load() == EcMbxTferStatus::Pending)
            finish(p, EcMbxTferStatus::ReqError, ecresult::kNotConfigured);
    m_initialised = false;
    m_configuredFlag = false;
    m_masterState = eEcatState_UNKNOWN;
    return ecresult::kOk;
}

std::uint32_t SimEcStack::emRasSrvStart(const ATEMRAS_T_SRVPARMS&, void*& handle) {
    // No remote access in simulation; the handle only has to be distinct.
    handle = &m_rasHandle;
    return ecresult::kOk;
}

std::uint32_t SimEcStack::emRasSrvStop(void*, std::uint32_t) { return ecresult::kOk; }

// The texts are string literals, so the caller must not free them and may keep the pointer.
const char* SimEcStack::ecatGetText(std::uint32_t code) {
    switch (code) {
        case ecresult::kOk: return "no error";
        case ecresult::kGenericError: return "unspecific error";
        case ecresult::kNotSupported: return "feature not supported";
        case ecresult::kInvalidParameter: return "invalid parameter";
        case ecresult::kNoMemory: return "not enough memory";
        case ecresult::kInvalidState: return "invalid state";
        case ecresult::kNotConfigured: return "master not configured";
        case ecresult::kSlaveNotPresent: return "slave not present";
        case ecresult::kTimeout: return "timeout";
        case ecresult::kBusy: return "busy";
        case ecresult::kSdoAbort: return "SDO abort";
        case ecresult::kFoeError: return "FoE error";
        case ecresult::kNotFound: return "not found";
        default: return "unknown error code";
    }
}

// Takes the slaves through the change one after the other and returns at the first failure. Slaves
// before the failing one are then already in the new state, while m_masterState still shows the
// old one. It never waits, so the timeout is not used.
std::uint32_t SimEcStack::emSetMasterState(std::uint32_t, EC_T_STATE state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return ecresult::kNotConfigured;
    if (!validTarget(state)) return ecresult::kInvalidParameter;
    for (std::size_t i = 0; i < m_slaves.size() && i < m_cfg.size(); ++i) {
        Slave& s = m_slaves[i];
        if (!s.present) return ecresult::kSlaveNotPresent;
        const std::uint32_t rc = setStateLocked(s, state);
        if (rc != ecresult::kOk) return rc;
    }
    m_masterState = state;
    return ecresult::kOk;
}

EC_T_STATE SimEcStack::emGetMasterState() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_masterState;
}

std::uint32_t SimEcStack::emScanBus(std::uint32_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return ecresult::kNotConfigured;
    m_connected = static_cast<std::uint32_t>(
        std::count_if(m_slaves.begin(), m_slaves.end(), [](const Slave& s) { return s.present; }));
    return ecresult::kOk;
}

std::uint32_t SimEcStack::emGetNumConnectedSlaves() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

// Auto-increment addresses count down from 0: position 0 has address 0, position 1 has 0xFFFF and
// position 2 has 0xFFFE. Subtracting from 0x10000 and keeping 16 bits reverses that: 0xFFFE gives
// 2, and 0 gives 0 again.
std::uint32_t SimEcStack::emGetSlaveIdAtPosition(std::uint16_t autoIncAddr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t position = (0x10000u - autoIncAddr) & 0xFFFFu;
    if (position >= m_slaves.size() || !m_slaves[position].present) return kEcInvalidSlaveId;
    return static_cast<std::uint32_t>(position);
}

// requested differs from current after a refused change, which is how a client can tell that a
// slave got stuck. Neither is written when the slave is not present.
std::uint32_t SimEcStack::emGetSlaveState(std::uint32_t slaveId, std::uint16_t& current, std::uint16_t& requested) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slave* s = slaveById(slaveId);
    if (!s) return ecresult::kSlaveNotPresent;
    current = static_cast<std::uint16_t>(s->state);
    requested = static_cast<std::uint16_t>(s->requested);
    return ecresult::kOk;
}

// Changes this one slave only; the master state is not adjusted to it.
std::uint32_t SimEcStack::emSetSlaveState(std::uint32_t slaveId, EC_T_STATE state, std::uint32_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Slave* s = slaveById(slaveId);
    if (!s) return ecresult::kSlaveNotPresent;
    return setStateLocked(*s, state);
}

// Entry point of the cyclic jobs. Only the timer job needs the lock; the receive and send jobs go
// without it.
std::uint32_t SimEcStack::emExecJob(EcJob job, EC_T_USER_JOB_PARMS*) {
    switch (job) {
        case EcJob::ProcessAllRxFrames:
            // The pointer is loaded once per job, so the null check and the call see the same
            // hook.
            if (ProcessHook* hook = m_hook.load(std::memory_order_acquire))
                hook->onCycle(m_out.data(), m_in.data(), m_imageBytes);
            m_rxFrames.fetch_add(1, std::memory_order_relaxed);
            return ecresult::kOk;
        case EcJob::SendAllCycFrames:
            m_txFrames.fetch_add(1, std::memory_order_relaxed);
            return ecresult::kOk;
        case EcJob::MasterTimer: {
            // Never wait on a task thread from the clock thread.
            std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
            // Losing the lock is not reported as an error. Transfers and notifications stay queued
            // and are handled by the next timer job that gets it.
            if (!lock.owns_lock()) return ecresult::kOk;
            // Time moves first so that transfers are judged by the new time. Notifications come
            // last, so clients see the transfers already updated.
            advanceTime();
            advanceTransfers();
            deliverNotifications();
            return ecresult::kOk;
        }
        case EcJob::SendAcycFrames:
            return ecresult::kOk;
    }
    return ecresult::kInvalidParameter;
}

// The transfer keeps a pointer to the caller's buffer and does not copy it, so the buffer must
// live until the transfer is deleted. The object belongs to this class and has to be released
// through emMbxTferDelete.
EC_T_MBXTFER* SimEcStack::emMbxTferCreate(EC_T_MBXTFER_DESC* desc) {
    if (!desc || !desc->data || desc->maxDataLen == 0) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* t = new EC_T_MBXTFER;
    t->maxDataLen = desc->maxDataLen;
    t->data = desc->data;
    m_transfers.push_back(t);
    return t;
}

void SimEcStack::finish(Pending& p, EcMbxTferStatus status, std::uint32_t error) {
    // The error code is written before the status. The release store on the status makes the code
    // visible to a thread that reads the new status with acquire.
    p.tfer->errorCode = error;
    p.tfer->status.store(status, std::memory_order_release);
}

// Common path of the SDO and file requests: checks the request, takes a slot and marks the
// transfer pending. The outcome appears later in the transfer's status, set by the timer job; an
// error returned here means nothing was queued.
std::uint32_t SimEcStack::queue(EC_T_MBXTFER* tfer, std::uint32_t slaveId, EcMbxTferType type, std::uint32_t key,
                                const std::string& fileName, std::uint32_t timeoutMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pointer is looked up among the known transfers before it is dereferenced, so one that
    // was already deleted is refused without being read.
    if (!tfer || std::find(m_transfers.begin(), m_transfers.end(), tfer) == m_transfers.end())
        return ecresult::kInvalidParameter;
    if (tfer->status.load() == EcMbxTferStatus::Pending) return ecresult::kBusy;
    if (!m_initialised) return ecresult::kNotConfigured;
    Slave* s = slaveById(slaveId);
    if (!s) return ecresult::kSlaveNotPresent;
    // The timer job copies a full word to or from the buffer without checking its size again, so a
    // shorter buffer must be refused here.
    if ((type == EcMbxTferType::CoeSdoDownload || type == EcMbxTferType::CoeSdoUpload) && tfer->maxDataLen < kSdoBytes)
        return ecresult::kInvalidParameter;

    Pending* slot = nullptr;
    // A finished transfer keeps its slot, and using it again must find that same slot; with two
    // slots for one transfer, the timer job would handle it twice. Only a transfer without a slot
    // takes a free one.
    for (Pending& p : m_pending)
        if (p.active && p.tfer == tfer) slot = &p;
    for (Pending& p : m_pending)
        if (!slot && !p.active) slot = &p;
    // Slots are given back by emMbxTferDelete and not on completion, so transfers that are
    // finished but never deleted count here too.
    if (!slot) return ecresult::kNoMemory;

    slot->active = true;
    slot->tfer = tfer;
    slot->slave = slaveId;
    slot->key = key;
    slot->file = nullptr;
    slot->staging.clear();
    // With a period of 1000 us, a request at 5000 us is answered from 6000 us on. A timeout of 2
    // ms puts the deadline at 7000 us; one of 1 ms puts it at 6000 us too, and then the timeout
    // wins because the deadline is checked first.
    slot->readyUs = m_nowUs + m_timerPeriodUs;
    slot->deadlineUs = m_nowUs + static_cast<std::uint64_t>(timeoutMs) * kUsPerMs;
    tfer->type = type;
    tfer->tferId = slaveId;
    tfer->errorCode = 0;
    tfer->transferredBytes.store(0);
    if (type == EcMbxTferType::FoeDownload) {
        // Everything the timer job needs is allocated here, off the clock thread.
        const std::uint32_t len = std::min(tfer->dataLen, tfer->maxDataLen);
        // The content is copied, so later changes to the caller's buffer do not affect the
        // download. A dataLen above the buffer size is cut to it.
        slot->staging.assign(tfer->data, tfer->data + len);
        slot->file = &s->files[fileName];
    } else if (type == EcMbxTferType::FoeUpload) {
        // A missing file is not refused here: the slot's file stays null and the timer job ends
        // the transfer with kNotFound, as an error answer from the slave would.
        auto it = s->files.find(fileName);
        if (it != s->files.end() && it->second.present) {
            slot->file = &it->second;
            // A file larger than the buffer is cut to the buffer's size, and the transfer still
            // ends as Done.
            tfer->dataLen = static_cast<std::uint32_t>(
                std::min<std::size_t>(it->second.bytes.size(), tfer->maxDataLen));
        } else {
            tfer->dataLen = 0;
        }
    } else {
        tfer->dataLen = kSdoBytes;
    }
    // Comes last, because from here on the transfer counts as running and its fields must be
    // complete.
    tfer->status.store(EcMbxTferStatus::Pending, std::memory_order_release);
    return ecresult::kOk;
}

// Gives each pending transfer at most one step per timer job. Runs on the clock thread with the
// lock held.
void SimEcStack::advanceTransfers() {
    for (Pending& p : m_pending) {
        if (!p.active || p.tfer->status.load(std::memory_order_relaxed) != EcMbxTferStatus::Pending) continue;
        Slave& s = m_slaves[p.slave];
        // Checked before presence and silence, so a transfer to a slave that vanished or does not
        // answer still ends.
        if (m_nowUs >= p.deadlineUs) {
            finish(p, EcMbxTferStatus::ReqError, ecresult::kTimeout);
            continue;
        }
        // These cases only wait. A slave that comes back, or answers again, before the deadline
        // can still complete the transfer.
        if (!s.present || s.config.mailboxSilent || m_nowUs < p.readyUs) continue;
        // The mailbox works from Pre-Op (and in Bootstrap) on.
        if (s.state == eEcatState_INIT || s.state == eEcatState_UNKNOWN) {
            finish(p, EcMbxTferStatus::ReqError, ecresult::kInvalidState);
            continue;
        }
        EC_T_MBXTFER& t = *p.tfer;
        switch (t.type) {
            case EcMbxTferType::CoeSdoDownload: {
                auto it = s.objects.find(p.key);
                std::uint32_t value = 0;
                std::memcpy(&value, t.data, kSdoBytes);
                ProcessHook* hook = m_hook.load(std::memory_order_acquire);
                // The hook sees writes to objects the dictionary lacks and to writable ones. A
                // read-only object is never offered to it, so a model cannot take a value that the
                // client is told was aborted.
                const bool taken = hook != nullptr && (it == s.objects.end() || it->second.writable) &&
                                   hook->onSdoDownload(s.config.name, indexOf(p.key), subIndexOf(p.key), value);
                // Only a model knows this object. The value stays with the model and no dictionary
                // entry is made, so later uploads go to the hook as well.
                if (it == s.objects.end() && taken) {
                    t.transferredBytes.store(kSdoBytes);
                    finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                } else if (it == s.objects.end()) {
                    finish(p, EcMbxTferStatus::ReqError, ecresult::kNotFound);
                } else if (!it->second.writable) {
                    finish(p, EcMbxTferStatus::ReqError, ecresult::kSdoAbort);
                } else {
                    // For a writable dictionary object the hook was informed, but its answer does
                    // not matter: the value is stored and the transfer succeeds either way.
                    std::memcpy(&it->second.value, t.data, kSdoBytes);
                    t.transferredBytes.store(kSdoBytes);
                    finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                }
                break;
            }
            case EcMbxTferType::CoeSdoUpload: {
                auto it = s.objects.find(p.key);
                ProcessHook* hook = m_hook.load(std::memory_order_acquire);
                std::uint32_t answered = 0;
                // The dictionary has priority; the hook is asked only about objects it does not
                // hold.
                if (it == s.objects.end() && hook != nullptr &&
                    hook->onSdoUpload(s.config.name, indexOf(p.key), subIndexOf(p.key), answered)) {
                    std::memcpy(t.data, &answered, kSdoBytes);
                    t.transferredBytes.store(kSdoBytes);
                    finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                } else if (it == s.objects.end()) {
                    finish(p, EcMbxTferStatus::ReqError, ecresult::kNotFound);
                } else {
                    std::memcpy(t.data, &it->second.value, kSdoBytes);
                    t.transferredBytes.store(kSdoBytes);
                    finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                }
                break;
            }
            case EcMbxTferType::FoeDownload: {
                const auto total = static_cast<std::uint32_t>(p.staging.size());
                const std::uint32_t sent = t.transferredBytes.load();
                // With 4 bytes per job, a 10-byte file goes 4, 8, 10 and is done in the third job.
                // An empty file is done in the first.
                const std::uint32_t next = sent + std::min(m_foeBytesPerTick, total - sent);
                t.transferredBytes.store(next);
                if (next == total) {
                    // The old content goes to the slot and is freed off the clock thread.
                    std::swap(p.file->bytes, p.staging);
                    // Content and flag change together at the end, so until then readers get the
                    // old file, and a download that times out leaves it as it was.
                    p.file->present = true;
                    finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                }
                break;
            }
            case EcMbxTferType::FoeUpload: {
                if (!p.file || !p.file->present) {
                    finish(p, EcMbxTferStatus::ReqError, ecresult::kNotFound);
                    break;
                }
                // The length was fixed when the request was queued and already fits the buffer, so
                // the chunks cannot run past its end.
                const std::uint32_t total = t.dataLen;
                const std::uint32_t got = t.transferredBytes.load();
                // The last chunk is shortened to what is left, so got + chunk meets total exactly.
                const std::uint32_t chunk = std::min(m_foeBytesPerTick, total - got);
                std::memcpy(t.data + got, p.file->bytes.data() + got, chunk);
                t.transferredBytes.store(got + chunk);
                if (got + chunk == total) finish(p, EcMbxTferStatus::Done, ecresult::kOk);
                break;
            }
            case EcMbxTferType::None:
                finish(p, EcMbxTferStatus::ReqError, ecresult::kInvalidParameter);
                break;
        }
    }
}

std::uint32_t SimEcStack::emCoeSdoDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                              std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t) {
    return queue(tfer, slaveId, EcMbxTferType::CoeSdoDownload, objectKey(index, subIndex), std::string(), timeoutMs);
}

std::uint32_t SimEcStack::emCoeSdoUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, std::uint16_t index,
                                            std::uint8_t subIndex, std::uint32_t timeoutMs, std::uint32_t) {
    return queue(tfer, slaveId, EcMbxTferType::CoeSdoUpload, objectKey(index, subIndex), std::string(), timeoutMs);
}

std::uint32_t SimEcStack::emFoeDownloadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                           std::uint32_t fileNameLen, std::uint32_t, std::uint32_t timeoutMs) {
    // Checked here because the name is turned into a string before queue does its own checks. The
    // name may lack a terminating zero within fileNameLen.
    if (!fileName) return ecresult::kInvalidParameter;
    return queue(tfer, slaveId, EcMbxTferType::FoeDownload, 0, std::string(fileName, ::strnlen(fileName, fileNameLen)),
                 timeoutMs);
}

std::uint32_t SimEcStack::emFoeUploadReq(EC_T_MBXTFER* tfer, std::uint32_t slaveId, const char* fileName,
                                         std::uint32_t fileNameLen, std::uint32_t, std::uint32_t timeoutMs) {
    if (!fileName) return ecresult::kInvalidParameter;
    return queue(tfer, slaveId, EcMbxTferType::FoeUpload, 0, std::string(fileName, ::strnlen(fileName, fileNameLen)),
                 timeoutMs);
}

// May be called while the transfer is still pending, which cancels it. An unknown or already
// deleted pointer is refused.
std::uint32_t SimEcStack::emMbxTferDelete(EC_T_MBXTFER* tfer) {
    std::vector<std::uint8_t> freed;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_transfers.begin(), m_transfers.end(), tfer);
        if (!tfer || it == m_transfers.end()) return ecresult::kInvalidParameter;
        for (Pending& p : m_pending) {
            if (!p.active || p.tfer != tfer) continue;
            // The slot is detached under the lock before the transfer is freed, so no timer job
            // can reach the freed object.
            p.active = false;
            p.tfer = nullptr;
            p.file = nullptr;
            // Takes the staging memory out of the slot, so that a large file is released without
            // holding the lock.
            freed.swap(p.staging);
        }
        m_transfers.erase(it);
    }
    delete tfer;
    return ecresult::kOk;
}

std::uint32_t SimEcStack::emWriteSlaveEEPRom(bool stationAddressing, std::uint16_t address, std::uint16_t wordOffset,
                                             const std::uint16_t* words, std::uint32_t wordCount, std::uint32_t) {
    // A null pointer is accepted only together with a count of 0, where nothing is read from it.
    if (!words && wordCount > 0) return ecresult::kInvalidParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_slaves.size(); ++i) {
        Slave& s = m_slaves[i];
        if (stationAddressing ? s.config.stationAddress != address : autoIncOf(i) != address) continue;
        if (!s.present) return ecresult::kSlaveNotPresent;
        // Offsets count 16-bit words. The memory grows as needed and gaps are filled with 0: two
        // words written at offset 4 to an empty EEPROM make it six words long, the first four
        // being 0.
        if (s.eeprom.size() < static_cast<std::size_t>(wordOffset) + wordCount)
            s.eeprom.resize(static_cast<std::size_t>(wordOffset) + wordCount, 0);
        std::copy(words, words + wordCount, s.eeprom.begin() + wordOffset);
        return ecresult::kOk;
    }
    return ecresult::kSlaveNotPresent;
}

std::uint8_t* SimEcStack::emGetDiagnosisImagePtr() { return m_diag.data(); }

// Answers from the slaves on the bus, where emGetCfgSlaveInfo answers from the configuration. It
// therefore works before a configuration, and skips absent slaves.
std::uint32_t SimEcStack::emGetBusSlaveInfo(bool stationAddressing, std::uint16_t address, EC_T_BUS_SLAVE_INFO& info) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_slaves.size(); ++i) {
        const Slave& s = m_slaves[i];
        if (!s.present) continue;
        if (stationAddressing ? s.config.stationAddress != address : autoIncOf(i) != address) continue;
        info = EC_T_BUS_SLAVE_INFO{};
        info.slaveId = static_cast<std::uint32_t>(i);
        info.autoIncAddr = autoIncOf(i);
        info.stationAddress = s.config.stationAddress;
        info.vendorId = s.config.vendorId;
        info.productCode = s.config.productCode;
        info.alStatus = static_cast<std::uint16_t>(s.state);
        info.alStatusCode = s.alStatusCode;
        return ecresult::kOk;
    }
    return ecresult::kSlaveNotPresent;
}

// Takes no lock, as the counters are atomic. They are read one after the other, so a job running
// meanwhile may show in one and not yet in the other.
std::uint32_t SimEcStack::emGetMasterInfo(EC_T_MASTER_INFO& info) {
    info.rxFrames = m_rxFrames.load(std::memory_order_relaxed);
    info.txFrames = m_txFrames.load(std::memory_order_relaxed);
    info.lostFrames = 0;
    return ecresult::kOk;
}

// The register offset is ignored: every register of a present slave reads as zeros for the whole
// length asked for.
std::uint32_t SimEcStack::emReadSlaveRegister(bool stationAddressing, std::uint16_t address, std::uint16_t,
                                              std::uint8_t* data, std::uint32_t length, std::uint32_t) {
    if (!data) return ecresult::kInvalidParameter;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < m_slaves.size(); ++i) {
        const Slave& s = m_slaves[i];
        if (stationAddressing ? s.config.stationAddress != address : autoIncOf(i) != address) continue;
        if (!s.present) return ecresult::kSlaveNotPresent;
        // A simulated wire has no errors to count.
        std::memset(data, 0, length);
        return ecresult::kOk;
    }
    return ecresult::kSlaveNotPresent;
}

std::uint32_t SimEcStack::emGetSrcMacAddress(std::uint8_t (&mac)[6]) {
    std::memcpy(mac, kSimMac, sizeof(kSimMac));
    return ecresult::kOk;
}

}  // namespace v::busdevice
