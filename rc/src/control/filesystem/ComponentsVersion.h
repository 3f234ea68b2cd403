#pragma once
// Components version record (<util>/<configuration name>/config/
// components_version.json): a version text of the arm's component set and,
// per calibration kind, who recorded the last calibration, when, and which
// version. Plain texts, never interpreted here.
#include <mutex>
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

struct CalibrationInfo {
    std::string time;          // whole minutes since 1970-01-01 00:00 UTC
    std::string controllerSn;  // controller serial number
    std::string version;
};

class ComponentsVersion : public SerializeInterface {
public:
    ComponentsVersion();

    // "version" and the three calibration objects, all texts.
    void toDom(rapidjson::Document& doc) override;
    // Each key on its own: absent keys, and values that are no text, leave
    // their members as they are.
    void fromDom(rapidjson::Document& doc) override;

    // Writers outside toDom/fromDom (the calibration-info task) hold `mtx`
    // while they set the texts, so that a save never sees half of them.
    std::mutex mtx;
    std::string version;
    CalibrationInfo dynamicInfo;
    CalibrationInfo kinematicInfo;
    CalibrationInfo vibrationInfo;
};

}  // namespace rc::control
