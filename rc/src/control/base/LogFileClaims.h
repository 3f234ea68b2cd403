#pragma once
// Who is using a log file of this process, by path (the text the sink, the
// log pruning and the cloud link's log upload build from the home
// directory): the sink that writes it, the one packing that turns it into
// its archive and removes it, the size roll that renames it, or a reader
// that copies it whole (the log upload). A packer that finds its file
// written or packed by another leaves it alone, a size roll moves no name
// under a packing or a reader, no file is removed while a writer or a reader
// holds it, and a reader never takes an archive a packing is still writing,
// so two packers never write one archive, a line written never goes into a
// removed file, and what a reader copies is whole.
//
// Process-wide state under one mutex; every member is safe from any thread
// and never waits on a program.
#include <string>
#include <vector>

namespace rc::control {

class LogFileClaims {
public:
    LogFileClaims() = delete;

    // One packing of path: false when a packing or a writer has it already,
    // or a reader copies its archive (which the packing would rewrite).
    static bool claimForPacking(const std::string& path);
    static void releasePacking(const std::string& path);
    static bool beingPacked(const std::string& path);

    // A writer's hold, taken before the file is opened and given back once it
    // is closed; several holds of one path count.
    static void holdForWriting(const std::string& path);
    static void releaseWriting(const std::string& path);

    // A size roll's claim on the names it renames (files; their archives go
    // with them): false, and nothing claimed, when any of them or its archive
    // is being packed or read. Given back once the names have moved.
    static bool claimForMoving(const std::vector<std::string>& paths);
    static void releaseMoving(const std::vector<std::string>& paths);

    // A reader's hold of a file or an archive it copies; several holds of one
    // path count. Taken only on what is there and whole:
    enum class Reading {
        Held,
        // a size roll is renaming it: the names are about to change
        Moving,
        // an archive a packing is still writing (its file is still there and
        // holds all of it)
        Unfinished,
        // not there (removed or moved since it was listed)
        Missing
    };
    static Reading holdForReading(const std::string& path);
    static void releaseReading(const std::string& path);
    static bool beingRead(const std::string& path);

    // Removes the packed file unless a writer or a reader holds it (the
    // archive then holds only a part of what the file will hold, or the
    // reader would lose it); true when removed.
    static bool removeUnlessWritten(const std::string& path);

    // The pruning's removal of an old file: none while a writer or a reader
    // holds it, a packing has it, or it is the archive a packing is writing
    // (the packer removes its file once that archive is whole). Failed:
    // unlink's errno is left for the caller's report.
    enum class Removal { Removed, Claimed, Failed };
    static Removal removeUnlessClaimed(const std::string& path);
};

}  // namespace rc::control
