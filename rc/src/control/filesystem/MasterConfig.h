#pragma once
// Start-up parameters of the EtherCAT master: adapter, ENI file, bus cycle,
// distributed-clock mode and logging. A read-only document: toDom adds
// nothing.
#include <cstdint>
#include <memory>
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class MasterConfig : public SerializeInterface {
public:
    // One field per key of the settings object.
    struct InitParams {
        std::string adapterName;
        std::int32_t adapterInstance = 0;
        std::string eniFileName;
        std::int32_t busCycleTime = 0;
        std::int32_t remoteServerPort = 0;
        std::int32_t logVerbosityLevel = 0;
        std::string dcmModeName;
        bool dcmLogEnabled = false;
        bool dcmCtrlLoopOff = false;
    };

    MasterConfig();
    ~MasterConfig() override;

    void toDom(rapidjson::Document& doc) override;
    // Keys present with the right JSON kind replace their fields; the others
    // stay.
    void fromDom(rapidjson::Document& doc) override;

    // Never null; owned by the document.
    InitParams* getInitParams() { return m_params.get(); }

private:
    std::unique_ptr<InitParams> m_params;
};

}  // namespace rc::control
