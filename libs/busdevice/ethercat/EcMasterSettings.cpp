// The master settings of PropertyFile.cpf and the stack's parameter blocks
// built from them (part of EcMaster).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <stdexcept>

#include "busdevice/ethercat/EcMaster.h"
#include "busdevice/ethercat/XmlDoc.h"

namespace v::busdevice {

namespace {
constexpr const char* kEncoding = "GB2312";
constexpr const char* kErrParse = "xml file parse error!";
constexpr const char* kErrRoot = "xml file parse error,root name error!";
constexpr const char* kErrSimple = "xml file parse error, simple name error!";
constexpr const char* kErrName = "xml file parse error, Device has no name property!";
constexpr const char* kRoot = "properties";
constexpr const char* kSimple = "simple";

// Every key the file may set, present with an empty value before it is read.
constexpr const char* kKeys[] = {"BusCycleTime", "ServerPort", "DCMMode", "ENIFile",
                                 "Adapter", "AdapterInstance", "OperationMode", "DCMCtlOff",
                                 "LogLevel", "EnablePerfMeasurement", "EnableDCMLog", "DCMLogEnabled"};

// The link layers the stack can load: plug-in "libemll" + ident.
struct LinkLayer {
    // Key that the Adapter setting must match exactly, case included; the same text becomes the
    // driver ident in the link block.
    const char* ident;
    // Joins the name table m_adapters to this row. Code 0 must stay with the row that serves as
    // default, since looking up an unknown name yields 0.
    std::uint32_t code;
    // Copied as the size of the link block, so it differs by link layer and is not the sizeof of
    // EC_T_LINK_PARMS.
    std::uint32_t blockBytes;
    std::uint32_t signature;
};
constexpr LinkLayer kLinkLayers[] = {
    {"I8254x", 0, 112, 0xBA11CA32},
    {"I8255x", 1, 88, 0xBA11CA21},
    {"RTL8139", 2, 96, 0xBA11CA41},
    {"RTL8169", 3, 112, 0xBA11CA53},
};

struct NamedMode {
    const char* name;
    std::uint32_t mode;
};
// The DCMMode setting has to spell the full enumerator name; "BusShift" alone, for instance, is
// not found and resolves to mode 0.
constexpr NamedMode kDcmModes[] = {
    {"eDcmMode_Off", EcMaster::eDcmMode_Off},
    {"eDcmMode_BusShift", EcMaster::eDcmMode_BusShift},
    {"eDcmMode_MasterShift", EcMaster::eDcmMode_MasterShift},
    {"eDcmMode_LinkLayerRefClock", EcMaster::eDcmMode_LinkLayerRefClock},
    {"eDcmMode_MasterRefClock", EcMaster::eDcmMode_MasterRefClock},
    {"eDcmMode_Dcx", EcMaster::eDcmMode_Dcx},
    {"eDcmMode_MasterShiftByApp", EcMaster::eDcmMode_MasterShiftByApp},
};

// Remote-access server.
constexpr std::uint32_t kRasSignature = 0xA7E3A500;
constexpr std::uint32_t kRasCycleTimeMs = 2;
constexpr std::uint32_t kRasCommTimeoutMs = 10000;
constexpr std::uint32_t kRasMaxQueuedNotifications = 100;
constexpr std::uint32_t kRasMaxParallelMbxTransfers = 50;
constexpr std::uint32_t kRasCycErrIntervalMs = 500;

// Distributed clocks.
constexpr std::uint32_t kDcInitTimeoutMs = 12000;
constexpr std::uint32_t kDcDevLimit = 13;
constexpr std::uint32_t kDcSettleTimeMs = 1500;
constexpr std::uint32_t kDcBurstLength = 10000;
constexpr std::uint32_t kDcBurstBulk = 12;
constexpr std::uint32_t kDcBurstBulkShortCycle = 6;
constexpr std::uint32_t kDcBurstBulkMasterRefClock = 1;
// Same border as kLongestShortCycleUs, tested here with "<" and there with "<=". Change both
// together, or the DC burst size and the acyclic limits will disagree on what a short cycle is.
constexpr std::uint32_t kShortCycleUs = 1000;  // below: a short cycle
constexpr std::uint32_t kNsPerUs = 1000;
constexpr std::uint32_t kDcmCtlGain = 2;
constexpr std::uint32_t kDcmDriftErrorGain = 100;
constexpr std::uint32_t kDcmExtClockTimeoutMs = 1000;
// The comparison is strict: LogLevel 3 keeps DCM logging off, 4 allows it.
constexpr std::int32_t kDcmLogMinLevel = 3;  // DCM logging needs a level above

// OS and init-master blocks.
constexpr std::uint32_t kOsSignature = 0xA5A50001;
constexpr std::uint32_t kInitSignature = 0xA5A50002;
constexpr std::uint32_t kInitBlockBytes = 200;
constexpr std::uint32_t kStackLogLevel = 3;
constexpr std::uint32_t kAllFeatures = 0xFFFFFFFF;
constexpr std::uint32_t kLinkModePolling = 2;
constexpr std::uint32_t kMaxBusSlaves = 256;
constexpr std::uint32_t kMaxAcycFramesQueued = 32;
constexpr std::uint32_t kLongestShortCycleUs = 999;
constexpr std::uint32_t kShortAcycBytes = 1500;
constexpr std::uint32_t kShortAcycFrames = 1;
constexpr std::uint32_t kShortAcycCmds = 20;
constexpr std::uint32_t kLongAcycBytes = 4096;
constexpr std::uint32_t kCmdMaxRetries = 3;

// Leading decimal digits, with the sign and blanks atoi accepts; an empty or
// non-numeric text gives 0. Saturates instead of overflowing.
long long prefixNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Clamps instead of wrapping: the text 3000000000 becomes 2147483647. The comparison needs the
// wider type, so narrow only through this function.
std::int32_t toInt32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(v);
}

// Negative input keeps its 32-bit pattern, so -1 becomes 4294967295, while anything below INT_MIN
// is first clamped and gives 0x80000000. Large positive input stops at UINT32_MAX.
std::uint32_t toUint32(long long v) {
    if (v < 0) return static_cast<std::uint32_t>(toInt32(v));  // as the stack reads a signed text
    if (v > static_cast<long long>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}
}  // namespace

// Works in two stages: every name/value pair goes into m_config, then the known keys are converted
// into m_params. A throw in the first stage therefore leaves m_params as it was. The ENIFile entry
// stays in the table only; m_params.eniFile is not touched here.
int EcMaster::setEcConfigParams(const std::string& path) {
    // emplace does not overwrite, so on a second call a key missing from the new file keeps the
    // value read earlier.
    for (const char* key : kKeys) m_config.emplace(key, std::string());

    // The parser's own messages are switched off, so a failure shows only as an empty document or
    // a missing root. The node pointers below point into this document, which has to outlive the
    // loop.
    xml::Doc doc = xml::readFile(path, kEncoding, XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!root) throw std::runtime_error(kErrParse);
    if (!xml::named(root, kRoot)) throw std::runtime_error(kErrRoot);
    for (xmlNode* child = root->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) continue;  // comments carry nothing
        if (!xml::named(child, kSimple)) throw std::runtime_error(kErrSimple);
        std::string name;
        if (!xml::attribute(child, "name", name)) throw std::runtime_error(kErrName);
        std::string value;
        // The result is ignored on purpose of the format: "value" is optional, unlike "name".
        xml::attribute(child, "value", value);
        // A repeated name takes its last value, and names outside kKeys are stored too.
        m_config[name] = value;
    }

    m_params.adapterName = m_config["Adapter"];
    m_params.dcmModeName = m_config["DCMMode"];
    m_params.busCycleTimeUs = toUint32(prefixNumber(m_config["BusCycleTime"]));
    m_params.dcmLogEnabled = toInt32(prefixNumber(m_config["DCMLogEnabled"]));
    m_params.dcmCtlOff = toInt32(prefixNumber(m_config["DCMCtlOff"]));
    m_params.adapterInstance = toUint32(prefixNumber(m_config["AdapterInstance"]));
    // An absent or empty ServerPort converts to 0, which is not kNoServer; only an explicit -1
    // suppresses the server block.
    m_params.serverPort = toInt32(prefixNumber(m_config["ServerPort"]));
    m_params.logLevel = toInt32(prefixNumber(m_config["LogLevel"]));
    return 0;
}

// Clears the block before the port test, so without a server it stays all zero, signature
// included, even if an earlier call had filled it.
std::uint32_t EcMaster::setRemoteServerParams() {
    m_rasParms = ATEMRAS_T_SRVPARMS{};
    if (m_params.serverPort == kNoServer) return 0;
    m_rasParms.signature = kRasSignature;
    m_rasParms.size = sizeof(ATEMRAS_T_SRVPARMS);
    m_rasParms.port = static_cast<std::uint16_t>(m_params.serverPort);
    m_rasParms.cycleTimeMs = kRasCycleTimeMs;
    m_rasParms.commTimeoutMs = kRasCommTimeoutMs;
    m_rasParms.maxQueuedNotifications = kRasMaxQueuedNotifications;
    m_rasParms.maxParallelMbxTferCount = kRasMaxParallelMbxTransfers;
    m_rasParms.cycErrInterval = kRasCycErrIntervalMs;
    return 0;
}

// Also resolves the configured mode name into m_dcmMode, which setDcmParams reads; run this one
// first, or that block is built for the previous mode.
std::uint32_t EcMaster::setDcParams() {
    if (m_dcmModes.empty())
        for (const NamedMode& m : kDcmModes) m_dcmModes.emplace(m.name, m.mode);
    // A name the table does not know joins it as DCM off.
    m_dcmMode = m_dcmModes[m_params.dcmModeName];

    // A cycle of 500 us is short and gets a burst bulk of 6; 1000 us is not and gets 12. An unset
    // cycle time is 0 and counts as short.
    const bool shortCycle = m_params.busCycleTimeUs < kShortCycleUs;
    m_dcConfig = EC_T_DC_CONFIGURE{};
    m_dcConfig.clientId = 0;
    m_dcConfig.timeoutMs = kDcInitTimeoutMs;
    m_dcConfig.devLimit = kDcDevLimit;
    m_dcConfig.settleTimeMs = kDcSettleTimeMs;
    m_dcConfig.totalBurstLength = kDcBurstLength;
    switch (m_dcmMode) {
        // The cycle length plays no part in this mode.
        case eDcmMode_MasterRefClock:
            m_dcConfig.burstBulk = kDcBurstBulkMasterRefClock;
            m_dcConfig.acycDistribution = false;
            break;
        case eDcmMode_Dcx:
            m_dcConfig.burstBulk = shortCycle ? kDcBurstBulkShortCycle : kDcBurstBulk;
            m_dcConfig.acycDistribution = true;
            break;
        // Covers DCM off as well: the DC block is filled whatever the mode.
        default:
            m_dcConfig.burstBulk = shortCycle ? kDcBurstBulkShortCycle : kDcBurstBulk;
            m_dcConfig.acycDistribution = false;
            break;
    }
    return 0;
}

std::uint32_t EcMaster::setDcmParams() {
    const std::uint32_t cycleUs = m_params.busCycleTimeUs;
    // Two thirds of the cycle, whole microseconds, and one fifth of it.
    const auto setValNs = static_cast<std::int32_t>(static_cast<std::uint64_t>(2u * cycleUs / 3u) * kNsPerUs);
    // The product is formed in 64 bits because cycleUs * 1000 no longer fits 32 bits from 4294968
    // us on. For a 4000 us cycle the limit is 4000000 / 5 = 800000 ns; the set value above is 8000
    // / 3 = 2666 us, hence 2666000 ns.
    const auto inSyncNs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(cycleUs) * kNsPerUs / 5u);
    // LogLevel acts only as a gate here; the log levels in the OS and init blocks are the fixed
    // kStackLogLevel.
    const bool logging = m_params.dcmLogEnabled != 0 && m_params.logLevel > kDcmLogMinLevel;
    const bool ctlOff = m_params.dcmCtlOff != 0;

    m_dcmConfig = EC_T_DCM_CONFIG{};
    // Stored before the switch, so an unsupported mode leaves a block that carries the mode and
    // zeros elsewhere.
    m_dcmConfig.mode = m_dcmMode;
    switch (m_dcmMode) {
        case eDcmMode_Off:
            return 0;
        case eDcmMode_BusShift:
            m_dcmConfig.setValNanosec = setValNs;
            m_dcmConfig.ctlGain = kDcmCtlGain;
            m_dcmConfig.driftErrorGain = kDcmDriftErrorGain;
            m_dcmConfig.logEnabled = logging;
            m_dcmConfig.inSyncLimitNanosec = inSyncNs;
            m_dcmConfig.ctlOff = ctlOff;
            return 0;
        // Takes no controller gains; both fields keep the zero from the reset above.
        case eDcmMode_MasterShift:
            m_dcmConfig.setValNanosec = setValNs;
            m_dcmConfig.logEnabled = logging;
            m_dcmConfig.inSyncLimitNanosec = inSyncNs;
            m_dcmConfig.ctlOff = ctlOff;
            return 0;
        // DCMCtlOff has no effect in this mode, and the in-sync limit stays 0.
        case eDcmMode_MasterRefClock:
            m_dcmConfig.setValNanosec = setValNs;
            m_dcmConfig.logEnabled = logging;
            return 0;
        case eDcmMode_Dcx:
            // The bus-shift part and the external-clock part take the same
            // values; the record keeps one set of them.
            m_dcmConfig.setValNanosec = setValNs;
            m_dcmConfig.logEnabled = logging;
            m_dcmConfig.inSyncLimitNanosec = inSyncNs;
            m_dcmConfig.ctlOff = ctlOff;
            m_dcmConfig.extClockFixedAddr = 0;
            m_dcmConfig.extClockTimeoutMs = kDcmExtClockTimeoutMs;
            return 0;
        // Reached by eDcmMode_LinkLayerRefClock and eDcmMode_MasterShiftByApp: their names resolve
        // in setDcParams, but no block is built for them.
        default:
            return kDcmModeNotSupported;
    }
}

std::uint32_t EcMaster::setLinklayerParams() {
    if (m_adapters.empty())
        for (const LinkLayer& l : kLinkLayers) m_adapters.emplace(l.ident, l.code);
    // A name the table does not know joins it as the first adapter.
    const std::uint32_t code = m_adapters[m_params.adapterName];
    // Maps the code back to its row, starting from the first so the pointer is valid without a
    // match. "RTL8169" gives code 3, hence size 112; an unknown name gives code 0 and loads
    // I8254x.
    const LinkLayer* layer = &kLinkLayers[0];
    for (const LinkLayer& l : kLinkLayers)
        if (l.code == code) layer = &l;
    m_linkParms = EC_T_LINK_PARMS{};
    m_linkParms.signature = layer->signature;
    m_linkParms.size = layer->blockBytes;
    std::snprintf(m_linkParms.driverIdent, sizeof(m_linkParms.driverIdent), "%s", layer->ident);
    // Instances count from 1 here, so an absent or zero AdapterInstance selects 1.
    m_linkParms.instance = m_params.adapterInstance == 0 ? 1 : m_params.adapterInstance;
    m_linkParms.linkMode = kLinkModePolling;
    return 0;
}

std::uint32_t EcMaster::setOsParams() {
    m_osParms = EC_T_OS_PARMS{};
    m_osParms.signature = kOsSignature;
    m_osParms.size = sizeof(EC_T_OS_PARMS);
    m_osParms.logLevel = kStackLogLevel;
    m_osParms.supportedFeatures = kAllFeatures;
    return 0;
}

std::uint32_t EcMaster::setEniParams() {
    m_eniData.fill('\0');
    const std::string& path = m_params.eniFile;
    if (path.empty()) {
        m_eniType = EcConfigType::GenPreopEni;
        m_eniLength = 0;
        return 0;
    }
    // The longest accepted path has 255 characters, which leaves at least one of the zeros filled
    // in above as terminator. On this failure the buffer is already cleared, but m_eniType and
    // m_eniLength keep their earlier values.
    if (path.size() >= kEniPathBytes) return 1;
    m_eniType = EcConfigType::Filename;
    std::memcpy(m_eniData.data(), path.data(), path.size());
    // Reports the whole buffer, not the length of the path; the rest is zero padding.
    m_eniLength = kEniPathBytes;
    return 0;
}

std::uint32_t EcMaster::setInitParams() {
    const std::uint32_t cycleUs = m_params.busCycleTimeUs;
    m_initParms = EC_T_INIT_MASTER_PARMS{};
    m_initParms.signature = kInitSignature;
    // A fixed constant, unlike the OS block's sizeof, so changing the struct does not change the
    // reported size.
    m_initParms.size = kInitBlockBytes;
    // The block refers to members of this object rather than copying them. Rebuilding the OS or
    // link block in place keeps these pointers valid, but the init block must not be used after
    // the EcMaster is gone.
    m_initParms.pOsParms = &m_osParms;
    m_initParms.pLinkParms = &m_linkParms;
    m_initParms.pLinkParmsRed = nullptr;
    m_initParms.dwBusCycleTimeUsec = cycleUs;
    m_initParms.dwMaxBusSlaves = kMaxBusSlaves;
    m_initParms.dwMaxAcycFramesQueued = kMaxAcycFramesQueued;
    // At 999 us the limits are 1500 bytes, 1 frame and 20 commands per cycle; from 1000 us they
    // are 4096 bytes, with the frame and command fields set to 0.
    if (cycleUs <= kLongestShortCycleUs) {
        m_initParms.dwMaxAcycBytesPerCycle = kShortAcycBytes;
        m_initParms.dwMaxAcycFramesPerCycle = kShortAcycFrames;
        m_initParms.dwMaxAcycCmdsPerCycle = kShortAcycCmds;
    } else {
        m_initParms.dwMaxAcycBytesPerCycle = kLongAcycBytes;
        m_initParms.dwMaxAcycFramesPerCycle = 0;
        m_initParms.dwMaxAcycCmdsPerCycle = 0;
    }
    m_initParms.dwEcatCmdMaxRetries = kCmdMaxRetries;
    m_initParms.dwLogLevel = kStackLogLevel;
    return 0;
}

}  // namespace v::busdevice
