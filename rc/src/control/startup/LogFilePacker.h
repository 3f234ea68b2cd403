#pragma once
// Packing of finished log files: "<path>.tar.gz" holding the one file under
// its bare name. Shared by the process log sink and the log pruning.
#include <string>

namespace rc::control {

// Packs the file at path (which must contain a '/') into path + ".tar.gz" and
// removes the file once the archive is complete. Returns true when the file
// was packed and removed; false when there was nothing to pack, or when tar
// failed - the file is then kept and no partial archive is left behind.
bool packLogFile(const std::string& path);

}  // namespace rc::control
