/*
 * Takes one safety configuration through download, ROM-write polling and commit. The read-back
 * record is stored in the document, and the caller carries a copy of it through the polls into the
 * commit. Keeping that order is up to the caller, since commit does not check how the poll ended.
 */
#include "control/filesystem/SafetyConfigTransfer.h"

#include <utility>

namespace rc::control {

SafetyConfigTransfer::SafetyConfigTransfer(std::shared_ptr<Safety> safety, std::shared_ptr<DocumentLinks> board)
    : m_safety(std::move(safety)), m_board(std::move(board)) {
    // Lets the later calls use m_board without a null check; m_safety gets no such substitute and
    // must not be null.
    if (!m_board) m_board = std::make_shared<DocumentLinks>();
}

SafetyConfigTransfer::DownloadResult SafetyConfigTransfer::download(const Record& request, Record& readBack) {
    DownloadResult result;
    result.status = m_board->safetyConfigDownload(request);
    if (result.status != 0) {
        result.step = Step::kDownload;
        return result;
    }
    // Read into a fresh record: a failed read-back must not leave half of
    // the board's answer in the caller's record.
    Record answer = readBack;
    result.status = m_board->safetyConfigUpload(answer);
    if (result.status != 0) {
        result.step = Step::kUpload;
        return result;
    }
    // Has to come before the move, after which the content of answer is unspecified.
    m_safety->setDownloadedConfig(answer);
    readBack = std::move(answer);
    return result;
}

SafetyConfigTransfer::Record SafetyConfigTransfer::romWriteCopy() const { return m_safety->getDownloadedConfig(); }

SafetyConfigTransfer::RomState SafetyConfigTransfer::pollRomWrite(const Record& copy) {
    // An end is final: the board is not asked again, and the copy is applied at most once.
    if (m_rom_end != RomState::kPending) return m_rom_end;
    const int written = m_board->safetyRomWritten();
    if (written == DocumentLinks::kNotAvailable) {
        m_rom_end = RomState::kNotAvailable;
    } else if (written == 1) {
        m_board->safetyConfigApplied(copy);
        m_rom_end = RomState::kWritten;
    } else if (m_rom_polls >= kRomWriteTimeoutPolls) {
        m_rom_end = RomState::kTimedOut;
    } else {
        ++m_rom_polls;
    }
    return m_rom_end;
}

int SafetyConfigTransfer::commit(const Record& copy) {
    m_safety->setSafetyConfig(copy);
    return m_safety->saveToFile();
}

}  // namespace rc::control
