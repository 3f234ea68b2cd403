#pragma once
// Who is using a log file of this process, by path (the text both the sink
// and the log pruning build from the home directory): the sink that writes it,
// or the one packing that turns it into its archive and removes it. A packer
// that finds its file written or packed by another leaves it alone, a size
// roll moves no name under a packing, and no file is removed while a writer
// holds it, so two packers never write one archive and a line written never
// goes into a removed file.
//
// Process-wide state under one mutex; every member is safe from any thread
// and never waits on a program.
#include <string>

namespace rc::control {

class LogFileClaims {
public:
    LogFileClaims() = delete;

    // One packing of path: false when a packing or a writer has it already.
    static bool claimForPacking(const std::string& path);
    static void releasePacking(const std::string& path);
    static bool beingPacked(const std::string& path);

    // A writer's hold, taken before the file is opened and given back once it
    // is closed; several holds of one path count.
    static void holdForWriting(const std::string& path);
    static void releaseWriting(const std::string& path);

    // Removes the packed file unless a writer holds it (the archive then
    // holds only a part of what the file will hold); true when removed.
    static bool removeUnlessWritten(const std::string& path);

    // The pruning's removal of an old file: none while a writer holds it, a
    // packing has it, or it is the archive a packing is writing (the packer
    // removes its file once that archive is whole). Failed: unlink's errno is
    // left for the caller's report.
    enum class Removal { Removed, Claimed, Failed };
    static Removal removeUnlessClaimed(const std::string& path);
};

}  // namespace rc::control
