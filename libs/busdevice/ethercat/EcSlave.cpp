#include "busdevice/ethercat/EcSlave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "busdevice/ethercat/EcStack.h"
#include "logrt/NotAvailableYet.h"
#include "rtt/Clock.h"

namespace v::busdevice {

namespace {
constexpr const char* kNullNameMap = "Name map driver is NULL!";
constexpr const char* kNullBusDriver = "This Device need hardware in name map driver,but bus driver is NULL!";
constexpr std::uint32_t kPercent = 100;

// A failed transfer whose stack gave no code must still read as a failure:
// 0 would tell the caller to poll on (a transfer that never ends) or that
// the object was written.
std::uint32_t failureCode(std::uint32_t code) { return code != ecresult::kOk ? code : ecresult::kGenericError; }

void sdoPause() { RTT::os::Clock::sleepFor(std::chrono::microseconds(EcSlave::kSdoStepSleepUs)); }

// The bound master stack; until the master binds one, every bus call of a
// bound slave fails with the generic code and says so once.
EcStack* boundStack() {
    EcStack* stack = EcStack::get();
    if (!stack) {
        static v::logrt::NotAvailableYet missing("EtherCAT master stack");
        missing.report();
    }
    return stack;
}

// The stack's slave id at an auto-increment position, or kEcInvalidSlaveId.
std::uint32_t slaveIdAt(EcStack* stack, std::uint16_t autoIncAddr) {
    return stack ? stack->emGetSlaveIdAtPosition(autoIncAddr) : kEcInvalidSlaveId;
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes `size` bytes to a hidden sibling of `path` and renames it into
// place: a full disk or a failed write keeps the file that was there and
// leaves no part of the new one. A file replaced keeps its rights.
bool replaceFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string part = (slash == std::string::npos ? std::string() : folder) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".upload";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat present {};
    bool ok = ::stat(path.c_str(), &present) != 0 || ::fchmod(fd, present.st_mode & 07777) == 0;
    for (std::size_t at = 0; ok && at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(part.c_str(), path.c_str()) == 0) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    ::unlink(part.c_str());
    return false;
}
}  // namespace

EcSlave::EcSlave(NameMapDriver::DeviceType const& type, std::string name, std::uint16_t incrementalAddr)
    : m_name(std::move(name)), m_type(type), m_incrementalAddr(incrementalAddr) {}

EcSlave::~EcSlave() { releaseTransfer(); }

void EcSlave::init() { pdoConfig(); }

void EcSlave::pdoConfig() {}

void EcSlave::setBusDriver(BusDataDriver<DataMapBase>* driver, NameMapDriver* nameMap) {
    m_driver = driver;
    m_nameMap = nameMap;
    if (!nameMap) throw std::runtime_error(kNullNameMap);
    const bool bound = nameMap->getGlobalSimMode() ? false : nameMap->getDeviceBinding(m_name);
    setDeviceBinding(bound);
    if (bound && !driver) throw std::runtime_error(kNullBusDriver);
}

std::uint32_t EcSlave::getEcState(EC_T_STATE& state) {
    std::uint32_t rc = ecresult::kOk;
    if (!m_bound) {
        state = m_simState;
    } else {
        EcStack* stack = boundStack();
        const std::uint32_t id = slaveIdAt(stack, m_incrementalAddr);
        std::uint16_t current = 0;
        std::uint16_t requested = 0;
        if (id == kEcInvalidSlaveId || stack->emGetSlaveState(id, current, requested) != ecresult::kOk) {
            state = eEcatState_UNKNOWN;
            rc = ecresult::kGenericError;
        } else {
            state = static_cast<EC_T_STATE>(current);
        }
    }
    m_lastReadState.store(state, std::memory_order_relaxed);
    return rc;
}

std::uint32_t EcSlave::setEcState(EC_T_STATE state) {
    if (!m_bound) {
        m_simState = state;
        return ecresult::kOk;
    }
    EcStack* stack = boundStack();
    const std::uint32_t id = slaveIdAt(stack, m_incrementalAddr);
    if (id == kEcInvalidSlaveId) return ecresult::kGenericError;
    return stack->emSetSlaveState(id, state, kStateTimeoutMs);
}

void EcSlave::releaseTransfer() {
    // The transfer goes first: a stack still working on it may write into the
    // buffer until it is deleted.
    if (m_tfer) {
        if (EcStack* stack = EcStack::get()) stack->emMbxTferDelete(m_tfer);
        m_tfer = nullptr;
    }
    if (m_tferDesc) {
        delete[] m_tferDesc->data;
        delete m_tferDesc;
        m_tferDesc = nullptr;
    }
}

bool EcSlave::openTransfer(std::uint32_t bytes, EcMbxTferType type, EcStack*& stack, std::uint32_t& id) {
    if (!createTransfer(bytes)) return false;
    stack = boundStack();
    id = slaveIdAt(stack, m_incrementalAddr);
    if (id == kEcInvalidSlaveId) return false;
    m_tfer->tferId = id;
    m_tfer->clientId = m_clientId;
    m_tfer->type = type;
    return true;
}

bool EcSlave::createTransfer(std::uint32_t bytes) {
    releaseTransfer();
    EcStack* stack = boundStack();
    if (!stack) return false;
    auto* desc = new (std::nothrow) EC_T_MBXTFER_DESC;
    if (!desc) return false;
    desc->data = new (std::nothrow) std::uint8_t[bytes];
    if (!desc->data) {
        delete desc;
        return false;
    }
    std::memset(desc->data, 0, bytes);
    desc->maxDataLen = bytes;
    m_tferDesc = desc;
    m_tfer = stack->emMbxTferCreate(desc);
    if (!m_tfer) {
        releaseTransfer();
        return false;
    }
    return true;
}

std::uint32_t EcSlave::coeSdoDownload(int flag, std::uint32_t index, std::uint8_t subIndex, const void* data,
                                      int& done) {
    return sdoTransferStep(EcMbxTferType::CoeSdoDownload, flag, index, subIndex, data, nullptr, done);
}

std::uint32_t EcSlave::coeSdoUpload(int flag, std::uint32_t index, std::uint8_t subIndex, void* data, int& done) {
    return sdoTransferStep(EcMbxTferType::CoeSdoUpload, flag, index, subIndex, nullptr, data, done);
}

std::uint32_t EcSlave::sdoTransferStep(EcMbxTferType type, int flag, std::uint32_t index, std::uint8_t subIndex,
                                       const void* out, void* in, int& done) {
    const bool upload = type == EcMbxTferType::CoeSdoUpload;
    if (!m_bound) {
        done = 1;
        return ecresult::kOk;
    }
    if (flag == 0) {
        m_sdoStep = kStepStart;
        releaseTransfer();
        if (!upload) m_sdoDownloadValue = 0;
        done = 0;
        sdoPause();
        return ecresult::kOk;
    }
    switch (m_sdoStep) {
        case kStepStart:
            releaseTransfer();
            done = 0;
            if (out) std::memcpy(&m_sdoDownloadValue, out, kSdoBytes);
            m_sdoStep = kStepRequest;
            sdoPause();
            return ecresult::kOk;
        case kStepRequest: {
            done = 0;
            EcStack* stack = nullptr;
            std::uint32_t id = kEcInvalidSlaveId;
            if (!openTransfer(kSdoBytes, type, stack, id)) return ecresult::kGenericError;
            if (!upload) std::memcpy(m_tferDesc->data, &m_sdoDownloadValue, kSdoBytes);
            m_tfer->dataLen = kSdoBytes;
            const std::uint16_t object = static_cast<std::uint16_t>(index);
            const std::uint32_t rc =
                upload ? stack->emCoeSdoUploadReq(m_tfer, id, object, subIndex, kSdoTimeoutMs, 0)
                       : stack->emCoeSdoDownloadReq(m_tfer, id, object, subIndex, kSdoTimeoutMs, 0);
            m_sdoStep = kStepPoll;
            return rc;
        }
        case kStepPoll: {
            done = 0;
            if (!m_tfer) return ecresult::kGenericError;
            const EcMbxTferStatus status = m_tfer->status.load(std::memory_order_acquire);
            if (status == EcMbxTferStatus::ReqError)
                return upload ? ecresult::kGenericError : failureCode(m_tfer->errorCode);
            if (status == EcMbxTferStatus::Done) {
                if (upload) std::memcpy(&m_sdoUploadValue, m_tfer->data, kSdoBytes);
                m_sdoStep = kStepDone;
            }
            sdoPause();
            return ecresult::kOk;
        }
        case kStepDone:
            releaseTransfer();
            if (in) std::memcpy(in, &m_sdoUploadValue, kSdoBytes);
            done = 1;
            sdoPause();
            return ecresult::kOk;
        default:
            done = 0;
            sdoPause();
            return ecresult::kOk;
    }
}

std::uint32_t EcSlave::coeFoeDownload(int flag, const std::string& localPath, const std::string& fileName,
                                      int& done, std::uint32_t& progress) {
    return foeTransferStep(EcMbxTferType::FoeDownload, flag, localPath, fileName, done, progress);
}

std::uint32_t EcSlave::coeFoeUpload(int flag, const std::string& localPath, const std::string& fileName, int& done,
                                    std::uint32_t& progress) {
    return foeTransferStep(EcMbxTferType::FoeUpload, flag, localPath, fileName, done, progress);
}

std::uint32_t EcSlave::foeTransferStep(EcMbxTferType type, int flag, const std::string& localPath,
                                       const std::string& fileName, int& done, std::uint32_t& progress) {
    const bool upload = type == EcMbxTferType::FoeUpload;
    if (!m_bound) {
        done = 1;
        progress = kPercent;
        return ecresult::kOk;
    }
    if (flag == 0) {
        m_foeStep = kStepStart;
        releaseTransfer();
        done = 0;
        progress = 0;
        return ecresult::kOk;
    }
    switch (m_foeStep) {
        case kStepStart:
            releaseTransfer();
            done = 0;
            progress = 0;
            m_foeStep = kStepRequest;
            return ecresult::kOk;
        case kStepRequest: {
            done = 0;
            EcStack* stack = nullptr;
            std::uint32_t id = kEcInvalidSlaveId;
            if (!openTransfer(kFoeBufferBytes, type, stack, id)) return ecresult::kGenericError;
            if (upload) {
                m_tfer->dataLen = 0;
                const std::uint32_t rc = stack->emFoeUploadReq(m_tfer, id, fileName.c_str(),
                                                               static_cast<std::uint32_t>(fileName.size()), 0,
                                                               kFoeTimeoutMs);
                m_foeStep = kStepPoll;
                return rc;
            }
            File file(std::fopen(localPath.c_str(), "rb"));
            if (!file) return ecresult::kGenericError;
            // A file over the buffer would go out cut and be reported done:
            // a firmware image missing its tail. It is refused unsent.
            if (std::fseek(file.get(), 0, SEEK_END) != 0) return ecresult::kGenericError;
            const long size = std::ftell(file.get());
            if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return ecresult::kGenericError;
            if (static_cast<unsigned long>(size) > kFoeBufferBytes) {
                releaseTransfer();
                return ecresult::kInvalidParameter;
            }
            const std::size_t bytes = std::fread(m_tferDesc->data, 1, kFoeBufferBytes, file.get());
            m_tfer->dataLen = static_cast<std::uint32_t>(bytes);
            const std::uint32_t rc = stack->emFoeDownloadReq(m_tfer, id, fileName.c_str(),
                                                             static_cast<std::uint32_t>(fileName.size()), 0,
                                                             kFoeTimeoutMs);
            m_foeStep = kStepPoll;
            return rc;
        }
        case kStepPoll: {
            done = 0;
            if (!m_tfer) return ecresult::kGenericError;
            const EcMbxTferStatus status = m_tfer->status.load(std::memory_order_acquire);
            // A download counts against the whole buffer, an upload against
            // the length the slave announced.
            const std::uint32_t len = m_tfer->dataLen;
            const std::uint64_t whole = upload ? len : kFoeBufferBytes;
            progress = whole == 0 ? 0
                                  : static_cast<std::uint32_t>(
                                        static_cast<std::uint64_t>(m_tfer->transferredBytes.load()) * kPercent / whole);
            if (status == EcMbxTferStatus::ReqError) return failureCode(m_tfer->errorCode);
            if (status != EcMbxTferStatus::Done) return ecresult::kOk;
            if (upload) {
                const std::uint32_t bytes = len < m_tferDesc->maxDataLen ? len : m_tferDesc->maxDataLen;
                if (!replaceFile(localPath, m_tferDesc->data, bytes)) return ecresult::kGenericError;
            }
            m_foeStep = kStepDone;
            return ecresult::kOk;
        }
        case kStepDone:
            releaseTransfer();
            progress = kPercent;
            done = 1;
            return ecresult::kOk;
        default:
            done = 0;
            return ecresult::kOk;
    }
}

std::uint32_t EcSlave::eEPRomWrite(const std::uint16_t* words, std::uint32_t count) {
    if (!m_bound) return ecresult::kOk;
    EcStack* stack = boundStack();
    if (!stack) return ecresult::kGenericError;
    return stack->emWriteSlaveEEPRom(false, m_incrementalAddr, 0, words, count, kEepromTimeoutMs);
}

}  // namespace v::busdevice
