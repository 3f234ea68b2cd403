#pragma once
// Unpacks a tar archive (plain or compressed) into an existing folder.
//
// The archive file is opened once and read twice through that descriptor:
// the first pass checks every member against a model of the tree that the
// archive builds on top of what is already on disk, the second writes the
// accepted plan. A refused archive has written nothing. Members are created
// with the caller's rights only: no owner, no set-user or set-group bit is
// taken from the archive.
//
// A file a member replaces waits in a keep folder of the call's own in the
// target (".unpack-<pid>-<n>") until the call ends. A call that never ended
// (its process was killed, or the power failed) leaves that folder behind
// with a journal that is on the disk ahead of the moves it records; the
// next unpack into the same folder first rolls it back when its process no
// longer runs: each kept file goes back to its place where that place is
// empty or still holds what the killed call put there, what was written
// there since stands, and the folder goes; each step is logged. Members the
// killed call added stay.
//
// Stateless; each call uses only the calling thread and its own descriptors,
// so calls for different folders may run at the same time.
#include <string>

namespace rc::control {

class ArchiveImport {
public:
    ArchiveImport() = delete;

    enum class Result {
        Done,        // every member is in place
        Unreadable,  // not an archive, or cut; nothing written
        Refused,     // a member would lead outside the folder or is not allowed; nothing written
        Failed,      // writing failed, a member's data lay past its size, or the
                     // archive changed between the passes; what this call had
                     // created is removed again and the files it replaced are
                     // put back
    };

    // Members allowed: folders, regular files, symbolic links and hard links,
    // as long as the files' sizes add up to what the folder's file system
    // can take while keeping 64 MiB free (a sparse file counts whole), and
    // their number to what its inodes can take while keeping 4096 free, at
    // most 100000 members, and names and link targets that take at most
    // 64 MiB to check (each name is held about three times: as read, by its
    // parts and in the model of the tree).
    // Refused: absolute names, ".." components, devices, fifos and sockets,
    // a member whose folder resolves (through links on disk or made by
    // earlier members) outside `folder`, a symbolic link whose target is
    // absolute or resolves outside, a hard link to anything but a regular
    // file inside, and replacing a link, or a folder by a non-folder.
    // On failure `reason`, when given, says why; a refusal names the member
    // (in printable ASCII, cut short) and what is wrong with it.
    static Result unpack(const std::string& archive, const std::string& folder, std::string* reason = nullptr);

private:
    static Result unpackInto(const std::string& archive, const std::string& folder, std::string& why);
    static const char* defaultReason(Result result);
};

}  // namespace rc::control
