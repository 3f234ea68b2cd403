#pragma once
// The simulated arm's joint documents as the end-to-end tests read them: the
// drives' torque unit and the brake ratings follow from them, so a test's
// expectations follow the home it runs on rather than copied numbers.
#include <rapidjson/document.h>

#include <string>

#include "TempDir.h"

namespace rc::control::e2e {

inline rapidjson::Document readJson(const std::string& path) {
    rapidjson::Document doc;
    doc.Parse(brix::test::readText(path).c_str());
    return doc;
}

// Joint 1 to 6 of the default home's simulated arm; not an object when the
// document is missing or broken.
inline rapidjson::Document simJointDocument(const std::string& home, std::size_t joint) {
    return readJson(home + "/util/SIM6/config/joint" + std::to_string(joint) + ".json");
}

// N m of joint torque per per mille of the drive's rated current
// (kt x ratio x rated current / 1000).
inline double torquePerMille(const rapidjson::Value& joint) {
    return joint["kt"].GetDouble() * joint["ratio"].GetDouble() * joint["ratedcurrent"].GetDouble() / 1000.0;
}

}  // namespace rc::control::e2e
