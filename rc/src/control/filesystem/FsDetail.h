#pragma once
// Helpers shared by the document base and the file utilities of this folder
// only; not meant to be included from elsewhere.
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

#include "control/base/RCError.h"
#include "control/filesystem/NotAvailableLog.h"

namespace rc::control::fsdetail {

// Writes all of data to fd, retrying short writes; 0 or an errno value.
int writeAll(int fd, const char* data, std::size_t n);

// Raises an error record of category 1 (no reaction, archive and pop-up clear,
// empty suggestion, type 0); `title` is translated here, `detail` is taken as
// composed by the caller. Returns the record's code.
std::uint32_t raiseFileError(std::uint32_t number, const char* title, const std::string& detail,
                             bool record = true);
// Raises as above and returns the record itself, for a caller that answers
// with its reason.
RCError raiseFileRecord(std::uint32_t number, const char* title, const std::string& detail, bool record = true);

// The reason of the last record raised above on the calling thread when
// `code` is its code; empty otherwise.
std::string raisedReason(std::uint32_t code);

// Raises as above and throws the record as RCRunException.
[[noreturn]] void throwFileError(std::uint32_t number, const char* title, const std::string& detail);

// Translation of an English text piece.
std::string tr(const char* text);

// Last component of a path ("" for an empty path; a trailing '/' is ignored).
std::string lastOf(const std::string& path);

// Warning on the process log, when the process log exists.
void logWarning(const std::string& text);
void logInfo(const std::string& text);
// "<step>: not available yet" (the public line of NotAvailableLog.h).
using ::rc::control::logNotAvailable;

// Replaces the file at `path` with `data` without ever exposing a cut file:
// temporary file in the same folder, write, fsync, rename, fsync of the
// folder. A symbolic link at `path` is followed (its target is replaced).
// `mode`: the rights of a new file; an existing file keeps its rights unless
// `forceMode` is set. Returns 0 or an errno value; on failure the previous
// file is untouched and no temporary file stays behind.
int writeFileAtomic(const std::string& path, const std::string& data, mode_t mode, bool forceMode);
// The same with the content produced by `body`, which writes to the open
// temporary file and returns 0 or an errno value.
int writeFileAtomicWith(const std::string& path, mode_t mode, bool forceMode, const std::function<int(int fd)>& body);

// Reads the whole file at `path` into `out` when it is a regular file of at
// most `limit` bytes. Never waits: a FIFO or device in a file's place is
// refused, not opened for a blocking read. On failure `why` says what is
// wrong ("is a folder", "is not a regular file", "is larger than N bytes",
// or the system's reason) and `out` is left as it was.
bool readRegularFile(const std::string& path, std::size_t limit, std::string& out, std::string& why);

// "could not write <file name>: <system's reason>", for the reply of a
// task whose save failed with the errno value `err`.
std::string writeFailure(const std::string& path, int err);

// True for the name of the temporary file that writeFileAtomic uses for a
// file called `base` ("." + base + "." + six letters or digits), for any
// base ending in `suffix`. Such a file outlives its save only when the
// process was killed during the save.
bool isAtomicTempName(const std::string& name, const std::string& suffix);

// The process's file-creation mask, read once at load.
mode_t processUmask();

}  // namespace rc::control::fsdetail
