#pragma once
// Read-only records that describe the machine rather than the robot:
// PreInit (<home>/pre_init.json) names the controller generation, PdVersion
// ("/opt/.pdVersion") the machine's version number. Neither is written back:
// their toDom adds nothing.
#include <atomic>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class PreInit : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override;
    // "controller_type" when it is a JSON integer; otherwise unchanged.
    void fromDom(rapidjson::Document& doc) override;

    int getControllerType() const { return controller_type.load(); }
    void setControllerType(int type) { controller_type = type; }

private:
    std::atomic<int> controller_type{0};
};

class PdVersion : public SerializeInterface {
public:
    void toDom(rapidjson::Document& doc) override;
    // "version" when it is a JSON integer; otherwise 0.
    void fromDom(rapidjson::Document& doc) override;

    int getVersion() const { return version.load(); }
    void setVersion(int v) { version = v; }

private:
    std::atomic<int> version{0};
};

}  // namespace rc::control
