#pragma once
// The progress values the user interface polls while a long file task runs
// (GlobalValue::s_progress, s_progress_type, s_progress_string): 50, type 6,
// "Exporting" during the operation and 100, type -1, an empty text when it
// is over, whatever its outcome. Each value is written whole; the web
// servers read them without a lock. Called from the file handler's thread.
#include "control/base/GlobalValue.h"

namespace rc::control::exportprogress {

constexpr int kExportingType = 6;
constexpr int kIdleType = -1;

inline void showExporting() {
    GlobalValue::s_progress_type = kExportingType;
    GlobalValue::s_progress = 50;
    GlobalValue::s_progress_string = "Exporting";
}

inline void showIdle() {
    GlobalValue::s_progress_type = kIdleType;
    GlobalValue::s_progress = 100;
    GlobalValue::s_progress_string.clear();
}

}  // namespace rc::control::exportprogress
