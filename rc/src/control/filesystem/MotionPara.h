#pragma once
// The model's motion tuning set, config/motion_para.json, read once at
// start-up into one RobotMotionPara record; never written by the controller.
// Missing keys take the record's or the file format's defaults; arrays longer
// than a vector's capacity are read up to that capacity.
#include "control/filesystem/SerializeInterface.h"
#include "control/model/RobotMotionPara.h"

namespace rc::control {

class MotionPara : public SerializeInterface {
public:
    MotionPara() = default;

    // The document exactly as last read (null before the first read).
    void toDom(rapidjson::Document& doc) override;
    // Any exception while reading raises "Load motion para file error"
    // (1/3073) and throws RCRunException; fields read before keep their values.
    void fromDom(rapidjson::Document& doc) override;
    // motion_para.json is never written.
    int saveToFile(const char* path) override;
    using SerializeInterface::saveToFile;

    RobotMotionPara getMotionPara();

private:
    void readContent(const rapidjson::Value& root);

    RobotMotionPara m_para;
};

}  // namespace rc::control
