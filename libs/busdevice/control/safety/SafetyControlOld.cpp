/*
 * Drives the older safety board through its cyclic image and mailbox, and stands in for it when no
 * board is bound. The first safetyFunctionMonitor call only stores the arm monitor; each later
 * call runs one emulation step, and only while unbound. The emulation writes its results into
 * m_in, the same input image the getters read, so callers see state, stop and error in one place
 * either way. The parameter methods pack a record into a word image, send it in runs described by
 * the two object tables and finish with the checksum word.
 */
#include "busdevice/control/safety/SafetyControlOld.h"

#include <cstdio>
#include <cstring>

#include "busdevice/control/safety/SafetyErrorTextOld.h"
#include "busdevice/control/safety/SafetyModelParamsOld.h"
#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/SafetyStateMachine.h"

namespace v::busdevice {

namespace {
constexpr int kBitsPerByte = 8;
constexpr std::size_t kHardwareWordFirstByte = 1;  // out[1..4] carry the word, least significant first
constexpr std::size_t kWordBytes = 4;
}  // namespace

// The configuration objects in transfer order: index, first sub-index,
// objects, first image word, word stride. Words 69-71, 86-95, 117-119 and
// 134-142 have no object; the checksum word follows at 0x8005:24.
const SafetyControl::ObjectRun SafetyControlOld::kConfigObjects[] = {
    {0x8000, 1, 24, 0, 1},    // TCP offsets, planes 1 to 3
    {0x8001, 1, 24, 24, 1},   // planes 4 to 6, safety IO, hardware flags
    {0x8002, 1, 21, 48, 1},   // normal monitor scalars and joint position limits
    {0x8003, 1, 14, 72, 1},   // normal joint speed and force limits
    {0x8004, 1, 21, 96, 1},   // reduced monitor scalars and joint position limits
    {0x8005, 1, 14, 120, 1},  // reduced joint speed and force limits
};
// The header declares the array without a bound, so the count has to be taken here, after the
// initializer; a new row adjusts it by itself.
const std::size_t SafetyControlOld::kConfigObjectRuns = sizeof(kConfigObjects) / sizeof(kConfigObjects[0]);

// The model words: 0-11 to 0x8006:13-24, 12-34 to 0x8007:1-23; the CRC word
// follows at 0x8007:24.
const SafetyControl::ObjectRun SafetyControlOld::kModelObjects[] = {
    {0x8006, 13, 12, 0, 1},
    {0x8007, 1, 23, 12, 1},
};
// The two runs cover 12 + 23 = 35 words, numbers 0 to 34.
const std::size_t SafetyControlOld::kModelObjectRuns = sizeof(kModelObjects) / sizeof(kModelObjects[0]);

SafetyControlOld::SafetyControlOld(SafetyBoard* board) : SafetyBoardControl(board, kCommandObject) {}

SafetyControlOld::~SafetyControlOld() = default;

// A callback passed after the first call is ignored, even if it differs from the stored one. The
// storing call comes before the bound() test, so it happens with a bound board too.
void SafetyControlOld::safetyFunctionMonitor(MonitorCallback callback) {
    if (!m_monitorStored) {
        m_storedMonitor = std::move(callback);
        m_monitorStored = true;
        return;
    }
    if (!bound()) runEmulation();
}

// Only the return value decides the emulated state. The two stop flags exist to fill the monitor's
// signature and are dropped. runEmulation reads m_monitorErrorId after this call.
int SafetyControlOld::callMonitor(bool& home) {
    bool stop1 = false;
    bool stop2 = false;
    return m_storedMonitor(m_monitorErrorId, m_monitorCode, m_axisStatus, home, stop1, stop2);
}

// One call makes one move of the switch. From Armboot, the first step gives Wait, and the second
// asks the monitor and gives Run on 0 or Recovery on anything else.
void SafetyControlOld::runEmulation() {
    bool home = false;
    switch (m_in.safetyState) {
        case Init:
        case Poweroff:
        case Armboot:
            m_in.safetyState = Wait;
            break;
        // Power drops one step after the stop is entered: demand 8 in Run sets Stop1, and the next
        // step lands here. Stop2 falls to the default branch and keeps the power feedback as it
        // is.
        case Stop1:
        case Stop0:
            // The emulated board cuts the arm power and stays in the stop.
            m_in.safetyPowerFeedback = PowerOff;
            break;
        case Wait:
            // Any demand, even kDemandStop0, leads to Recovery here and sets neither stop command
            // nor error code. The home result of this call is not kept.
            m_in.safetyState = callMonitor(home) == kDemandNothing ? Run : Recovery;
            break;
        case Run:
        // Reduce is handled as Run: without one of the three stop demands the state becomes Run
        // and the stop command is cleared. An unlisted result such as 3 takes that default branch
        // too. The global error code is set only together with a stop.
        case Reduce: {
            const int demand = callMonitor(home);
            switch (demand) {
                case kDemandStop1:
                    m_in.safetyState = Stop1;
                    m_in.safetyStopCommand = kStopType1;
                    m_in.safetyGlobalErrorCode = m_monitorErrorId;
                    break;
                case kDemandStop0:
                    m_in.safetyState = Stop0;
                    m_in.safetyStopCommand = kStopType0;
                    m_in.safetyGlobalErrorCode = m_monitorErrorId;
                    break;
                case kDemandStop2:
                    m_in.safetyState = Stop2;
                    m_in.safetyStopCommand = kStopType2;
                    m_in.safetyGlobalErrorCode = m_monitorErrorId;
                    break;
                default:
                    m_in.safetyState = Run;
                    m_in.safetyStopCommand = kNoStop;
                    break;
            }
            m_homeSignal = home;
            break;
        }
        // Recovery ends only when the monitor returns kDemandNothing; other results keep the
        // state.
        case Recovery:
            if (callMonitor(home) == kDemandNothing) m_in.safetyState = Run;
            m_homeSignal = home;
            break;
        default:
            break;
    }
    // The image holds bytes while configStep works on ints, so both values pass through locals and
    // are written back. It runs after the switch, so it sees the state just chosen and can replace
    // it.
    int configState = m_in.safetyConfigStatus;
    int state = m_in.safetyState;
    SafetyStateMachine::configStep(configState, state);
    m_in.safetyConfigStatus = static_cast<std::uint8_t>(configState);
    m_in.safetyState = static_cast<std::uint8_t>(state);
}

// With a bound board this only places the request in the output image; getSafetyOperationMode goes
// on returning the mode in the input image.
void SafetyControlOld::setRobotOpModeUI(SafetyOpMode mode) {
    m_uiMode = static_cast<std::uint8_t>(mode);
    m_out.robotOpModeUi = m_uiMode;
    // The emulated board takes the asked mode at once.
    if (!bound()) m_in.safetyModeIO = m_uiMode;
}

bool SafetyControlOld::getAutoModeProtectiveStopInput() {
    // This board knows only input 0 for the automatic-mode protective stop.
    return m_config.automode_protective_stop_input == SafetyStateMachine::kChannel0 &&
           getSafetyOperationMode() == Automatic && getConfigInput0();
}

void SafetyControlOld::setRobotEditionNum(const int& /*edition*/) {}  // the board has no edition word

void SafetyControlOld::getSimConfigOutput(bool& output0, bool& output1) {
    output0 = false;
    output1 = false;
}

unsigned int SafetyControlOld::getErrIdByPdo() { return SafetyErrorTextOld::errorId(m_in.safetyGlobalErrorCode); }

void SafetyControlOld::getErrMsgByPdo(char* text) {
    SafetyErrorTextOld::cyclicText(m_in.safetyGlobalErrorCode, m_errorText);
    copyErrorText(text);
}

int SafetyControlOld::readErrorByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id) {
    return SafetyErrorTextOld::readByMailbox(upload, m_in.safetyGlobalErrorCode, id, m_errorText);
}

int SafetyControlOld::getErrInfoList(std::map<int, unsigned int>& list) {
    // This board keeps no history.
    list.clear();
    return 0;
}

// Packing happens even without a board, so the image is current after a successful unbound call. A
// failing run returns before the checksum word is written.
int SafetyControlOld::writeSafetyConfigParams(const ObjectWriter& write) {
    if (m_params == nullptr) return kNoParameters;
    m_params->configParamsTrans();
    if (!bound()) return 0;
    const std::int32_t* image = m_params->getSafetyCrcParams();
    const int rc = writeRuns(write, kConfigObjects, kConfigObjectRuns, image);
    if (rc != 0) return rc;
    std::printf("download crc: %d\n", image[SafetyFunctionParamsOld::kChecksumWord]);
    std::fflush(stdout);
    return write(kConfigCrcObject, kConfigCrcSub,
                       static_cast<std::uint32_t>(image[SafetyFunctionParamsOld::kChecksumWord]));
}

int SafetyControlOld::safetyConfigParamUpload() {
    if (m_params == nullptr) return kNoParameters;
    if (bound()) {
        // The words are read straight into the parameter object's own image, which
        // configParamsResolve unpacks below. Unbound, the image is unpacked as it stands.
        std::int32_t* image = m_params->getSafetyCrcParams();
        int rc = uploadRuns(slave(), kConfigObjects, kConfigObjectRuns, image);
        if (rc != 0) return rc;
        std::uint32_t crc = 0;
        rc = sdoUpload(slave(), kConfigCrcObject, kConfigCrcSub, crc);
        if (rc != 0) return rc;
        // Written as the CRC times 10000, reported back unscaled.
        image[SafetyFunctionParamsOld::kChecksumWord] = SafetyParamWords::scaledCount(crc);
    }
    m_params->configParamsResolve();
    return 0;
}

// The bound test comes first, so an unbound call returns 0 without packing and without looking at
// the model. The cast gives null for a missing model as well as for one of another type.
int SafetyControlOld::safetyModelParamDownload() {
    if (!bound()) return 0;
    auto* model = dynamic_cast<SafetyModelParamsOld*>(m_modelParams);
    if (model == nullptr) return kNoParameters;
    model->safetyModelParamsTrans();
    const std::int32_t* image = model->getSafetyModelCrcParams();
    const int rc = downloadRuns(slave(), kModelObjects, kModelObjectRuns, image);
    if (rc != 0) return rc;
    std::printf("crc:      %d\n", image[SafetyModelParamsOld::kCrcWord]);
    std::fflush(stdout);
    return sdoDownload(slave(), kModelCrcObject, kModelCrcWordSub,
                       static_cast<std::uint32_t>(image[SafetyModelParamsOld::kCrcWord]));
}

// info changes only after a successful read. Unbound, the result is 0 with info untouched, so the
// caller should preset it.
int SafetyControlOld::getDeviceInfo(unsigned int& info) {
    if (!bound()) return 0;
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), kIdentityObject, kDeviceInfoSub, value);
    if (rc == 0) info = value;
    return rc;
}

int SafetyControlOld::getConfigSN(unsigned int& serial) {
    if (!bound()) return 0;
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), kIdentityObject, kConfigSerialSub, value);
    if (rc == 0) serial = value;
    return rc;
}

int SafetyControlOld::getSoftwareVersion(char* out) {
    return readVersionWord(kCommandObject, kSoftwareVersionSub, m_softwareVersion, sizeof m_softwareVersion, out);
}

// Delivers raw bytes, not text, and out must hold sizeof m_hardwareVersion of them. A word
// 0x01020304 gives out[1] = 4, out[2] = 3, out[3] = 2, out[4] = 1, and out[0] stays 0. If the read
// fails, out is not written.
int SafetyControlOld::getHardwareVersion(char* out) {
    std::memset(m_hardwareVersion, 0, sizeof m_hardwareVersion);
    if (bound()) {
        std::uint32_t word = 0;
        const int rc = sdoUpload(slave(), kHardwareVersionObject, kHardwareVersionSub, word);
        if (rc != 0) return rc;
        for (std::size_t i = 0; i < kWordBytes; ++i)
            m_hardwareVersion[kHardwareWordFirstByte + i] = static_cast<std::uint8_t>(word >> (kBitsPerByte * i));
    }
    std::memcpy(out, m_hardwareVersion, sizeof m_hardwareVersion);
    return 0;
}

int SafetyControlOld::getUpgradeProgress(unsigned int& percent) {
    percent = kUpgradeComplete;
    return 0;
}

int SafetyControlOld::setModelParamDownloadFlag() {
    if (!bound()) return 0;
    return sdoDownload(slave(), kCommandObject, kModelDownloadFlagSub, kModelDownloadFlag);
}

int SafetyControlOld::uploadModelParamCRC(unsigned int& crc) { return uploadModelCrc(kCommandObject, kModelCrcSub, crc); }

}  // namespace v::busdevice
