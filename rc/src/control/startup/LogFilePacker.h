#pragma once
// Packing of finished log files: "<path>.tar.gz" holding the one file under
// its bare name. Shared by the process log sink and the log pruning.
#include <chrono>
#include <functional>
#include <string>

#include "control/base/ArchiverRuns.h"
#include "control/startup/StopSignal.h"

namespace rc::control {

struct PackOptions {
    // Run with tar's arguments; tests give a stand-in.
    std::string program = "tar";
    // While a packing runs the process log's size rolls are put off and the
    // day's file grows: the limit bounds that to its time's worth of lines.
    std::chrono::milliseconds timeLimit = kArchiverTimeLimit;
    // Asked while the packing runs: a stop ends it (the controller's stop is
    // never held by a tar).
    std::function<bool()> stop = &StopSignal::requested;
    // Called once the archive is whole and before the file is removed (tests
    // hold a packing there).
    std::function<void()> archived;
};

// Packs the file at path (which must contain a '/') into path + ".tar.gz" and
// removes the file once the archive is complete; an archive already there is
// never written over (settleArchivePair settles the pair). Returns true when the file
// was packed and removed; false when there was nothing to pack, when tar
// failed, ran past its time or was stopped, or when a writer holds the file
// (LogFileClaims) - the file is then kept whole and no archive of it is left
// behind. A reader's hold on the file puts its removal off until the copy is
// made, within the time limit. The caller holds the file's packing claim.
bool packLogFile(const std::string& path, const PackOptions& options = {});

// Each packing and pair check is an archiver run (ArchiverRun): the
// process's end (endArchiverRuns) ends it, its file kept whole.

// A file found beside its archive outside any packing: a packing that the
// process's end cut short (its tar went on alone, or the power went), or a
// day the clock went back over after it was packed.
enum class ArchivePair {
    // nothing to settle: no pair, or the file is in use (LogFileClaims)
    None,
    // the archive was whole and held the file byte for byte: the file is gone
    FileRemoved,
    // the archive was not whole (a part of what the file holds): it is gone
    ArchiveRemoved,
    // a whole archive of other lines, or one that could not be checked: both stay
    BothKept
};

// Settles such a pair so that nothing is lost: the file stays unless its
// archive is known whole and equal to it. Takes the file's packing claim
// while it checks; `options` give the time limit and the stop of the check.
ArchivePair settleArchivePair(const std::string& path, const PackOptions& options = {});

}  // namespace rc::control
