#include "busdevice/control/safety/SafetyControl5in1.h"

#include <cstdio>
#include <cstring>

#include "busdevice/control/safety/SafetyErrorHistory.h"
#include "busdevice/control/safety/SafetyModelParams5in1.h"
#include "busdevice/control/safety/SafetyParamWords.h"
#include "busdevice/control/safety/selfcrc.h"

namespace v::busdevice {

namespace {
constexpr std::uint8_t kOutputBitsMask = 0x03;  // the two configurable outputs
constexpr int kLowByte = 0xFF;
}  // namespace

// The configuration objects in transfer order, as the board takes them:
// index, first sub-index, objects, first image word, word stride. Word 326
// (the image's own checksum) is never sent; 0x8000:255 follows the runs.
const SafetyControl::ObjectRun SafetyControl5in1::kConfigObjects[] = {
    // the three TCPs, the orientation zones
    {0x8000, 1, 7, 0, 1},
    {0x8000, 8, 7, 17, 1},
    {0x8000, 15, 7, 34, 1},
    {0x8000, 22, 15, 51, 1},
    // the first 13 words of each of the six zones
    {0x8000, 37, 13, 66, 1},
    {0x8000, 50, 13, 86, 1},
    {0x8000, 63, 13, 106, 1},
    {0x8000, 76, 13, 126, 1},
    {0x8000, 89, 13, 146, 1},
    {0x8000, 102, 13, 166, 1},
    // feature configurations 1-3, home, IO; zero words; hardware, monitors, collision
    {0x8000, 115, 24, 186, 1},
    {0x8000, 139, 2, 211, 1},
    {0x8000, 142, 34, 213, 1},
    // per joint: position limits, speed limits, torque limits
    {0x8000, 176, 4, 247, 1},
    {0x8000, 205, 2, 276, 1},
    {0x8000, 221, 2, 292, 1},
    {0x8000, 180, 4, 251, 1},
    {0x8000, 207, 2, 278, 1},
    {0x8000, 223, 2, 294, 1},
    {0x8000, 184, 4, 255, 1},
    {0x8000, 209, 2, 280, 1},
    {0x8000, 225, 2, 296, 1},
    {0x8000, 188, 4, 259, 1},
    {0x8000, 211, 2, 282, 1},
    {0x8000, 227, 2, 298, 1},
    {0x8000, 192, 4, 263, 1},
    {0x8000, 213, 2, 284, 1},
    {0x8000, 229, 2, 300, 1},
    {0x8000, 196, 4, 267, 1},
    {0x8000, 215, 2, 286, 1},
    {0x8000, 231, 2, 302, 1},
    {0x8000, 200, 4, 271, 1},
    {0x8000, 217, 2, 288, 1},
    {0x8000, 233, 2, 304, 1},
    // position tolerance, speed tolerance and window, the rest
    {0x8000, 204, 1, 275, 1},
    {0x8000, 219, 2, 290, 1},
    {0x8000, 235, 20, 306, 1},
    // the spheres of each TCP: active flags, radii, biases
    {0x8005, 1, 2, 7, 1},
    {0x8005, 11, 2, 24, 1},
    {0x8005, 21, 2, 41, 1},
    {0x8005, 3, 2, 9, 1},
    {0x8005, 13, 2, 26, 1},
    {0x8005, 23, 2, 43, 1},
    {0x8005, 5, 6, 11, 1},
    {0x8005, 15, 6, 28, 1},
    {0x8005, 25, 6, 45, 1},
    // zone options, the three-position enable output, the zones' reference frames
    {0x8005, 31, 6, 85, 20},
    {0x8005, 37, 1, 210, 1},
    {0x8005, 38, 6, 79, 1},
    {0x8005, 44, 6, 99, 1},
    {0x8005, 50, 6, 119, 1},
    {0x8005, 56, 6, 139, 1},
    {0x8005, 62, 6, 159, 1},
    {0x8005, 68, 6, 179, 1},
};
const std::size_t SafetyControl5in1::kConfigObjectRuns = sizeof(kConfigObjects) / sizeof(kConfigObjects[0]);

SafetyControl5in1::SafetyControl5in1(SafetyBoard5in1* board, double cycleTime)
    : SafetyBoardControl(board, kCommandObject),
      m_cycleTime(cycleTime),
      m_emulation(SafetyStateMachine::Generation::kFiveInOne, cycleTime) {
    buildSafetyErrMsgMap();
}

SafetyControl5in1::~SafetyControl5in1() = default;

void SafetyControl5in1::buildSafetyErrMsgMap() { m_errMsgMap.build(SafetyErrorMsgMap::Generation::kFiveInOne); }

void SafetyControl5in1::safetyFunctionMonitor(MonitorCallback callback) {
    if (!bound()) runEmulation(callback);
    chooseOperationMode();
}

void SafetyControl5in1::runEmulation(const MonitorCallback& callback) {
    // The emulated mode input follows the user interface, so that a
    // configuration reading the mode input works in simulation too.
    m_in.safetyModeIO = static_cast<std::uint8_t>(m_uiMode);

    SafetyStateMachine::Registers before;
    before.state = m_in.safetyState;
    before.stopType = m_in.safetyStopCommand;
    before.errorCode = m_in.safetyGlobalErrorCode;
    before.configState = m_in.safetyConfigStatus;
    before.homeSignal = m_in.safetyHomePositionSignal != 0;
    before.powerFeedback = m_in.safetyPowerFeedback;
    before.outputBits = static_cast<std::uint8_t>(m_in.safetyOutputFeedback & kOutputBitsMask);
    SafetyStateMachine::Registers r = before;
    const SafetyStateMachine::Inputs inputs{getConfigInput0(), getConfigInput1(), getSafetyEnableIO(),
                                            m_opMode == Automatic};
    m_emulation.step(r, inputs, m_config, callback, m_monitorErrorId, m_monitorCode, m_axisStatus);

    // Only what the step changed is written back: a command a task thread
    // wrote into the image meanwhile stays.
    if (r.state != before.state) m_in.safetyState = static_cast<std::uint8_t>(r.state);
    if (r.stopType != before.stopType) m_in.safetyStopCommand = static_cast<std::uint8_t>(r.stopType);
    if (r.errorCode != before.errorCode) m_in.safetyGlobalErrorCode = r.errorCode;
    if (r.configState != before.configState) m_in.safetyConfigStatus = static_cast<std::uint8_t>(r.configState);
    if (r.homeSignal != before.homeSignal) m_in.safetyHomePositionSignal = r.homeSignal ? 1 : 0;
    if (r.powerFeedback != before.powerFeedback) m_in.safetyPowerFeedback = static_cast<std::uint8_t>(r.powerFeedback);
    // The emulated board has no emergency-stop output (bit 2 stays clear).
    m_in.safetyOutputFeedback = r.outputBits;
}

void SafetyControl5in1::chooseOperationMode() {
    switch (m_config.robot_operation_mode_2) {
        case kModeFromUserInterface:
            m_opMode = m_uiMode;
            m_out.robotOpModeUi = static_cast<std::uint8_t>(m_uiMode);
            break;
        case kModeFromModeInput:
            m_opMode = m_in.safetyModeIO;
            break;
        case kModeFromCurrentMode:
            m_opMode = m_currentMode;
            m_out.robotOpModeUi = static_cast<std::uint8_t>(m_currentMode & kLowByte);
            break;
        default:
            break;
    }
}

bool SafetyControl5in1::getAutoModeProtectiveStopInput() {
    if (m_opMode != Automatic) return false;
    return SafetyStateMachine::selected(m_config.automode_protective_stop_input,
                                        SafetyStateMachine::Inputs{getConfigInput0(), getConfigInput1(), false, true});
}

void SafetyControl5in1::getSimConfigOutput(bool& output0, bool& output1) {
    if (bound()) return;
    output0 = getConfigOutput0();
    output1 = getConfigOutput1();
}

unsigned int SafetyControl5in1::getErrIdByPdo() { return SafetyErrorWord::idByPdo(m_in.safetyGlobalErrorCode); }

void SafetyControl5in1::getErrMsgByPdo(char* text) {
    m_errMsgMap.format(m_in.safetyGlobalErrorCode, SafetyErrorMsgMap::SuffixRule::kFiveInOneCyclic, m_errorText);
    copyErrorText(text);
}

int SafetyControl5in1::readErrorByMailbox(const SafetyMailbox::Upload& upload, std::uint32_t& id) {
    return m_errMsgMap.readByMailbox(upload, id, m_errorText);
}

int SafetyControl5in1::getErrInfoList(std::map<int, unsigned int>& list) {
    if (!bound()) {
        list.clear();
        return 0;
    }
    return SafetyErrorHistory::read(mailboxUpload(), list);
}

void SafetyControl5in1::setRobotEditionNum(const int& edition) {
    auto* model = dynamic_cast<SafetyModelParams5in1*>(m_modelParams);
    if (model == nullptr) return;
    // The CRC word follows at the next packing, which every download does.
    model->safetyModelParamsTrans();
    model->getSafetyModelCrcParams()[SafetyModelParams5in1::kEditionWord] = edition;
}

int SafetyControl5in1::writeSafetyConfigParams(const ObjectWriter& write) {
    if (m_params == nullptr) return kNoParameters;
    m_params->configParamsTrans();
    if (!bound()) return 0;
    const std::int32_t* image = m_params->getSafetyCrcParams();
    const int rc = writeRuns(write, kConfigObjects, kConfigObjectRuns, image);
    if (rc != 0) return rc;
    // The board checks what it received with its own polynomial, not the
    // image's 0xBAAD.
    const std::uint16_t crc =
        SafetyParamWords::crc(image, SafetyFunctionParams5in1::kDataWords, crc16Checksum_AC9A);
    return write(kConfigObject, kConfigCrcSub, crc);
}

int SafetyControl5in1::safetyConfigParamUpload() {
    if (m_params == nullptr) return kNoParameters;
    if (bound()) {
        std::int32_t* image = m_params->getSafetyCrcParams();
        int rc = uploadRuns(slave(), kConfigObjects, kConfigObjectRuns, image);
        if (rc != 0) return rc;
        std::uint32_t crc = 0;
        rc = sdoUpload(slave(), kConfigObject, kConfigCrcSub, crc);
        if (rc != 0) return rc;
        // The board may report the checksum the download wrote there (its
        // own polynomial over the data) as well as the image's: a board that
        // holds exactly what was read back is good either way, and the image
        // then carries its own checksum of those words.
        constexpr int kData = SafetyFunctionParams5in1::kDataWords;
        if (crc == SafetyParamWords::crc(image, kData, crc16Checksum_AC9A))
            crc = SafetyParamWords::crc(image, kData, crc16Checksum_BAAD);
        image[SafetyFunctionParams5in1::kChecksumWord] = static_cast<std::int32_t>(crc);
    }
    return m_params->configParamsResolve();
}

int SafetyControl5in1::safetyModelParamDownload() {
    if (!bound()) return 0;
    auto* model = dynamic_cast<SafetyModelParams5in1*>(m_modelParams);
    if (model == nullptr) return kNoParameters;
    model->safetyModelParamsTrans();
    const std::int32_t* image = model->getSafetyModelCrcParams();
    const ObjectRun data{kModelObject, kModelFirstSub, kModelSentWords, 0, 1};
    int rc = downloadRuns(slave(), &data, 1, image);
    if (rc != 0) return rc;
    for (int sub = kModelFirstZeroSub; sub < kModelCrcWordSub; ++sub) {
        rc = sdoDownload(slave(), kModelObject, static_cast<std::uint8_t>(sub), 0);
        if (rc != 0) return rc;
    }
    std::printf("model crc:      %d\n", image[SafetyModelParams5in1::kCrcWord]);
    std::fflush(stdout);
    return sdoDownload(slave(), kModelObject, kModelCrcWordSub,
                       static_cast<std::uint32_t>(image[SafetyModelParams5in1::kCrcWord]));
}

// This board offers neither; callers keep their value.
int SafetyControl5in1::getDeviceInfo(unsigned int& /*info*/) { return 0; }
int SafetyControl5in1::getConfigSN(unsigned int& /*serial*/) { return 0; }

int SafetyControl5in1::getSoftwareVersion(char* out) {
    return readVersionWord(kVersionObject, kSoftwareVersionSub, m_softwareVersion, sizeof m_softwareVersion, out);
}

int SafetyControl5in1::getHardwareVersion(char* out) {
    return readVersionWord(kVersionObject, kHardwareVersionSub, m_hardwareVersion, sizeof m_hardwareVersion, out);
}

int SafetyControl5in1::getUpgradeProgress(unsigned int& percent) {
    if (!bound()) return 0;
    std::uint32_t value = 0;
    const int rc = sdoUpload(slave(), kVersionObject, kUpgradeProgressSub, value);
    percent = rc == 0 ? value : 0;
    return rc;
}

int SafetyControl5in1::setModelParamDownloadFlag() {
    if (!bound()) return 0;
    return sdoDownload(slave(), kModelObject, kModelDownloadFlagSub, kModelDownloadFlag);
}

int SafetyControl5in1::uploadModelParamCRC(unsigned int& crc) { return uploadModelCrc(kModelObject, kModelCrcSub, crc); }

}  // namespace v::busdevice
