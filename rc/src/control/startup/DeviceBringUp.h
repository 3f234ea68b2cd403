#pragma once
// The start-up side of the document load: puts what the documents say into
// the devices (today the tool board operation and the PROFINET station name;
// every other device still logs that it is not available yet).
//
// Owned by the start-up, registered on the FileSystem before the documents
// load; runs on the loading thread.
#include <string>

#include "control/filesystem/DocumentHandoffs.h"

namespace rc::control {

class DeviceBringUp : public DocumentHandoffs {
public:
    void toolBoardOperation() override;
    void toolRecipe() override;
    void stationName(const std::string& name) override;
};

}  // namespace rc::control
