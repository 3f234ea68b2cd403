#pragma once
// The documents the status publisher's slow thread saves in the controller:
// the file system's info record, the current project's variables
// ("values.json" in the project's folder) and the time record
// ("time.json" in the util folder).
//
// The variables are written only under GlobalValue::s_project_mu, the lock
// the project save and the project export hold: the file is never written
// while a project is saved or exported, and the slow thread waits for them
// (it is the only waiter; the 10 ms cycle never takes that lock). The time
// record is saved after the lock is released.
//
// Threading: the slow thread only. Writes files; not for real-time paths.
#include "control/info/SlowStatusSaver.h"

namespace rc::control {

class SlowStatusDocuments : public SlowStatusSaver::Documents {
public:
    bool loaded() override;
    void saveInfoRecord() override;
    void saveVariablesAndTime() override;
};

}  // namespace rc::control
