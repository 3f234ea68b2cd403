#pragma once
// Packing of finished log files: "<path>.tar.gz" holding the one file under
// its bare name. Shared by the process log sink and the log pruning.
#include <functional>
#include <string>

namespace rc::control {

// Packs the file at path (which must contain a '/') into path + ".tar.gz" and
// removes the file once the archive is complete. Returns true when the file
// was packed and removed; false when there was nothing to pack, or when tar
// failed - the file is then kept and no partial archive is left behind.
// `archived`, when given, is called once the archive is whole and before the
// file is removed (tests hold a packing there).
bool packLogFile(const std::string& path, const std::function<void()>& archived = {});

}  // namespace rc::control
