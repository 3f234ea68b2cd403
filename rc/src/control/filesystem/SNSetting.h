#pragma once
// Which arm this controller drives: model type and series, the arm's serial
// number, the configuration code that ties the arm's own copy of this record
// to the controller's parameters, and one descriptive text.
// File: <util>/robot_sn.json.
#include <string>

#include "control/filesystem/SerializeInterface.h"

namespace rc::control {

class SNSetting : public SerializeInterface {
public:
    SNSetting();

    void toDom(rapidjson::Document& doc) override;
    // "type" and "sn" must be strings, "file_code", "series" and "ext" strings
    // when present; otherwise the read fails ("File parse error") and the
    // record keeps every value it had.
    void fromDom(rapidjson::Document& doc) override;

    std::string type() const;
    void setType(const std::string& v);
    std::string series() const;
    void setSeries(const std::string& v);
    std::string sn() const;
    void setSn(const std::string& v);
    std::string fileCode() const;
    void setFileCode(const std::string& v);
    std::string ext() const;

    // type + "-" + series, or type alone when series is empty: the name of
    // the model's configuration folder under the util folder.
    std::string getConfigName() const;

    // Draws a new 10-character code from digits and Latin letters (the C
    // generator seeded with the time in seconds); does not save.
    void modifyFileCode();

    static const char kCodeAlphabet[];  // 62 characters

private:
    std::string series_;
    std::string type_;
    std::string sn_;
    std::string file_code_;
    std::string ext_;
};

}  // namespace rc::control
