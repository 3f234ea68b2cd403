#pragma once
// What the loaded documents configure outside themselves: the EtherCAT
// manager, the bus control, the drives, the safety board, the tool board, the
// force sensors, the external axes and the PROFINET device.
//
// The documents are data. FileSystem::initFileSystem calls each hand-off at
// its place in the load order, and the start-up side, which may see every
// device, implements them (DeviceBringUp). This base is what runs when no
// start-up side is registered (document tools, tests of the documents alone):
// every hand-off only logs once per call that its device is not available yet.
//
// Threading: called on the thread that loads the documents (start-up).
#include <string>

namespace rc::control {

class DocumentHandoffs {
public:
    virtual ~DocumentHandoffs() = default;

    virtual void ecManager();
    // The EtherCAT name map and ENI files of the topology in use, and the
    // master settings file.
    virtual void ecFiles(const std::string& nameMapPath, const std::string& eniPath,
                         const std::string& propertyFilePath);
    virtual void busControl();
    virtual void safetyFunctionParams();
    // Creates the process' one tool-board operation; the project settings read
    // right after this step write its settings group.
    virtual void toolBoardOperation();
    // Switches the tool board to the recipe the project settings named.
    virtual void toolRecipe();
    virtual void servoParams();
    virtual void safetyModelParams();
    virtual void forceSensors();
    virtual void eaxisParams();
    virtual void eaxisSchemes();
    // The machine builder's default PROFINET station name (vendor record).
    virtual void stationName(const std::string& name);
    // After every document is loaded; pdVersion is the power board generation.
    virtual void finish(int pdVersion);

protected:
    static void notAvailable(const std::string& step);
};

}  // namespace rc::control
