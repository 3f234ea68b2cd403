#pragma once
// Configuring the legacy safety board from the Safety document, in the steps
// that keep safety.json and the board in step:
//
//   1. download: the request goes to the board and is read back; only a
//      read-back that succeeded becomes the document's downloadedConfig.
//   2. ROM write: the board is asked once per slow-cycle run whether it has
//      written the downloaded parameters into its ROM; when it has, they
//      become the parameter set that the safety control and the robot model
//      share. The ask that finds 10 s of unsuccessful asks behind it (the
//      626th) ends the write as timed out, as the ROM-write cycle tasks
//      count it.
//   3. commit: only after a written ROM, the copy taken for it becomes the
//      saved record and is written to the document's file. A write that
//      timed out, or ended in any other way, commits nothing: the saved
//      record and the file keep the configuration that the shared parameter
//      set still holds.
//
// So the file always holds parameters as the board read them back, never
// those of a request, and its checksum is the read-back one; and it holds
// them only once the board has them in its ROM and the monitors use them.
//
// Ownership: a value object for one configuration, made by
// FileSystem::safetyConfigTransfer(); it shares the document and the board
// hand-off with the FileSystem.
// Threading: one configuration at a time, on the file handler's thread (the
// ROM-write poll on the slow cycle's task run). It blocks on board transfers
// and file writes: not for the real-time cycles.
#include <cstdint>
#include <memory>

#include "control/filesystem/DocumentLinks.h"
#include "control/filesystem/Safety.h"

namespace rc::control {

class SafetyConfigTransfer {
public:
    using Record = Safety::Record;

    // One ROM-write poll per run of the slow cycle; the poll after 10 s of
    // unsuccessful ones (kRomWriteTimeoutPolls of them) times the write out.
    static constexpr int kRomWritePollPeriodMs = 16;
    static constexpr int kRomWriteTimeoutMs = 10000;
    static constexpr int kRomWriteTimeoutPolls = kRomWriteTimeoutMs / kRomWritePollPeriodMs;  // 625

    enum class Step { kNone, kDownload, kUpload };

    // Outcome of the download: status 0 and step kNone on success, else the
    // step that failed and its status (the board's, or
    // DocumentLinks::kNotAvailable without a board control).
    struct DownloadResult {
        int status = 0;
        Step step = Step::kNone;
        bool ok() const { return status == 0; }
    };

    enum class RomState { kPending, kWritten, kTimedOut, kNotAvailable };

    SafetyConfigTransfer(std::shared_ptr<Safety> safety, std::shared_ptr<DocumentLinks> board);

    // Step 1. On success `readBack` holds the board's parameters and the
    // document's downloadedConfig is a copy of them; on failure both are
    // unchanged.
    DownloadResult download(const Record& request, Record& readBack);

    // The record a ROM write commits: a copy of downloadedConfig, taken when
    // the write is requested.
    Record romWriteCopy() const;

    // Step 2, one poll. kWritten once the board has written its ROM (`copy`
    // then handed on as the applied parameter set); kPending until then;
    // kTimedOut on the poll that finds kRomWriteTimeoutPolls unsuccessful
    // polls behind it; kNotAvailable at once without a board control. Polls
    // after an end repeat that end.
    RomState pollRomWrite(const Record& copy);

    // Step 3, for a ROM write that ended written only: `copy` into
    // safetyConfig (every field), then the document saved to its own file.
    // 0, or the code of the save error raised.
    int commit(const Record& copy);

private:
    std::shared_ptr<Safety> m_safety;
    std::shared_ptr<DocumentLinks> m_board;
    int m_rom_polls = 0;
    RomState m_rom_end = RomState::kPending;
};

}  // namespace rc::control
